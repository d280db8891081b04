#include "extapi/PropertyStore.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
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
constexpr char kDateFormat[] = "%Y%m%d%H%M%SZ";

std::shared_ptr<const CallbackLogger> Log() { return ExtLogger(L"PropertyStore"); }

[[noreturn]] void Fail(const wchar_t* warning, std::int32_t code, const wchar_t* message) {
  auto log = Log();
  if (log->IsWarnEnabled()) log->LogWarn(warning);
  ThrowMrvxException(code, message);
}

pugi::xml_node Child(const pugi::xml_node& parent, const char* name, const wchar_t* wideName) {
  pugi::xml_node node = parent.child(name);
  if (!node)
    Fail((std::wstring(wideName) + L" node missing").c_str(), MrvxException::kXmlElementMissing, wideName);
  return node;
}

// Keeps the entry at `path` as "<path>.bad": a private copy of a regular file that reads
// within the bound, else the entry itself renamed (a link, a FIFO, an oversize file, a
// folder), as rename(2) never follows a link.
bool KeepAside(const std::string& path) {
  const std::string bad = path + ".bad";
  const auto old = platform::ReadFileBounded(path, kMaxPropertiesFileBytes);
  if (old && platform::WriteFileAtomic(bad, *old, 0600)) return true;
  return ::rename(path.c_str(), bad.c_str()) == 0;
}

// A chosen signer must be usable now.
bool Usable(const Certificate& certificate) {
  return certificate.IsTimeValid() && certificate.HasSigningKeyUsage();
}

}  // namespace

PropertyStore& PropertyStore::Instance() {
  static auto* store = new PropertyStore;
  return *store;
}

void PropertyStore::SetCfgPath(const std::wstring& folder) {
  auto log = Log();
  if (log->IsDebugEnabled()) log->LogDebugF(L"%ls: path=%ls", L"PropertyStore::SetCfgPath", folder.c_str());
  std::lock_guard lock(mutex_);
  cfgPath_ = folder.empty() ? NarrowToWide(kFileName) : AppendPath(folder, NarrowToWide(kFileName));
}

std::wstring PropertyStore::CfgPath() const {
  std::lock_guard lock(mutex_);
  return cfgPath_;
}

void PropertyStore::Load() {
  std::lock_guard lock(mutex_);
  fileUnreadable_ = false;
  try {
    LoadLocked();
  } catch (...) {
    fileUnreadable_ = PathExists(cfgPath_);
    throw;
  }
}

void PropertyStore::LoadLocked() {
  auto log = Log();
  if (log->IsDebugEnabled()) log->LogDebug(L"PropertyStore::Load");
  history_.clear();
  auto bytes = platform::ReadFileBounded(NativePath(cfgPath_), kMaxPropertiesFileBytes);
  if (!bytes) {
    if (log->IsWarnEnabled()) log->LogWarnF(L"Load file(%ls) failed", cfgPath_.c_str());
    ThrowMrvxException(MrvxException::kFile, L"");
  }
  pugi::xml_document document;
  if (!document.load_buffer(bytes->data(), bytes->size(), pugi::parse_default, pugi::encoding_auto))
    Fail(L"XML parse error", MrvxException::kXmlParse, L"");

  const pugi::xml_node root = Child(document, "MorvaneExt", L"MorvaneExt");
  const pugi::xml_node signer = Child(root, "Signer", L"Signer");
  const pugi::xml_node pkcs12 = Child(signer, "PKCS12", L"PKCS12");
  pkcs12_ = FromUtf8(pkcs12.text().get());
  const pugi::xml_node history = Child(root, "SignerCertificateHistory", L"SignerCertificateHistory");
  const pugi::xml_attribute count = history.attribute("count");
  if (!count)
    Fail(L"count attribute missing", MrvxException::kXmlAttributeMissing,
         L"SignerCertificateHistory - count");

  const long long wanted = std::clamp<long long>(count.as_llong(0), 0, kMaxSignerHistory);
  pugi::xml_node entry = history.child("Certificate");
  for (long long i = 0; i < wanted; ++i, entry = entry.next_sibling("Certificate")) {
    if (!entry) Fail(L"Certificate node missing", MrvxException::kXmlElementMissing, L"Certificate");
    const pugi::xml_node data = Child(entry, "Data", L"Data");
    if (!*data.text().get()) Fail(L"Data node has invalid value", MrvxException::kXmlValueInvalid, L"Data");
    std::vector<std::uint8_t> pem;
    DecodeBase64Text(data.text().get(), pem);
    pem.push_back(0);
    SignerHistoryEntry loaded;
    loaded.certificate.Load(reinterpret_cast<const char*>(pem.data()), 0);
    const pugi::xml_node date = Child(entry, "Date", L"Date");
    if (!*date.text().get()) Fail(L"Date node has invalid value", MrvxException::kXmlValueInvalid, L"Date");
    loaded.time = QOR_Time_ParseAsn1Time(date.text().get());
    history_.push_back(std::move(loaded));
  }
}

void PropertyStore::Save() {
  std::lock_guard lock(mutex_);
  auto log = Log();
  if (log->IsDebugEnabled()) log->LogDebug(L"PropertyStore::Save");
  if (signer_.IsLoaded()) {
    std::erase_if(history_,
                  [&](const SignerHistoryEntry& e) { return e.certificate.PemText() == signer_.PemText(); });
    SignerHistoryEntry head;
    head.time = static_cast<std::int64_t>(std::time(nullptr));
    head.certificate = signer_;
    history_.insert(history_.begin(), std::move(head));
    if (history_.size() > kMaxSignerHistory) history_.resize(kMaxSignerHistory);
  }

  pugi::xml_document document;
  pugi::xml_node declaration = document.append_child(pugi::node_declaration);
  declaration.append_attribute("version") = "1.0";
  pugi::xml_node root = document.append_child("MorvaneExt");
  root.append_attribute("version") = "1.0";
  root.append_child("Signer").append_child("PKCS12").text().set(ToUtf8(pkcs12_).c_str());
  pugi::xml_node history = root.append_child("SignerCertificateHistory");
  history.append_attribute("count") = static_cast<unsigned long long>(history_.size());
  for (const auto& entry : history_) {
    pugi::xml_node certificate = history.append_child("Certificate");
    std::string data;
    const std::string& pem = entry.certificate.PemText();
    if (!pem.empty()) EncodeBase64Bytes(reinterpret_cast<const std::uint8_t*>(pem.data()), pem.size(), data);
    certificate.append_child("Data").text().set(data.c_str());
    certificate.append_child("Date").text().set(
        ToUtf8(QORCrypt2Lib::FormatTime(kDateFormat, &entry.time, false)).c_str());
  }
  std::ostringstream text;
  document.save(text, "\t", pugi::format_indent, pugi::encoding_utf8);
  const std::string bytes = text.str();

  const std::string path = NativePath(cfgPath_);
  bool ok = !cfgPath_.empty();
  // A file that did not load may still hold the user's PKCS#12 text: keep it aside. When it
  // cannot be kept, the new file replaces it, so that one bad entry does not stop every
  // later save.
  if (ok && fileUnreadable_) {
    if (KeepAside(path)) {
      fileUnreadable_ = false;
    } else if (log->IsWarnEnabled()) {
      log->LogWarnF(L"Keep file(%ls) aside failed", cfgPath_.c_str());
    }
  }
  ok = ok && platform::WriteFileAtomic(
                 path, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), 0600);
  if (!ok) {
    if (log->IsWarnEnabled()) log->LogWarnF(L"Save file(%ls) failed", cfgPath_.c_str());
    ThrowMrvxException(MrvxException::kFile, L"");
  }
  fileUnreadable_ = false;
}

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
  for (const auto& entry : history_) {
    if (entry.certificate.IsLoaded() && store.FindSameSubjectAndIssuer(entry.certificate) &&
        Usable(entry.certificate)) {
      if (log->IsInfoEnabled()) log->LogInfo(L"signer's subject in history");
      signer_ = entry.certificate;
      return true;
    }
  }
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
  if (!signer_.IsLoaded() && !ChooseFromHistoryOrStore()) {
    if (log->IsErrorEnabled()) log->LogError(L"store is empty");
    ThrowMrvxException(MrvxException::kSignerNotFound, L"");
  }
  return signer_;
}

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
  return history_;
}

void PropertyStore::ClearForTests() {
  std::lock_guard lock(mutex_);
  signer_.Clear();
  pkcs12_.clear();
  history_.clear();
  fileUnreadable_ = false;
}

}  // namespace MrvxApi
