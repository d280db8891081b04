/* Name value conversions: to UTF-8, normalising runs of characters, diacritics. */
#include <openssl/objects.h>
#include <stdlib.h>
#include <string.h>

#include "foundation/cutil/qor_utf8.h"
#include "opensslext/qor_trace.h"
#include "opensslext/qor_x509name.h"
#include "opensslext/qor_x509name_internal.h"

/* The maker's company name written without and with its Czech diacritics. */
static const struct {
  /* A replacement applies only to entries of this type. */
  int nid;
  const char* plain;
  /* Written as UTF-8 bytes, so it may only be put into a UTF8String value. */
  const char* accented;
} kDiacritics[] = {
    {NID_organizationName, "QOR spolecnost s.r.o.", "QOR spole\xC4\x8Dnost s.r.o."},
};

/* Entry types that AddDiacritics converts to UTF8String before it looks for the table texts;
   others keep their string type. A type used in kDiacritics belongs here too, or its entries in
   another encoding are passed over. */
static const int kDiacriticNids[] = {NID_commonName,
                                     NID_localityName,
                                     NID_stateOrProvinceName,
                                     NID_organizationName,
                                     NID_organizationalUnitName,
                                     NID_givenName,
                                     NID_surname,
                                     NID_initials,
                                     NID_name,
                                     NID_generationQualifier};

/* Writes one to four bytes and returns their number, so out needs room for four. Surrogates and
   values above 0x10FFFF give -1. For U+010D, 0x10D >> 6 is 4 and the low six bits are 0x0D, which
   gives C4 8D. */
static int EncodeUtf8(uint32_t code_point, unsigned char* out) {
  if (code_point >= 0xD800 && code_point <= 0xDFFF) return -1;
  if (code_point < 0x80) {
    out[0] = (unsigned char)code_point;
    return 1;
  }
  if (code_point < 0x800) {
    out[0] = (unsigned char)(0xC0 | (code_point >> 6));
    out[1] = (unsigned char)(0x80 | (code_point & 0x3F));
    return 2;
  }
  if (code_point < 0x10000) {
    out[0] = (unsigned char)(0xE0 | (code_point >> 12));
    out[1] = (unsigned char)(0x80 | ((code_point >> 6) & 0x3F));
    out[2] = (unsigned char)(0x80 | (code_point & 0x3F));
    return 3;
  }
  if (code_point > 0x10FFFF) return -1;
  out[0] = (unsigned char)(0xF0 | (code_point >> 18));
  out[1] = (unsigned char)(0x80 | ((code_point >> 12) & 0x3F));
  out[2] = (unsigned char)(0x80 | ((code_point >> 6) & 0x3F));
  out[3] = (unsigned char)(0x80 | (code_point & 0x3F));
  return 4;
}

/* Next character of a value of the given string type: its code point and byte
   length; 0 at the end, -1 for an undecodable or unsupported value. */
static int NextChar(int type, const unsigned char* p, int left, uint32_t* code_point) {
  if (left <= 0) return 0;
  switch (type) {
    case V_ASN1_UTF8STRING: {
      unsigned int cp = 0;
      int n = QOR_Utf8_DecodeChar(p, left, &cp);
      *code_point = cp;
      /* A decoder result of 0 becomes -1 too, since bytes are still left and 0 would mean the end. */
      return n > 0 ? n : -1;
    }
    case V_ASN1_PRINTABLESTRING:
    /* One byte is one character here, so a byte from 0x80 up is taken as the code point of the
       same number. */
    case V_ASN1_IA5STRING:
      *code_point = p[0];
      return 1;
    case V_ASN1_BMPSTRING:
      if (left < 2) return -1; /* odd length: refused */
      *code_point = ((uint32_t)p[0] << 8) | p[1];
      return 2;
    default:
      return -1;
  }
}

/* Must list the same types as NextChar, which does the decoding. */
static int IsSupportedType(int type) {
  return type == V_ASN1_UTF8STRING || type == V_ASN1_PRINTABLESTRING || type == V_ASN1_IA5STRING ||
         type == V_ASN1_BMPSTRING;
}

/* Returns a malloc'ed buffer without a closing NUL, its size in length. NULL means an unsupported
   type or a character that cannot be converted, and length is then not set. An empty value is no
   error: it gives a buffer with length 0. */
unsigned char* QORint_NameValueToUtf8(const X509_NAME_ENTRY* entry, int* length) {
  const ASN1_STRING* data = X509_NAME_ENTRY_get_data(entry);
  int type = ASN1_STRING_type(data);
  if (!IsSupportedType(type)) {
    QOR_TRACE_ERR("nepodporovany typ polozky DN");
    return NULL;
  }
  const unsigned char* p = ASN1_STRING_get0_data(data);
  int left = ASN1_STRING_length(data);
  /* A character takes at least one input byte and at most four output bytes, so this always
     suffices. The added byte keeps the size above zero for an empty value. */
  unsigned char* out = malloc((size_t)left * 4 + 1);
  if (out == NULL) abort();
  int used = 0;
  while (left > 0) {
    uint32_t code_point = 0;
    int n = NextChar(type, p, left, &code_point);
    int written = n > 0 ? EncodeUtf8(code_point, out + used) : -1;
    /* One bad character rejects the whole value; no partly converted text is returned. */
    if (written < 0) {
      free(out);
      return NULL;
    }
    used += written;
    p += n;
    left -= n;
  }
  *length = used;
  return out;
}

/* Appends an entry with raw bytes of the given type as a relative name of its own. */
int QORint_NameAddRaw(X509_NAME* name, const ASN1_OBJECT* object, int type, const unsigned char* bytes,
                      int length) {
  /* Position -1 appends and set 0 starts a new relative name, so a multi-valued one in the source
     is split into single ones in the copy. The order of the entries is kept. */
  return X509_NAME_add_entry_by_OBJ(name, object, type, bytes, length, -1, 0);
}

/* Copies a name entry by entry. With nids NULL every entry is converted to UTF8String; otherwise
   only the listed types are, and the rest keep their string type and bytes. The first entry that
   fails discards the whole copy and gives NULL. */
X509_NAME* QORint_NameToUtf8(const X509_NAME* name, const int* nids, size_t nid_count) {
  X509_NAME* result = X509_NAME_new();
  for (int i = 0; result != NULL && i < X509_NAME_entry_count(name); ++i) {
    const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
    const ASN1_OBJECT* object = X509_NAME_ENTRY_get_object(entry);
    int convert = nids == NULL;
    for (size_t k = 0; k < nid_count && !convert; ++k) convert = OBJ_obj2nid(object) == nids[k];
    int ok;
    if (convert) {
      int length = 0;
      unsigned char* utf8 = QORint_NameValueToUtf8(entry, &length);
      /* A failed conversion gives NULL, which is tested before the bytes are used; an empty value
         passes as a non-NULL buffer with length 0. */
      ok = utf8 != NULL && QORint_NameAddRaw(result, object, V_ASN1_UTF8STRING, utf8, length);
      free(utf8);
    } else {
      const ASN1_STRING* data = X509_NAME_ENTRY_get_data(entry);
      ok = QORint_NameAddRaw(result, object, ASN1_STRING_type(data), ASN1_STRING_get0_data(data),
                             ASN1_STRING_length(data));
    }
    if (!ok) {
      X509_NAME_free(result);
      result = NULL;
    }
  }
  return result;
}

/* Converts all entries, so a single value of an unsupported type, such as T61String, makes the
   whole call return NULL. */
X509_NAME* QOR_X509Name_ConversionToUTF8(const X509_NAME* name) {
  QOR_TRACE_ENTER();
  X509_NAME* result = NULL;
  if (name == NULL)
    QOR_TRACE_ERR("parametry funkce");
  else
    result = QORint_NameToUtf8(name, NULL, 0);
  if (name != NULL && result == NULL) QOR_TRACE_SSLERR();
  QOR_TRACE_LEAVE();
  return result;
}

/* The replacement character in the entry's own encoding; -1 when it does not fit. */
static int EncodeReplacement(int type, uint32_t code_point, unsigned char* out) {
  switch (type) {
    case V_ASN1_UTF8STRING:
      return EncodeUtf8(code_point, out);
    case V_ASN1_PRINTABLESTRING:
    case V_ASN1_IA5STRING:
      /* These types store one byte per character, so 255 is the highest value that fits. */
      if (code_point >= 256) {
        QOR_TRACE_ERR("znak onechar=%lu je mimo rozsah IA5String", (unsigned long)code_point);
        return -1;
      }
      out[0] = (unsigned char)code_point;
      return 1;
    case V_ASN1_BMPSTRING:
      /* A BMPString character is exactly two bytes; higher code points would need a surrogate
         pair, which is not produced. */
      if (code_point > 0xFFFF) {
        QOR_TRACE_ERR("znak onechar=%lu je mimo rozsah BMPString", (unsigned long)code_point);
        return -1;
      }
      out[0] = (unsigned char)(code_point >> 8);
      out[1] = (unsigned char)code_point;
      return 2;
    default:
      QOR_TRACE_ERR("nepodporovany typ polozky DN");
      return -1;
  }
}

static int InSet(uint32_t code_point, const uint32_t* set, int count) {
  for (int i = 0; i < count; ++i)
    if (set[i] == code_point) return 1;
  return 0;
}

/* Set characters dropped at both ends, each inner run replaced by one replacement. */
static int NormaliseEntry(X509_NAME* result, const X509_NAME_ENTRY* entry, const uint32_t* set, int count,
                          uint32_t replacement) {
  const ASN1_STRING* data = X509_NAME_ENTRY_get_data(entry);
  int type = ASN1_STRING_type(data);
  unsigned char encoded[4];
  /* Encoded before the value is read, so a replacement that does not fit the entry's type fails
     the call even if the value holds no run to replace. */
  int encoded_length = EncodeReplacement(type, replacement, encoded);
  if (encoded_length < 0) return 0;
  const unsigned char* p = ASN1_STRING_get0_data(data);
  int left = ASN1_STRING_length(data);
  /* Kept characters take their own size, and a replacement of up to four bytes stands for a run of
     at least one input byte, so the output cannot outgrow this. */
  unsigned char* out = malloc((size_t)left * 4 + 4);
  if (out == NULL) abort();
  int used = 0, pending = 0, ok = 1;
  while (left > 0 && ok) {
    uint32_t code_point = 0;
    int n = NextChar(type, p, left, &code_point);
    if (n <= 0) {
      ok = 0;
    } else if (InSet(code_point, set, count)) {
      /* Only a mark is set here. A run at the start leaves it at 0 because nothing has been
         written yet, and a run at the end is never followed by the character that would write the
         replacement. With the space in the set and "_" as replacement, "  a  b " becomes "a_b". */
      pending = used > 0;
    } else {
      if (pending) {
        memcpy(out + used, encoded, (size_t)encoded_length);
        used += encoded_length;
        pending = 0;
      }
      /* The original bytes are copied, not encoded again, so the value stays valid for its own
         string type. */
      memcpy(out + used, p, (size_t)n);
      used += n;
    }
    p += n > 0 ? n : 0;
    /* After a decoding error the rest is dropped by setting left to 0, and ok = 0 reports the
       failure. */
    left -= n > 0 ? n : left;
  }
  /* A value that is empty or made up only of set characters adds no entry and still counts as
     success. The result can therefore have fewer entries than the input, with other indexes. */
  if (ok && used > 0) ok = QORint_NameAddRaw(result, X509_NAME_ENTRY_get_object(entry), type, out, used);
  free(out);
  return ok;
}

/* Each entry goes through NormaliseEntry in its own string type; no conversion to UTF-8 takes
   place. One entry that cannot be decoded or stored makes the whole result NULL. */
X509_NAME* QOR_X509Name_Normalizing(const X509_NAME* name, const uint32_t* characters, int count,
                                    uint32_t replacement) {
  QOR_TRACE_ENTER();
  if (name == NULL || characters == NULL || count <= 0) {
    QOR_TRACE_ERR("parametry funkce");
    QOR_TRACE_LEAVE();
    return NULL;
  }
  X509_NAME* result = X509_NAME_new();
  for (int i = 0; result != NULL && i < X509_NAME_entry_count(name); ++i) {
    if (!NormaliseEntry(result, X509_NAME_get_entry(name, i), characters, count, replacement)) {
      X509_NAME_free(result);
      result = NULL;
    }
  }
  if (result == NULL) QOR_TRACE_SSLERR();
  QOR_TRACE_LEAVE();
  return result;
}

/* First occurrence of the text in the bytes (which may hold a NUL), or NULL. */
static char* FindText(char* bytes, size_t length, const char* text) {
  size_t text_length = strlen(text);
  /* The lengths are unsigned, so the first test must stop a text longer than the bytes before the
     subtraction wraps round to a huge limit. */
  for (size_t i = 0; text_length <= length && i <= length - text_length; ++i)
    if (memcmp(bytes + i, text, text_length) == 0) return bytes + i;
  return NULL;
}

/* Replaces the first occurrence of each matching table text in a UTF8String entry;
   the bytes around it are kept whole. */
static int ApplyDiacritics(X509_NAME* result, const X509_NAME_ENTRY* entry) {
  const ASN1_OBJECT* object = X509_NAME_ENTRY_get_object(entry);
  const ASN1_STRING* data = X509_NAME_ENTRY_get_data(entry);
  int nid = OBJ_obj2nid(object), type = ASN1_STRING_type(data);
  size_t length = (size_t)ASN1_STRING_length(data);
  char* value = malloc(length + 1);
  /* A working copy is needed because the entry's data must not be changed. It has room for a NUL
     after the value, which the later copies carry along. */
  if (value == NULL) abort();
  memcpy(value, ASN1_STRING_get0_data(data), length);
  value[length] = '\0';
  for (size_t r = 0; type == V_ASN1_UTF8STRING && r < sizeof(kDiacritics) / sizeof(kDiacritics[0]); ++r) {
    char* at = kDiacritics[r].nid == nid ? FindText(value, length, kDiacritics[r].plain) : NULL;
    if (at == NULL) continue;
    QOR_TRACE_MSG("nahrada hodnoty polozky %s: '%s' -> '%s'", OBJ_nid2ln(nid), kDiacritics[r].plain,
                  kDiacritics[r].accented);
    size_t prefix = (size_t)(at - value), plain = strlen(kDiacritics[r].plain);
    /* The bytes after the match. In a value of 30 bytes with the 21-byte plain text at offset 4,
       rest is 5; the 22-byte accented text then makes the new length 4 + 22 + 5 = 31. */
    size_t accented = strlen(kDiacritics[r].accented), rest = length - prefix - plain;
    char* replaced = malloc(prefix + accented + rest + 1);
    if (replaced == NULL) abort();
    memcpy(replaced, value, prefix);
    memcpy(replaced + prefix, kDiacritics[r].accented, accented);
    /* One byte more than rest is copied, to bring the closing NUL along. */
    memcpy(replaced + prefix + accented, at + plain, rest + 1);
    /* The pointer at leads into the old block, so this free must come after the last copy from it.
       The next table row then searches the replaced value. */
    free(value);
    value = replaced;
    length = prefix + accented + rest;
  }
  int ok =
      type == V_ASN1_UTF8STRING
          ? QORint_NameAddRaw(result, object, type, (const unsigned char*)value, (int)length)
          : QORint_NameAddRaw(result, object, type, ASN1_STRING_get0_data(data), ASN1_STRING_length(data));
  free(value);
  return ok;
}

/* Works in two passes: QORint_NameToUtf8 brings the listed types to UTF8String, then
   ApplyDiacritics builds a second name from that copy. An entry without a table text is carried
   over as converted. A NULL name and a failure in either pass all end in the same error trace and
   NULL. */
X509_NAME* QOR_X509Name_AddDiacritics(const X509_NAME* name) {
  QOR_TRACE_ENTER();
  X509_NAME* converted =
      name ? QORint_NameToUtf8(name, kDiacriticNids, sizeof(kDiacriticNids) / sizeof(int)) : NULL;
  X509_NAME* result = converted ? X509_NAME_new() : NULL;
  for (int i = 0; result != NULL && i < X509_NAME_entry_count(converted); ++i) {
    if (!ApplyDiacritics(result, X509_NAME_get_entry(converted, i))) {
      X509_NAME_free(result);
      result = NULL;
    }
  }
  /* The result holds its own copies of the values, so the intermediate name can go; it may be NULL
     here. */
  X509_NAME_free(converted);
  if (result != NULL) {
    /* The text serves the trace only; if printing fails, an empty line is traced and the result is
       still returned. */
    char* text = QOR_X509Name_Print(result, "UTF-8", 0);
    QOR_TRACE_MSG("%s", text ? text : "");
    free(text);
  } else {
    QOR_TRACE_ERR("parametry funkce");
    QOR_TRACE_SSLMSG();
  }
  QOR_TRACE_LEAVE();
  return result;
}
