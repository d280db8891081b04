/*
 * Builds a process-wide list of the user's certificates and answers lookups on it. A
 * CertificateFilter comes from JSON names or from a list of serial numbers; Load empties the list,
 * reads certificates from MorvaneLib and keeps those that pass the flags, the filter and the
 * validity rules. mutex_ guards the list: public methods take it, directly or through another, and
 * the helpers ending in Locked expect it to be held. Indexes hold until the next Load, and At
 * hands out copies. Failures are thrown as integer codes.
 */
#include "extapi/CertificateUserStore.h"

#include <json/json.h>

#include <sstream>

#include "extapi/ExtLogging.h"
#include "extapi/MorvaneLib.h"
#include "extapi/ResultCodes.h"
#include "extapi/TextHelpers.h"

namespace MrvxApi {
namespace {

void Check(std::int32_t rc) {
  if (rc != kOk) throw rc;
}

std::wstring ReadMember(const Json::Value& entry, const char* name) {
  const Json::Value& value = entry[name];
  // A missing or null member gives an empty field, which NameEntryMatches treats as no condition.
  if (value.isNull()) return {};
  // Nested values are refused; scalars go on to asString, so the number 5 is read as "5".
  if (value.isObject() || value.isArray()) throw kBadJsonFilter;
  // A field that does not convert is refused: an empty one would match every certificate.
  return FromUtf8(value.asString().c_str(), L"jsonFilter");
}

// Each flag set adds a condition, and all of them must hold. With flags 0 a certificate passes
// without a library call.
bool PassesFlags(const Certificate& c, std::int32_t flags) {
  if ((flags & kFlagSigning) && !c.HasSigningKeyUsage()) return false;
  if ((flags & kFlagEncryption) && !c.HasEncryptionKeyUsage()) return false;
  if ((flags & kFlagQualified) && !c.IsQualified()) return false;
  if ((flags & kFlagQualifiedTwin) && !c.IsQualifiedTwin()) return false;
  if ((flags & kFlagQualifiedOnQscd) && !c.IsQualifiedOnQscd()) return false;
  if ((flags & kFlagSha256) && c.SupportsSha256() == 0) return false;
  return true;
}

// Empty wanted fields are skipped and the others must be equal, case included. The e-mail may
// match either an alternative name or the subject's own address.
bool NameEntryMatches(const PersonName& wanted, const Certificate& c) {
  const PersonName name = c.GetPersonName();
  if (!wanted.givenName.empty() && wanted.givenName != name.givenName) return false;
  if (!wanted.surname.empty() && wanted.surname != name.surname) return false;
  if (wanted.email.empty()) return true;
  for (const auto& address : c.GetSubjectAltNames().email)
    if (address == wanted.email) return true;
  return wanted.email == name.email;
}

}  // namespace

CertificateFilter CertificateFilter::FromJson(const char* json) {
  const std::string text = json ? json : "";
  // Size is checked before parsing, and stackLimit bounds the nesting: deeper input makes the
  // parser throw a Json::Exception, which becomes kBadJsonFilter below.
  if (text.size() > kMaxJsonFilterBytes) throw kBadJsonFilter;
  Json::CharReaderBuilder builder;
  builder["stackLimit"] = kMaxJsonFilterDepth;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value root;
  std::string errors;
  try {
    if (!reader->parse(text.data(), text.data() + text.size(), &root, &errors)) throw kBadJsonFilter;
    if (!root.isObject() && !root.isNull()) throw kBadJsonFilter;
    CertificateFilter filter;
    const Json::Value& names = root.isObject() ? root["SubjectNames"] : root;
    // A null root, or a SubjectNames that is missing or not an array, gives an empty filter, which
    // matches every certificate.
    if (!names.isArray()) return filter;
    for (const auto& entry : names) {
      // A null entry becomes a name with three empty fields, so a list holding one puts no limit
      // on names.
      if (!entry.isObject() && !entry.isNull()) throw kBadJsonFilter;
      PersonName name;
      if (entry.isObject()) {
        name.givenName = ReadMember(entry, "GivenName");
        name.surname = ReadMember(entry, "Surname");
        name.email = ReadMember(entry, "Email");
      }
      filter.subjectNames.push_back(std::move(name));
    }
    return filter;
  } catch (const Json::Exception&) {
    throw kBadJsonFilter;
  }
}

CertificateFilter CertificateFilter::FromSerialNumbers(const char* serialNums, std::int32_t hexadecimal) {
  CertificateFilter filter;
  filter.hexadecimal = hexadecimal;
  std::istringstream stream(serialNums ? serialNums : "");
  // "12; 34" gives "12" and "34". Empty input gives no entries and matches every certificate,
  // while ";" gives one empty entry, which no real serial number equals.
  for (std::string part; std::getline(stream, part, ';');)
    filter.serialNumbers.push_back(Trim(part, " \t\r\n"));
  return filter;
}

// Serial numbers and names must both pass when both are given; within each list one hit is enough.
// Serial numbers are compared as text without regard to case, so "0a" equals "0A" but not "A".
bool CertificateFilter::Matches(const Certificate& c) const {
  if (!serialNumbers.empty()) {
    const std::string serial = ToUpperCopy(hexadecimal ? c.GetSerialNumberHex() : c.GetSerialNumberDec());
    bool found = false;
    for (const auto& wanted : serialNumbers) found = found || ToUpperCopy(wanted) == serial;
    if (!found) return false;
  }
  if (subjectNames.empty()) return true;
  for (const auto& wanted : subjectNames)
    if (NameEntryMatches(wanted, c)) return true;
  return false;
}

CertificateUserStore& CertificateUserStore::Instance() {
  // Never deleted, so no certificate handle is freed through MorvaneLib while the process tears
  // down its static objects.
  static auto* store = new CertificateUserStore;
  return *store;
}

std::size_t CertificateUserStore::Load(bool cardStore, std::int32_t flags, const CertificateFilter* filter) {
  // Held for the whole load, library calls included, so lookups wait and never see a half-built
  // list.
  std::lock_guard lock(mutex_);
  auto log = ExtLogger(L"CertificateUserStore");
  // Emptied before the store is opened: a load that throws leaves the list empty or partly filled,
  // not as it was.
  certificates_.clear();
  PemList pems;
  Check(MorvaneLib::Instance().OpenWinCertStore(cardStore, pems));
  for (const auto& pem : pems) {
    std::int32_t sha256 = 0;
    // pem.index belongs to the listing just read. A failure here ends the whole load, unlike a
    // text that cannot be loaded, which is only skipped.
    Check(MorvaneLib::Instance().IsHashAlgorithmSupported(pem.index, sha256));
    auto certificate = std::make_unique<Certificate>();
    try {
      certificate->Load(pem.pem.c_str(), sha256);
    } catch (...) {
      continue;  // a text the first family cannot load is skipped
    }
    const std::string serial = certificate->GetSerialNumberDec();
    const std::wstring wideSerial = NarrowToWide(serial.c_str());
    if (log->IsDebugEnabled())
      log->LogDebugF(L"Loading certificate SN:%ls Subject:%ls Issuer:%ls NotBefore:%ls NotAfter:%ls",
                     wideSerial.c_str(), certificate->GetSubject().c_str(), certificate->GetIssuer().c_str(),
                     certificate->GetNotBefore().c_str(), certificate->GetNotAfter().c_str());
    if (!PassesFlags(*certificate, flags)) {
      if (log->IsDebugEnabled())
        log->LogDebugF(L"Certificate SN:%ls cannot be used (flags=%d).", wideSerial.c_str(), flags);
      continue;
    }
    if (filter != nullptr && !filter->Matches(*certificate)) {
      if (log->IsDebugEnabled()) log->LogDebugF(L"Certificate SN:%ls cannot be used.", wideSerial.c_str());
      continue;
    }
    // kFlagAll keeps certificates outside their validity and several with the same subject and
    // issuer; the branches below drop or merge them.
    if (flags & kFlagAll) {
      certificates_.push_back(std::move(certificate));
    } else if (!certificate->IsTimeValid()) {
      if (log->IsDebugEnabled()) log->LogDebugF(L"Certificate SN:%ls cannot be used.", wideSerial.c_str());
      // The Locked form is needed because this method already holds mutex_.
      continue;
    } else if (std::size_t at = 0; FindSameSubjectAndIssuerLocked(*certificate, &at)) {
      double later = 0;
      Check(
          MorvaneLib::Instance().CompareNotAfter(certificate->Handle(), certificates_[at]->Handle(), later));
      // A positive result lets the new certificate take over the old one's slot. With 0 or less
      // the held one stays, so equal end dates keep the first one found.
      if (later > 0) certificates_[at] = std::move(certificate);
    } else {
      certificates_.push_back(std::move(certificate));
    }
    // certificate may have been moved from by now, so only wideSerial is used.
    if (log->IsDebugEnabled())
      log->LogDebugF(L"Certificate SN:%ls is successfully added to store.", wideSerial.c_str());
  }
  return certificates_.size();
}

Certificate CertificateUserStore::At(std::size_t index) const {
  std::lock_guard lock(mutex_);
  if (index >= certificates_.size()) throw kIndexOutOfRange;
  // The copy loads its own handle while the lock is held, so the caller's certificate outlives a
  // later Load.
  return *certificates_[index];
}

std::size_t CertificateUserStore::Size() const {
  std::lock_guard lock(mutex_);
  return certificates_.size();
}

bool CertificateUserStore::Contains(const Certificate& certificate, std::size_t* index) const {
  std::lock_guard lock(mutex_);
  return ContainsLocked(certificate, index);
}

bool CertificateUserStore::ContainsLocked(const Certificate& certificate, std::size_t* index) const {
  for (std::size_t i = 0; i < certificates_.size(); ++i) {
    std::int32_t equal = 0;
    Check(MorvaneLib::Instance().CompareCertificate(certificate.Handle(), certificates_[i]->Handle(), equal));
    if (equal) {
      if (index) *index = i;
      return true;
    }
  }
  // A caller who asks for an index wants a list entry, so the search ends here. Without one, the
  // library is asked as well, and a certificate outside the list can still count as contained;
  // codes other than kNteNotFound are thrown.
  if (index) return false;
  const std::int32_t rc = MorvaneLib::Instance().FindCertificate(certificate.PemText());
  if (rc == kOk) return true;
  if (rc == kNteNotFound) return false;
  throw rc;
}

// Null or unreadable text throws from Load instead of giving false. index is written only on a
// match. The 0 for SHA-256 support does not matter, since the comparison uses handles.
bool CertificateUserStore::IndexOf(const char* text, std::size_t& index) const {
  Certificate certificate;
  certificate.Load(text, 0);
  return Contains(certificate, &index);
}

bool CertificateUserStore::FindSameSubjectAndIssuer(const Certificate& certificate,
                                                    std::size_t* index) const {
  std::lock_guard lock(mutex_);
  return FindSameSubjectAndIssuerLocked(certificate, index);
}

// Gives the first entry whose subject and issuer both match; same is reused, so the subject result
// must be tested before the issuer call overwrites it.
bool CertificateUserStore::FindSameSubjectAndIssuerLocked(const Certificate& certificate,
                                                          std::size_t* index) const {
  for (std::size_t i = 0; i < certificates_.size(); ++i) {
    std::int32_t same = 0;
    Check(MorvaneLib::Instance().CompareCertificateSubject(certificate.Handle(), certificates_[i]->Handle(),
                                                           same));
    if (!same) continue;
    Check(MorvaneLib::Instance().CompareCertificateIssuer(certificate.Handle(), certificates_[i]->Handle(),
                                                          same));
    if (!same) continue;
    if (index) *index = i;
    return true;
  }
  return false;
}

}  // namespace MrvxApi
