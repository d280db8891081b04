/*
 * Decodes an X509 into the certificate's fields. ParseX509 reads version, validity, serial number,
 * signature algorithm and key length, then looks up the maker's two extensions by OID, and finally
 * passes each extension to ParseExtension, which chooses by NID. Subject and issuer names are not
 * read there: the Fill methods decode them from x509_ when a getter first asks. Parsing adds to
 * lists and key usage bits, so it expects fields in their cleared state, and a throw can leave
 * some of them filled for the caller to clear.
 */
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <cstring>

#include "QORCrypt2/src/internal/CryptException.h"
#include "QORCrypt2/src/internal/OpenSslOwners.h"
#include "QORCrypt2/src/x509/Asn1Time.h"
#include "QORCrypt2/src/x509/DerEncode.h"
#include "QORCrypt2/src/x509/X509Certificate.h"
#include "QORCrypt2/src/x509/X509CertificateLog.h"
#include "opensslext/qor_x509ext_maker.h"
#include "opensslext/x509ext_qcstat.h"

namespace QORCrypt2Lib {

namespace {

// These two are found by their dotted OID and not through the NID switch in ParseExtension.
constexpr char kTwinIdOid[] = "1.3.6.1.4.1.80417.4.3";
constexpr char kInterconnectionOid[] = "1.3.6.1.4.1.80417.4.7";

// The maker extension readers return strings that are released with free.
struct CFree {
  void operator()(void* p) const { std::free(p); }
};

[[noreturn]] void Fail(const char* record, int code, const wchar_t* detail) {
  QORLog::LogError() << record;
  ThrowCryptException(code, detail);
}

// The extension's value decoded with an ASN.1 item; null when it does not decode.
template <typename T>
T* DecodeExtension(const X509_EXTENSION* extension, const ASN1_ITEM* item) {
  const ASN1_OCTET_STRING* data = X509_EXTENSION_get_data(const_cast<X509_EXTENSION*>(extension));
  if (data == nullptr) return nullptr;
  // ASN1_item_d2i advances the pointer it gets, so it works on a copy and the extension's data
  // stays as it was.
  const unsigned char* p = ASN1_STRING_get0_data(data);
  return reinterpret_cast<T*>(ASN1_item_d2i(nullptr, &p, ASN1_STRING_length(data), item));
}

// T, FreeFunction and item must describe the same ASN.1 type, since the cast in DecodeExtension
// checks nothing. The result is empty when decoding fails, so callers test it first.
template <typename T, void (*FreeFunction)(T*)>
OpenSslGuard<T, FreeFunction> Decode(const X509_EXTENSION* extension, const ASN1_ITEM* item) {
  return OpenSslGuard<T, FreeFunction>(DecodeExtension<T>(extension, item));
}

// Throws on an empty text, so the policy and purpose lists hold no empty entries.
std::string RequireDottedText(const ASN1_OBJECT* object) {
  const std::string text = ObjectToDottedText(object);
  if (text.empty()) Fail("ParseX509: OBJ_obj2txt() failed.", 109, L"");
  return text;
}

// Gives the first extension with this OID, or null. The result points into cert and must not be
// freed.
const X509_EXTENSION* FindExtension(const X509* cert, const char* oid) {
  AsnObjectOwner object(OBJ_txt2obj(oid, 1));
  if (!object) return nullptr;
  // The search starts after the given index, so -1 includes extension 0.
  const int index = X509_get_ext_by_OBJ(cert, object.get(), -1);
  return index >= 0 ? X509_get_ext(cert, index) : nullptr;
}

// KeyUsage bit numbers (RFC 5280, 4.2.1.3) to the CryptoAPI mask.
constexpr std::uint32_t kKeyUsageMask[] = {0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01, 0x8000};

// Has the signature that Decode's FreeFunction parameter asks for.
void FreeQcStatements(QC_STATEMENTS_BADPDS* statements) { QC_STATEMENTS_BADPDS_free(statements); }

}  // namespace

void X509Certificate::ParseX509(const X509* cert) {
  CERT_SCOPE("QORCrypt2Lib::X509Certificate::ParseX509");
  if (cert == nullptr) Fail("ParseX509: pCert is NULL.", 102, L"pCert=NULL");
  // The encoded number is one less than the usual name: a v3 certificate gives 2.
  version_ = X509_get_version(cert);
  if (!Asn1TimeToSeconds(X509_get0_notBefore(cert), notBefore_))
    Fail("ParseX509: Parsing notBefore failed.", 109, L"");
  if (!Asn1TimeToSeconds(X509_get0_notAfter(cert), notAfter_))
    Fail("ParseX509: Parsing notAfter failed.", 109, L"");
  // Releases the number of an earlier parse, as the next line overwrites the pointer.
  BN_free(serialNumber_);
  serialNumber_ = ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert), nullptr);
  if (serialNumber_ == nullptr) Fail("ParseX509: Parsing serial number failed.", 109, L"");
  // An algorithm OpenSSL has no NID for fails the whole load, with 113 and not 109.
  signatureNid_ = X509_get_signature_nid(cert);
  if (signatureNid_ == NID_undef) Fail("ParseX509: Parsing signature algorithm failed.", 113, L"");

  // A public key that cannot be decoded does not fail the load: keyLength_ keeps its cleared 0 and
  // the error queue is emptied. A decoded key must report a size, such as 2048 for RSA or 256 for
  // P-256.
  EvpPkeyOwner publicKey(X509_get_pubkey(const_cast<X509*>(cert)));
  if (publicKey) {
    keyLength_ = EVP_PKEY_bits(publicKey.get());
    if (keyLength_ == 0) Fail("ParseX509: Parsing key length failed.", 109, L"");
  } else {
    ERR_clear_error();
  }

  ParseMakerExtensions(cert);
  // If an extension type occurs twice, key usage bits and list entries add up, while the
  // identifiers and the comment keep the last value.
  for (int i = 0; i < X509_get_ext_count(cert); ++i) ParseExtension(X509_get_ext(cert, i));
}

void X509Certificate::ParseMakerExtensions(const X509* cert) {
  if (const X509_EXTENSION* twin = FindExtension(cert, kTwinIdOid)) {
    std::unique_ptr<char, CFree> text(QOR_X509Ext_QORTwinId_GetData(twin));
    // Stores the text's bytes without the closing zero: "abc" gives 3 bytes.
    if (text) twinId_.assign(text.get(), text.get() + std::strlen(text.get()));
  }
  if (const X509_EXTENSION* link = FindExtension(cert, kInterconnectionOid)) {
    char* id = nullptr;
    char* productName = nullptr;
    int certCount = 0;
    int masterCert = 0;
    const int rc = QOR_X509Ext_QorCertInterconnection_GetData(const_cast<X509_EXTENSION*>(link), &id,
                                                              &certCount, &masterCert, &productName);
    // Both strings get owners before rc is checked, so they are freed on failure too.
    std::unique_ptr<char, CFree> idOwner(id);
    std::unique_ptr<char, CFree> productOwner(productName);
    if (rc == 0) {
      // A std::string must not be built from a null pointer, so a missing text becomes an empty
      // one.
      interconnection_.id = id != nullptr ? id : "";
      interconnection_.certCount = certCount;
      interconnection_.masterCert = masterCert;
      interconnection_.productName = productName != nullptr ? productName : "";
    }
  }
}

// An unreadable subject key identifier fails the load with 109; an unreadable comment, key usage,
// policy list or authority key identifier leaves its field as it was. Types without a case are
// passed over.
void X509Certificate::ParseExtension(const X509_EXTENSION* extension) {
  const int nid = OBJ_obj2nid(X509_EXTENSION_get_object(const_cast<X509_EXTENSION*>(extension)));
  switch (nid) {
    case NID_netscape_comment: {
      auto comment = Decode<ASN1_IA5STRING, ASN1_IA5STRING_free>(extension, ASN1_ITEM_rptr(ASN1_IA5STRING));
      if (comment) {
        comment_.assign(reinterpret_cast<const char*>(ASN1_STRING_get0_data(comment.get())),
                        static_cast<std::size_t>(ASN1_STRING_length(comment.get())));
      }
      break;
    }
    case NID_subject_key_identifier: {
      auto identifier =
          Decode<ASN1_OCTET_STRING, ASN1_OCTET_STRING_free>(extension, ASN1_ITEM_rptr(ASN1_OCTET_STRING));
      if (!identifier) Fail("ParseX509: Parsing subject key identifier failed.", 109, L"");
      const unsigned char* bytes = ASN1_STRING_get0_data(identifier.get());
      // The extension value wraps a further OCTET STRING. A 20-byte identifier arrives as 22
      // bytes, 04 14 and then the identifier, and only the 20 are kept.
      subjectKeyIdentifier_.assign(bytes, bytes + ASN1_STRING_length(identifier.get()));
      break;
    }
    case NID_key_usage: {
      // Read before decoding, so the flag is recorded even if the bits turn out unreadable.
      keyUsageCritical_ = X509_EXTENSION_get_critical(extension) != 0;
      auto bits = Decode<ASN1_BIT_STRING, ASN1_BIT_STRING_free>(extension, ASN1_ITEM_rptr(ASN1_BIT_STRING));
      if (bits) {
        for (int bit = 0; bit < 9; ++bit) {
          // Certificate signing (bit 5) and CRL signing (bit 6) give 0x04 | 0x02 = 0x06. Bits
          // beyond the end of a short string read as 0.
          if (ASN1_BIT_STRING_get_bit(bits.get(), bit)) keyUsage_ |= kKeyUsageMask[bit];
        }
      }
      break;
    }
    case NID_subject_alt_name:
      subjectAltName_.Load(extension);
      break;
    case NID_certificate_policies: {
      auto policies =
          Decode<CERTIFICATEPOLICIES, FreePolicies>(extension, ASN1_ITEM_rptr(CERTIFICATEPOLICIES));
      // The null test sits in the loop condition, so an undecoded list adds nothing. Only the
      // policy OID is kept, not its qualifiers.
      for (int i = 0; policies && i < sk_POLICYINFO_num(policies.get()); ++i) {
        certificatePolicies_.push_back(RequireDottedText(sk_POLICYINFO_value(policies.get(), i)->policyid));
      }
      break;
    }
    case NID_authority_key_identifier: {
      auto identifier =
          Decode<AUTHORITY_KEYID, AUTHORITY_KEYID_free>(extension, ASN1_ITEM_rptr(AUTHORITY_KEYID));
      // The key identifier is optional: an extension with just issuer and serial leaves the field
      // empty.
      if (identifier && identifier->keyid != nullptr) {
        const unsigned char* bytes = ASN1_STRING_get0_data(identifier->keyid);
        authorityKeyIdentifier_.assign(bytes, bytes + ASN1_STRING_length(identifier->keyid));
      }
      break;
    }
    case NID_ext_key_usage: {
      extendedKeyUsageCritical_ = X509_EXTENSION_get_critical(extension) != 0;
      auto usage =
          Decode<EXTENDED_KEY_USAGE, FreeExtendedKeyUsage>(extension, ASN1_ITEM_rptr(EXTENDED_KEY_USAGE));
      // The purposes are listed from the extension's last to its first.
      for (int i = usage ? sk_ASN1_OBJECT_num(usage.get()) - 1 : -1; i >= 0; --i) {
        // For server authentication followed by client authentication, index 1 goes in first and
        // the list starts with client authentication.
        extendedKeyUsage_.push_back(RequireDottedText(sk_ASN1_OBJECT_value(usage.get(), i)));
      }
      break;
    }
    case NID_info_access: {
      auto access =
          Decode<AUTHORITY_INFO_ACCESS, FreeAccessInfo>(extension, ASN1_ITEM_rptr(AUTHORITY_INFO_ACCESS));
      for (int i = 0; access && i < sk_ACCESS_DESCRIPTION_num(access.get()); ++i) {
        const ACCESS_DESCRIPTION* description = sk_ACCESS_DESCRIPTION_value(access.get(), i);
        // location is a tagged union: its URI member may be read only when the type is GEN_URI.
        if (OBJ_obj2nid(description->method) != NID_ad_OCSP || description->location->type != GEN_URI)
          continue;
        const ASN1_IA5STRING* uri = description->location->d.uniformResourceIdentifier;
        // Each match replaces the one before, so of two OCSP addresses the second remains.
        ocspUrl_.assign(reinterpret_cast<const char*>(ASN1_STRING_get0_data(uri)),
                        static_cast<std::size_t>(ASN1_STRING_length(uri)));
      }
      break;
    }
    case NID_qcStatements:
      ParseQcStatements(extension);
      break;
    default:
      break;
  }
}

void X509Certificate::ParseQcStatements(const X509_EXTENSION* extension) {
  auto statements =
      Decode<QC_STATEMENTS_BADPDS, FreeQcStatements>(extension, ASN1_ITEM_rptr(QC_STATEMENTS_BADPDS));
  if (!statements) return;
  try {
    for (int i = 0; i < sk_QC_STATEMENT_BADPDS_num(statements.get()); ++i) {
      qcStatements_.push_back(QcStatement(sk_QC_STATEMENT_BADPDS_value(statements.get(), i)));
    }
  } catch (const CryptException& e) {
    // The decoded list is freed first, then a new exception carries the same number and message.
    // Exceptions of other types pass through, and the guard frees the list.
    statements.reset();
    ThrowCryptException(e.GetErrorNumber(), e.GetMessage());
  }
}

// Run by subjectName_ on the first GetSubjectName, after which the result is kept, even an empty
// one. If this throws, nothing is stored and the next call tries again.
X509Name X509Certificate::FillSubjectName() const {
  if (x509_ == nullptr) return X509Name();
  const X509_NAME* name = X509_get_subject_name(x509_);
  if (name == nullptr) Fail("ParseX509: Parsing subject DN failed.", 109, L"");
  return X509Name(name);
}

X509Name X509Certificate::FillIssuerName() const {
  if (x509_ == nullptr) return X509Name();
  const X509_NAME* name = X509_get_issuer_name(x509_);
  if (name == nullptr) Fail("ParseX509: Parsing issuer DN failed.", 109, L"");
  return X509Name(name);
}

namespace {

// failure goes to the log record; the exception itself carries 109 with no detail.
qorstd::QORByteArray NameDer(const X509_NAME* name, const char* failure) {
  qorstd::QORByteArray der;
  if (!EncodeDer(name, i2d_X509_NAME, der)) Fail(failure, 109, L"");
  return der;
}

}  // namespace

qorstd::QORByteArray X509Certificate::FillSubjectRaw() const {
  if (x509_ == nullptr) return qorstd::QORByteArray();
  return NameDer(X509_get_subject_name(x509_), "ParseX509: Parsing subject raw data failed.");
}

qorstd::QORByteArray X509Certificate::FillIssuerRaw() const {
  if (x509_ == nullptr) return qorstd::QORByteArray();
  return NameDer(X509_get_issuer_name(x509_), "ParseX509: Parsing issuer raw data failed.");
}

}  // namespace QORCrypt2Lib
