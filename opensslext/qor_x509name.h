/* Distinguished-name helpers: entry lists, one-line text, normalising, UTF-8
   conversion, sorting, comparison, hashes and searches. Functions that return a name
   return a new X509_NAME (free with X509_NAME_free); inputs are never changed. */
#ifndef QOR_X509NAME_H
#define QOR_X509NAME_H

#include <openssl/x509.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One name entry: dotted OID and value text (both malloc'ed). */
typedef struct QOR_X509NAME_ITEM {
  char* oid;
  char* value;
} QOR_X509NAME_ITEM;

/* The name's entries as a NULL-terminated array (free with QOR_X509Name_FreeItems);
   values converted from UTF-8 to the character set, characters it cannot hold
   replaced by the replacement byte. */
QOR_X509NAME_ITEM** QOR_X509Name_GetItems(const X509_NAME* name, const char* charset, char replacement);
/* One-line text (malloc) in the character set; flags 0 = "," and "+" separators,
   short names, unknown fields as hex. */
char* QOR_X509Name_Print(const X509_NAME* name, const char* charset, unsigned long flags);
void QOR_X509Name_FreeItems(QOR_X509NAME_ITEM** items);
/* Copies records up to the first one without oid into a new item array of at most
   capacity items. */
QOR_X509NAME_ITEM** QOR_X509Name_SetItems(int capacity, const QOR_X509NAME_ITEM* records);

/* Selection lists: a keep list is a NULL-terminated array of item pointers, a skip
   list an array of records ended by a record whose oid is NULL. A NULL value stands
   for every entry of the OID; a value matches when it and the entry's value agree
   over the shorter length. */
X509_NAME* QOR_X509Name_Normalizing(const X509_NAME* name, const uint32_t* characters, int count,
                                    uint32_t replacement);
X509_NAME* QOR_X509Name_ConversionToUTF8(const X509_NAME* name);
X509_NAME* QOR_X509Name_AddDiacritics(const X509_NAME* name);
/* SHA-1 of the DER encoding into output (size >= 20); the DER length or -1. */
int QOR_X509Name_SHA1(const X509_NAME* name, unsigned char* output, int size);
int QOR_X509Name_SHA1_SortDNInUTF8(const X509_NAME* name, unsigned char* output, int size,
                                   const QOR_X509NAME_ITEM* skip);
int QOR_X509Name_SHA1_SortDNInUTF8AndIdentification(const X509_NAME* name, const char* identification,
                                                    unsigned char* output, int size);
/* Index of the first entry with the OID (and value prefix) at or after start, or -1. */
int QOR_X509Name_FindEntry(const X509_NAME* name, const char* oid, const char* prefix, int start);
int QOR_X509Name_EntryCount(const X509_NAME* name, const char* oid, const char* prefix);
X509_NAME* QOR_X509Name_Sort(const X509_NAME* name, const QOR_X509NAME_ITEM* skip);
X509_NAME* QOR_X509Name_SortByOid(const X509_NAME* name, QOR_X509NAME_ITEM* const* keep,
                                  const QOR_X509NAME_ITEM* skip);
/* 0 equal, 1 different, -1 error. */
int QOR_X509Name_Compare(const X509_NAME* a, const X509_NAME* b, QOR_X509NAME_ITEM* const* keep,
                         const QOR_X509NAME_ITEM* skip);

#ifdef __cplusplus
}
#endif

#endif
