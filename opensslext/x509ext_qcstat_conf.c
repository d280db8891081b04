/* qcStatements from configuration text, e.g.
   "0.4.0.1862.1.1, 0.4.0.1862.1.6:0.4.0.1862.1.6.1, 0.4.0.1862.1.5:@pds_section". */
#include <openssl/asn1t.h>
#include <openssl/objects.h>
#include <string.h>

#include "opensslext/qor_trace.h"
#include "opensslext/x509ext_qcstat.h"

/* Builds the value of the qcStatements extension from configuration text. r2i_qcstats calls
   ParseStatements, which splits the text into identifier and value pairs and lets SetInformation
   fill in the information, reading a named section where the kind needs one. Parsing always
   produces the strict type; ToMethodType then converts it if the method was registered as
   tolerant. Failures are traced and return NULL, and what was built up to then is freed. */
static const char kSemanticsIdentifier[] = "semanticsIdentifier";
static const char kNameRegistrationAuthorities[] = "nameRegistrationAuthorities";

/* Returns a new object owned by the caller. An empty section gives an object with both parts
   unset. */
SEMANTICS_INFO* GetSection_SemanticsInformation(const X509V3_EXT_METHOD* method, X509V3_CTX* ctx,
                                                STACK_OF(CONF_VALUE) * section) {
  SEMANTICS_INFO* info = SEMANTICS_INFO_new();
  if (info == NULL) return NULL;
  for (int i = 0; i < sk_CONF_VALUE_num(section); ++i) {
    const CONF_VALUE* entry = sk_CONF_VALUE_value(section, i);
    QOR_TRACE_MSG("Name=%s Value=%s", entry->name, entry->value != NULL ? entry->value : "");
    if (entry->name != NULL && strcmp(entry->name, kSemanticsIdentifier) == 0 && entry->value != NULL) {
      ASN1_OBJECT* id = OBJ_txt2obj(entry->value, 0);
      if (id == NULL) {
        QOR_TRACE_ERR("OBJ_txt2obj");
        goto fail;
      }
      /* If the name occurs again, the later value replaces the earlier one, which is released
         here. */
      ASN1_OBJECT_free(info->semanticsIdentifier);
      info->semanticsIdentifier = id;
    } else if (entry->name != NULL && strcmp(entry->name, kNameRegistrationAuthorities) == 0 &&
               entry->value != NULL) {
      /* The value is itself a comma-separated list of type:value names, the form that
         v2i_GENERAL_NAMES takes. */
      STACK_OF(CONF_VALUE)* list = X509V3_parse_list(entry->value);
      if (list == NULL) {
        QOR_TRACE_ERR("X509V3_parse_list");
        goto fail;
      }
      GENERAL_NAMES* names = v2i_GENERAL_NAMES(method, ctx, list);
      /* Freed before the result is checked, so that success and failure both release it. */
      sk_CONF_VALUE_pop_free(list, X509V3_conf_free);
      if (names == NULL) {
        QOR_TRACE_ERR("v2i_GENERAL_NAMES");
        goto fail;
      }
      GENERAL_NAMES_free(info->nameRegistrationAuthorities);
      info->nameRegistrationAuthorities = names;
    } else {
      /* An unknown name, or a known one without a value, rejects the whole section instead of
         being skipped. */
      QOR_TRACE_ERR("hodnota '%s' z cfg obsahuje nepovolenou hodnotu (povoleno '%s' nebo '%s')",
                    entry->name != NULL ? entry->name : "", kSemanticsIdentifier,
                    kNameRegistrationAuthorities);
      goto fail;
    }
  }
  return info;
fail:
  SEMANTICS_INFO_free(info);
  return NULL;
}

/* Each entry has the language as its name and the URL as its value; the order of the section is
   kept. */
STACK_OF(ESI_PDS_LOCATION) * GetSection_QcPDS(STACK_OF(CONF_VALUE) * section) {
  STACK_OF(ESI_PDS_LOCATION)* list = sk_ESI_PDS_LOCATION_new_null();
  if (list == NULL) return NULL;
  for (int i = 0; i < sk_CONF_VALUE_num(section); ++i) {
    const CONF_VALUE* entry = sk_CONF_VALUE_value(section, i);
    const char* language = entry->name != NULL ? entry->name : "";
    const char* url = entry->value != NULL ? entry->value : "";
    QOR_TRACE_MSG("Name(Language)=%s Value(URL)=%s", language, url);
    /* Just the length is checked: "en" passes, "eng" and an empty name fail. */
    if (strlen(language) != 2) {
      QOR_TRACE_ERR("hodnota '%s' z cfg obsahuje jazyk nepovolene delky (ocekavany jsou 2 znaky)", language);
      goto fail;
    }
    ESI_PDS_LOCATION* location = ESI_PDS_LOCATION_new();
    if (location == NULL || !ASN1_STRING_set(location->language, language, -1) ||
        !ASN1_STRING_set(location->url, url, -1) || !sk_ESI_PDS_LOCATION_push(list, location)) {
      /* Reached when the location is not in the list, so it must be freed separately; after a
         successful push the list owns it. */
      ESI_PDS_LOCATION_free(location);
      goto fail;
    }
  }
  return list;
fail:
  sk_ESI_PDS_LOCATION_pop_free(list, ESI_PDS_LOCATION_free);
  return NULL;
}

/* The section named by "@name"; NULL (traced) when the form or the section is wrong. */
static STACK_OF(CONF_VALUE) * SectionOf(X509V3_CTX* ctx, const char* value) {
  if (value[0] != '@') {
    QOR_TRACE_ERR("hodnota '%s' z cfg neobsahuje znak '@' (uvozujici sekci)", value);
    return NULL;
  }
  /* Skips the '@', so "@pds_section" looks up "pds_section". ctx must carry a configuration
     database, and the caller returns the section with X509V3_section_free. */
  STACK_OF(CONF_VALUE)* section = X509V3_get_section(ctx, (char*)value + 1);
  if (section == NULL) QOR_TRACE_ERR("chybna sekce %s", value + 1);
  return section;
}

/* Sets the information of one statement from its configuration value; 0 on failure. */
static int SetInformation(const X509V3_EXT_METHOD* method, X509V3_CTX* ctx, QC_STATEMENT* statement,
                          const char* value) {
  /* The strict kind is used even for a tolerant method, because the statement being filled is a
     QC_STATEMENT. */
  int kind = QOR_QcStatement_InfoKind(statement->statementId, 0);
  if (kind == QOR_QCS_INFO_SEMANTICS || kind == QOR_QCS_INFO_PDS) {
    STACK_OF(CONF_VALUE)* section = SectionOf(ctx, value);
    if (section == NULL) return 0;
    if (kind == QOR_QCS_INFO_SEMANTICS) {
      statement->statementInfo.semanticsInformation = GetSection_SemanticsInformation(method, ctx, section);
    } else {
      statement->statementInfo.qcEuPDS = GetSection_QcPDS(section);
    }
    X509V3_section_free(ctx, section);
    /* Reads the pointer just stored through another union member; NULL means that the section was
       rejected. */
    return statement->statementInfo.other != NULL;
  }
  if (kind == QOR_QCS_INFO_QCTYPE) {
    /* The value is a single OID, as in 0.4.0.1862.1.6:0.4.0.1862.1.6.1, where the part after the
       colon becomes qcType. */
    ESI_QC_TYPE* type = ESI_QC_TYPE_new();
    ASN1_OBJECT* object = OBJ_txt2obj(value, 0);
    if (type == NULL || object == NULL) {
      QOR_TRACE_ERR("OBJ_txt2obj");
      ESI_QC_TYPE_free(type);
      return 0;
    }
    ASN1_OBJECT_free(type->qcType);
    type->qcType = object;
    statement->statementInfo.qcType = type;
  }
  return 1; /* other statements, the PSD2 one included, ignore the value */
}

/* Splits at commas and then at the first colon of each part. "0.4.0.1862.1.1" thus has a name and
   no value, and its information stays NULL. */
static QC_STATEMENTS* ParseStatements(const X509V3_EXT_METHOD* method, X509V3_CTX* ctx, const char* text) {
  STACK_OF(CONF_VALUE)* entries = X509V3_parse_list(text);
  if (entries == NULL) {
    QOR_TRACE_ERR("X509V3_parse_list");
    return NULL;
  }
  QC_STATEMENTS* statements = sk_QC_STATEMENT_new_null();
  int ok = statements != NULL;
  for (int i = 0; ok && i < sk_CONF_VALUE_num(entries); ++i) {
    const CONF_VALUE* entry = sk_CONF_VALUE_value(entries, i);
    QOR_TRACE_MSG("Id=%s Info=%s", entry->name, entry->value != NULL ? entry->value : "");
    QC_STATEMENT* statement = QC_STATEMENT_new();
    /* The statement joins the list before it is filled, so later failures need just clear ok and
       the final clean-up frees it with the others. */
    if (statement == NULL || !sk_QC_STATEMENT_push(statements, statement)) {
      QC_STATEMENT_free(statement);
      ok = 0;
      break;
    }
    ASN1_OBJECT* id = entry->name != NULL ? OBJ_txt2obj(entry->name, 0) : NULL;
    if (id == NULL) {
      QOR_TRACE_ERR("OBJ_txt2obj");
      ok = 0;
      break;
    }
    ASN1_OBJECT_free(statement->statementId);
    /* Must be set before SetInformation, which derives the kind from it; freeing the statement
       relies on the same identifier. */
    statement->statementId = id;
    if (entry->value != NULL) ok = SetInformation(method, ctx, statement, entry->value);
  }
  sk_CONF_VALUE_pop_free(entries, X509V3_conf_free);
  if (!ok) {
    sk_QC_STATEMENT_pop_free(statements, QC_STATEMENT_free);
    return NULL;
  }
  return statements;
}

/* Under the tolerant registration the value must be of the tolerant type, whose PDS
   and PSD2 information is undecoded: re-read the strict encoding with that item. */
static void* ToMethodType(const X509V3_EXT_METHOD* method, QC_STATEMENTS* statements) {
  /* A strict method, or none, gets the list back unchanged. */
  if (method == NULL || method->it != ASN1_ITEM_ref(QC_STATEMENTS_BADPDS)) return statements;
  unsigned char* der = NULL;
  int length = i2d_QC_STATEMENTS(statements, &der);
  /* The strict list is used up here on success and failure alike, so the caller must not touch it
     again. */
  QC_STATEMENTS_free(statements);
  if (length <= 0) return NULL;
  /* d2i advances the pointer it is given, so a copy is passed and der keeps the start for
     OPENSSL_free. */
  const unsigned char* p = der;
  QC_STATEMENTS_BADPDS* tolerant = d2i_QC_STATEMENTS_BADPDS(NULL, &p, length);
  OPENSSL_free(der);
  return tolerant;
}

/* OpenSSL encodes and frees the result with the method's item, so the returned type has to match
   it. A NULL value is treated as a failure. */
void* r2i_qcstats(const X509V3_EXT_METHOD* method, X509V3_CTX* ctx, const char* value) {
  QC_STATEMENTS* statements = value != NULL ? ParseStatements(method, ctx, value) : NULL;
  void* result = statements != NULL ? ToMethodType(method, statements) : NULL;
  if (result == NULL) QOR_TRACE_SSLERR();
  return result;
}
