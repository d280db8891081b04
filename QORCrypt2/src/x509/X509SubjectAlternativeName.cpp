/*
 * Decodes a GeneralNames extension and sorts its names into one list per kind. Load parses the DER
 * and hands each name to AddGeneralName, which picks the list by type and uses GetDirName,
 * GetASN1String and ObjectToDottedText for the conversions. The lists only grow until Clear,
 * assignment or Swap replaces them, so loading twice adds the second set after the first. Results
 * are copies, which lets the OpenSSL structures be freed when Load returns.
 */
#include "QORCrypt2/src/x509/X509SubjectAlternativeName.h"

#include <arpa/inet.h>
#include <openssl/objects.h>

#include <utility>

#include "QORCrypt2/src/internal/CryptException.h"
#include "QORCrypt2/src/internal/OpenSslOwners.h"
#include "foundation/QORLog/QORLog.h"

namespace QORCrypt2Lib {

std::string ObjectToDottedText(const ASN1_OBJECT* object) {
  if (object == nullptr) return std::string();
  // The first call only measures. The length leaves out the terminating zero: "1.2.3" gives 5,
  // needs a buffer of 6 and is cut back to 5 afterwards.
  const int length = OBJ_obj2txt(nullptr, 0, object, 1);
  if (length <= 0) return std::string();
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  OBJ_obj2txt(text.data(), length + 1, object, 1);
  text.resize(static_cast<std::size_t>(length));
  return text;
}

X509SubjectAlternativeName::~X509SubjectAlternativeName() = default;

// The copy is finished before anything is swapped, so an exception while copying leaves this
// object as it was, and self-assignment does no harm.
X509SubjectAlternativeName& X509SubjectAlternativeName::operator=(const X509SubjectAlternativeName& other) {
  X509SubjectAlternativeName copy(other);
  Swap(copy);
  return *this;
}

X509SubjectAlternativeName& X509SubjectAlternativeName::operator=(
    X509SubjectAlternativeName&& other) noexcept {
  // The move constructor swaps with a fresh object, so other ends up empty and the previous lists
  // are destroyed with moved.
  X509SubjectAlternativeName moved(std::move(other));
  Swap(moved);
  return *this;
}

void X509SubjectAlternativeName::Swap(X509SubjectAlternativeName& other) noexcept {
  otherNames_.swap(other.otherNames_);
  dirNames_.swap(other.dirNames_);
  emails_.swap(other.emails_);
  dnsNames_.swap(other.dnsNames_);
  uris_.swap(other.uris_);
  ipAddresses_.swap(other.ipAddresses_);
  registeredIds_.swap(other.registeredIds_);
  std::swap(critical_, other.critical_);
}

void X509SubjectAlternativeName::Clear() {
  X509SubjectAlternativeName empty;
  Swap(empty);
}

void X509SubjectAlternativeName::Load(const X509_EXTENSION* extension) {
  if (extension == nullptr) return;
  // Read as GeneralNames whatever the extension's type, so no other structure is
  // ever taken for one.
  const ASN1_OCTET_STRING* data = X509_EXTENSION_get_data(const_cast<X509_EXTENSION*>(extension));
  if (data == nullptr) return;
  // d2i_GENERAL_NAMES advances the pointer it is given, so it gets a local one and the extension's
  // own data pointer stays put.
  const unsigned char* p = ASN1_STRING_get0_data(data);
  GeneralNamesOwner names(d2i_GENERAL_NAMES(nullptr, &p, ASN1_STRING_length(data)));
  if (!names) return;
  // Set only after a successful decode. A further Load overwrites the flag, although the names of
  // both extensions stay in the lists.
  critical_ = X509_EXTENSION_get_critical(extension) != 0;
  for (int i = 0; i < sk_GENERAL_NAME_num(names.get()); ++i)
    AddGeneralName(sk_GENERAL_NAME_value(names.get(), i));
}

void X509SubjectAlternativeName::AddGeneralName(const GENERAL_NAME* name) {
  if (name == nullptr) return;
  switch (name->type) {
    case GEN_OTHERNAME: {
      const OTHERNAME* other = name->d.otherName;
      const std::string typeId = ObjectToDottedText(other->type_id);
      if (typeId.size() > kMaxOtherNameTypeLength) {
        QORLog::LogWarning() << "Too long OID encountered when parsing SAN OtherName.";
        return;
      }
      unsigned char* der = nullptr;
      const int length = i2d_ASN1_TYPE(other->value, &der);
      // The encoder allocates the buffer and stores its address in der, so the owner can take it
      // only after the call; it then covers the early return too.
      OpenSslBuffer derOwner(der);
      if (length < 0) {
        QORLog::LogWarning() << "Failed while encoding OtherName data";
        return;
      }
      otherNames_.push_back(OtherName{typeId, qorstd::QORByteArray(der, der + length)});
      return;
    }
    case GEN_EMAIL:
      // A string that cannot be converted still adds an entry, an empty one, because GetASN1String
      // logs the failure and returns "". The DNS and URI cases do the same.
      emails_.push_back(GetASN1String(name->d.rfc822Name));
      return;
    case GEN_DNS:
      dnsNames_.push_back(GetASN1String(name->d.dNSName));
      return;
    case GEN_URI:
      uris_.push_back(GetASN1String(name->d.uniformResourceIdentifier));
      return;
    case GEN_DIRNAME:
      GetDirName(name->d.directoryName);
      return;
    case GEN_IPADD: {
      const ASN1_OCTET_STRING* address = name->d.iPAddress;
      char text[65] = {};
      const int length = ASN1_STRING_length(address);
      const int family = length == 4 ? AF_INET : length == 16 ? AF_INET6 : AF_UNSPEC;
      // Other lengths (an address with its mask, as in name constraints) are skipped.
      if (family == AF_UNSPEC) return;
      if (inet_ntop(family, ASN1_STRING_get0_data(address), text, sizeof(text)) != nullptr) {
        ipAddresses_.push_back(text);
      }
      return;
    }
    case GEN_RID: {
      const int length = OBJ_obj2txt(nullptr, 0, name->d.registeredID, 1);
      // Unlike the other cases this one throws, which ends Load early; names added before it stay
      // in their lists.
      if (length <= 0) ThrowCryptException(109, L"");
      registeredIds_.push_back(ObjectToDottedText(name->d.registeredID));
      return;
    }
    default:  // x400Address, ediPartyName
      return;
  }
}

// Each call adds exactly one DirName, an empty one for a null or empty name. An attribute whose
// type has no dotted text is logged and left out, and the rest are kept.
void X509SubjectAlternativeName::GetDirName(const X509_NAME* name) {
  DirName entries;
  const int count = name != nullptr ? X509_NAME_entry_count(name) : 0;
  for (int i = 0; i < count; ++i) {
    const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
    const ASN1_OBJECT* object = X509_NAME_ENTRY_get_object(entry);
    const int length = OBJ_obj2txt(nullptr, 0, object, 1);
    if (length <= 0) {
      QORLog::LogError() << "X509SubjectAlternativeName::GetDirName - OBJ_obj2txt returns " << length;
      continue;
    }
    const ASN1_STRING* value = X509_NAME_ENTRY_get_data(entry);
    // The original string type is stored beside the value because the conversion to UTF-8 would
    // otherwise lose it.
    entries.push_back(
        DirNameAttribute{ObjectToDottedText(object), GetASN1String(value), ASN1_STRING_type(value)});
  }
  dirNames_.push_back(std::move(entries));
}

std::string X509SubjectAlternativeName::GetASN1String(const ASN1_STRING* value) const {
  unsigned char* utf8 = nullptr;
  const int length = value != nullptr ? ASN1_STRING_to_UTF8(&utf8, value) : -1;
  OpenSslBuffer owner(utf8);
  if (length < 0 || utf8 == nullptr) {
    QORLog::LogError() << "X509SubjectAlternativeName::GetASN1String - Unknown error occured when assigning "
                          "qorstd::QORString.";
    return std::string();
  }
  // The explicit length keeps zero bytes inside the value instead of ending the text at the first
  // one.
  return std::string(reinterpret_cast<const char*>(utf8), static_cast<std::size_t>(length));
}

}  // namespace QORCrypt2Lib
