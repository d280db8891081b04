#pragma once

#include <openssl/x509v3.h>

#include <cstdint>
#include <string>

#include "foundation/qorstd/QORArray.h"
#include "foundation/qorstd/QORVector.h"

namespace QORCrypt2Lib {

// The subject alternative names of one certificate, sorted by kind into text lists,
// each list in the order of the extension. x400Address and ediPartyName are not kept.
class X509SubjectAlternativeName {
 public:
  struct OtherName {
    std::string typeId;          // dotted text, at most 80 characters
    qorstd::QORByteArray value;  // DER of the value inside the explicit [0] tag
    bool operator==(const OtherName&) const = default;
  };
  struct DirNameAttribute {
    std::string type;             // dotted text
    std::string value;            // UTF-8
    std::int32_t stringType = 0;  // V_ASN1_* of the value
    bool operator==(const DirNameAttribute&) const = default;
  };
  using DirName = qorstd::QORVector<DirNameAttribute>;

  static constexpr std::size_t kMaxOtherNameTypeLength = 80;

  X509SubjectAlternativeName() = default;
  X509SubjectAlternativeName(const X509SubjectAlternativeName&) = default;
  X509SubjectAlternativeName(X509SubjectAlternativeName&& other) noexcept { Swap(other); }
  X509SubjectAlternativeName& operator=(const X509SubjectAlternativeName& other);
  X509SubjectAlternativeName& operator=(X509SubjectAlternativeName&& other) noexcept;
  virtual ~X509SubjectAlternativeName();

  // Appends the names of a GeneralNames extension; an undecodable one changes nothing.
  void Load(const X509_EXTENSION* extension);
  void AddGeneralName(const GENERAL_NAME* name);
  void GetDirName(const X509_NAME* name);
  std::string GetASN1String(const ASN1_STRING* value) const;

  void Swap(X509SubjectAlternativeName& other) noexcept;
  void Clear();

  qorstd::QORVector<std::string> GetEmails() const { return emails_; }
  qorstd::QORVector<std::string> GetDnsNames() const { return dnsNames_; }
  qorstd::QORVector<std::string> GetUris() const { return uris_; }
  qorstd::QORVector<std::string> GetIpAddresses() const { return ipAddresses_; }
  qorstd::QORVector<OtherName> GetOtherNames() const { return otherNames_; }
  qorstd::QORVector<DirName> GetDirNames() const { return dirNames_; }
  qorstd::QORVector<std::string> GetRegisteredIds() const { return registeredIds_; }
  bool IsCritical() const { return critical_; }

 private:
  qorstd::QORVector<OtherName> otherNames_;
  qorstd::QORVector<DirName> dirNames_;
  qorstd::QORVector<std::string> emails_;
  qorstd::QORVector<std::string> dnsNames_;
  qorstd::QORVector<std::string> uris_;
  qorstd::QORVector<std::string> ipAddresses_;
  qorstd::QORVector<std::string> registeredIds_;
  bool critical_ = false;
};

// Dotted text of an object (numeric form forced); "" when OpenSSL gives none.
std::string ObjectToDottedText(const ASN1_OBJECT* object);

}  // namespace QORCrypt2Lib
