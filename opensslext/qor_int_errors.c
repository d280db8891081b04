/* Comparison error-entry arrays and their texts. */
#include <openssl/objects.h>
#include <stdlib.h>
#include <string.h>

#include "foundation/cutil/qor_buffer.h"
#include "opensslext/qor_int.h"
#include "opensslext/qor_trace.h"

/* Keeps lists of comparison errors in plain uint64_t arrays and turns them into text. Word 0 holds
   the number of entries and the entries follow from word 1, so an entry's number is also its array
   index. The capacity is stored nowhere: room is added four entries at a time, and the count tells
   when. For printing, one shared loop asks a callback for the object at an entry's index in a name
   or extension list, and indexes beyond that list are looked up in this table of fixed field
   codes. */
static const struct {
  unsigned code;
  const char* text;
} kFieldCodes[] = {
    {0xFF01, "C"},
    {0xFF02, "CN"},
    {0xFF03, "L"},
    {0xFF04, "serialNumber"},
    {0xFF05, "O"},
    {0xFF06, "GN"},
    {0xFF07, "surname"},
    {0xFF08, "OU"},
    {0xFF09, "ST"},
    {0xFF0A, "emailAddress"},
    {0xFF0B, "street"},
    {0xFF0C, "title"},
    {0xFF0D, "postalCode"},
    {0xFF0E, "name"},
    {0xFF0F, "initials"},
    {0xFF10, "generationQualifier"},
    {0xFF11, "pseudonym"},
    {0xFF12, "organizationIdentifier"},
    {0xFF13, "description"},
    {0xFF14, "dnQualifier"},
    {0xFF15, "dmdName"},
    {0xFF16, "businessCategory"},
    {0xFF17, "jurisdictionC"},
    {0xFF18, "jurisdictionST"},
    {0xFF19, "jurisdictionL"},
    {0xFF65, "subjectKeyIdentifier"},
    {0xFF66, "keyUsage"},
    {0xFF67, "crlDistributionPoints"},
    {0xFF68, "certificatePolicies"},
    {0xFF69, "authorityKeyIdentifier"},
    {0xFF6A, "basicConstraints"},
    {0xFF6B, "authorityInfoAccess"},
    {0xFF6C, "qcStatements"},
    {0xFF6D, "extendedKeyUsage"},
    {0xFF6E, "subjectAltName"},
    {0xFFC7, "ANY"},
};

/* Reason code r is read from position r - 1, so the order must follow the QOR_ERR_REASON_ values,
   from "type" for 1 to "value" for 7. */
static const char* const kReasons[] = {"type",  "length",   "syntax", "unexpected",
                                       "count", "critical", "value"};

/* Each part is masked to its width so that a large value cannot spill into its neighbour. Index1
   2, reason1 7, index2 3 and reason2 1 give 0x0007000200010003. */
static uint64_t MakeEntry(unsigned index1, unsigned reason1, unsigned index2, unsigned reason2) {
  return ((uint64_t)(reason1 & 0xFFu) << 48) | ((uint64_t)(index1 & 0xFFFFu) << 32) |
         ((uint64_t)(reason2 & 0xFFu) << 16) | (uint64_t)(index2 & 0xFFFFu);
}

/* Takes the address of the caller's pointer because the block may move when it grows, which leaves
   other copies of the old pointer invalid. An existing block must come from the C allocator, since
   realloc is used on it. */
int QOR_OpenSSL_SetError_Compare(uint64_t** array, unsigned index1, unsigned reason1, unsigned index2,
                                 unsigned reason2) {
  QOR_TRACE_ENTER();
  if (array == NULL) {
    QOR_TRACE_ERR("parametry funkce");
    QOR_TRACE_LEAVE();
    return 0;
  }
  if (*array == NULL) {
    *array = calloc(5, sizeof(uint64_t));
    if (*array == NULL) abort();
    QOR_TRACE_MSG("alokace pameti pro %u prvku", 4u);
  } else if ((*array)[0] % 4 == 0) {
    /* A count divisible by 4 means that the last group of four may be full. With 4 entries the
       block becomes 9 words: the count, the old entries and new slots 5 to 8, which realloc leaves
       unset and memset clears. */
    uint64_t count = (*array)[0];
    uint64_t* grown = realloc(*array, (size_t)(count + 5) * sizeof(uint64_t));
    if (grown == NULL) abort();
    memset(grown + count + 1, 0, 4 * sizeof(uint64_t));
    *array = grown;
    QOR_TRACE_MSG("realokace pameti z %u na %u prvku", (unsigned)count, (unsigned)(count + 4));
  }
  uint64_t* a = *array;
  uint64_t number = a[0] + 1;
  a[number] = MakeEntry(index1, reason1, 0, 0);
  QOR_TRACE_MSG("#%u: index1=%u reason1=%u (0x%016llX)", (unsigned)number, index1 & 0xFFFFu, reason1 & 0xFFu,
                (unsigned long long)a[number]);
  /* Two zeros mean that the entry has no second part; one nonzero value is enough to store both. */
  if (index2 != 0 || reason2 != 0) {
    a[number] = MakeEntry(index1, reason1, index2, reason2);
    QOR_TRACE_MSG("#%u: index2=%u reason2=%u (0x%016llX)", (unsigned)number, index2 & 0xFFFFu,
                  reason2 & 0xFFu, (unsigned long long)a[number]);
  }
  a[0] = number;
  QOR_TRACE_LEAVE();
  return (int)number;
}

/* Later entries move down by one, so their numbers change: after removing entry 1 of 3, the old 2
   and 3 become 1 and 2. To remove several by number, go from the highest down. */
int QOR_OpenSSL_RemoveError(uint64_t* array, int entry) {
  QOR_TRACE_ENTER();
  if (array == NULL || entry < 1 || (uint64_t)entry > array[0]) {
    QOR_TRACE_ERR("parametry funkce");
    QOR_TRACE_LEAVE();
    return -1;
  }
  uint64_t count = array[0];
  uint64_t removed = array[entry];
  memmove(array + entry, array + entry + 1, (size_t)(count - (uint64_t)entry) * sizeof(uint64_t));
  array[count] = 0;
  array[0] = count - 1;
  QOR_TRACE_MSG("odstranena polozka #%i (0x%016llX)", entry, (unsigned long long)removed);
  QOR_TRACE_MSG("pole nyni obsahuje %i polozek", (int)array[0]);
  QOR_TRACE_LEAVE();
  return (int)array[0];
}

/* A caller's entry format may hold exactly two "%s" conversions and "%%", nothing
   else: it is handed to printf. */
static int IsEntryFormatSafe(const char* format) {
  int strings = 0;
  for (const char* p = format; *p; ++p) {
    if (*p != '%') continue;
    ++p;
    /* A percent sign at the very end leaves p on the terminator, which is refused here before the
       loop could step past it. */
    if (*p == 's')
      ++strings;
    else if (*p != '%')
      return 0;
  }
  /* The count must match the two strings PrintErrors passes, the field text and the reason text. */
  return strings == 2;
}

/* The long name is the fallback for objects registered without a short name, as many in qor_obj.c
   are. */
static const char* ObjectText(const ASN1_OBJECT* object) {
  int nid = OBJ_obj2nid(object);
  const char* text = nid != NID_undef ? OBJ_nid2sn(nid) : NULL;
  if (text == NULL && nid != NID_undef) text = OBJ_nid2ln(nid);
  return text ? text : "UNDEF";
}

static const char* CodeText(unsigned code) {
  for (size_t i = 0; i < sizeof(kFieldCodes) / sizeof(kFieldCodes[0]); ++i)
    if (kFieldCodes[i].code == code) return kFieldCodes[i].text;
  return "UNDEF";
}

/* The callback must set *count on every call, since PrintErrors uses it to tell a real position
   from a field code. */
typedef const ASN1_OBJECT* (*FieldObjectFn)(const void* owner, int index, int* count);

static const ASN1_OBJECT* NameField(const void* owner, int index, int* count) {
  const X509_NAME* name = owner;
  *count = name ? X509_NAME_entry_count(name) : 0;
  /* A NULL owner counts as an empty list, so every index ends here and its text comes from the
     code table. */
  if (index >= *count) return NULL;
  return X509_NAME_ENTRY_get_object(X509_NAME_get_entry(name, index));
}

static const ASN1_OBJECT* ExtField(const void* owner, int index, int* count) {
  const STACK_OF(X509_EXTENSION)* list = owner;
  *count = list ? sk_X509_EXTENSION_num(list) : 0;
  if (index >= *count) return NULL;
  return X509_EXTENSION_get_object(sk_X509_EXTENSION_value(list, index));
}

static char* PrintErrors(FieldObjectFn field, const void* owner, const uint64_t* array, const char* format,
                         const char* separator) {
  QOR_TRACE_ENTER();
  /* This comes before the format check, so an empty list gives "no error" whatever the format. The
     text is a heap copy, so the caller can free it like any other result. */
  if (array == NULL || array[0] == 0) {
    QOR_TRACE_MSG("no error");
    QOR_TRACE_LEAVE();
    char* text = strdup("no error");
    if (text == NULL) abort();
    return text;
  }
  if (format != NULL && !IsEntryFormatSafe(format)) {
    QOR_TRACE_ERR("parametry funkce - entryformat");
    QOR_TRACE_LEAVE();
    return NULL;
  }
  if (format == NULL) format = "%s: %s";
  if (separator == NULL) separator = "\n";
  QOR_BUFFER* out = QOR_Buffer_New();
  for (uint64_t i = 1; i <= array[0]; ++i) {
    /* Only the first index and reason reach the text; the second pair is not printed. */
    unsigned index1 = (unsigned)((array[i] >> 32) & 0xFFFFu);
    unsigned reason1 = (unsigned)((array[i] >> 48) & 0xFFu);
    int count = 0;
    const ASN1_OBJECT* object = field(owner, (int)index1, &count);
    /* Positions count from 0. In a name whose third entry is the common name, index1 2 and index1
       0xFF02 both give "CN". */
    const char* field_text = (int)index1 < count ? ObjectText(object) : CodeText(index1);
    /* The field is 8 bits wide, so values outside the seven known reasons must not reach the
       array. */
    const char* reason_text = reason1 >= 1 && reason1 <= 7 ? kReasons[reason1 - 1] : "unknown";
    if (i > 1) QOR_Buffer_Append(out, separator, -1);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    QOR_Buffer_Printf(out, format, field_text, reason_text);
#pragma GCC diagnostic pop
  }
  char* text = QOR_Buffer_Finish(out);
  QOR_TRACE_MSG("%s", text);
  QOR_TRACE_LEAVE();
  return text;
}

char* QOR_X509Name_PrintErrors(const X509_NAME* name, const uint64_t* array, const char* entryFormat,
                               const char* separator) {
  return PrintErrors(NameField, name, array, entryFormat, separator);
}

char* QOR_X509Ext_PrintErrors(const STACK_OF(X509_EXTENSION) * extensions, const uint64_t* array,
                              const char* entryFormat, const char* separator) {
  return PrintErrors(ExtField, extensions, array, entryFormat, separator);
}
