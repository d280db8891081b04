// Decodes and prints arbitrary bytes as each extension value the library registers:
// the maker extensions, CertHash, expiredCertsOnCRL, qcStatements (both readings) and
// subjectAltName; bytes that are a certificate have each of its extensions printed.
#include <openssl/asn1t.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/x509v3.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "opensslext/qor_obj.h"
#include "opensslext/qor_x509ext.h"
#include "opensslext/qor_x509ext_maker.h"
#include "opensslext/qor_x509ext_qc.h"
#include "opensslext/x509ext_genname.h"
#include "opensslext/x509ext_maker.h"
#include "opensslext/x509ext_qcstat.h"

namespace {

// An input that parses as a certificate has its own extensions printed; any other input is wrapped
// as the value of each type listed here, then read once more by the tolerant template. Both ways
// share PrintExtension and one memory BIO. Dotted OIDs and short names can be mixed in the list
// because OBJ_txt2nid takes either, but the library's own types must be registered before the
// lookup.
const char* const kOids[] = {
    QOR_OID_CERT_INTERCONNECTION, QOR_OID_QOR_STATEMENTS,       QOR_OID_MOBILE_SIGNATURE, QOR_OID_TWIN_ID,
    QOR_OID_COMMON_PKI_CERTHASH,  QOR_OID_EXPIRED_CERTS_ON_CRL, "qcStatements",           "subjectAltName"};

void PrintExtension(X509_EXTENSION* extension, BIO* out) {
  QOR_X509Ext_Print(out, extension, 0, 4);
  if (OBJ_obj2nid(X509_EXTENSION_get_object(extension)) == NID_qcStatements) {
    QOR_X509Ext_QcStatements_IsSet(extension, "0.4.0.1862.1.1", 0);
    QOR_X509Ext_QcStatements_GetQcType(extension);
    // The outputs start as null so that the frees below hold even when the reader sets none of
    // them.
    int* roles = nullptr;
    char* name = nullptr;
    char* id = nullptr;
    QOR_X509Ext_QcStatements_GetPsd2QcType(extension, &roles, &name, &id);
    free(roles);
    free(name);
    free(id);
  }
  // The twin-id and interconnection readers get every extension, whatever its type, so they also
  // meet values that are not theirs.
  free(QOR_X509Ext_QORTwinId_GetData(extension));
  char* id = nullptr;
  char* product = nullptr;
  int count = 0;
  int master = 0;
  // The two strings are released only after a return of 0, the case in which they are taken as
  // filled.
  if (QOR_X509Ext_QorCertInterconnection_GetData(extension, &id, &count, &master, &product) == 0) {
    free(id);
    free(product);
  }
  if (OBJ_obj2nid(X509_EXTENSION_get_object(extension)) == NID_subject_alt_name) {
    for (int type : {0, 1, 2, 6, 7}) {
      char** values = QOR_X509Ext_SubjectAltName_GetData(extension, type, nullptr);
      // The array ends with a null pointer; its strings are freed first, then the array itself.
      for (char** value = values; value != nullptr && *value != nullptr; ++value) free(*value);
      free(values);
    }
    X509_NAME_free(QOR_X509Ext_SubjectAltName_GetDirectoryName(extension));
  }
}

// The raw bytes become the extension's value unchecked, so decoding them is left to the printers
// and readers.
void PrintAs(int nid, const uint8_t* data, size_t size, BIO* out) {
  ASN1_OCTET_STRING* value = ASN1_OCTET_STRING_new();
  ASN1_OCTET_STRING_set(value, data, static_cast<int>(size));
  X509_EXTENSION* extension = X509_EXTENSION_create_by_NID(nullptr, nid, 0, value);
  // X509_EXTENSION_create_by_NID copies the octet string, so this one can go whether or not the
  // call succeeded.
  ASN1_OCTET_STRING_free(value);
  // An nid that OpenSSL does not know gives no extension.
  if (extension == nullptr) return;
  PrintExtension(extension, out);
  X509_EXTENSION_free(extension);
}

// A whole certificate (the seeds carry one with every extension): each of its extensions.
bool PrintCertificate(const uint8_t* data, size_t size, BIO* out) {
  const unsigned char* p = data;
  X509* certificate = d2i_X509(nullptr, &p, static_cast<long>(size));
  if (certificate == nullptr) return false;
  // X509_get_ext lends a pointer into the certificate, so the extensions are not freed one by one.
  for (int index = 0; index < X509_get_ext_count(certificate); ++index)
    PrintExtension(X509_get_ext(certificate, index), out);
  X509_free(certificate);
  return true;
}

// The tolerant reading, printed as the crypto core registers it.
void PrintTolerant(const uint8_t* data, size_t size, BIO* out) {
  X509V3_EXT_METHOD method{};
  // Only the item is set; the other members of the method stay zero.
  method.it = ASN1_ITEM_ref(QC_STATEMENTS_BADPDS);
  const unsigned char* p = data;
  ASN1_VALUE* value =
      ASN1_item_d2i(nullptr, &p, static_cast<long>(size), ASN1_ITEM_rptr(QC_STATEMENTS_BADPDS));
  if (value == nullptr) return;
  i2r_qcstats(&method, value, out, 2);
  ASN1_item_free(value, ASN1_ITEM_rptr(QC_STATEMENTS_BADPDS));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The extensions are registered only if the objects were, and the result is kept for all later
  // inputs.
  static const bool registered = QOR_Obj_AddAll() == 0 && QOR_X509Ext_AddAll() == 0;
  if (!registered || size > 65536) return 0;
  BIO* out = BIO_new(BIO_s_mem());
  if (!PrintCertificate(data, size, out)) {
    for (const char* oid : kOids) PrintAs(OBJ_txt2nid(oid), data, size, out);
    PrintTolerant(data, size, out);
  }
  BIO_free(out);
  ERR_clear_error();
  return 0;
}
