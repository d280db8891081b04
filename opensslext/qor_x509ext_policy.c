/* Certificate policies, CRL distribution points and extended key usage helpers. */
#include <openssl/objects.h>
#include <string.h>

#include "opensslext/qor_int.h"
#include "opensslext/qor_trace.h"
#include "opensslext/qor_x509ext.h"

/* The extension's value decoded as the given type (the extension's OID is not checked). */
static void* Unpack(const X509_EXTENSION* extension, const ASN1_ITEM* item) {
  /* The cast only satisfies OpenSSL's non-const parameter; the value is read and not changed. */
  ASN1_OCTET_STRING* value = X509_EXTENSION_get_data((X509_EXTENSION*)extension);
  /* The decoded structure is new and belongs to the caller, who frees it with the function of its
     type. */
  return value ? ASN1_item_unpack(value, item) : NULL;
}

/* Walks the policies in their encoded order and stops at the first match, so a repeated policy
   reports its lowest index. A policy that is not found is no error: the result is 0 and *index
   stays -1. */
int QOR_X509Ext_CertificatePolicies_FindPolicy(const X509_EXTENSION* extension, const char* policyOid,
                                               int regex, int* index) {
  QOR_TRACE_ENTER();
  QOR_TRACE_MSG("cp_oid=%s regex=%i", policyOid ? policyOid : "(null)", regex);
  if (extension == NULL || policyOid == NULL || index == NULL) {
    QOR_TRACE_ERR("parametr funkce je NULL");
    QOR_TRACE_LEAVE();
    return -1;
  }
  *index = -1;
  CERTIFICATEPOLICIES* policies = Unpack(extension, ASN1_ITEM_rptr(CERTIFICATEPOLICIES));
  /* A value that does not decode gives -1, which keeps the loop from running. */
  int count = policies ? sk_POLICYINFO_num(policies) : -1;
  QOR_TRACE_MSG("pocet CP: %i", count);
  int rc = 0;
  for (int i = 0; i < count; ++i) {
    char oid[256];
    /* The last argument 1 forces the dotted form even for OIDs that have a name, so policyOid must
       be dotted too: "2.5.29.32.0" matches, "anyPolicy" does not. */
    OBJ_obj2txt(oid, sizeof(oid), sk_POLICYINFO_value(policies, i)->policyid, 1);
    QOR_TRACE_MSG("CP#%i=%s", i, oid);
    if (regex) {
      if (QORint_ReqExMatch(oid, policyOid) != 0) {
        rc = -1;
        /* Leaves by break and not by return, so that the policies are still freed. */
        break;
      }
    } else if (strcmp(oid, policyOid) == 0) {
      *index = i;
      break;
    }
  }
  QOR_TRACE_MSG("found_index=%i", *index);
  CERTIFICATEPOLICIES_free(policies);
  QOR_TRACE_LEAVE();
  return rc;
}

/* Builds a distribution point whose full name is a single URI. All parts are allocated first and
   then nested, each pointer being cleared once its new owner has it, so the fail label frees every
   part exactly once. */
static DIST_POINT* NewUriPoint(const char* uri) {
  DIST_POINT* point = DIST_POINT_new();
  DIST_POINT_NAME* point_name = DIST_POINT_NAME_new();
  GENERAL_NAMES* full = GENERAL_NAMES_new();
  GENERAL_NAME* name = GENERAL_NAME_new();
  ASN1_IA5STRING* ia5 = ASN1_IA5STRING_new();
  if (!point || !point_name || !full || !name || !ia5 || !ASN1_STRING_set(ia5, uri, -1)) goto fail;
  /* The set0 call hands ia5 over to the name without copying it. */
  GENERAL_NAME_set0_value(name, GEN_URI, ia5);
  ia5 = NULL;
  if (!sk_GENERAL_NAME_push(full, name)) goto fail;
  name = NULL;
  /* Type 0 selects fullname in the union; 1 would mean a name relative to the CRL issuer. */
  point_name->type = 0;
  point_name->name.fullname = full;
  full = NULL;
  /* Nothing can fail after this, so point_name needs no clearing. */
  point->distpoint = point_name;
  return point;
fail:
  ASN1_IA5STRING_free(ia5);
  GENERAL_NAME_free(name);
  GENERAL_NAMES_free(full);
  DIST_POINT_NAME_free(point_name);
  DIST_POINT_free(point);
  return NULL;
}

/* Compares the complete DER encodings. A point with the same URI that also has reasons or a CRL
   issuer therefore counts as different. The length test rejects failed encodings. */
static int SamePoint(const DIST_POINT* a, const DIST_POINT* b) {
  unsigned char *der_a = NULL, *der_b = NULL;
  int length_a = i2d_DIST_POINT(a, &der_a), length_b = i2d_DIST_POINT(b, &der_b);
  int same = length_a > 0 && length_a == length_b && memcmp(der_a, der_b, (size_t)length_a) == 0;
  OPENSSL_free(der_a);
  OPENSSL_free(der_b);
  return same;
}

/* Copies the existing list, or starts an empty one when extension is NULL, adds the URI unless it
   is there, and encodes the result as a new extension. */
X509_EXTENSION* QOR_X509Ext_CRLDistributionPoints_AddURI(const X509_EXTENSION* extension, const char* uri) {
  QOR_TRACE_ENTER();
  if (uri == NULL) {
    QOR_TRACE_ERR("parametry funkce");
    QOR_TRACE_LEAVE();
    return NULL;
  }
  QOR_TRACE_MSG("URI: '%s'", uri);
  DIST_POINT* point = NewUriPoint(uri);
  CRL_DIST_POINTS* points = NULL;
  X509_EXTENSION* result = NULL;
  if (extension != NULL &&
      OBJ_obj2nid(X509_EXTENSION_get_object((X509_EXTENSION*)extension)) != NID_crl_distribution_points) {
    QOR_TRACE_ERR("parametry funkce -'x509ext' neobsahuje %s", "crlDistributionPoints");
    /* The point was built before this check, so this early return has to free it. */
    DIST_POINT_free(point);
    QOR_TRACE_LEAVE();
    return NULL;
  }
  if (extension != NULL) {
    points = Unpack(extension, ASN1_ITEM_rptr(CRL_DIST_POINTS));
    QOR_TRACE_MSG("URI se bude pridavat do existujici rozsirene polozky certifikatu");
  } else {
    points = CRL_DIST_POINTS_new();
    QOR_TRACE_MSG("URI se bude pridavat do nove rozsirene polozky certifikatu");
  }
  if (point != NULL && points != NULL) {
    int present = 0;
    for (int i = 0; i < sk_DIST_POINT_num(points) && !present; ++i)
      present = SamePoint(sk_DIST_POINT_value(points, i), point);
    if (present) {
      QOR_TRACE_MSG("rozsirena polozka certifikatu jiz URI obsahuje");
    } else if (sk_DIST_POINT_push(points, point)) {
      /* The list owns the point from here on. NULL also tells the code below that the push worked. */
      point = NULL;
      QOR_TRACE_MSG("URI pridano do rozsirene polozky certifikatu");
    }
    /* Encodes after a successful push or when the URI was already there; after a failed push
       neither holds and the result stays NULL. */
    if (point == NULL || present) {
      ASN1_OCTET_STRING* value = ASN1_item_pack(points, ASN1_ITEM_rptr(CRL_DIST_POINTS), NULL);
      /* The extension copies the value, which is why it is freed right after. The 0 makes the
         result non-critical, even if the source extension was critical. */
      if (value) result = X509_EXTENSION_create_by_NID(NULL, NID_crl_distribution_points, 0, value);
      ASN1_OCTET_STRING_free(value);
    }
  }
  if (result == NULL) QOR_TRACE_SSLERR();
  DIST_POINT_free(point);
  CRL_DIST_POINTS_free(points);
  QOR_TRACE_LEAVE();
  return result;
}

/* An OID text takes precedence over the NID, which is then ignored. Only the exact purpose counts:
   with serverAuth and clientAuth listed, NID_client_auth gives 1 and NID_code_sign gives 0, and
   anyExtendedKeyUsage does not stand for other purposes. */
int QOR_X509Ext_ExtendedKeyUsage_IsSet(const X509_EXTENSION* extension, const char* purposeOid,
                                       int purposeNid) {
  QOR_TRACE_ENTER();
  int nid = purposeOid != NULL ? OBJ_txt2nid(purposeOid) : purposeNid;
  /* Unknown purposes inside the extension also map to NID_undef, so searching for it would match
     any of them. */
  if (nid == NID_undef) {
    QOR_TRACE_ERR("parametr funkce obsahuje neznamy OID '%s'", purposeOid ? purposeOid : "(null)");
    QOR_TRACE_LEAVE();
    return -1;
  }
  if (extension == NULL) {
    QOR_TRACE_ERR("parametr funkce");
    QOR_TRACE_LEAVE();
    return -1;
  }
  EXTENDED_KEY_USAGE* usage = Unpack(extension, ASN1_ITEM_rptr(EXTENDED_KEY_USAGE));
  if (usage == NULL) {
    QOR_TRACE_SSLERR();
    QOR_TRACE_LEAVE();
    return -1;
  }
  int found = 0;
  for (int i = 0; i < sk_ASN1_OBJECT_num(usage) && !found; ++i)
    found = OBJ_obj2nid(sk_ASN1_OBJECT_value(usage, i)) == nid;
  EXTENDED_KEY_USAGE_free(usage);
  QOR_TRACE_LEAVE();
  return found;
}
