#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "MorvaneExt.h"

namespace MrvxApi {

struct SubjectAltNames {
  std::vector<std::wstring> email;      // rfc822Name
  std::vector<std::wstring> dns;        // dNSName
  std::vector<std::wstring> ipAddress;  // iPAddress as text
  std::vector<std::wstring> otherName;  // otherName values under 1.3.6.1.4.1.11801.2.1
};

struct PersonName {
  std::wstring givenName;
  std::wstring surname;
  std::wstring email;
};

// A certificate of the extended family: its PEM text, a first-family handle of its own
// and the Base64 SHA-1 digest of its DER. Every value is read through MorvaneLib; a
// failure of the first family is thrown as its integer code.
class Certificate {
 public:
  Certificate() = default;
  Certificate(const Certificate& other);
  Certificate& operator=(const Certificate& other);
  virtual ~Certificate();

  void Clear();
  // Throws 0x87820011 for null text, else the first family's code.
  void Load(const char* text, std::int32_t supportsSha256);
  bool IsLoaded() const { return handle_ != nullptr && !pemText_.empty() && !sha1Digest_.empty(); }

  MrvCertificateHandle* Handle() const { return handle_; }
  const std::string& PemText() const { return pemText_; }
  const std::string& Sha1Digest() const { return sha1Digest_; }
  std::int32_t SupportsSha256() const { return supportsSha256_; }

  std::string GetSerialNumberDec() const;
  std::string GetSerialNumberHex() const;
  std::wstring GetCommonName() const;
  std::wstring GetSubject() const;
  std::wstring GetIssuer() const;
  // "%d.%m.%Y" in UTC.
  std::wstring GetNotBefore() const;
  std::wstring GetNotAfter() const;
  std::string GetDaysToExpiration() const;
  // 40 upper-case hexadecimal digits.
  std::string GetThumbprint() const;
  SubjectAltNames GetSubjectAltNames() const;
  PersonName GetPersonName() const;
  bool IsTimeValid() const;  // never throws
  bool HasSigningKeyUsage() const;
  bool HasEncryptionKeyUsage() const;
  bool IsQualified() const;
  bool IsQualifiedOnQscd() const;
  bool IsQualifiedTwin() const;

 private:
  MrvCertificateHandle* handle_ = nullptr;
  std::string pemText_;
  std::string sha1Digest_;
  std::int32_t supportsSha256_ = 0;
};

// The text of the first "-----BEGIN CERTIFICATE-----" block between its armour lines, or
// the whole text when it has none.
std::string FirstCertificateBody(const std::string& pem);

}  // namespace MrvxApi
