/* Sorting, selecting, comparing and hashing names in a canonical entry order. */
#include <openssl/objects.h>
#include <stdlib.h>
#include <string.h>

#include "opensslext/qor_obj.h"
#include "opensslext/qor_trace.h"
#include "opensslext/qor_x509name.h"
#include "opensslext/qor_x509name_internal.h"

/* Puts the entries of an X.509 name into a canonical order and builds comparison and SHA-1 hashing
   on top of that. One sort follows the fixed OID table and refuses a name with an OID outside it;
   the other orders by the encoded OID, takes unknown types and can filter by a keep list. Both
   collect borrowed entries as SortItem, order each OID's group by value and copy the entries into
   a new name owned by the caller. Comparison uses the OID sort and hashing the fixed one, each
   after conversion to UTF8String, so that the original string type does not affect the outcome. */
static const char* const kFixedOrder[] = {"2.5.4.6",
                                          "2.5.4.3",
                                          "2.5.4.8",
                                          "2.5.4.7",
                                          "2.5.4.17",
                                          "2.5.4.9",
                                          "2.5.4.10",
                                          "2.5.4.97",
                                          "2.5.4.11",
                                          "1.2.840.113549.1.9.1",
                                          "2.5.4.42",
                                          "2.5.4.43",
                                          "2.5.4.41",
                                          "2.5.4.4",
                                          "2.5.4.12",
                                          "2.5.4.5",
                                          "2.5.4.44",
                                          "2.5.4.65",
                                          "2.5.4.13",
                                          "2.5.4.46",
                                          "2.5.4.54",
                                          "2.5.4.15",
                                          "1.3.6.1.4.1.311.60.2.1.1",
                                          "1.3.6.1.4.1.311.60.2.1.2",
                                          "1.3.6.1.4.1.311.60.2.1.3"};
/* The position in the table is the position in the sorted name, so moving or inserting an OID
   changes the hashes of names that hold the affected types. */
#define QOR_FIXED_COUNT (sizeof(kFixedOrder) / sizeof(kFixedOrder[0]))

/* The entry is borrowed from the source name, which must stay alive and unchanged while items are
   in use. The index is its position there and breaks ties, because qsort is not stable. */
typedef struct {
  const X509_NAME_ENTRY* entry;
  int index;
} SortItem;

/* OBJ_obj2txt returns the length the whole text needs even when it had to cut it, so n >= size
   means truncation and is reported as -1, like an empty result. */
static int EntryOid(const X509_NAME_ENTRY* entry, char* buffer, int size) {
  int n = OBJ_obj2txt(buffer, size, X509_NAME_ENTRY_get_object(entry), 1);
  return n > 0 && n < size ? n : -1;
}

/* Value bytes and item text agree over the shorter length. */
static int ValueMatches(const X509_NAME_ENTRY* entry, const char* value) {
  const ASN1_STRING* data = X509_NAME_ENTRY_get_data(entry);
  /* A prefix matches in both directions: item "Pra" matches the value "Praha" and the reverse.
     With an empty text on either side zero bytes are compared, which also counts as a match. */
  size_t length = (size_t)ASN1_STRING_length(data), text_length = strlen(value);
  size_t shorter = length < text_length ? length : text_length;
  return memcmp(ASN1_STRING_get0_data(data), value, shorter) == 0;
}

/* The list ends at the first record with a NULL oid, and a NULL list is an empty one. Without an
   entry only records that carry no value can match. */
static int SkipRecordMatches(const QOR_X509NAME_ITEM* skip, const char* oid, const X509_NAME_ENTRY* entry) {
  for (const QOR_X509NAME_ITEM* r = skip; r != NULL && r->oid != NULL; ++r)
    if (strcmp(r->oid, oid) == 0 && (r->value == NULL || (entry != NULL && ValueMatches(entry, r->value))))
      return 1;
  return 0;
}

/* The skip list holds a record with this OID and no value. */
static int ExcludedAsWhole(const QOR_X509NAME_ITEM* skip, const char* oid) {
  /* Records with a value are passed over, because they remove single entries while the type as
     such stays in play. */
  for (const QOR_X509NAME_ITEM* r = skip; r != NULL && r->oid != NULL; ++r)
    if (r->value == NULL && strcmp(r->oid, oid) == 0) return 1;
  return 0;
}

/* Returns 1 to drop the entry. The keep list is tested first and the skip list afterwards, so a
   skip record wins over a keep item. The two lists differ in shape: keep is an array of pointers
   ended by NULL, skip an array of records ended by a NULL oid. A NULL keep admits everything, an
   empty one nothing. */
static int SkipEntry(const X509_NAME_ENTRY* entry, QOR_X509NAME_ITEM* const* keep,
                     const QOR_X509NAME_ITEM* skip) {
  char oid[256];
  /* An OID whose text does not fit cannot be looked up in either list; the entry then stays in the
     result and only the needed buffer size is traced. */
  if (EntryOid(entry, oid, sizeof(oid)) < 0) {
    QOR_TRACE_MSG("SkipEntry: pro OID vyzadovan buffer %iB",
                  OBJ_obj2txt(NULL, 0, X509_NAME_ENTRY_get_object(entry), 1) + 1);
    return 0;
  }
  if (keep != NULL) {
    int kept = 0;
    for (QOR_X509NAME_ITEM* const* k = keep; *k != NULL && !kept; ++k)
      kept = (*k)->oid != NULL && strcmp((*k)->oid, oid) == 0 &&
             ((*k)->value == NULL || ValueMatches(entry, (*k)->value));
    if (!kept) return 1;
  }
  return SkipRecordMatches(skip, oid, entry);
}

/* Falls back from long name to short name to the OID text itself. In the last case the result
   points to the caller's buffer and changes with it. */
static const char* DisplayName(const char* oid) {
  if (!QOR_Obj_IsRegistered()) QOR_Obj_AddAll();
  int nid = OBJ_txt2nid(oid);
  const char* name = nid != NID_undef ? OBJ_nid2ln(nid) : NULL;
  if (name == NULL && nid != NID_undef) name = OBJ_nid2sn(nid);
  return name ? name : oid;
}

/* Orders by bytes, then by length, then by original position: "ab" precedes "abc" because the
   common two bytes agree and 2 - 3 is negative. */
static int CompareValues(const void* a, const void* b) {
  const SortItem* x = a;
  const SortItem* y = b;
  const ASN1_STRING* dx = X509_NAME_ENTRY_get_data(x->entry);
  const ASN1_STRING* dy = X509_NAME_ENTRY_get_data(y->entry);
  int lx = ASN1_STRING_length(dx), ly = ASN1_STRING_length(dy);
  int c = memcmp(ASN1_STRING_get0_data(dx), ASN1_STRING_get0_data(dy), (size_t)(lx < ly ? lx : ly));
  if (c == 0) c = lx - ly;
  if (c == 0) c = x->index - y->index; /* equal values keep their order */
  return c;
}

/* Copies each value with its own string type and bytes. On failure the entries added so far stay
   in result, which the caller must free. */
static int AppendGroup(X509_NAME* result, SortItem* group, int count) {
  qsort(group, (size_t)count, sizeof(SortItem), CompareValues);
  for (int i = 0; i < count; ++i) {
    const ASN1_STRING* data = X509_NAME_ENTRY_get_data(group[i].entry);
    if (!QORint_NameAddRaw(result, X509_NAME_ENTRY_get_object(group[i].entry), ASN1_STRING_type(data),
                           ASN1_STRING_get0_data(data), ASN1_STRING_length(data)))
      return 0;
  }
  return 1;
}

static int IsFixed(const char* oid) {
  for (size_t i = 0; i < QOR_FIXED_COUNT; ++i)
    if (strcmp(kFixedOrder[i], oid) == 0) return 1;
  return 0;
}

/* Works in two passes: the first rejects unsupported types before anything is built, the second
   scans the whole name once for each table OID. An empty selection gives an empty name, not NULL. */
X509_NAME* QOR_X509Name_Sort(const X509_NAME* name, const QOR_X509NAME_ITEM* skip) {
  QOR_TRACE_ENTER();
  if (name == NULL) {
    QOR_TRACE_ERR("parametry funkce");
    QOR_TRACE_LEAVE();
    return NULL;
  }
  int count = X509_NAME_entry_count(name);
  char oid[256];
  QOR_TRACE_MSG("AKCE: kontrola vyskytu nepodporovanych polozek");
  for (int i = 0; i < count; ++i) {
    int known = EntryOid(X509_NAME_get_entry(name, i), oid, sizeof(oid)) > 0;
    /* This test must precede the table check: a type outside the table is tolerated only when a
       skip record without a value excludes it completely. */
    if (known && ExcludedAsWhole(skip, oid)) continue;
    if (!known || !IsFixed(oid)) {
      QOR_TRACE_ERR("interni chyba - nepodporovana polozka %s", known ? DisplayName(oid) : "?");
      QOR_TRACE_LEAVE();
      return NULL;
    }
    QOR_TRACE_MSG("%s", DisplayName(oid));
  }
  QOR_TRACE_MSG("AKCE: vyber a serazeni polozek");
  X509_NAME* result = X509_NAME_new();
  /* The extra element keeps the size above zero for an empty name, where calloc(0) could return
     NULL and be taken for exhausted memory. */
  SortItem* group = calloc((size_t)count + 1, sizeof(SortItem));
  if (group == NULL) abort();
  for (size_t f = 0; result != NULL && f < QOR_FIXED_COUNT; ++f) {
    if (ExcludedAsWhole(skip, kFixedOrder[f])) continue;
    int n = 0;
    for (int i = 0; i < count; ++i) {
      const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
      if (EntryOid(entry, oid, sizeof(oid)) > 0 && strcmp(oid, kFixedOrder[f]) == 0 &&
          !SkipRecordMatches(skip, oid, entry))
        group[n++] = (SortItem){entry, i};
    }
    if (n == 0) continue;
    QOR_TRACE_MSG("name=%s count=%i", DisplayName(kFixedOrder[f]), n);
    if (!AppendGroup(result, group, n)) {
      QOR_TRACE_SSLERR();
      X509_NAME_free(result);
      result = NULL;
    }
  }
  free(group);
  QOR_TRACE_LEAVE();
  return result;
}

static int CompareObjects(const void* a, const void* b) {
  const SortItem* x = a;
  const SortItem* y = b;
  int c = OBJ_cmp(X509_NAME_ENTRY_get_object(x->entry), X509_NAME_ENTRY_get_object(y->entry));
  return c != 0 ? c : x->index - y->index;
}

/* Sorts all entries by OID, filters each group into kept and orders the group there by value. For
   OU=b, CN=x, OU=a the result is CN=x, OU=a, OU=b. A NULL result means failure; a name with
   everything filtered out is returned empty. */
X509_NAME* QOR_X509Name_SortByOid(const X509_NAME* name, QOR_X509NAME_ITEM* const* keep,
                                  const QOR_X509NAME_ITEM* skip) {
  QOR_TRACE_ENTER();
  if (name == NULL) {
    QOR_TRACE_ERR("parametry funkce");
    QOR_TRACE_LEAVE();
    return NULL;
  }
  QOR_TRACE_MSG("AKCE: vyber a serazeni polozek");
  int count = X509_NAME_entry_count(name);
  SortItem* all = calloc((size_t)count + 1, sizeof(SortItem));
  SortItem* kept = calloc((size_t)count + 1, sizeof(SortItem));
  if (all == NULL || kept == NULL) abort();
  for (int i = 0; i < count; ++i) all[i] = (SortItem){X509_NAME_get_entry(name, i), i};
  /* Grouped by OID (OBJ_cmp order), name order inside a group. */
  qsort(all, (size_t)count, sizeof(SortItem), CompareObjects);
  int total = 0;
  for (int start = 0; start < count;) {
    const ASN1_OBJECT* object = X509_NAME_ENTRY_get_object(all[start].entry);
    int end = start, group_start = total;
    /* The first entry equals itself, so end moves past start in every round and the outer loop
       finishes. */
    for (; end < count && OBJ_cmp(X509_NAME_ENTRY_get_object(all[end].entry), object) == 0; ++end) {
      if (SkipEntry(all[end].entry, keep, skip))
        QOR_TRACE_MSG("polozka #%i vyjmuta", all[end].index);
      else
        kept[total++] = all[end];
    }
    int nid = OBJ_obj2nid(object);
    QOR_TRACE_MSG("name=%s count=%i", nid != NID_undef ? OBJ_nid2ln(nid) : "UNDEF", total - group_start);
    /* Only the slice added by this group is sorted; earlier groups in kept are already final. */
    qsort(kept + group_start, (size_t)(total - group_start), sizeof(SortItem), CompareValues);
    start = end;
  }
  QOR_TRACE_MSG("AKCE: sestaveni vystupniho DN");
  X509_NAME* result = X509_NAME_new();
  for (int i = 0; result != NULL && i < total; ++i) {
    const ASN1_STRING* data = X509_NAME_ENTRY_get_data(kept[i].entry);
    if (!QORint_NameAddRaw(result, X509_NAME_ENTRY_get_object(kept[i].entry), ASN1_STRING_type(data),
                           ASN1_STRING_get0_data(data), ASN1_STRING_length(data))) {
      QOR_TRACE_SSLERR();
      X509_NAME_free(result);
      result = NULL;
    }
  }
  free(all);
  free(kept);
  QOR_TRACE_LEAVE();
  return result;
}

static X509_NAME* ConvertDnToUTF8AndSortByOid(const X509_NAME* name, QOR_X509NAME_ITEM* const* keep,
                                              const QOR_X509NAME_ITEM* skip) {
  X509_NAME* utf8 = QORint_NameToUtf8(name, NULL, 0);
  X509_NAME* sorted = utf8 ? QOR_X509Name_SortByOid(utf8, keep, skip) : NULL;
  X509_NAME_free(utf8);
  return sorted;
}

/* Returns 0 for equal, 1 for different and -1 for a failed conversion or comparison. Two NULL
   names are equal, one NULL name differs from any other. Both names pass through the same keep and
   skip lists, so filtered entries do not influence the result. */
int QOR_X509Name_Compare(const X509_NAME* a, const X509_NAME* b, QOR_X509NAME_ITEM* const* keep,
                         const QOR_X509NAME_ITEM* skip) {
  QOR_TRACE_ENTER();
  if (a == NULL || b == NULL) {
    QOR_TRACE_MSG("null parametr(y)");
    QOR_TRACE_LEAVE();
    return a == b ? 0 : 1;
  }
  QOR_TRACE_MSG("ConvertDnToUTF8AndSortByOid #1");
  X509_NAME* first = ConvertDnToUTF8AndSortByOid(a, keep, skip);
  QOR_TRACE_MSG("ConvertDnToUTF8AndSortByOid #2");
  X509_NAME* second = first ? ConvertDnToUTF8AndSortByOid(b, keep, skip) : NULL;
  int rc = -1;
  if (first != NULL && second != NULL) {
    int cmp = X509_NAME_cmp(first, second);
    QOR_TRACE_MSG("X509_NAME_cmp = %i", cmp);
    /* X509_NAME_cmp signals an error with -2; its other nonzero values only say which name is
       greater, and that sign is dropped here. */
    rc = cmp == 0 ? 0 : (cmp == -2 ? -1 : 1);
  }
  if (rc < 0) QOR_TRACE_SSLERR();
  X509_NAME_free(first);
  X509_NAME_free(second);
  QOR_TRACE_LEAVE();
  return rc;
}

/* Values of the UTF-8 converted, sorted name concatenated, then the identification. */
static int SortedHash(const X509_NAME* name, const QOR_X509NAME_ITEM* skip, const char* identification,
                      unsigned char* output) {
  /* Returns the number of bytes hashed, or -1. Only value bytes enter the digest: C=CZ and CN=Test
     give "CZTest" and 6, and with the identification "12" the input is "CZTest12" and the result
     8. An empty name without identification gives 0, which is still success. */
  X509_NAME* utf8 = QORint_NameToUtf8(name, NULL, 0);
  X509_NAME* sorted = utf8 ? QOR_X509Name_Sort(utf8, skip) : NULL;
  X509_NAME_free(utf8);
  if (sorted == NULL) return -1;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  int ok = ctx != NULL && EVP_DigestInit_ex(ctx, EVP_sha1(), NULL);
  int length = 0;
  for (int i = 0; ok && i < X509_NAME_entry_count(sorted); ++i) {
    const ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(sorted, i));
    ok = EVP_DigestUpdate(ctx, ASN1_STRING_get0_data(data), (size_t)ASN1_STRING_length(data));
    length += ASN1_STRING_length(data);
  }
  if (ok && identification != NULL) {
    ok = EVP_DigestUpdate(ctx, identification, strlen(identification));
    length += (int)strlen(identification);
  }
  ok = ok && EVP_DigestFinal_ex(ctx, output, NULL);
  EVP_MD_CTX_free(ctx);
  X509_NAME_free(sorted);
  return ok ? length : -1;
}

/* The return value is the count of hashed bytes, not the digest size. The digest goes through a
   local buffer, so output is written only on success and needs at least 20 bytes. */
int QOR_X509Name_SHA1_SortDNInUTF8(const X509_NAME* name, unsigned char* output, int size,
                                   const QOR_X509NAME_ITEM* skip) {
  QOR_TRACE_ENTER();
  unsigned char digest[EVP_MAX_MD_SIZE];
  int length = -1;
  if (name == NULL || output == NULL || size < 20)
    QOR_TRACE_ERR("parametry funkce");
  else
    length = SortedHash(name, skip, NULL, digest);
  if (length >= 0) memcpy(output, digest, 20);
  QOR_TRACE_LEAVE();
  return length;
}

/* No skip list is passed, so an entry of a type outside the fixed table makes the call fail with
   -1. */
int QOR_X509Name_SHA1_SortDNInUTF8AndIdentification(const X509_NAME* name, const char* identification,
                                                    unsigned char* output, int size) {
  QOR_TRACE_ENTER();
  unsigned char digest[EVP_MAX_MD_SIZE];
  int length = -1;
  if (name == NULL || identification == NULL || output == NULL || size < 20)
    QOR_TRACE_ERR("parametry funkce");
  else
    length = SortedHash(name, NULL, identification, digest);
  if (length >= 0) memcpy(output, digest, 20);
  QOR_TRACE_LEAVE();
  return length;
}
