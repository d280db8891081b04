/* Name entries as items, one-line text, searches and the DER hash. */
#include "opensslext/qor_x509name.h"

#include <openssl/objects.h>
#include <stdlib.h>
#include <string.h>

#include "foundation/cutil/qor_charset.h"
#include "opensslext/qor_obj.h"
#include "opensslext/qor_trace.h"

/* Turns X509_NAME entries into OID and value items or one-line text, copies item arrays, hashes a
   name's DER and searches its entries. GetItems reads each value as UTF-8 through EntryUtf8 and
   then converts it to the wanted character set. Item arrays end with a NULL pointer, which
   FreeItems relies on, also when GetItems or SetItems gives up half way. EntryCount is built on
   FindEntry, which tests single entries with EntryMatches. */
#define QOR_RFC2253_STRING_FLAGS 0x317UL
#define QOR_DEFAULT_NAME_FLAGS 0x1010000UL

/* Ends the process when memory runs out, so callers use the result untested. They also rely on the
   zero fill for string ends and for the NULL that closes an item array. */
static void* CallocOrAbort(size_t count, size_t size) {
  void* block = calloc(count ? count : 1, size);
  if (block == NULL) abort();
  return block;
}

/* The entry's value as UTF-8 text (malloc); NULL on failure. */
static char* EntryUtf8(const X509_NAME_ENTRY* entry) {
  const ASN1_STRING* data = X509_NAME_ENTRY_get_data(entry);
  unsigned char* utf8 = NULL;
  int length = ASN1_STRING_to_UTF8(&utf8, data);
  if (length >= 0) {
    /* The text is copied into a malloc block because OpenSSL's buffer needs OPENSSL_free, while
       callers release the result with free. */
    char* text = CallocOrAbort((size_t)length + 1, 1);
    memcpy(text, utf8, (size_t)length);
    OPENSSL_free(utf8);
    return text;
  }
  /* A value that cannot be converted to UTF-8 is printed in OpenSSL's escaped or hex form instead,
     so such an entry still gets a text. */
  BIO* bio = BIO_new(BIO_s_mem());
  char* text = NULL;
  if (bio != NULL && ASN1_STRING_print_ex(bio, data, QOR_RFC2253_STRING_FLAGS) >= 0) {
    char* printed = NULL;
    long printed_length = BIO_get_mem_data(bio, &printed);
    /* The printed bytes belong to the BIO and carry no NUL, so they are copied before BIO_free
       into a block one byte longer. */
    text = CallocOrAbort((size_t)printed_length + 1, 1);
    if (printed_length > 0) memcpy(text, printed, (size_t)printed_length);
  }
  BIO_free(bio);
  return text;
}

QOR_X509NAME_ITEM** QOR_X509Name_GetItems(const X509_NAME* name, const char* charset, char replacement) {
  QOR_TRACE_ENTER_IF_SWITCH();
  if (name == NULL || charset == NULL) {
    QOR_TRACE_ERR("%s: parametry funkce", "QOR_X509Name_GetItems");
    QOR_TRACE_LEAVE();
    return NULL;
  }
  /* Characters the set cannot hold become the replacement byte. */
  const char stand_in[2] = {replacement, '\0'};
  int count = X509_NAME_entry_count(name);
  if (QOR_OpenSSL_GetTrace() == 1) QOR_TRACE_MSG("pocet polozek DN: %i", count);
  QOR_X509NAME_ITEM** items = CallocOrAbort((size_t)count + 1, sizeof(*items));
  int ok = 1;
  for (int i = 0; i < count && ok; ++i) {
    const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
    QOR_X509NAME_ITEM* item = CallocOrAbort(1, sizeof(*item));
    /* The item is stored before the steps that can fail, so QOR_X509Name_FreeItems also releases a
       half-filled one. */
    items[i] = item;
    item->oid = CallocOrAbort(1024, 1);
    char* utf8 = EntryUtf8(entry);
    ok = OBJ_obj2txt(item->oid, 1024, X509_NAME_ENTRY_get_object(entry), 1) > 0 && utf8 != NULL;
    if (ok) item->value = QOR_Str_Utf8ToCharset(NULL, utf8, charset, stand_in, 0);
    ok = ok && item->value != NULL;
    free(utf8);
  }
  if (!ok) {
    QOR_X509Name_FreeItems(items);
    items = NULL;
    QOR_TRACE_ERR("%s", "QOR_X509Name_GetItems");
    QOR_TRACE_SSLMSG();
  }
  QOR_TRACE_LEAVE();
  return items;
}

char* QOR_X509Name_Print(const X509_NAME* name, const char* charset, unsigned long flags) {
  QOR_TRACE_ENTER_IF_SWITCH();
  if (name == NULL || charset == NULL) {
    QOR_TRACE_ERR("%s: parametry funkce", "QOR_X509Name_Print");
    QOR_TRACE_LEAVE();
    return NULL;
  }
  /* Zero selects the default layout; the string flags are added to the caller's own flags as well. */
  flags = (flags ? flags : QOR_DEFAULT_NAME_FLAGS) | QOR_RFC2253_STRING_FLAGS;
  BIO* bio = BIO_new(BIO_s_mem());
  char* text = NULL;
  /* A memory BIO does not end its data with a NUL. The extra byte written here lets printed be
     read as a C string. */
  if (bio != NULL && X509_NAME_print_ex(bio, name, 0, flags) >= 0 && BIO_write(bio, "", 1) == 1) {
    char* printed = NULL;
    BIO_get_mem_data(bio, &printed);
    text = QOR_Str_UnescapeToCharset(NULL, printed, charset);
  }
  BIO_free(bio);
  if (text == NULL) {
    QOR_TRACE_ERR("%s", "QOR_X509Name_Print");
    QOR_TRACE_SSLMSG();
  }
  QOR_TRACE_LEAVE();
  return text;
}

/* Stops at the first NULL pointer, so an array without gaps and with a closing NULL is required.
   An item's oid or value may be NULL. */
void QOR_X509Name_FreeItems(QOR_X509NAME_ITEM** items) {
  QOR_TRACE_ENTER_IF_SWITCH();
  if (items == NULL) {
    QOR_TRACE_ERR("%s: parametry funkce", __func__);
  } else {
    for (QOR_X509NAME_ITEM** p = items; *p != NULL; ++p) {
      free((*p)->oid);
      free((*p)->value);
      free(*p);
    }
    free(items);
  }
  QOR_TRACE_LEAVE();
}

static char* DupOrNull(const char* text) {
  if (text == NULL) return NULL;
  char* copy = strdup(text);
  if (copy == NULL) abort();
  return copy;
}

/* Makes deep copies, so the records may go away afterwards. The records must end with one whose
   oid is NULL even when they fill the capacity: with capacity 2, two records succeed because
   records[2].oid is read as the end, and a third makes the call fail with NULL instead of a
   shortened array. */
QOR_X509NAME_ITEM** QOR_X509Name_SetItems(int capacity, const QOR_X509NAME_ITEM* records) {
  QOR_TRACE_ENTER_IF_SWITCH();
  if (records == NULL || capacity < 0) {
    QOR_TRACE_ERR("%s: parametry funkce", __func__);
    QOR_TRACE_LEAVE();
    return NULL;
  }
  QOR_X509NAME_ITEM** items = CallocOrAbort((size_t)capacity + 1, sizeof(*items));
  for (int i = 0; records[i].oid != NULL; ++i) {
    if (i >= capacity) {
      QOR_TRACE_ERR("%s: nedostatecna velikost vystupniho pole", __func__);
      QOR_X509Name_FreeItems(items);
      QOR_TRACE_LEAVE();
      return NULL;
    }
    items[i] = CallocOrAbort(1, sizeof(QOR_X509NAME_ITEM));
    items[i]->oid = DupOrNull(records[i].oid);
    items[i]->value = DupOrNull(records[i].value);
  }
  QOR_TRACE_LEAVE();
  return items;
}

/* The return value is the length of the DER encoding, not of the digest. On failure the output
   buffer is left as it was. */
int QOR_X509Name_SHA1(const X509_NAME* name, unsigned char* output, int size) {
  QOR_TRACE_ENTER();
  unsigned char* der = NULL;
  int length = -1;
  if (name == NULL || output == NULL || size < 20) {
    QOR_TRACE_ERR("parametry funkce");
  } else {
    /* With der set to NULL, OpenSSL allocates the buffer itself; it is released below on every
       path. */
    length = i2d_X509_NAME(name, &der);
    unsigned char digest[EVP_MAX_MD_SIZE];
    if (length <= 0 || !EVP_Digest(der, (size_t)length, digest, NULL, EVP_sha1(), NULL)) {
      QOR_TRACE_SSLERR();
      length = -1;
    } else {
      memcpy(output, digest, 20);
    }
  }
  OPENSSL_free(der);
  QOR_TRACE_LEAVE();
  return length;
}

/* The OID must be given in dotted form, as the entry's OID is written without names. The prefix is
   compared byte by byte with the stored value, so case matters and an empty prefix matches every
   value. */
static int EntryMatches(const X509_NAME_ENTRY* entry, const char* oid, const char* prefix, int index) {
  char entry_oid[1024];
  if (OBJ_obj2txt(entry_oid, sizeof(entry_oid), X509_NAME_ENTRY_get_object(entry), 1) <= 0) return 0;
  if (strcmp(entry_oid, oid) != 0) return 0;
  if (prefix == NULL) return 1;
  const ASN1_STRING* data = X509_NAME_ENTRY_get_data(entry);
  /* The value read as text up to its first NUL. */
  int length = ASN1_STRING_length(data);
  const unsigned char* bytes = ASN1_STRING_get0_data(data);
  const unsigned char* nul = memchr(bytes, 0, (size_t)length);
  size_t text_length = nul ? (size_t)(nul - bytes) : (size_t)length;
  size_t prefix_length = strlen(prefix);
  /* The length test comes first so that memcmp stays inside the text. For the bytes "ab", NUL,
     "cd" the text length is 2, so the prefix "abc" does not match. */
  if (prefix_length <= text_length && memcmp(bytes, prefix, prefix_length) == 0) return 1;
  QOR_TRACE_MSG("index=%i: prefix se neshoduje s hodnotou '%.*s'", index, (int)text_length,
                (const char*)bytes);
  return 0;
}

/* A negative start counts as 0, and a start past the last entry finds nothing. The result -1 means
   either not found or a missing argument. */
int QOR_X509Name_FindEntry(const X509_NAME* name, const char* oid, const char* prefix, int start) {
  QOR_TRACE_ENTER();
  QOR_TRACE_MSG("oid='%s' prefix='%s' indexfrom=%i", oid ? oid : "(null)", prefix ? prefix : "(null)", start);
  if (name == NULL || oid == NULL) {
    QOR_TRACE_ERR("parametry funkce");
    QOR_TRACE_LEAVE();
    return -1;
  }
  int found = -1;
  for (int i = start < 0 ? 0 : start; i < X509_NAME_entry_count(name) && found < 0; ++i)
    if (EntryMatches(X509_NAME_get_entry(name, i), oid, prefix, i)) found = i;
  QOR_TRACE_MSG("EntryIndex=%i", found);
  QOR_TRACE_LEAVE();
  return found;
}

int QOR_X509Name_EntryCount(const X509_NAME* name, const char* oid, const char* prefix) {
  QOR_TRACE_ENTER();
  QOR_TRACE_MSG("oid='%s' prefix='%s'", oid ? oid : "(null)", prefix ? prefix : "(null)");
  if (name == NULL || oid == NULL) {
    QOR_TRACE_ERR("parametry funkce");
    QOR_TRACE_LEAVE();
    return -1;
  }
  int count = 0;
  /* Each search resumes one past the last hit, otherwise the same entry would be found for ever.
     With matches at 0 and 2 the searches start at 0, 1 and 3 and the count is 2. NULL arguments
     were refused above, so -1 can only mean that no match is left. */
  for (int index = QOR_X509Name_FindEntry(name, oid, prefix, 0); index >= 0;
       index = QOR_X509Name_FindEntry(name, oid, prefix, index + 1))
    ++count;
  QOR_TRACE_MSG("EntryCount=%i", count);
  QOR_TRACE_LEAVE();
  return count;
}
