/*
 * Keeps a private copy of an OpenSSL distinguished name and decodes it once, on construction, into
 * wide strings that the getters then return. The constructor duplicates the name and ParseEntries
 * fills the attribute fields and the entry list from it, so the fields and the copy describe the
 * same name. Copying duplicates the OpenSSL name, while moving, assignment and Clear work through
 * Swap. Two free functions separately print a name as one line of text and resolve the escapes in
 * it.
 */
#include "QORCrypt2/src/x509/X509Name.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "QORCrypt2/src/internal/CryptException.h"
#include "QORCrypt2/src/internal/OpenSslOwners.h"
#include "QORCrypt2/src/x509/DerEncode.h"
#include "foundation/cutil/qor_hex.h"
#include "foundation/qorstd/Convert.h"
#include "opensslext/qor_x509name.h"

namespace QORCrypt2Lib {

namespace {

// ParseEntries compares against its own wide literal, so a changed prefix has to change in both
// places. The length is 7 - 1 = 6 characters.
constexpr char kSerialPrefix[] = "QOR - ";
constexpr std::size_t kSerialPrefixLength = sizeof(kSerialPrefix) - 1;

struct ItemsFree {
  void operator()(QOR_X509NAME_ITEM** items) const { QOR_X509Name_FreeItems(items); }
};

struct CFree {
  void operator()(void* p) const { std::free(p); }
};

// The cast matters because UTF-8 bytes from 0x80 up can be negative as char, and isxdigit is
// undefined for such values.
bool IsHexDigit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

}  // namespace

X509Name::X509Name(const X509_NAME* name) {
  if (name == nullptr) ThrowCryptException(102, L"pName=NULL");
  name_ = X509_NAME_dup(name);
  if (name_ == nullptr) ThrowCryptException(104, L"");
  try {
    ParseEntries(name_);
  } catch (...) {
    // The destructor does not run for an object whose constructor throws, so the copy has to be
    // freed here.
    X509_NAME_free(name_);
    name_ = nullptr;
    throw;
  }
}

X509Name::X509Name(const X509Name& other)
    : country_(other.country_),
      stateOrProvince_(other.stateOrProvince_),
      locality_(other.locality_),
      organization_(other.organization_),
      organizationalUnit_(other.organizationalUnit_),
      commonName_(other.commonName_),
      givenName_(other.givenName_),
      surname_(other.surname_),
      serialNumber_(other.serialNumber_),
      email_(other.email_),
      pseudonym_(other.pseudonym_),
      entries_(other.entries_) {
  if (other.name_ != nullptr) {
    name_ = X509_NAME_dup(other.name_);
    if (name_ == nullptr) ThrowCryptException(104, L"");
  }
}

X509Name::X509Name(X509Name&& other) noexcept { Swap(other); }

// The parameter is already a copy or a moved value, so a failed copy throws before this object
// changes, and the old name is freed with other.
X509Name& X509Name::operator=(X509Name other) noexcept {
  Swap(other);
  return *this;
}

X509Name::~X509Name() { X509_NAME_free(name_); }

void X509Name::Swap(X509Name& other) noexcept {
  std::swap(name_, other.name_);
  country_.swap(other.country_);
  stateOrProvince_.swap(other.stateOrProvince_);
  locality_.swap(other.locality_);
  organization_.swap(other.organization_);
  organizationalUnit_.swap(other.organizationalUnit_);
  commonName_.swap(other.commonName_);
  givenName_.swap(other.givenName_);
  surname_.swap(other.surname_);
  serialNumber_.swap(other.serialNumber_);
  email_.swap(other.email_);
  pseudonym_.swap(other.pseudonym_);
  entries_.swap(other.entries_);
}

void X509Name::Clear() {
  X509Name empty;
  Swap(empty);
}

void X509Name::ParseEntries(const X509_NAME* name) {
  if (name == nullptr) ThrowCryptException(102, L"pName=NULL");
  std::unique_ptr<QOR_X509NAME_ITEM*, ItemsFree> items(QOR_X509Name_GetItems(name, "UTF-8", ' '));
  if (!items) ThrowCryptException(109, L"pNameValues=NULL");

  struct Field {
    const char* oid;
    std::wstring* value;
  };
  const Field fields[] = {
      {"2.5.4.6", &country_},
      {"2.5.4.8", &stateOrProvince_},
      {"2.5.4.7", &locality_},
      {"2.5.4.10", &organization_},
      {"2.5.4.11", &organizationalUnit_},
      {"2.5.4.3", &commonName_},
      {"2.5.4.42", &givenName_},
      {"2.5.4.4", &surname_},
      {"2.5.4.5", &serialNumber_},
      {"1.2.840.113549.1.9.1", &email_},
      {"2.5.4.65", &pseudonym_},
  };
  // The list ends with a null pointer. A repeated attribute overwrites its field but keeps its own
  // entry: with OU values A and then B, organizationalUnit_ ends as B and entries_ holds both.
  for (QOR_X509NAME_ITEM** item = items.get(); *item != nullptr; ++item) {
    const char* oid = (*item)->oid != nullptr ? (*item)->oid : "";
    Entry entry(oid, qorstd::ConvertToWide((*item)->value, "UTF-8"));
    for (const Field& field : fields) {
      if (std::strcmp(oid, field.oid) != 0) continue;
      if (field.value == &serialNumber_) {
        // Only the maker's serial numbers fill the field; the entry keeps others whole.
        if (entry.second.compare(0, kSerialPrefixLength, L"QOR - ") == 0) {
          // Field and entry both lose the prefix: "QOR - 123" becomes "123" in each, while a plain
          // "123" leaves serialNumber_ as it was.
          entry.second.erase(0, kSerialPrefixLength);
          serialNumber_ = entry.second;
        }
      } else {
        *field.value = entry.second;
      }
      break;
    }
    entries_.push_back(std::move(entry));
  }
}

qorstd::QORByteArray X509Name::Export() const {
  qorstd::QORByteArray der;
  if (name_ != nullptr && !EncodeDer(name_, i2d_X509_NAME, der))
    ThrowCryptException(108, L"i2d_X509_NAME() failed");
  return der;
}

// An empty name equals nothing, not even another empty name.
bool X509Name::operator==(const X509Name& other) const {
  return name_ != nullptr && other.name_ != nullptr && X509_NAME_cmp(name_, other.name_) == 0;
}

std::string UnescapeNameText(const char* text, std::size_t length) {
  std::string out;
  out.reserve(length);
  std::size_t i = 0;
  while (i < length) {
    const char c = text[i];
    // A backslash at the very end has nothing to escape and is copied as it is.
    if (c != '\\' || i + 1 >= length) {
      out += c;
      ++i;
    } else if (text[i + 1] == '"') {
      // Only the backslash is written and passed here; the next round copies the quote as an
      // ordinary character, so both stay.
      out += '\\';
      ++i;
    } else if (i + 2 < length && IsHexDigit(text[i + 1]) && IsHexDigit(text[i + 2])) {
      // Each escape yields one byte, so a two-byte UTF-8 character takes two rounds: "\C3\A4"
      // becomes the bytes C3 A4.
      const char pair[3] = {text[i + 1], text[i + 2], '\0'};
      int decodedLength = 0;
      std::unique_ptr<unsigned char, CFree> decoded(QOR_hex2str(pair, &decodedLength));
      if (!decoded || decodedLength != 1) ThrowCryptException(109, L"QOR_hex2str() failed");
      out += static_cast<char>(*decoded);
      i += 3;
    } else {
      out += text[i + 1];
      i += 2;
    }
  }
  return out;
}

std::wstring X509NameToString(const X509_NAME* name, unsigned long flags) {
  if (name == nullptr) ThrowCryptException(102, L"pName=NULL");
  BioOwner bio(BIO_new(BIO_s_mem()));
  if (!bio) ThrowCryptException(104, L"");
  const unsigned long printFlags = flags != 0 ? (flags | 0x317UL) : 0x1010317UL;
  if (X509_NAME_print_ex(bio.get(), name, 0, printFlags) < 0) {
    ThrowCryptException(109, L"X509_NAME_print_ex() failed");
  }
  char* printed = nullptr;
  const long printedLength = BIO_get_mem_data(bio.get(), &printed);
  if (printedLength <= 0 || printed == nullptr) return std::wstring();
  // The printed text belongs to the BIO and has no terminating zero, so its length goes along.
  // Escapes are resolved before the UTF-8 conversion because one character may be spread over
  // several of them.
  const std::string text = UnescapeNameText(printed, static_cast<std::size_t>(printedLength));
  return qorstd::ConvertStringToWide(text, "UTF-8");
}

}  // namespace QORCrypt2Lib
