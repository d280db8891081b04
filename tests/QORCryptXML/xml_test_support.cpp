/*
 * Gives the XML library tests a logging host in memory, an engine start that can be repeated, and
 * a cutter for digest dumps. The callback table leads the library's log calls into one shared
 * RecordingHost: creating a logger stores its name and hands back a handle, and each write turns
 * that handle back into the name and appends a record. One mutex guards both lists, and readers
 * get copies. The start helpers assert inside void functions, so a failure there ends the helper,
 * not the calling test.
 */
#include "tests/QORCryptXML/xml_test_support.h"

#include <gtest/gtest.h>

namespace xmltest {
namespace {

// Handles are positions counted from one, so handle 1 means names[0] and no logger gets a null
// handle. The caller must already hold the mutex: it is not recursive, so locking here would
// deadlock Write.
std::wstring NameOf(void* handle) {
  RecordingHost& host = RecordingHost::Get();
  return host.names.at(reinterpret_cast<std::uintptr_t>(handle) - 1);
}

int Create(const wchar_t* name, void** handle) {
  RecordingHost& host = RecordingHost::Get();
  std::lock_guard<std::mutex> lock(host.mutex);
  host.names.emplace_back(name);
  *handle = reinterpret_cast<void*>(static_cast<std::uintptr_t>(host.names.size()));
  return 1;
}
void Destroy(void*) {}
int Yes(void*) { return 1; }

template <const wchar_t* Level>
void Write(void* handle, const wchar_t* text) {
  RecordingHost& host = RecordingHost::Get();
  std::lock_guard<std::mutex> lock(host.mutex);
  host.records.push_back(Record{Level, NameOf(handle), text});
}
constexpr wchar_t kFatal[] = L"FATAL";
constexpr wchar_t kError[] = L"ERROR";
constexpr wchar_t kWarn[] = L"WARN";
constexpr wchar_t kInfo[] = L"INFO";
constexpr wchar_t kDebug[] = L"DEBUG";

}  // namespace

RecordingHost& RecordingHost::Get() {
  static RecordingHost host;
  return host;
}

LogCallbackTable RecordingHost::Table() const {
  LogCallbackTable table{};
  table.create = Create;
  table.destroy = Destroy;
  table.isFatalEnabled = Yes;
  table.isErrorEnabled = Yes;
  table.isWarnEnabled = Yes;
  table.isInfoEnabled = Yes;
  table.isDebugEnabled = Yes;
  table.writeFatal = Write<kFatal>;
  table.writeError = Write<kError>;
  table.writeWarn = Write<kWarn>;
  table.writeInfo = Write<kInfo>;
  table.writeDebug = Write<kDebug>;
  return table;
}

std::vector<Record> RecordingHost::Records() {
  std::lock_guard<std::mutex> lock(mutex);
  return records;
}

std::vector<Record> RecordingHost::RecordsOf(const std::wstring& logger) {
  std::vector<Record> selected;
  // Records() locks and copies, so this function must not hold the mutex itself.
  for (const Record& record : Records()) {
    if (record.logger == logger) selected.push_back(record);
  }
  return selected;
}

// Names stay, because loggers created earlier keep handles that index them.
void RecordingHost::Clear() {
  std::lock_guard<std::mutex> lock(mutex);
  records.clear();
}

void StartEngine() {
  // Other tests of the same process may have stopped it.
  if (!QORCryptXmlLib::IsEngineStarted()) {
    ASSERT_EQ(1, QORCryptXmlLib::Initialize(1, L"", 5));
  }
}

void StartRecording() {
  LogCallbackTable table = RecordingHost::Get().Table();
  ASSERT_TRUE(QORCryptXmlLib::InitializeLogging(&table));
}

std::vector<std::string> PreDigestData(const std::string& output) {
  std::vector<std::string> blocks;
  const std::string start = "== PreDigest data - start buffer:\n";
  const std::string end = "\n== PreDigest data - end buffer";
  for (std::size_t at = output.find(start); at != std::string::npos; at = output.find(start, at)) {
    at += start.size();
    const std::size_t stop = output.find(end, at);
    // A start marker without its end marker yields no block.
    if (stop == std::string::npos) break;
    blocks.push_back(output.substr(at, stop - at));
    at = stop;
  }
  return blocks;
}

}  // namespace xmltest
