/* Subject alternative name helpers. */
#include <openssl/objects.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "opensslext/qor_int.h"
#include "opensslext/qor_trace.h"
#include "opensslext/qor_x509ext.h"

/* Compares, extends and reads subjectAltName extensions. Comparing, adding and reading all decode
   the extension's DER into a GENERAL_NAMES list of their own through DecodeNames, work on that
   list and free it, so the input extensions stay unchanged and the results do not depend on them.
   The Add functions build one GENERAL_NAME and hand it to SAN_AddGeneralName, which appends it and
   encodes the whole list into a new extension. Bad arguments and undecodable data end in a trace
   entry and NULL or -1. */
static const char* const kTypeNames[] = {"othername", "email", "dns", "x400", "dirname",
                                         "ediparty",  "uri",   "ip",  "rid"};

/* The type is used directly as the table index, so kTypeNames must stay in the order of OpenSSL's
   GEN_ constants, from GEN_OTHERNAME = 0 to GEN_RID = 8. Anything outside that range gives
   "unknown", so the result can go straight into a %s. */
const char* QOR_X509Ext_GeneralNameTypeName(int type) {
  return type >= 0 && type <= 8 ? kTypeNames[type] : "unknown";
}

/* "(type-id name)" for an otherName, "" otherwise. */
static const char* OtherNameSuffix(const GENERAL_NAME* name, char* buffer, size_t size) {
  /* The buffer is emptied first, so a name of another type adds nothing to the trace line. */
  buffer[0] = '\0';
  if (name->type != GEN_OTHERNAME) return buffer;
  int nid = OBJ_obj2nid(name->d.otherName->type_id);
  /* OpenSSL has a text even for NID_undef, so an unregistered OID must be kept away from the name
     lookups. The text is the short name, else the long name, else the dotted OID. */
  const char* text = nid != NID_undef ? OBJ_nid2sn(nid) : NULL;
  if (text == NULL && nid != NID_undef) text = OBJ_nid2ln(nid);
  char oid[128];
  if (text == NULL) {
    OBJ_obj2txt(oid, sizeof(oid), name->d.otherName->type_id, 1);
    text = oid;
  }
  /* The callers pass 160 bytes, which holds the longest OID text (127 characters) with its two
     parentheses and the NUL. */
  snprintf(buffer, size, "(%s)", text);
  return buffer;
}

/* Returns a new list that the caller frees with GENERAL_NAMES_free, or NULL when the content does
   not decode. The extension's OID is not looked at here; Compare and SAN_AddGeneralName check it
   with IsSubjectAltName before they decode. */
static GENERAL_NAMES* DecodeNames(const X509_EXTENSION* extension) {
  ASN1_OCTET_STRING* value = X509_EXTENSION_get_data((X509_EXTENSION*)extension);
  return value ? ASN1_item_unpack(value, ASN1_ITEM_rptr(GENERAL_NAMES)) : NULL;
}

static int IsSubjectAltName(const X509_EXTENSION* extension) {
  return OBJ_obj2nid(X509_EXTENSION_get_object((X509_EXTENSION*)extension)) == NID_subject_alt_name;
}

/* Returns 0 when each name of one extension has an identical partner in the other, whatever their
   order, and -1 on error; otherwise the count from the error helper. Only the names are compared,
   not the critical flags. With a non-NULL errors the caller receives the array of differences,
   which stays NULL when there are none. */
int QOR_X509Ext_SubjectAltName_Compare(const X509_EXTENSION* ext1, const X509_EXTENSION* ext2,
                                       uint64_t** errors) {
  QOR_TRACE_ENTER();
  if (errors) *errors = NULL;
  if (ext1 == NULL || ext2 == NULL) {
    QOR_TRACE_ERR("parametry funkce");
    QOR_TRACE_LEAVE();
    return -1;
  }
  if (!IsSubjectAltName(ext1) || !IsSubjectAltName(ext2)) {
    QOR_TRACE_ERR(!IsSubjectAltName(ext1) ? "parametry funkce -'ext1' neobsahuje %s"
                                          : "parametry funkce -'ext2' neobsahuje %s",
                  "subjectAltName");
    QOR_TRACE_LEAVE();
    return -1;
  }
  GENERAL_NAMES* names1 = DecodeNames(ext1);
  GENERAL_NAMES* names2 = DecodeNames(ext2);
  /* One list may have decoded while the other did not; both are freed, since GENERAL_NAMES_free
     accepts NULL. */
  if (names1 == NULL || names2 == NULL) {
    QOR_TRACE_SSLERR();
    GENERAL_NAMES_free(names1);
    GENERAL_NAMES_free(names2);
    QOR_TRACE_LEAVE();
    return -1;
  }
  int n1 = sk_GENERAL_NAME_num(names1), n2 = sk_GENERAL_NAME_num(names2);
  QOR_TRACE_MSG("pocet polozek v datech Ext#1: %i", n1);
  QOR_TRACE_MSG("pocet polozek v datech Ext#2: %i", n2);
  /* A state is 0 for unpaired, 2 for paired with an identical name and 1 for paired by type only.
     The extra element keeps calloc from being asked for zero bytes, where a NULL result would look
     like lack of memory and abort. */
  int* state1 = calloc((size_t)n1 + 1, sizeof(int));
  int* state2 = calloc((size_t)n2 + 1, sizeof(int));
  int* partner1 = calloc((size_t)n1 + 1, sizeof(int));
  if (state1 == NULL || state2 == NULL || partner1 == NULL) abort();
  /* Pass 1 pairs identical names, pass 2 names of the same type. */
  for (int pass = 2; pass >= 1; --pass) {
    /* The loop counts down, so identical names are paired in the first round (pass 2) and the rest
       by type in the second (pass 1). The other order would let a name take the identical partner
       of another. With dns a, dns b against dns b, email x, the first round pairs the two dns b;
       dns a then finds no free dns name, so dns a and email x are both reported. */
    for (int i = 0; i < n1; ++i) {
      if (state1[i] != 0) continue;
      GENERAL_NAME* a = sk_GENERAL_NAME_value(names1, i);
      for (int j = 0; j < n2; ++j) {
        GENERAL_NAME* b = sk_GENERAL_NAME_value(names2, j);
        /* A name is used for one pair only, so duplicates count: two equal names against one leave
           the second unpaired. */
        if (state2[j] != 0) continue;
        if (pass == 2 ? GENERAL_NAME_cmp(a, b) == 0 : a->type == b->type) {
          state1[i] = state2[j] = pass;
          partner1[i] = j;
          break;
        }
      }
    }
  }
  uint64_t* array = NULL;
  int count = 0;
  char suffix[160];
  for (int i = 0; i < n1; ++i) {
    GENERAL_NAME* a = sk_GENERAL_NAME_value(names1, i);
    const char* type = QOR_X509Ext_GeneralNameTypeName(a->type);
    if (state1[i] == 0) {
      QOR_TRACE_MSG("Ext1: index=%i type=%s%s reason='type not matched'", i, type,
                    OtherNameSuffix(a, suffix, sizeof(suffix)));
      count =
          QOR_OpenSSL_SetError_Compare(&array, (unsigned)i, QOR_ERR_REASON_UNEXPECTED, QOR_ERR_FIELD_ANY, 0);
    } else if (state1[i] == 1) {
      QOR_TRACE_MSG("Ext1: index=%i type=%s%s reason='value not matched'", i, type,
                    OtherNameSuffix(a, suffix, sizeof(suffix)));
      /* The names share a type but differ in value, so one report carries both indexes, the second
         one from partner1. */
      count = QOR_OpenSSL_SetError_Compare(&array, (unsigned)i, QOR_ERR_REASON_VALUE, (unsigned)partner1[i],
                                           QOR_ERR_REASON_VALUE);
    }
  }
  for (int j = 0; j < n2; ++j) {
    /* Type-only pairs were already reported from the first list; only names without a partner are
       left to report here. */
    if (state2[j] != 0) continue;
    GENERAL_NAME* b = sk_GENERAL_NAME_value(names2, j);
    QOR_TRACE_MSG("Ext2: index=%i type=%s%s reason='type not matched'", j,
                  QOR_X509Ext_GeneralNameTypeName(b->type), OtherNameSuffix(b, suffix, sizeof(suffix)));
    count =
        QOR_OpenSSL_SetError_Compare(&array, QOR_ERR_FIELD_ANY, 0, (unsigned)j, QOR_ERR_REASON_UNEXPECTED);
  }
  QOR_TRACE_MSG("pocet nesparovanych polozek: %i", count);
  if (errors)
    *errors = array;
  else
    free(array);
  free(state1);
  free(state2);
  free(partner1);
  GENERAL_NAMES_free(names1);
  GENERAL_NAMES_free(names2);
  QOR_TRACE_LEAVE();
  return count;
}

/* Takes over name in every case, failure included, so callers must drop their pointer after the
   call. A NULL extension starts an empty list. The result is always marked non-critical, whatever
   the given extension was. */
X509_EXTENSION* SAN_AddGeneralName(const X509_EXTENSION* extension, GENERAL_NAME* name) {
  QOR_TRACE_ENTER();
  GENERAL_NAMES* names = NULL;
  if (name == NULL) {
    QOR_TRACE_ERR("parametry funkce");
  } else if (extension != NULL && !IsSubjectAltName(extension)) {
    QOR_TRACE_ERR("parametry funkce -'x509ext' neobsahuje %s", "subjectAltName");
  } else {
    names = extension != NULL ? DecodeNames(extension) : GENERAL_NAMES_new();
  }
  X509_EXTENSION* result = NULL;
  if (names != NULL && sk_GENERAL_NAME_push(names, name)) {
    /* Without this the name would be freed twice, once by itself and once with the list. */
    name = NULL; /* now owned by the list */
    ASN1_OCTET_STRING* value = ASN1_item_pack(names, ASN1_ITEM_rptr(GENERAL_NAMES), NULL);
    if (value != NULL) result = X509_EXTENSION_create_by_NID(NULL, NID_subject_alt_name, 0, value);
    /* The new extension holds its own copy of the octets, so the packed value is freed on success
       too. */
    ASN1_OCTET_STRING_free(value);
  }
  if (result == NULL) QOR_TRACE_SSLERR();
  GENERAL_NAME_free(name);
  GENERAL_NAMES_free(names);
  QOR_TRACE_LEAVE();
  return result;
}

/* Builds the value from the inside out: UTF8String, ASN1_TYPE, otherName, GENERAL_NAME. Each
   pointer is set to NULL once the next object owns it, so the frees at the end release just what
   was not handed over. The OID must be in dotted form, as OBJ_txt2obj is told not to accept names. */
X509_EXTENSION* QOR_X509Ext_SubjectAltName_AddOtherName(const X509_EXTENSION* extension, const char* typeOid,
                                                        const char* value) {
  QOR_TRACE_ENTER();
  if (typeOid == NULL || value == NULL) {
    QOR_TRACE_ERR("parametry funkce");
    QOR_TRACE_LEAVE();
    return NULL;
  }
  GENERAL_NAME* name = GENERAL_NAME_new();
  ASN1_OBJECT* type_id = OBJ_txt2obj(typeOid, 1);
  ASN1_UTF8STRING* utf8 = ASN1_UTF8STRING_new();
  ASN1_TYPE* any = ASN1_TYPE_new();
  X509_EXTENSION* result = NULL;
  if (name && type_id && utf8 && any && ASN1_STRING_set(utf8, value, -1)) {
    ASN1_TYPE_set(any, V_ASN1_UTF8STRING, utf8);
    utf8 = NULL;
    if (GENERAL_NAME_set0_othername(name, type_id, any)) {
      type_id = NULL;
      any = NULL;
      result = SAN_AddGeneralName(extension, name);
      name = NULL;
    }
  }
  /* A name still held here means a step before SAN_AddGeneralName failed; that function traces its
     own failures. */
  if (name != NULL) QOR_TRACE_SSLERR();
  GENERAL_NAME_free(name);
  ASN1_OBJECT_free(type_id);
  ASN1_UTF8STRING_free(utf8);
  ASN1_TYPE_free(any);
  QOR_TRACE_LEAVE();
  return result;
}

X509_EXTENSION* QOR_X509Ext_SubjectAltName_AddEmail(const X509_EXTENSION* extension, const char* address) {
  QOR_TRACE_ENTER();
  if (address == NULL) {
    QOR_TRACE_ERR("parametry funkce");
    QOR_TRACE_LEAVE();
    return NULL;
  }
  GENERAL_NAME* name = GENERAL_NAME_new();
  ASN1_IA5STRING* ia5 = ASN1_IA5STRING_new();
  X509_EXTENSION* result = NULL;
  if (name && ia5 && ASN1_STRING_set(ia5, address, -1)) {
    /* From here the string belongs to the name and must not be freed separately. */
    GENERAL_NAME_set0_value(name, GEN_EMAIL, ia5);
    ia5 = NULL;
    result = SAN_AddGeneralName(extension, name);
    name = NULL;
  }
  if (name != NULL) QOR_TRACE_SSLERR();
  GENERAL_NAME_free(name);
  ASN1_IA5STRING_free(ia5);
  QOR_TRACE_LEAVE();
  return result;
}

/* Only values of a string type are read as text. */
static const ASN1_STRING* OtherNameString(const OTHERNAME* other) {
  const ASN1_TYPE* value = other->value;
  if (value == NULL) return NULL;
  switch (value->type) {
    case V_ASN1_UTF8STRING:
    case V_ASN1_PRINTABLESTRING:
    case V_ASN1_IA5STRING:
    case V_ASN1_T61STRING:
    case V_ASN1_BMPSTRING:
    case V_ASN1_UNIVERSALSTRING:
    case V_ASN1_VISIBLESTRING:
    case V_ASN1_NUMERICSTRING:
    case V_ASN1_OCTET_STRING:
    case V_ASN1_GENERALSTRING:
      /* The pointer still belongs to the otherName and is valid only as long as the decoded list. */
      return value->value.asn1_string;
    default:
      return NULL;
  }
}

static char* IpText(const ASN1_OCTET_STRING* ip) {
  const unsigned char* p = ASN1_STRING_get0_data(ip);
  int length = ASN1_STRING_length(ip);
  char text[48] = "";
  if (length == 4) {
    snprintf(text, sizeof(text), "%d.%d.%d.%d", p[0], p[1], p[2], p[3]);
  } else if (length == 16) {
    size_t used = 0;
    for (int i = 0; i < 16; i += 2)
      used += (size_t)snprintf(text + used, sizeof(text) - used, i ? ":%X" : "%X", (p[i] << 8) | p[i + 1]);
  }
  return strdup(text);
}

static char* StringText(const ASN1_STRING* string) {
  char* text = NULL;
  QORint_Asn1StringText(string, &text);
  return text ? text : strdup("");
}

/* Returns a NULL-terminated array of malloc'ed texts; the caller frees each text and the array. No
   name of the type gives an array with just the terminator, while NULL means an unsupported type
   or undecodable data. otherNameOid filters otherName entries only and must be dotted; NULL
   accepts every OID. */
char** QOR_X509Ext_SubjectAltName_GetData(const X509_EXTENSION* extension, int type,
                                          const char* otherNameOid) {
  QOR_TRACE_ENTER();
  if (type < 0 || type > GEN_IPADD || type == GEN_X400 || type == GEN_DIRNAME || type == GEN_EDIPARTY) {
    QOR_TRACE_ERR("nepodporovany typ %s", QOR_X509Ext_GeneralNameTypeName(type));
    QOR_TRACE_LEAVE();
    return NULL;
  }
  GENERAL_NAMES* names = extension ? DecodeNames(extension) : NULL;
  if (names == NULL) {
    QOR_TRACE_SSLERR();
    QOR_TRACE_LEAVE();
    return NULL;
  }
  int count = sk_GENERAL_NAME_num(names), found = 0;
  QOR_TRACE_MSG("pocet polozek: %i", count);
  char** values = calloc((size_t)count + 1, sizeof(char*));
  if (values == NULL) abort();
  for (int i = 0; i < count; ++i) {
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
    if (name->type != type) continue;
    char* text = NULL;
    if (type == GEN_OTHERNAME) {
      char oid[256];
      OBJ_obj2txt(oid, sizeof(oid), name->d.otherName->type_id, 1);
      const ASN1_STRING* value = OtherNameString(name->d.otherName);
      /* Entries without a string value are left out instead of appearing as empty texts. */
      if (value == NULL || (otherNameOid != NULL && strcmp(oid, otherNameOid) != 0)) continue;
      text = StringText(value);
    } else if (type == GEN_IPADD) {
      text = IpText(name->d.iPAddress);
    } else {
      text = StringText(name->d.ia5);
    }
    if (text == NULL) abort();
    values[found++] = text;
  }
  QOR_TRACE_MSG("pocet polozek typu %s: %i", QOR_X509Ext_GeneralNameTypeName(type), found);
  GENERAL_NAMES_free(names);
  QOR_TRACE_LEAVE();
  return values;
}

/* Returns a copy of the first directoryName, to be freed with X509_NAME_free. NULL stands both for
   an error and for an extension without such a name. */
X509_NAME* QOR_X509Ext_SubjectAltName_GetDirectoryName(const X509_EXTENSION* extension) {
  QOR_TRACE_ENTER();
  GENERAL_NAMES* names = extension ? DecodeNames(extension) : NULL;
  if (names == NULL) {
    QOR_TRACE_SSLERR();
    QOR_TRACE_LEAVE();
    return NULL;
  }
  X509_NAME* copy = NULL;
  for (int i = 0; i < sk_GENERAL_NAME_num(names) && copy == NULL; ++i) {
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
    if (name->type == GEN_DIRNAME) copy = X509_NAME_dup(name->d.directoryName);
  }
  QOR_TRACE_MSG("pocet polozek: %i", copy ? X509_NAME_entry_count(copy) : 0);
  GENERAL_NAMES_free(names);
  QOR_TRACE_LEAVE();
  return copy;
}
