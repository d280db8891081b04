// Decodes and prints arbitrary bytes as each extension value the library registers:
// the maker extensions, CertHash, expiredCertsOnCRL, qcStatements (both readings) and
// subjectAltName.
#include <openssl/asn1t.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/x509v3.h>

#include <cstddef>
#include <cstdint>

#include "opensslext/qor_obj.h"
#include "opensslext/qor_x509ext_maker.h"
#include "opensslext/qor_x509ext_qc.h"
#include "opensslext/x509ext_genname.h"
#include "opensslext/x509ext_maker.h"
#include "opensslext/x509ext_qcstat.h"

namespace {

const char* const kOids[] = {QOR_OID_CERT_INTERCONNECTION, QOR_OID_QOR_STATEMENTS, QOR_OID_MOBILE_SIGNATURE,
                             QOR_OID_TWIN_ID,              QOR_OID_COMMON_PKI_CERTHASH, QOR_OID_EXPIRED_CERTS_ON_CRL,
                             "qcStatements",               "subjectAltName"};

void PrintAs(int nid, const uint8_t* data, size_t size, BIO* out) {
  ASN1_OCTET_STRING* value = ASN1_OCTET_STRING_new();
  ASN1_OCTET_STRING_set(value, data, static_cast<int>(size));
  X509_EXTENSION* extension = X509_EXTENSION_create_by_NID(nullptr, nid, 0, value);
  ASN1_OCTET_STRING_free(value);
  if (extension == nullptr) return;
  QOR_X509Ext_Print(out, extension, 0, 4);
  if (nid == NID_qcStatements) {
    QOR_X509Ext_QcStatements_IsSet(extension, "0.4.0.1862.1.1", 0);
    QOR_X509Ext_QcStatements_GetQcType(extension);
    int* roles = nullptr;
    char* name = nullptr;
    char* id = nullptr;
    QOR_X509Ext_QcStatements_GetPsd2QcType(extension, &roles, &name, &id);
    free(roles);
    free(name);
    free(id);
  }
  free(QOR_X509Ext_QORTwinId_GetData(extension));
  X509_EXTENSION_free(extension);
}

// The tolerant reading, printed as the crypto core registers it.
void PrintTolerant(const uint8_t* data, size_t size, BIO* out) {
  X509V3_EXT_METHOD method{};
  method.it = ASN1_ITEM_ref(QC_STATEMENTS_BADPDS);
  const unsigned char* p = data;
  ASN1_VALUE* value = ASN1_item_d2i(nullptr, &p, static_cast<long>(size), ASN1_ITEM_rptr(QC_STATEMENTS_BADPDS));
  if (value == nullptr) return;
  i2r_qcstats(&method, value, out, 2);
  ASN1_item_free(value, ASN1_ITEM_rptr(QC_STATEMENTS_BADPDS));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool registered = QOR_Obj_AddAll() == 0 && QOR_X509Ext_AddAll() == 0;
  if (!registered || size > 65536) return 0;
  BIO* out = BIO_new(BIO_s_mem());
  for (const char* oid : kOids) PrintAs(OBJ_txt2nid(oid), data, size, out);
  PrintTolerant(data, size, out);
  BIO_free(out);
  ERR_clear_error();
  return 0;
}
