#pragma once

#include <openssl/x509.h>

#include <string>

#include "platform/common/OsslPtr.h"

namespace QORTsp2Lib {

// A distinguished name with the attributes the library reads from it.
class TspName {
 public:
  TspName() = default;
  // Null: TspException 102 "pName=NULL"; a name whose entries cannot be listed: 114.
  explicit TspName(const X509_NAME* name);
  TspName(const TspName& other);
  TspName& operator=(const TspName& other);
  TspName(TspName&&) noexcept = default;
  TspName& operator=(TspName&&) noexcept = default;
  virtual ~TspName();

  void Clear();

  const X509_NAME* GetX509Name() const { return name_.get(); }
  const std::wstring& GetCountry() const { return country_; }
  const std::wstring& GetStateOrProvince() const { return stateOrProvince_; }
  const std::wstring& GetLocality() const { return locality_; }
  const std::wstring& GetOrganization() const { return organization_; }
  const std::wstring& GetOrganizationalUnit() const { return organizationalUnit_; }
  const std::wstring& GetCommonName() const { return commonName_; }
  // Only a serialNumber that begins with "QOR - ", without that prefix.
  const std::wstring& GetSerialNumber() const { return serialNumber_; }
  const std::wstring& GetEmail() const { return email_; }

 private:
  void Fill();

  platform::X509NamePtr name_;
  std::wstring country_;
  std::wstring stateOrProvince_;
  std::wstring locality_;
  std::wstring organization_;
  std::wstring organizationalUnit_;
  std::wstring commonName_;
  std::wstring serialNumber_;
  std::wstring email_;
};

}  // namespace QORTsp2Lib
