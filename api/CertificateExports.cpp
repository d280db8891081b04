// Certificate handle exports: loading, comparison, properties and names.

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/x509.h>

#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "MorvaneExt.h"
#include "QORCrypt2/src/internal/CryptException.h"
#include "QORCrypt2/src/x509/X509Certificate.h"
#include "api/CertificateLoad.h"
#include "api/ExceptionMapper.h"
#include "api/ResultBuffers.h"
#include "api/ResultCodes.h"
#include "api/StoreHandle.h"
#include "foundation/qorstd/Convert.h"
#include "platform/common/OsslPtr.h"

using namespace MrvApi;
using QORCrypt2Lib::X509Certificate;

namespace {

// The maker's identifier of personal-identifier otherName entries.
constexpr const char* kPersonalIdOtherName = "1.3.6.1.4.1.11801.2.1";
// Name printing: RFC 2253 escapes (bytes above 0x7F of the UTF-8 form too), short names,
// entries in certificate order, "," between entries and "+" inside one, unknown types dumped.
constexpr unsigned long kNameLineFlags = X509Certificate::kNameFlags | 0x317UL;
constexpr std::int32_t kAsn1EncodingError = 108;

// Runs body with the locked certificate of a handle: NTE_INVALID_HANDLE for anything that
// is not a live certificate handle, NTE_INVALID_PARAMETER for a null output.
template <typename Body>
std::int32_t WithCertificate(MrvCertificateHandle* handle, bool outputsGiven, Body&& body) {
  // The record stays in scope until the function returns, so the certificate is held while body
  // runs. The handle is checked before the outputs: a bad handle together with a null output
  // reports kInvalidHandle.
  LockedHandle<CertificateRecord> record = LockHandle<CertificateRecord>(handle);
  if (!record) return kInvalidHandle;
  if (!outputsGiven) return kInvalidParameter;
  return Guarded(kCryptOnly, [&] { return body(record->Get()); });
}

// The counterpart of WithCertificate for two handles, held together by one LockedPair. If either
// lock fails to make the pair valid, nothing is written to equal.
template <typename Body>
std::int32_t WithCertificates(MrvCertificateHandle* a, MrvCertificateHandle* b, int32_t* equal, Body&& body) {
  LockedPair<CertificateRecord> pair(a, b);
  if (!pair) return kInvalidHandle;
  if (equal == nullptr) return kInvalidParameter;
  return Guarded(kCryptOnly, [&] {
    // The body runs only when both records hold an X509. If one has none the result is 0, even
    // when both are empty, and the call still returns kOk: unequal is an answer, not an error.
    const X509Certificate& first = pair.First().Get();
    const X509Certificate& second = pair.Second().Get();
    *equal = first.GetX509() != nullptr && second.GetX509() != nullptr && body(first, second) ? 1 : 0;
    return kOk;
  });
}

// Gives a lambda its output and its return code in one expression. The caller has already checked
// out for null.
std::int32_t ReturnFlag(bool value, int32_t* out) {
  *out = value ? 1 : 0;
  return kOk;
}

// Prints the name into a memory BIO and widens the result character by character.
std::wstring NameLine(const X509_NAME* name) {
  platform::BioPtr bio(BIO_new(BIO_s_mem()));
  // Only a negative result is a failure. A name without entries prints nothing and ends as an
  // empty string below.
  if (!bio || X509_NAME_print_ex(bio.get(), name, 0, kNameLineFlags) < 0)
    QORCrypt2Lib::ThrowCryptException(kAsn1EncodingError, L"X509_NAME_print_ex() failed");
  char* printed = nullptr;
  // printed points into the BIO's own memory and is not NUL-terminated, so the text is copied by
  // length before bio is released on return.
  const long length = BIO_get_mem_data(bio.get(), &printed);
  if (length <= 0 || printed == nullptr) return {};
  // Every byte above 0x7F is escaped, so the line is ASCII.
  return std::wstring(printed, printed + length);
}

// The bytes go out as they are, with their length, because DER may contain zero bytes and cannot
// be measured as a C string.
std::int32_t ReturnNameDer(const qorstd::QORByteArray& der, char** out, int32_t* length) {
  return ReturnBytes(der.GetData(), der.size(), out, length);
}

// Maps the public attribute number to the matching field of a parsed name. The pointer owns
// nothing and must be used while the certificate behind name is still held; null means that the
// number is unknown.
const std::wstring* NameAttribute(const QORCrypt2Lib::X509Name& name, uint32_t attribute) {
  switch (attribute) {
    case MRV_NAME_COUNTRY:
      return &name.GetCountry();
    case MRV_NAME_STATE_OR_PROVINCE:
      return &name.GetStateOrProvince();
    case MRV_NAME_LOCALITY:
      return &name.GetLocality();
    case MRV_NAME_ORGANIZATION:
      return &name.GetOrganization();
    case MRV_NAME_ORGANIZATIONAL_UNIT:
      return &name.GetOrganizationalUnit();
    case MRV_NAME_COMMON_NAME:
      return &name.GetCommonName();
    case MRV_NAME_EMAIL:
      return &name.GetEmail();
    case MRV_NAME_SERIAL_NUMBER:
      return &name.GetSerialNumber();
    case MRV_NAME_GIVEN_NAME:
      return &name.GetGivenName();
    case MRV_NAME_SURNAME:
      return &name.GetSurname();
    default:
      return nullptr;
  }
}

std::int32_t ReturnNameAttribute(const QORCrypt2Lib::X509Name& name, uint32_t attribute, wchar_t** text) {
  const std::wstring* value = NameAttribute(name, attribute);
  // An unknown attribute is not an error: the caller gets kOk and a null text, so the return code
  // alone does not tell whether there is a text.
  if (value == nullptr) {
    *text = nullptr;
    return kOk;
  }
  return ReturnWideText(*value, text);
}

// The text of a personal-identifier otherName value: a DER UTF8String, else a DER
// PrintableString, read only within the value's length; empty when it is neither.
std::string PersonalIdText(const qorstd::QORByteArray& value) {
  // Both ASN.1 types are the same OpenSSL string structure, which lets one loop and one owning
  // pointer serve the two decoders.
  for (auto decode : {d2i_ASN1_UTF8STRING, d2i_ASN1_PRINTABLESTRING}) {
    // Set afresh for each attempt, because a successful decoder moves p past what it has read.
    const unsigned char* p = value.GetData();
    platform::Asn1OctetStringPtr string(decode(nullptr, &p, static_cast<long>(value.size())));
    // The value must be used up exactly. The bytes 0C 03 31 32 33 give "123" with p at the end;
    // one more byte behind them leaves p short of the end, and the value is refused. An empty
    // string is passed over too.
    if (string && p == value.GetEnd() && ASN1_STRING_length(string.get()) > 0)
      return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(string.get())),
                         static_cast<std::size_t>(ASN1_STRING_length(string.get())));
  }
  return {};
}

// Entries of one alternative-name type: the texts, and the count the export reports
// (personal identifiers count every entry with a value, also those without a text).
struct AltNames {
  // May hold fewer items than count says, so an index must be checked against the size of texts
  // and not against count.
  std::vector<std::string> texts;
  std::size_t count = 0;
};

// Serves both the count export and the text export, so the two follow the same selection. The list
// is built anew on each call.
AltNames CollectAltNames(const X509Certificate& certificate, uint32_t type) {
  const QORCrypt2Lib::X509SubjectAlternativeName& names = certificate.GetSubjectAltName();
  AltNames result;
  qorstd::QORVector<std::string> list;
  // The first four types only fill list and share the copying after the switch. Other names return
  // early, since their count is kept separately from their texts.
  switch (type) {
    case MRV_ALTNAME_EMAIL:
      list = names.GetEmails();
      break;
    case MRV_ALTNAME_DNS:
      list = names.GetDnsNames();
      break;
    case MRV_ALTNAME_URI:
      list = names.GetUris();
      break;
    case MRV_ALTNAME_IP:
      list = names.GetIpAddresses();
      break;
    case MRV_ALTNAME_OTHER:
      for (const auto& other : names.GetOtherNames()) {
        // Entries of a different type or without a value are left out of the count as well.
        if (other.typeId != kPersonalIdOtherName || other.value.empty()) continue;
        // Counted before the text is read: three matching values of which one has no readable text
        // give count 3 and two texts.
        ++result.count;
        std::string text = PersonalIdText(other.value);
        if (!text.empty()) result.texts.push_back(std::move(text));
      }
      return result;
    // An unknown type gives no texts and count 0, without an error.
    default:
      return result;
  }
  result.texts.assign(list.begin(), list.end());
  result.count = result.texts.size();
  return result;
}

}  // namespace

MRV_API int32_t MrvLoadCertificateDer(const char* der, int32_t length, MrvCertificateHandle** certificate) {
  // Checked before any loading starts. A length of 0 passes and is left to the loader to judge.
  if (der == nullptr || certificate == nullptr || length < 0) return kInvalidParameter;
  return Guarded(kCertificateLoad, [&] {
    // The output is assigned last, after loading and registration, so a failure that throws leaves
    // the caller's pointer untouched. Loading uses its own exception mapping, kCertificateLoad,
    // where the property exports use kCryptOnly.
    auto record = std::make_shared<CertificateRecord>(LoadCertificateDer(der, length));
    *certificate = RegisterHandle<MrvCertificateHandle>(std::move(record));
    return kOk;
  });
}

// No length is passed on, so pem must be NUL-terminated. Registration and the output follow the
// same order as in the DER variant.
MRV_API int32_t MrvLoadCertificatePem(const char* pem, MrvCertificateHandle** certificate) {
  if (pem == nullptr || certificate == nullptr) return kInvalidParameter;
  return Guarded(kCertificateLoad, [&] {
    auto record = std::make_shared<CertificateRecord>(LoadCertificatePem(pem));
    *certificate = RegisterHandle<MrvCertificateHandle>(std::move(record));
    return kOk;
  });
}

MRV_API int32_t MrvFreeCertificate(MrvCertificateHandle* certificate) {
  // The registry is asked to remove a handle of the certificate kind; when it removes nothing, the
  // caller gets kInvalidHandle.
  return HandleRegistry::Instance().Remove(certificate, HandleKind::kCertificate) ? kOk : kInvalidHandle;
}

// Compares by the certificate's own equality operator, where the three exports that follow select
// one aspect through a mode of Compare.
MRV_API int32_t MrvCompareCertificate(MrvCertificateHandle* a, MrvCertificateHandle* b, int32_t* equal) {
  return WithCertificates(a, b, equal,
                          [](const X509Certificate& x, const X509Certificate& y) { return x == y; });
}

MRV_API int32_t MrvCompareCertificateSubject(MrvCertificateHandle* a, MrvCertificateHandle* b,
                                             int32_t* equal) {
  return WithCertificates(a, b, equal, [](const X509Certificate& x, const X509Certificate& y) {
    return x.Compare(X509Certificate::cptCompareSubject, y);
  });
}

MRV_API int32_t MrvCompareCertificateIssuer(MrvCertificateHandle* a, MrvCertificateHandle* b,
                                            int32_t* equal) {
  return WithCertificates(a, b, equal, [](const X509Certificate& x, const X509Certificate& y) {
    return x.Compare(X509Certificate::cptCompareIssuer, y);
  });
}

// In X.509 an issuer name and a serial number together identify one certificate, which neither of
// them does alone.
MRV_API int32_t MrvCompareCertificateIssuerAndSerial(MrvCertificateHandle* a, MrvCertificateHandle* b,
                                                     int32_t* equal) {
  return WithCertificates(a, b, equal, [](const X509Certificate& x, const X509Certificate& y) {
    return x.Compare(X509Certificate::cptCompareIssuerAndSerial, y);
  });
}

MRV_API int32_t MrvGetCertificateVersion(MrvCertificateHandle* certificate, int32_t* version) {
  return WithCertificate(certificate, version != nullptr, [&](const X509Certificate& c) {
    *version = static_cast<int32_t>(c.GetVersion());
    return kOk;
  });
}

MRV_API int32_t MrvGetCertificateNotBefore(MrvCertificateHandle* certificate, int64_t* time) {
  return WithCertificate(certificate, time != nullptr, [&](const X509Certificate& c) {
    *time = c.GetNotBefore();
    return kOk;
  });
}

MRV_API int32_t MrvGetCertificateNotAfter(MrvCertificateHandle* certificate, int64_t* time) {
  return WithCertificate(certificate, time != nullptr, [&](const X509Certificate& c) {
    *time = c.GetNotAfter();
    return kOk;
  });
}

MRV_API int32_t MrvGetCertificateTimeToExpiration(MrvCertificateHandle* certificate, double* seconds) {
  return WithCertificate(certificate, seconds != nullptr, [&](const X509Certificate& c) {
    *seconds = c.GetTimeToExpiration();
    return kOk;
  });
}

MRV_API int32_t MrvGetCertificateKeyUsage(MrvCertificateHandle* certificate, int32_t* bits) {
  // The cast changes only the type: the value is a set of bits to be tested with masks, not a
  // number to be compared.
  return WithCertificate(certificate, bits != nullptr, [&](const X509Certificate& c) {
    *bits = static_cast<int32_t>(c.GetKeyUsage());
    return kOk;
  });
}

MRV_API int32_t MrvVerifyCertificateTimeValidity(MrvCertificateHandle* certificate) {
  // There is no output to check, hence the constant true.
  return WithCertificate(certificate, true, [](const X509Certificate& c) {
    // Nothing that Verify may return is read. kOk means that it came back normally, and a refusal
    // can reach the caller only as an exception that Guarded turns into a code.
    c.Verify(0, 0, nullptr, nullptr, nullptr);
    return kOk;
  });
}

MRV_API int32_t MrvIsQualifiedCertificate(MrvCertificateHandle* certificate, int32_t* result) {
  return WithCertificate(certificate, result != nullptr, [&](const X509Certificate& c) {
    return ReturnFlag(c.HasQualifiedQcStatement(), result);
  });
}

MRV_API int32_t MrvIsQualifiedCertificateOnQscd(MrvCertificateHandle* certificate, int32_t* result) {
  return WithCertificate(certificate, result != nullptr, [&](const X509Certificate& c) {
    // Both statements are required: a certificate with the device statement but without the
    // qualified one gives 0.
    return ReturnFlag(c.HasQualifiedQcStatement() && c.HasQcSSCD(), result);
  });
}

MRV_API int32_t MrvIsQorTwinsCertificate(MrvCertificateHandle* certificate, int32_t* result) {
  return WithCertificate(certificate, result != nullptr,
                         [&](const X509Certificate& c) { return ReturnFlag(c.HasTwinId(), result); });
}

MRV_API int32_t MrvGetCertificateSerialNumDec(MrvCertificateHandle* certificate, char** text) {
  return WithCertificate(certificate, text != nullptr, [&](const X509Certificate& c) {
    return ReturnText(c.GetSerialNumberStringDec(), text);
  });
}

MRV_API int32_t MrvGetCertificateSerialNumHex(MrvCertificateHandle* certificate, char** text) {
  return WithCertificate(certificate, text != nullptr, [&](const X509Certificate& c) {
    return ReturnText(c.GetSerialNumberStringHex(), text);
  });
}

MRV_API int32_t MrvGetCertificateSignatureAlgName(MrvCertificateHandle* certificate, char** name) {
  return WithCertificate(certificate, name != nullptr,
                         [&](const X509Certificate& c) { return ReturnText(c.GetSignatureAlgName(), name); });
}

MRV_API int32_t MrvGetCertificateHashAlgName(MrvCertificateHandle* certificate, char** name) {
  return WithCertificate(certificate, name != nullptr, [&](const X509Certificate& c) {
    std::string digest = c.GetSignatureHashAlgName();
    // "SHA256" becomes "sha256". The cast to unsigned char is needed because tolower is undefined
    // for negative char values other than EOF.
    for (char& letter : digest) letter = static_cast<char>(std::tolower(static_cast<unsigned char>(letter)));
    return ReturnText(digest, name);
  });
}

MRV_API int32_t MrvGetCertificateIssuer(MrvCertificateHandle* certificate, char** der, int32_t* length) {
  // Both outputs are demanded together, since the returned bytes are of no use without their
  // length.
  return WithCertificate(certificate, der != nullptr && length != nullptr, [&](const X509Certificate& c) {
    return ReturnNameDer(c.GetIssuerRaw(), der, length);
  });
}

MRV_API int32_t MrvGetCertificateSubject(MrvCertificateHandle* certificate, char** der, int32_t* length) {
  return WithCertificate(certificate, der != nullptr && length != nullptr, [&](const X509Certificate& c) {
    return ReturnNameDer(c.GetSubjectRaw(), der, length);
  });
}

MRV_API int32_t MrvGetCertificateIssuerStrX500(MrvCertificateHandle* certificate, wchar_t** text) {
  return WithCertificate(certificate, text != nullptr, [&](const X509Certificate& c) {
    // OpenSSL returns a pointer into the certificate, so it is not freed here and is read only
    // while the record is held. The line is printed from the X509 itself, not from the parsed name
    // that MrvGetCertificateIssuerName uses.
    return ReturnWideText(NameLine(X509_get_issuer_name(c.GetX509())), text);
  });
}

MRV_API int32_t MrvGetCertificateSubjectStrX500(MrvCertificateHandle* certificate, wchar_t** text) {
  return WithCertificate(certificate, text != nullptr, [&](const X509Certificate& c) {
    return ReturnWideText(NameLine(X509_get_subject_name(c.GetX509())), text);
  });
}

MRV_API int32_t MrvGetCertificateIssuerName(MrvCertificateHandle* certificate, uint32_t attribute,
                                            wchar_t** text) {
  return WithCertificate(certificate, text != nullptr, [&](const X509Certificate& c) {
    // Reads a single field of the parsed issuer name; an attribute number outside the known list
    // ends as kOk with null text.
    return ReturnNameAttribute(c.GetIssuerName(), attribute, text);
  });
}

MRV_API int32_t MrvGetCertificateSubjectName(MrvCertificateHandle* certificate, uint32_t attribute,
                                             wchar_t** text) {
  return WithCertificate(certificate, text != nullptr, [&](const X509Certificate& c) {
    return ReturnNameAttribute(c.GetSubjectName(), attribute, text);
  });
}

// For personal identifiers the number may be higher than the number of texts that can be fetched
// by index. An unknown type reports 0 with kOk.
MRV_API int32_t MrvGetCertificateSubjectAltNameCount(MrvCertificateHandle* certificate, uint32_t type,
                                                     uint32_t* count) {
  return WithCertificate(certificate, count != nullptr, [&](const X509Certificate& c) {
    *count = static_cast<uint32_t>(CollectAltNames(c, type).count);
    return kOk;
  });
}

MRV_API int32_t MrvGetCertificateSubjectAltName(MrvCertificateHandle* certificate, uint32_t type,
                                                int32_t index, wchar_t** text) {
  return WithCertificate(certificate, text != nullptr, [&](const X509Certificate& c) {
    // Relies on the type constants being one unbroken range from MRV_ALTNAME_EMAIL to
    // MRV_ALTNAME_OTHER. Without this test an unknown type would reach the index check with no
    // texts and return kInvalidParameter instead of kOk with null.
    if (type < MRV_ALTNAME_EMAIL || type > MRV_ALTNAME_OTHER) {
      *text = nullptr;
      return kOk;
    }
    const AltNames names = CollectAltNames(c, type);
    // With two texts the indexes 0 and 1 are accepted; 2 and -1 are refused, and *text is then
    // left as it was. For a type without entries every index is refused.
    if (index < 0 || static_cast<std::size_t>(index) >= names.texts.size()) return kInvalidParameter;
    // The collected bytes are read as UTF-8, whichever alternative-name type they came from.
    return ReturnWideText(qorstd::ConvertStringToWide(names.texts[static_cast<std::size_t>(index)], "UTF-8"),
                          text);
  });
}
