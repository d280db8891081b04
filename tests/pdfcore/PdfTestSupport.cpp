/*
 * Shared helpers for the PDF core tests: an in-memory document, a log capture and small wrappers
 * for encoding, files and commands. Log lines travel from the library through a table of callbacks
 * into Write, which appends them to the current LogCapture. That capture is reached through a
 * global pointer, guarded by a mutex because callbacks may come from several threads. The library
 * itself is initialized once, during static initialization.
 */
#include "PdfTestSupport.h"

#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

#include "foundation/logging/LogCallbackTable.h"
#include "pdfcore/PDFCoreLibrary.h"
#include "tests/support/ScratchDir.h"

namespace pdftest {
namespace {

// Every test of this program may parse: the detector registry must exist.
const bool kLibraryReady = QORPDFCoreLib::InitializePDFCoreLibrary();

// Not owned: points to the most recently created capture, or is null, in which case Write drops
// the line. Access it only with g_captureMutex held.
LogCapture* g_capture = nullptr;
std::mutex g_captureMutex;

struct Handle {
  std::wstring name;
};

// The handles live in a static list until the program ends, so a logger that outlives its capture
// still holds a valid one. That is why DestroyLogger has nothing to free.
int CreateLogger(const wchar_t* name, void** handle) {
  static std::vector<std::unique_ptr<Handle>> handles;
  std::lock_guard<std::mutex> lock(g_captureMutex);
  handles.push_back(std::make_unique<Handle>(Handle{name}));
  *handle = handles.back().get();
  return 1;
}
void DestroyLogger(void*) {}
// Every level is reported as enabled, so filtering by level never hides a line from a test.
int Enabled(void*) { return 1; }
// Builds the form the tests compare against, for example "ERROR Root.QORPDFCore.PDFFile: written".
void Write(const wchar_t* level, void* handle, const wchar_t* text) {
  std::lock_guard<std::mutex> lock(g_captureMutex);
  if (g_capture != nullptr)
    g_capture->lines.push_back(std::wstring(level) + L" " + static_cast<Handle*>(handle)->name + L": " +
                               text);
}
void WriteFatal(void* h, const wchar_t* t) { Write(L"FATAL", h, t); }
void WriteError(void* h, const wchar_t* t) { Write(L"ERROR", h, t); }
void WriteWarn(void* h, const wchar_t* t) { Write(L"WARN", h, t); }
void WriteInfo(void* h, const wchar_t* t) { Write(L"INFO", h, t); }
void WriteDebug(void* h, const wchar_t* t) { Write(L"DEBUG", h, t); }

}  // namespace

// Takes ownership and returns a pointer that stays valid until the same number is stored again or
// the document ends. The revision is set last, since an old one makes the object read-only.
QORPDFCoreLib::PDFObj* MemoryDoc::Put(std::int32_t number, std::unique_ptr<QORPDFCoreLib::PDFObj> obj,
                                      std::int32_t revision) {
  obj->SetObjectNumber(number);
  obj->SetIsDirect(false);
  obj->SetDoc(this);
  obj->SetRevision(revision);
  QORPDFCoreLib::PDFObj* raw = obj.get();
  objects_[number] = std::move(obj);
  return raw;
}

// Revision and decryption are ignored: there is one object per number. Unknown numbers share the
// single null_ object, so the result is never a null pointer.
QORPDFCoreLib::PDFObj* MemoryDoc::GetObject(std::int32_t objectNumber, std::int32_t, bool) {
  auto it = objects_.find(objectNumber);
  return it == objects_.end() ? &null_ : it->second.get();
}

// Negative numbers count back from the latest revision. With two revisions -1 gives 1 and -2 gives
// 0, while -3 and 2 are out of bounds and throw 63.
std::int32_t MemoryDoc::GetAbsoluteRevNum(std::int32_t revision) {
  std::int32_t absolute = revision < 0 ? revision + revisionCount_ : revision;
  if (absolute < 0 || absolute >= revisionCount_)
    QORPDFCoreLib::ThrowPDFException(63, L"RevisionNumber out of bounds", "XRefTable", "GetAbsoluteRevNum");
  return absolute;
}

std::string ToString(const ByteVector& bytes) { return std::string(bytes.begin(), bytes.end()); }
ByteVector ToBytes(const std::string& text) { return ByteVector(text.begin(), text.end()); }

// Takes a non-const reference because encoding records offset and size in the object itself.
std::string Encoded(QORPDFCoreLib::PDFObj& obj) {
  ByteVector out;
  std::int32_t offset = 0;
  obj.Encode(out, offset, false);
  return ToString(out);
}

// Returns the exit code, or -1 if the command could not be started or did not exit normally. The
// pipe is read to its end before pclose, so a command with much output cannot block on a full
// pipe.
int RunCommand(const std::string& command, std::string* output) {
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  std::string text;
  std::array<char, 65536> buffer;
  std::size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) text.append(buffer.data(), n);
  int status = pclose(pipe);
  if (output != nullptr) *output = std::move(text);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// All folders lie in one scratch directory per process, and the atomic counter gives each call its
// own name. An empty string means that the folder could not be created.
std::string MakeTempDir() {
  static const mrvtest::ScratchDir scratch("pdfcore-test");
  static std::atomic<unsigned> calls{0};
  const std::string folder = scratch.Path(std::to_string(calls++));
  std::error_code error;
  return std::filesystem::create_directory(folder, error) ? folder : std::string();
}

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

// Binary mode keeps line ends as they are, which matters for comparing PDF bytes. A file that
// cannot be opened reads as empty.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The mutex is taken only after the table is installed, because CreateLogger and Write lock the
// same non-recursive one. A second capture takes over all lines from the first.
LogCapture::LogCapture() {
  (void)kLibraryReady;
  LogCallbackTable table{CreateLogger, DestroyLogger, Enabled,    Enabled,   Enabled,   Enabled,
                         Enabled,      WriteFatal,    WriteError, WriteWarn, WriteInfo, WriteDebug};
  QORPDFCoreLib::InitializePDFCoreLogging(&table, nullptr);
  std::lock_guard<std::mutex> lock(g_captureMutex);
  g_capture = this;
}

// Removes the callbacks first, then clears the pointer under the mutex, so a Write still in
// progress finishes before lines is destroyed. This clears the pointer even if another capture had
// been set before.
LogCapture::~LogCapture() {
  QORPDFCoreLib::InitializePDFCoreLogging(nullptr, nullptr);
  std::lock_guard<std::mutex> lock(g_captureMutex);
  g_capture = nullptr;
}

}  // namespace pdftest
