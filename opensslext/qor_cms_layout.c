/* The two writes into OpenSSL's private CMS structures, with offsets read from libcrypto's
   ASN.1 templates. A template found by its field name must also have the item and flags
   this code relies on, and every offset must lie inside the structure the template
   describes; any difference fails the write before anything is touched. */
#include "opensslext/qor_cms_layout.h"

#include <openssl/asn1t.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <string.h>

/* A CHOICE with no alternative selected (a new one) holds -1 in its selector. */
#define QOR_CHOICE_NONE (-1)

/* Puts an unsupported-structure error naming the part on the queue and returns 0, so an int check
   can end in "return Mismatch(...)". A function that returns a pointer has to return NULL itself
   after the call. */
static int Mismatch(const char* what) {
  ERR_raise_data(ERR_LIB_CMS, ERR_R_UNSUPPORTED, "CMS structure not as expected: %s", what);
  return 0;
}

/* In a template the item is a function that returns the ASN1_ITEM, hence the call. A missing field
   gives NULL, which IsSequence and ReadRevocationChoice refuse, so their callers need no check of
   their own. */
static const ASN1_ITEM* ItemOf(const ASN1_TEMPLATE* field) {
  return field != NULL && field->item != NULL ? field->item() : NULL;
}

/* Both sequence kinds count, because libcrypto declares CMS types that can be streamed as NDEF
   sequences. Passing also means that FindField may walk the templates and that size is positive;
   the bounds checks cast it to unsigned long, where a negative size would turn into a huge limit. */
static int IsSequence(const ASN1_ITEM* item) {
  return item != NULL && (item->itype == ASN1_ITYPE_SEQUENCE || item->itype == ASN1_ITYPE_NDEF_SEQUENCE) &&
         item->templates != NULL && item->tcount > 0 && item->size > 0;
}

/* Returns the first template whose name matches exactly, or NULL. The item must already be known
   to have templates, since only tcount is looked at here. */
static const ASN1_TEMPLATE* FindField(const ASN1_ITEM* item, const char* name) {
  for (long i = 0; i < item->tcount; ++i) {
    const ASN1_TEMPLATE* field = &item->templates[i];
    if (field->field_name != NULL && strcmp(field->field_name, name) == 0) return field;
  }
  return NULL;
}

/* A field that holds an object of the given item through a pointer, inside the structure. */
static int IsPointerField(const ASN1_TEMPLATE* field, const ASN1_ITEM* owner, const ASN1_ITEM* expected) {
  /* An embedded field keeps its value in place of a pointer, and an ADB field has a table where
     ItemOf expects an item, so the flags are tested before ItemOf is called. With expected NULL
     the item may be of any type. The whole pointer must fit: with 8-byte pointers and a size of
     16, offset 8 passes (8 + 8 = 16) and offset 12 does not. */
  return field != NULL && (field->flags & (ASN1_TFLG_EMBED | ASN1_TFLG_ADB_MASK)) == 0 &&
         (expected == NULL || ItemOf(field) == expected) &&
         field->offset + sizeof(void*) <= (unsigned long)owner->size;
}

/* The SignedData entry of the ContentInfo's table of content types. */
static const ASN1_TEMPLATE* SignedDataEntry(const ASN1_ITEM* contentInfo, unsigned long contentTypeOffset) {
  /* The content field is an "ANY DEFINED BY" the content type: its template leads to a table that
     maps NIDs to the template of each alternative. NULL, when nothing matches, is turned into a
     mismatch by IsPointerField in the caller. */
  for (long i = 0; i < contentInfo->tcount; ++i) {
    const ASN1_TEMPLATE* field = &contentInfo->templates[i];
    if ((field->flags & ASN1_TFLG_ADB_MASK) != ASN1_TFLG_ADB_OID || field->item == NULL) continue;
    const ASN1_ADB* adb = ASN1_ADB_ptr(field->item);
    /* The table names the field that selects the alternative by its offset. It must be the
       contentType field already found, or the entry would be chosen by some other value. */
    if (adb == NULL || adb->offset != contentTypeOffset || adb->tbl == NULL) return NULL;
    for (long j = 0; j < adb->tblcount; ++j)
      if (adb->tbl[j].value == NID_pkcs7_signed) return &adb->tbl[j].tt;
    return NULL;
  }
  return NULL;
}

/* Hands the SignedData item on through signedData for ReadSignedData to examine. The layout is
   filled only after the checks have passed. */
static int ReadContentInfo(QOR_CMS_LAYOUT* layout, const ASN1_ITEM** signedData) {
  const ASN1_ITEM* contentInfo = ASN1_ITEM_rptr(CMS_ContentInfo);
  if (!IsSequence(contentInfo)) return Mismatch("ContentInfo");
  const ASN1_TEMPLATE* contentType = FindField(contentInfo, "contentType");
  if (!IsPointerField(contentType, contentInfo, ASN1_ITEM_rptr(ASN1_OBJECT))) return Mismatch("contentType");
  const ASN1_TEMPLATE* content = SignedDataEntry(contentInfo, contentType->offset);
  /* No item is expected here because the public headers do not declare one for SignedData;
     ReadSignedData checks its shape instead. Two fields at the same offset would mean the
     templates were misread. */
  if (!IsPointerField(content, contentInfo, NULL) || content->offset == contentType->offset)
    return Mismatch("content");
  *signedData = ItemOf(content);
  layout->contentType = contentType->offset;
  layout->content = content->offset;
  layout->contentInfoSize = (size_t)contentInfo->size;
  return 1;
}

static int ReadSignedData(QOR_CMS_LAYOUT* layout, const ASN1_ITEM* signedData, const ASN1_ITEM** choice) {
  if (!IsSequence(signedData)) return Mismatch("SignedData");
  const ASN1_TEMPLATE* version = FindField(signedData, "version");
  /* The reverse of IsPointerField: the version must be embedded, as four bytes of an int32_t
     inside the structure, because the write copies these bytes directly. Behind a pointer, the
     same copy would overwrite the pointer. */
  if (version == NULL || (version->flags & ASN1_TFLG_EMBED) == 0 ||
      ItemOf(version) != ASN1_ITEM_rptr(INT32) ||
      version->offset + sizeof(int32_t) > (unsigned long)signedData->size)
    return Mismatch("version");
  const ASN1_TEMPLATE* signerInfos = FindField(signedData, "signerInfos");
  if (!IsPointerField(signerInfos, signedData, NULL) || (signerInfos->flags & ASN1_TFLG_SET_OF) == 0)
    return Mismatch("signerInfos");
  /* For a SET OF the field points to a stack, and its item describes one element. The item taken
     from crls is therefore that of a single RevocationInfoChoice, which ReadRevocationChoice
     needs. */
  const ASN1_TEMPLATE* crls = FindField(signedData, "crls");
  if (!IsPointerField(crls, signedData, NULL) || (crls->flags & ASN1_TFLG_SET_OF) == 0)
    return Mismatch("crls");
  *choice = ItemOf(crls);
  layout->version = version->offset;
  layout->signerInfos = signerInfos->offset;
  layout->crls = crls->offset;
  layout->signedDataSize = (size_t)signedData->size;
  return 1;
}

static int ReadRevocationChoice(QOR_CMS_LAYOUT* layout, const ASN1_ITEM* choice) {
  /* In a CHOICE item utype is not a type but the offset of the int selector, so it gets the same
     bounds check as a field offset. */
  if (choice == NULL || choice->itype != ASN1_ITYPE_CHOICE || choice->templates == NULL ||
      choice->tcount <= 0 || choice->utype < 0 ||
      (unsigned long)choice->utype + sizeof(int) > (unsigned long)choice->size)
    return Mismatch("RevocationInfoChoice");
  /* The alternatives of this CHOICE lie in a union named d, and the template name includes that
     prefix. */
  const ASN1_TEMPLATE* other = FindField(choice, "d.other");
  /* [1] IMPLICIT OtherRevocationInfoFormat */
  if (!IsPointerField(other, choice, NULL) || (other->flags & ASN1_TFLG_TAG_MASK) != ASN1_TFLG_IMPTAG ||
      other->tag != 1)
    return Mismatch("RevocationInfoChoice other");
  const ASN1_ITEM* format = ItemOf(other);
  if (!IsSequence(format)) return Mismatch("OtherRevocationInfoFormat");
  const ASN1_TEMPLATE* formatId = FindField(format, "otherRevInfoFormat");
  const ASN1_TEMPLATE* formatValue = FindField(format, "otherRevInfo");
  if (!IsPointerField(formatId, format, ASN1_ITEM_rptr(ASN1_OBJECT)) ||
      !IsPointerField(formatValue, format, ASN1_ITEM_rptr(ASN1_ANY)) ||
      formatId->offset == formatValue->offset)
    return Mismatch("OtherRevocationInfoFormat fields");
  layout->revocationSelector = (size_t)choice->utype;
  layout->revocationOther = other->offset;
  layout->revocationChoiceSize = (size_t)choice->size;
  layout->revocationItem = choice;
  /* libcrypto's selector value is the index of the chosen template, so the pointer difference
     gives it: 1 if "other" is the second template. */
  layout->otherSelector = (int)(other - choice->templates);
  layout->otherItem = format;
  layout->otherFormat = formatId->offset;
  layout->otherValue = formatValue->offset;
  return 1;
}

int QOR_CMS_ReadLayout(QOR_CMS_LAYOUT* layout) {
  if (layout == NULL) {
    ERR_raise(ERR_LIB_CMS, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  /* The three readers run in a fixed order, as each one supplies the item the next starts from.
     They fill a local copy, so on failure the caller's layout keeps its old contents. */
  QOR_CMS_LAYOUT found;
  memset(&found, 0, sizeof(found));
  const ASN1_ITEM* signedData = NULL;
  const ASN1_ITEM* choice = NULL;
  if (!ReadContentInfo(&found, &signedData) || !ReadSignedData(&found, signedData, &choice) ||
      !ReadRevocationChoice(&found, choice))
    return 0;
  *layout = found;
  return 1;
}

/* memcpy reads the field without naming a C type for a structure whose declaration is private to
   libcrypto. The offset must come from the layout of the same structure that base points to. */
static void* ReadPointer(const void* base, size_t offset) {
  void* value;
  memcpy(&value, (const unsigned char*)base + offset, sizeof(value));
  return value;
}

static void WritePointer(void* base, size_t offset, void* value) {
  memcpy((unsigned char*)base + offset, &value, sizeof(value));
}

static int ReadInt(const void* base, size_t offset) {
  int value;
  memcpy(&value, (const unsigned char*)base + offset, sizeof(value));
  return value;
}

/* The SignedData behind a ContentInfo, once its fields agree with what the public
   accessors give; NULL (an entry on the error queue) otherwise. */
static unsigned char* SignedDataOf(CMS_ContentInfo* cms, const QOR_CMS_LAYOUT* layout) {
  if (cms == NULL || OBJ_obj2nid(CMS_get0_type(cms)) != NID_pkcs7_signed) {
    ERR_raise(ERR_LIB_CMS, CMS_R_CONTENT_TYPE_NOT_SIGNED_DATA);
    return NULL;
  }
  /* The accessor returns the very pointer stored in the structure, so equality shows that the
     offset leads to the right field. The signerInfos comparison below does the same one level
     down. */
  if (ReadPointer(cms, layout->contentType) != (const void*)CMS_get0_type(cms)) {
    Mismatch("contentType not where expected");
    return NULL;
  }
  unsigned char* signedData = ReadPointer(cms, layout->content);
  if (signedData == NULL ||
      ReadPointer(signedData, layout->signerInfos) != (void*)CMS_get0_SignerInfos(cms)) {
    Mismatch("SignedData not where expected");
    return NULL;
  }
  return signedData;
}

int QOR_CMS_WriteSignedDataVersion(CMS_ContentInfo* cms, int64_t stated, int32_t version) {
  QOR_CMS_LAYOUT layout;
  if (!QOR_CMS_ReadLayout(&layout)) return 0;
  unsigned char* signedData = SignedDataOf(cms, &layout);
  if (signedData == NULL) return 0;
  int32_t held;
  memcpy(&held, signedData + layout.version, sizeof(held));
  /* held is widened to 64 bits for the comparison, so a stated version outside the int32_t range
     cannot match by truncation: 4294967297 differs from a held 1. */
  if (held != stated) return Mismatch("SignedData version not where expected");
  memcpy(signedData + layout.version, &version, sizeof(version));
  return 1;
}

/* Takes a choice CMS_add0_RevocationInfoChoice added (or, with choice NULL, only the crls
   stack it may have made) out of the SignedData again. 1 when the SignedData is as before the
   add; 0 when the crls field does not hold what the add left there. */
static int TakeBackRevocationChoice(unsigned char* signedData, const QOR_CMS_LAYOUT* layout, void* crlsBefore,
                                    CMS_RevocationInfoChoice* choice) {
  STACK_OF(CMS_RevocationInfoChoice)* crls = ReadPointer(signedData, layout->crls);
  /* Without a stack there is nothing to undo, which is right only if no choice was added and there
     was no stack before. */
  if (crls == NULL) return choice == NULL && crlsBefore == NULL;
  if (crlsBefore != NULL && (void*)crls != crlsBefore) return 0;
  const int count = sk_CMS_RevocationInfoChoice_num(crls);
  if (choice != NULL) {
    /* The add appends, so the choice must be the last element. Popping without this check could
       remove an entry that was there before. */
    if (count <= 0 || sk_CMS_RevocationInfoChoice_value(crls, count - 1) != choice) return 0;
    (void)sk_CMS_RevocationInfoChoice_pop(crls);
    ASN1_item_free((ASN1_VALUE*)choice, layout->revocationItem);
  }
  /* Only a stack made by the add is dropped. An empty stack left in the field would be encoded as
     an empty crls element, whereas NULL leaves the optional field out. */
  if (crlsBefore == NULL && sk_CMS_RevocationInfoChoice_num(crls) == 0) {
    sk_CMS_RevocationInfoChoice_free(crls);
    WritePointer(signedData, layout->crls, NULL);
  }
  return 1;
}

int QOR_CMS_AddOtherRevocationInfo(CMS_ContentInfo* cms, ASN1_OBJECT* format, ASN1_TYPE* value) {
  QOR_CMS_LAYOUT layout;
  if (format == NULL || value == NULL) {
    ERR_raise(ERR_LIB_CMS, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  if (!QOR_CMS_ReadLayout(&layout)) return 0;
  unsigned char* signedData = SignedDataOf(cms, &layout);
  if (signedData == NULL) return 0;
  /* Remembered before the add, so that undoing it can tell a stack that was already there from a
     new one. */
  void* crlsBefore = ReadPointer(signedData, layout.crls);
  /* Allocated before the SignedData is changed, so a failure here leaves nothing to undo. */
  ASN1_VALUE* other = ASN1_item_new(layout.otherItem);
  if (other == NULL) return 0;
  CMS_RevocationInfoChoice* choice = CMS_add0_RevocationInfoChoice(cms);
  if (choice == NULL) {
    /* The add may have made the crls stack before it failed. */
    ASN1_item_free(other, layout.otherItem);
    /* The failed add has left its own error on the queue; a mismatch is added only if the
       SignedData could not be restored. */
    if (!TakeBackRevocationChoice(signedData, &layout, crlsBefore, NULL)) Mismatch("crls not where expected");
    return 0;
  }
  /* A new choice has no alternative selected and a NULL pointer. Anything else means the offsets
     do not fit this structure, so the choice is taken out before anything is written into it. */
  if (ReadInt(choice, layout.revocationSelector) != QOR_CHOICE_NONE ||
      ReadPointer(choice, layout.revocationOther) != NULL) {
    ASN1_item_free(other, layout.otherItem);
    if (!TakeBackRevocationChoice(signedData, &layout, crlsBefore, choice))
      Mismatch("crls not where expected");
    return Mismatch("new RevocationInfoChoice not empty");
  }
  /* A new OtherRevocationInfoFormat holds an empty object and no value. */
  ASN1_OBJECT_free(ReadPointer(other, layout.otherFormat));
  ASN1_TYPE_free(ReadPointer(other, layout.otherValue));
  /* From here on no step can fail, so ownership of format and value passes to the structure as a
     whole or not at all. */
  WritePointer(other, layout.otherFormat, format);
  WritePointer(other, layout.otherValue, value);
  WritePointer(choice, layout.revocationOther, other);
  const int selector = layout.otherSelector;
  /* The selector makes the alternative visible to the encoder and to the free routine, so it is
     set once the pointer is in place. */
  memcpy((unsigned char*)choice + layout.revocationSelector, &selector, sizeof(selector));
  return 1;
}
