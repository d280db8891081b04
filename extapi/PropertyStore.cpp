/*
 * Keeps the chosen signer certificate, a PKCS#12 text and a dated history of signers, and stores
 * the last two as XML in a configured folder. SetCfgPath has to come first, since Load and Save
 * fail while the path is empty. Setting a signer changes memory only; Save adds it to the unsaved
 * entries, merges these with what the file holds now and replaces the file. When no signer is set,
 * one is picked from the history and the user's certificate store. One mutex guards all this
 * state, and a lock file coordinates saves between processes.
 */
#include "extapi/PropertyStore.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <optional>
#include <pugixml.hpp>
#include <sstream>

#include "QORCrypt2/src/internal/CryptStartup.h"
#include "extapi/CertificateUserStore.h"
#include "extapi/ExtLogging.h"
#include "extapi/FileHelpers.h"
#include "extapi/MrvxException.h"
#include "extapi/TextHelpers.h"
#include "foundation/cutil/qor_time.h"
#include "platform/common/Files.h"

namespace MrvxApi {
namespace {

constexpr char kFileName[] = "morvaneext.properties";
// Load reads the dates back with QOR_Time_ParseAsn1Time, so the format has to remain one that it
// accepts.
constexpr char kDateFormat[] = "%Y%m%d%H%M%SZ";

std::shared_ptr<const CallbackLogger> Log() { return ExtLogger(L"PropertyStore"); }

[[noreturn]] void Fail(const wchar_t* warning, std::int32_t code, const wchar_t* message) {
  auto log = Log();
  if (log->IsWarnEnabled()) log->LogWarn(warning);
  ThrowMrvxException(code, message);
}

[[noreturn]] void SaveFailed(const std::string& path) {
  auto log = Log();
  if (log->IsWarnEnabled()) log->LogWarnF(L"Save file(%ls) failed", ShowPath(path).c_str());
  ThrowMrvxException(MrvxException::kFile, L"");
}

// Returns a required child or throws 109 with the element's name as message, so callers can use
// the node without testing it. Both name parameters must spell the same element.
pugi::xml_node Child(const pugi::xml_node& parent, const char* name, const wchar_t* wideName) {
  pugi::xml_node node = parent.child(name);
  if (!node)
    Fail((std::wstring(wideName) + L" node missing").c_str(), MrvxException::kXmlElementMissing, wideName);
  return node;
}

// Loads the file's bytes into `pkcs12` and `history` (which keep what was read before a
// failure); throws the load's failure, std::bad_alloc when memory runs out.
void LoadPropertiesText(const std::vector<std::uint8_t>& bytes, std::wstring& pkcs12,
                        std::vector<SignerHistoryEntry>& history) {
  pugi::xml_document document;
  const pugi::xml_parse_result parsed =
      document.load_buffer(bytes.data(), bytes.size(), pugi::parse_default, pugi::encoding_auto);
  // Kept apart from parse errors, because Loads takes other failures as a sign of a bad file.
  if (parsed.status == pugi::status_out_of_memory) throw std::bad_alloc();
  if (!parsed) Fail(L"XML parse error", MrvxException::kXmlParse, L"");

  const pugi::xml_node root = Child(document, "MorvaneExt", L"MorvaneExt");
  const pugi::xml_node signer = Child(root, "Signer", L"Signer");
  const pugi::xml_node pkcs12Node = Child(signer, "PKCS12", L"PKCS12");
  // Assigned before the history is read, so the text survives when a later entry turns out to be
  // broken.
  pkcs12 = FromUtf8(pkcs12Node.text().get());
  const pugi::xml_node list = Child(root, "SignerCertificateHistory", L"SignerCertificateHistory");
  const pugi::xml_attribute count = list.attribute("count");
  if (!count)
    Fail(L"count attribute missing", MrvxException::kXmlAttributeMissing,
         L"SignerCertificateHistory - count");

  // A negative or unreadable count becomes 0 and a large one is capped. The count rules, not the
  // list: with count 2 and three certificates the third is ignored, while count 5 with three loads
  // those three and then throws 109.
  const long long wanted = std::clamp<long long>(count.as_llong(0), 0, kMaxSignerHistory);
  pugi::xml_node entry = list.child("Certificate");
  for (long long i = 0; i < wanted; ++i, entry = entry.next_sibling("Certificate")) {
    if (!entry) Fail(L"Certificate node missing", MrvxException::kXmlElementMissing, L"Certificate");
    const pugi::xml_node data = Child(entry, "Data", L"Data");
    if (!*data.text().get()) Fail(L"Data node has invalid value", MrvxException::kXmlValueInvalid, L"Data");
    std::vector<std::uint8_t> pem;
    DecodeBase64Text(data.text().get(), pem);
    // The decoded bytes are passed on as a character pointer, so a zero is added to end the text.
    pem.push_back(0);
    SignerHistoryEntry loaded;
    loaded.certificate.Load(reinterpret_cast<const char*>(pem.data()), 0);
    const pugi::xml_node date = Child(entry, "Date", L"Date");
    if (!*date.text().get()) Fail(L"Date node has invalid value", MrvxException::kXmlValueInvalid, L"Date");
    loaded.time = QOR_Time_ParseAsn1Time(date.text().get());
    // Added only when certificate and date have both been read, so the history holds no
    // half-filled entry after a failure.
    history.push_back(std::move(loaded));
  }
}

// Whether the file's bytes load; running out of memory says nothing of the file and is thrown.
bool Loads(const std::vector<std::uint8_t>& bytes, std::wstring& pkcs12,
           std::vector<SignerHistoryEntry>& history) {
  // Turns a failed load into false while keeping whatever was read. Memory exhaustion must get
  // through: taken as false, it would make WriteMerged set a sound file aside.
  try {
    LoadPropertiesText(bytes, pkcs12, history);
    return true;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (...) {
    return false;
  }
}

std::string FileText(const std::wstring& pkcs12, const std::vector<SignerHistoryEntry>& entries) {
  pugi::xml_document document;
  pugi::xml_node declaration = document.append_child(pugi::node_declaration);
  declaration.append_attribute("version") = "1.0";
  pugi::xml_node root = document.append_child("MorvaneExt");
  root.append_attribute("version") = "1.0";
  root.append_child("Signer").append_child("PKCS12").text().set(ToUtf8(pkcs12).c_str());
  pugi::xml_node history = root.append_child("SignerCertificateHistory");
  // Has to equal the number of Certificate elements written below, since the loader fails when it
  // finds fewer than the count.
  history.append_attribute("count") = static_cast<unsigned long long>(entries.size());
  for (const auto& entry : entries) {
    pugi::xml_node certificate = history.append_child("Certificate");
    std::string data;
    const std::string& pem = entry.certificate.PemText();
    // The PEM text is encoded in Base64 once more; the loader undoes exactly this one layer.
    if (!pem.empty()) EncodeBase64Bytes(reinterpret_cast<const std::uint8_t*>(pem.data()), pem.size(), data);
    certificate.append_child("Data").text().set(data.c_str());
    certificate.append_child("Date").text().set(
        ToUtf8(QORCrypt2Lib::FormatTime(kDateFormat, &entry.time, false)).c_str());
  }
  std::ostringstream text;
  document.save(text, "\t", pugi::format_indent, pugi::encoding_utf8);
  return text.str();
}

// One entry per certificate with its newest date, newest first (on equal dates `ours`
// before `theirs`), at most kMaxSignerHistory.
std::vector<SignerHistoryEntry> Merge(const std::vector<SignerHistoryEntry>& ours,
                                      const std::vector<SignerHistoryEntry>& theirs) {
  // For example, ours with A at time 5 and theirs with A at 9 and B at 7 give A at 9, then B at 7.
  // The PEM text alone decides whether two certificates are the same.
  std::vector<SignerHistoryEntry> merged;
  for (const auto* entries : {&ours, &theirs}) {
    for (const auto& entry : *entries) {
      auto same = std::find_if(merged.begin(), merged.end(), [&](const SignerHistoryEntry& e) {
        return e.certificate.PemText() == entry.certificate.PemText();
      });
      if (same == merged.end())
        merged.push_back(entry);
      else
        same->time = std::max(same->time, entry.time);
    }
  }
  // Sorting has to come before the cut, so that the oldest entries are the ones dropped. Stability
  // is what keeps ours ahead on equal dates.
  std::stable_sort(merged.begin(), merged.end(),
                   [](const SignerHistoryEntry& a, const SignerHistoryEntry& b) { return a.time > b.time; });
  if (merged.size() > kMaxSignerHistory) merged.resize(kMaxSignerHistory);
  return merged;
}

// A chosen signer must be usable now.
bool Usable(const Certificate& certificate) {
  return certificate.IsTimeValid() && certificate.HasSigningKeyUsage();
}

}  // namespace

PropertyStore& PropertyStore::Instance() {
  // Allocated once and not deleted, so the store can still be used while static objects are
  // destroyed at exit.
  static auto* store = new PropertyStore;
  return *store;
}

// Changes only the path; signer, history and PKCS#12 text in memory stay until Load or Save is
// called.
void PropertyStore::SetCfgPath(const std::string& folder) {
  auto log = Log();
  if (log->IsDebugEnabled())
    log->LogDebugF(L"%ls: path=%ls", L"PropertyStore::SetCfgPath", ShowPath(folder).c_str());
  std::lock_guard lock(mutex_);
  // Never a name in the working folder.
  cfgPath_ = folder.empty() ? std::string() : (std::filesystem::path(folder) / kFileName).native();
}

std::string PropertyStore::CfgPath() const {
  std::lock_guard lock(mutex_);
  return cfgPath_;
}

void PropertyStore::Load() {
  std::lock_guard lock(mutex_);
  auto log = Log();
  if (log->IsDebugEnabled()) log->LogDebug(L"PropertyStore::Load");
  // Cleared before the read, so after a failed load the history is empty or holds just the entries
  // read before the failure. The old PKCS#12 text stays unless the file's own was reached. Signer
  // and unsaved entries are not touched.
  history_.clear();
  const auto bytes =
      cfgPath_.empty() ? std::nullopt : platform::ReadFileBounded(cfgPath_, kMaxPropertiesFileBytes);
  if (!bytes) {
    if (log->IsWarnEnabled()) log->LogWarnF(L"Load file(%ls) failed", ShowPath(cfgPath_).c_str());
    ThrowMrvxException(MrvxException::kFile, L"");
  }
  LoadPropertiesText(*bytes, pkcs12_, history_);
}

void PropertyStore::Save() {
  std::lock_guard lock(mutex_);
  auto log = Log();
  if (log->IsDebugEnabled()) log->LogDebug(L"PropertyStore::Save");
  if (signer_.IsLoaded()) {
    // An older entry of the same signer is removed first, so saving twice moves it to the front
    // with a new time instead of listing it twice.
    std::erase_if(unsaved_,
                  [&](const SignerHistoryEntry& e) { return e.certificate.PemText() == signer_.PemText(); });
    SignerHistoryEntry head;
    head.time = static_cast<std::int64_t>(std::time(nullptr));
    head.certificate = signer_;
    unsaved_.insert(unsaved_.begin(), std::move(head));
    if (unsaved_.size() > kMaxSignerHistory) unsaved_.resize(kMaxSignerHistory);
  }
  // Tested only after the signer has joined the unsaved entries, so a later save with a valid path
  // still records it.
  if (cfgPath_.empty()) SaveFailed(cfgPath_);
  try {
    WriteMerged();
  } catch (const std::bad_alloc&) {
    // Callers thus see running out of memory as the same file error as other failed saves.
    SaveFailed(cfgPath_);
  }
}

// Reads, merges and rewrites the file; Save calls it with mutex_ held. A throw on the way leaves
// unsaved_ intact, so the next save tries those entries again.
void PropertyStore::WriteMerged() {
  auto log = Log();
  // Another process may have saved since this one loaded: its entries are read again under
  // the lock and kept. A holder that does not let go delays the save only so long.
  const std::string& path = cfgPath_;
  // Held until the function returns, so that reading, merging and writing form one step for other
  // processes that take the lock.
  const platform::FileLock fileLock(path + ".lock", kPropertiesLockWait);
  if (!fileLock.Held() && log->IsWarnEnabled())
    log->LogWarnF(L"Lock file(%ls.lock) not taken, saving without it", ShowPath(path).c_str());
  // What a save killed while writing left. Saves write under the lock, so none of these is
  // being written now, unless by a save that waited the lock out: a fresh file is left.
  if (fileLock.Held()) {
    for (const std::string& name : {path, path + ".bad"}) {
      const std::size_t removed = platform::RemoveStaleTemporaries(name, kStaleTemporaryAge);
      if (removed > 0 && log->IsInfoEnabled())
        log->LogInfoF(L"Removed %zu temporary file(s) of an interrupted save", removed);
    }
  }
  std::wstring pkcs12;
  std::vector<SignerHistoryEntry> onDisk;  // what loaded, also from a file that failed later
  // Stays true when there is no file, as there is then nothing to keep aside.
  bool loaded = true;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {  // a dangling link holds nothing
    const platform::FileRead read = platform::ReadEntryBounded(path, kMaxPropertiesFileBytes);
    // A read that failed says nothing of the file: it may be sound, so it stays untouched.
    if (read.status == platform::ReadStatus::kFailed) {
      if (log->IsWarnEnabled())
        log->LogWarnF(L"Read file(%ls) failed, left as it is", ShowPath(path).c_str());
      SaveFailed(path);
    }
    // A file that vanished between stat and the read counts as loaded. Any other status, or
    // content that does not parse, sends the file aside below.
    loaded = read.status == platform::ReadStatus::kMissing ||
             (read.status == platform::ReadStatus::kRead && Loads(read.bytes, pkcs12, onDisk));
  }
  // Built from the unsaved entries and the file alone: an entry loaded earlier that another
  // process has since removed does not come back. It is replaced before the write and keeps the
  // new value if that fails.
  history_ = Merge(unsaved_, onDisk);
  // The text in memory wins; the file's text only fills an empty one.
  if (pkcs12_.empty()) pkcs12_ = pkcs12;
  // A file that does not load may still hold the user's PKCS#12 text: it is kept aside, or
  // the save leaves it where it is.
  if (!loaded && !platform::KeepAside(path, path + ".bad", kKeptCopyNames, kMaxPropertiesFileBytes)) {
    if (log->IsWarnEnabled()) log->LogWarnF(L"Keep file(%ls) aside failed", ShowPath(path).c_str());
    SaveFailed(path);
  }
  const std::string bytes = FileText(pkcs12_, history_);
  if (!platform::WriteFileAtomic(
          path, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), 0600))
    SaveFailed(path);
  // Reached only after a successful write; from now on the file holds these entries.
  unsaved_.clear();
}

// Picks a signer in three passes, from the closest match to the weakest, and returns false if none
// fits. The caller must hold mutex_. Within a pass the first usable entry wins: with A expired and
// B valid, both in the store, B is taken although A comes first.
bool PropertyStore::ChooseFromHistoryOrStore() {
  auto log = Log();
  auto& store = CertificateUserStore::Instance();
  for (const auto& entry : history_) {
    if (entry.certificate.IsLoaded() && store.Contains(entry.certificate) && Usable(entry.certificate)) {
      if (log->IsInfoEnabled()) log->LogInfo(L"signer in history");
      signer_ = entry.certificate;
      return true;
    }
  }
  // A separate pass, so that a looser match early in the history cannot beat an exact one further
  // down.
  for (const auto& entry : history_) {
    if (entry.certificate.IsLoaded() && store.FindSameSubjectAndIssuer(entry.certificate) &&
        Usable(entry.certificate)) {
      if (log->IsInfoEnabled()) log->LogInfo(L"signer's subject in history");
      signer_ = entry.certificate;
      return true;
    }
  }
  // With two or more certificates nothing is chosen, since nothing here says which one is meant.
  if (store.Size() == 1) {
    Certificate only = store.At(0);
    if (Usable(only)) {
      if (log->IsInfoEnabled()) log->LogInfo(L"store contains only one certificate");
      signer_ = only;
      return true;
    }
  }
  return false;
}

Certificate PropertyStore::GetSignerCertificate() {
  std::lock_guard lock(mutex_);
  auto log = Log();
  if (log->IsDebugEnabled()) log->LogDebug(L"PropertyStore::GetSignerCertificate");
  // A signer already set is returned without checking again whether it is still valid. A pick made
  // here is kept for later calls and recorded by the next Save.
  if (!signer_.IsLoaded() && !ChooseFromHistoryOrStore()) {
    if (log->IsErrorEnabled()) log->LogError(L"store is empty");
    ThrowMrvxException(MrvxException::kSignerNotFound, L"");
  }
  return signer_;
}

// Checks in a fixed order, each with its own code: not loaded gives 100, unknown to the store 114,
// known but not usable 115. The previous signer stays in place on each failure.
void PropertyStore::SetSignerCertificate(const Certificate& certificate) {
  std::lock_guard lock(mutex_);
  auto log = Log();
  if (log->IsDebugEnabled() && certificate.IsLoaded())
    log->LogDebugF(L"%ls: SN:%ls IssuerDN:%ls", L"PropertyStore::SetSignerCertificate",
                   NarrowToWide(certificate.GetSerialNumberDec().c_str()).c_str(),
                   certificate.GetIssuer().c_str());
  if (!certificate.IsLoaded()) {
    if (log->IsErrorEnabled()) log->LogError(L"signer not loaded");
    ThrowMrvxException(MrvxException::kInvalidParameter, L"");
  }
  auto& store = CertificateUserStore::Instance();
  // A certificate not in the store itself is accepted if the store has one with the same subject
  // and issuer.
  if (store.Contains(certificate) || store.FindSameSubjectAndIssuer(certificate)) {
    if (!Usable(certificate)) {
      if (log->IsErrorEnabled()) log->LogError(L"signer not valid");
      ThrowMrvxException(MrvxException::kSignerNotValid, L"");
    }
    signer_ = certificate;
    return;
  }
  if (log->IsErrorEnabled()) log->LogError(L"signer not found");
  ThrowMrvxException(MrvxException::kSignerNotInStore, L"");
}

std::vector<SignerHistoryEntry> PropertyStore::History() const {
  std::lock_guard lock(mutex_);
  // Returns a copy, so the caller can go through it after the lock is released.
  return history_;
}

// Empties the state in memory but keeps the configured path and the file, so a following Load
// reads the file again.
void PropertyStore::ClearForTests() {
  std::lock_guard lock(mutex_);
  signer_.Clear();
  pkcs12_.clear();
  history_.clear();
  unsaved_.clear();
}

}  // namespace MrvxApi
