/* A host with X.509 extension methods of its own, registered before it starts the library:
 * an alias (X509V3_EXT_add_alias, a copy OpenSSL allocates) and a method of the host's own
 * (X509V3_EXT_add). It keeps the pointers X509V3_EXT_get_nid gives for them, then starts
 * and finalises the library twice: after each step OpenSSL still gives the same pointers
 * and prints the host's extensions through them, and after each start the library's own
 * methods read and print its extensions.
 * Usage: mrv_openssl_host (with HOME set to a scratch folder; an argument is not read).
 * Exit 0 when every check passed. */
#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/x509v3.h>
#include <stdio.h>
#include <string.h>

#include "MorvaneExt.h"
#include "host_checks.h"

#define ROUNDS 2

/* SubjectKeyIdentifier is printed as colon-separated hex by the method the alias copies. */
static const unsigned char kKeyId[] = {0x04, 0x03, 0x0A, 0x0B, 0x0C};
static const unsigned char kHostText[] = {0x0C, 0x04, 'h', 'o', 's', 't'};
/* The library's twin identifier (a VisibleString) and a qcStatements value with the
 * QcCompliance statement. */
static const unsigned char kTwinId[] = {0x1A, 0x07, 't', 'w', 'i', 'n', '-', '4', '2'};
static const unsigned char kQcCompliance[] = {0x30, 0x0A, 0x30, 0x08, 0x06, 0x06,
                                              0x04, 0x00, 0x8E, 0x46, 0x01, 0x01};

static char* host_text(const X509V3_EXT_METHOD* method, void* value) {
  return i2s_ASN1_UTF8STRING((X509V3_EXT_METHOD*)method, value);
}

static X509V3_EXT_METHOD host_method = {
    NID_undef, 0,   ASN1_ITEM_ref(ASN1_UTF8STRING), NULL, NULL, NULL, NULL, host_text, NULL, NULL, NULL, NULL,
    NULL,      NULL};

/* A non-critical extension of that NID holding the DER value; NULL on failure. */
static X509_EXTENSION* make_extension(int nid, const unsigned char* der, size_t length) {
  ASN1_OCTET_STRING* value = ASN1_OCTET_STRING_new();
  X509_EXTENSION* extension = NULL;
  if (value != NULL && ASN1_OCTET_STRING_set(value, der, (int)length))
    extension = X509_EXTENSION_create_by_NID(NULL, nid, 0, value);
  ASN1_OCTET_STRING_free(value);
  return extension;
}

/* Prints the extension with OpenSSL's printer; 1 when it printed exactly expected. */
static int prints_as(int nid, const unsigned char* der, size_t length, const char* expected) {
  X509_EXTENSION* extension = make_extension(nid, der, length);
  BIO* out = BIO_new(BIO_s_mem());
  char* text = NULL;
  long size = 0;
  int result = 0;
  if (extension != NULL && out != NULL && X509V3_EXT_print(out, extension, 0, 0) == 1) {
    size = BIO_get_mem_data(out, &text);
    result = size == (long)strlen(expected) && memcmp(text, expected, (size_t)size) == 0;
    if (!result) fprintf(stderr, "printed \"%.*s\", expected \"%s\"\n", (int)size, text, expected);
  }
  X509_EXTENSION_free(extension);
  BIO_free(out);
  return result;
}

/* 1 when the extension's method decodes the value. */
static int decodes(int nid, const unsigned char* der, size_t length) {
  X509_EXTENSION* extension = make_extension(nid, der, length);
  const X509V3_EXT_METHOD* method = extension != NULL ? X509V3_EXT_get(extension) : NULL;
  void* decoded = method != NULL ? X509V3_EXT_d2i(extension) : NULL;
  if (decoded != NULL) {
    if (method->it != NULL)
      ASN1_item_free(decoded, ASN1_ITEM_ptr(method->it));
    else
      method->ext_free(decoded);
  }
  X509_EXTENSION_free(extension);
  return decoded != NULL;
}

/* The host's methods are the ones it registered, at the addresses it kept. */
static void check_host_methods(const char* step, int aliasNid, const X509V3_EXT_METHOD* alias, int ownNid) {
  const X509V3_EXT_METHOD* aliasNow = X509V3_EXT_get_nid(aliasNid);
  const X509V3_EXT_METHOD* ownNow = X509V3_EXT_get_nid(ownNid);
  if (aliasNow != alias || ownNow != &host_method) {
    fprintf(stderr, "%s: X509V3_EXT_get_nid gave %p and %p, the host registered %p and %p\n", step,
            (const void*)aliasNow, (const void*)ownNow, (const void*)alias, (const void*)&host_method);
    fail_at(__FILE__, __LINE__, "the host's extension methods are gone");
    return;
  }
  EXPECT_TRUE(alias->ext_nid == aliasNid && (alias->ext_flags & X509V3_EXT_DYNAMIC) != 0);
  EXPECT_TRUE(prints_as(aliasNid, kKeyId, sizeof kKeyId, "0A:0B:0C"));
  EXPECT_TRUE(prints_as(ownNid, kHostText, sizeof kHostText, "host"));
}

/* The library's methods read and print its extensions. */
static void check_library_methods(void) {
  const int twinNid = OBJ_txt2nid("1.3.6.1.4.1.80417.4.3");
  EXPECT_TRUE(twinNid != NID_undef);
  EXPECT_TRUE(decodes(twinNid, kTwinId, sizeof kTwinId));
  EXPECT_TRUE(prints_as(twinNid, kTwinId, sizeof kTwinId, "twin-42"));
  EXPECT_TRUE(decodes(NID_qcStatements, kQcCompliance, sizeof kQcCompliance));
  EXPECT_TRUE(prints_as(NID_qcStatements, kQcCompliance, sizeof kQcCompliance, "id-etsi-qcs-QcCompliance"));
}

int main(void) {
  const int aliasNid = OBJ_create("1.3.6.1.4.1.55555.7.1", "hostKeyId", "Host key identifier");
  const int ownNid = OBJ_create("1.3.6.1.4.1.55555.7.2", "hostText", "Host text");
  const X509V3_EXT_METHOD* alias;
  int round;
  if (aliasNid == NID_undef || ownNid == NID_undef) return 2;
  host_method.ext_nid = ownNid;
  if (!X509V3_EXT_add_alias(aliasNid, NID_subject_key_identifier) || !X509V3_EXT_add(&host_method)) return 2;
  alias = X509V3_EXT_get_nid(aliasNid);
  if (alias == NULL) return 2;
  check_host_methods("before the start", aliasNid, alias, ownNid);

  for (round = 1; round <= ROUNDS; ++round) {
    char step[64];
    EXPECT_CODE(MRV_OK, MrvInitializeLibrary(NULL));
    snprintf(step, sizeof step, "start %d", round);
    check_host_methods(step, aliasNid, alias, ownNid);
    check_library_methods();
    EXPECT_CODE(MRV_OK, MrvFinalizeLibrary());
    snprintf(step, sizeof step, "finalisation %d", round);
    check_host_methods(step, aliasNid, alias, ownNid);
  }
  ERR_clear_error();

  printf("mrv_openssl_host: %d failure(s)\n", failures);
  return failures == 0 ? 0 : 1;
}
