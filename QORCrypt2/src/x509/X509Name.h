#pragma once

#include <openssl/x509.h>

#include <string>
#include <utility>

#include "foundation/qorstd/QORArray.h"
#include "foundation/qorstd/QORVector.h"

namespace QORCrypt2Lib {

// An X.509 distinguished name: an owned copy of the OpenSSL name with its common
// attributes as ready wide strings and every entry as (dotted OID, value).
class X509Name {
 public:
  using Entry = std::pair<std::string, std::wstring>;

  X509Name() = default;
  // Duplicates the name; null: CryptException 102 "pName=NULL".
  explicit X509Name(const X509_NAME* name);
  X509Name(const X509Name& other);
  X509Name(X509Name&& other) noexcept;
  X509Name& operator=(X509Name other) noexcept;
  virtual ~X509Name();

  void Swap(X509Name& other) noexcept;
  void Clear();
  // DER of the name; empty for an empty name.
  qorstd::QORByteArray Export() const;
  // Both hold a name and X509_NAME_cmp says equal.
  bool operator==(const X509Name& other) const;

  const std::wstring& GetCountry() const { return country_; }
  const std::wstring& GetStateOrProvince() const { return stateOrProvince_; }
  const std::wstring& GetLocality() const { return locality_; }
  const std::wstring& GetOrganization() const { return organization_; }
  const std::wstring& GetOrganizationalUnit() const { return organizationalUnit_; }
  const std::wstring& GetCommonName() const { return commonName_; }
  const std::wstring& GetGivenName() const { return givenName_; }
  const std::wstring& GetSurname() const { return surname_; }
  // Only serialNumber values that begin with "QOR - ", without those six characters.
  const std::wstring& GetSerialNumber() const { return serialNumber_; }
  const std::wstring& GetEmail() const { return email_; }
  const std::wstring& GetPseudonym() const { return pseudonym_; }
  const qorstd::QORVector<Entry>& GetEntries() const { return entries_; }
  // The owned name (null for an empty name); ownership stays here.
  X509_NAME* GetX509Name() const { return name_; }

 private:
  void ParseEntries(const X509_NAME* name);

  X509_NAME* name_ = nullptr;
  std::wstring country_;
  std::wstring stateOrProvince_;
  std::wstring locality_;
  std::wstring organization_;
  std::wstring organizationalUnit_;
  std::wstring commonName_;
  std::wstring givenName_;
  std::wstring surname_;
  std::wstring serialNumber_;
  std::wstring email_;
  std::wstring pseudonym_;
  qorstd::QORVector<Entry> entries_;
};

// One-line text of a name as OpenSSL prints it (flags | 0x317, or 0x1010317 for 0),
// with its escapes resolved so that non-ASCII values read as characters.
std::wstring X509NameToString(const X509_NAME* name, unsigned long flags);

// Resolves "\XX" hex escapes and "\c" escapes of printed name text; "\"" stays.
std::string UnescapeNameText(const char* text, std::size_t length);

}  // namespace QORCrypt2Lib
