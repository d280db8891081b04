/*
 * Reads the attributes of token objects into typed members and lists the ones that are set. Each
 * derived Load first calls its base's Load, down to Object::Load, which stores the handle and
 * session that LoadAttributes needs for the class's own list. GetAttributes follows the same chain
 * and appends pointers to the object's own attributes, so the result is valid only while the
 * object lives. An attribute added to a class needs an entry in both methods, whose orders differ
 * in places.
 */
#include "certmgr/Objects.h"

#include "certmgr/Exceptions.h"
#include "certmgr/Session.h"

namespace QORCertMgrc {

using Exceptions::InternalError;

namespace {

const wchar_t kGetAttributeMessage[] = L"Unhandled return value of C_GetAttributeValue";
// Larger values are taken as a faulty token, not allocated.
constexpr CK_ULONG kMaxAttributeLength = 16 * 1024 * 1024;

// A sensitive or unknown attribute counts as an answer, not an error; Cryptoki then reports its
// length as CK_UNAVAILABLE_INFORMATION. Without this, a token that does not know CKA_TRUSTED could
// not have its certificates loaded at all.
bool IsAcceptedAnswer(CK_RV rv) {
  return rv == CKR_OK || rv == CKR_ATTRIBUTE_SENSITIVE || rv == CKR_ATTRIBUTE_TYPE_INVALID;
}

// One attribute on its way through LoadAttributes. raw.pValue points into buffer, so buffer must
// not be resized once the pointer is set.
struct LoadEntry {
  AttributeBase* attribute;
  CK_ATTRIBUTE raw;
  std::vector<unsigned char> buffer;
};

}  // namespace

void Object::Load(CK_OBJECT_HANDLE handle, Session* session) {
  if (session == nullptr) throw Exceptions::InvalidArgument(0, L"session == NULL", L"session");
  handle_ = handle;
  session_ = session;
  CK_ULONG value = 0;
  CK_ATTRIBUTE raw{CKA_CLASS, &value, sizeof value};
  CK_RV rv = session->Functions()->C_GetAttributeValue(session->GetHandle(), handle, &raw, 1);
  // Only CKR_OK will do here, unlike in LoadAttributes. The InternalError covers any code for
  // which CheckRv returns, so the load cannot go on with an undecoded objectClass.
  if (rv != CKR_OK) {
    session->CheckRv(rv, 1);
    throw InternalError(0, kGetAttributeMessage);
  }
  objectClass.Decode(raw);
}

// Asks for one attribute per C_GetAttributeValue call, so a refused one does not disturb the
// others. A fixed-size attribute is read once into a buffer made beforehand; a variable one is
// asked for its length with a null pValue, then read into a buffer of that size. A 2048-bit
// modulus answers 256 in the first pass and fills 256 bytes in the second. Decoding starts after
// both passes, so a read that throws leaves this list's members as they were.
void Object::LoadAttributes(std::initializer_list<AttributeBase*> attributes) {
  CK_FUNCTION_LIST* functions = session_->Functions();
  std::vector<LoadEntry> entries;
  entries.reserve(attributes.size());
  for (AttributeBase* attribute : attributes) {
    LoadEntry& entry = entries.emplace_back(LoadEntry{attribute, {attribute->GetType(), nullptr, 0}, {}});
    if (CK_ULONG fixed = attribute->FixedLength()) {
      entry.buffer.assign(fixed, 0);
      entry.raw.pValue = entry.buffer.data();
      entry.raw.ulValueLen = fixed;
    }
  }
  auto read = [&](LoadEntry& entry) {
    CK_RV rv = functions->C_GetAttributeValue(session_->GetHandle(), handle_, &entry.raw, 1);
    if (IsAcceptedAnswer(rv)) return;
    session_->CheckRv(rv, 1);
    throw InternalError(0, kGetAttributeMessage);
  };

  // First pass: fixed-size values, and the lengths of the variable ones.
  for (LoadEntry& entry : entries) read(entry);
  for (LoadEntry& entry : entries) {
    if (entry.attribute->FixedLength() != 0) continue;
    CK_ULONG length = entry.raw.ulValueLen;
    if (length != 0 && length != CK_UNAVAILABLE_INFORMATION) {
      // The limit itself passes: 16777216 bytes are allocated, 16777217 throw.
      if (length > kMaxAttributeLength) throw InternalError(0, kGetAttributeMessage);
      entry.buffer.assign(length, 0);
      entry.raw.pValue = entry.buffer.data();
    } else {
      // An empty or withheld value gets no buffer. It is still read in the second pass, so Decode
      // sees the token's latest answer instead of the 0 set here.
      entry.raw.pValue = nullptr;
      entry.raw.ulValueLen = 0;
    }
  }
  // Second pass: the variable-length values.
  for (LoadEntry& entry : entries) {
    if (entry.attribute->FixedLength() == 0) read(entry);
  }
  for (LoadEntry& entry : entries) {
    // This is the token's last answer and may be shorter than the buffer.
    // CK_UNAVAILABLE_INFORMATION is the largest CK_ULONG, so without its exception below a
    // withheld value that has a buffer would fail the size test.
    CK_ULONG length = entry.raw.ulValueLen;
    // A token must not claim more than the buffer it was given.
    if (entry.raw.pValue != nullptr && length != CK_UNAVAILABLE_INFORMATION && length > entry.buffer.size()) {
      throw InternalError(0, kGetAttributeMessage);
    }
    entry.attribute->Decode(entry.raw);
  }
}

void Object::AppendSet(std::vector<AttributeBase*>& out, std::initializer_list<AttributeBase*> attributes) {
  for (AttributeBase* attribute : attributes) {
    if (attribute->IsSet()) out.push_back(attribute);
  }
}

void Object::GetAttributes(std::vector<AttributeBase*>& out) {
  AppendSet(out, {&objectClass});
  // Extras come right after objectClass and before what derived classes append, as those call this
  // method first. Null entries are skipped.
  for (auto& extra : extraAttributes) {
    if (extra && extra->IsSet()) out.push_back(extra.get());
  }
}

// Goes through ObjectLoader, so the class is chosen afresh from what the token reports now. Extra
// attributes are cloned from this object, not read from the token. An object that was never loaded
// has a null session, which makes ObjectLoader::Load throw InvalidArgument.
std::unique_ptr<Object> Object::Reload() const {
  std::unique_ptr<Object> object = ObjectLoader::Load(handle_, session_);
  for (const auto& extra : extraAttributes) {
    if (extra) object->extraAttributes.push_back(extra->Clone());
  }
  return object;
}

void StorageObject::Load(CK_OBJECT_HANDLE handle, Session* session) {
  Object::Load(handle, session);
  LoadAttributes({&label, &token, &isPrivate, &modifiable});
}

void StorageObject::GetAttributes(std::vector<AttributeBase*>& out) {
  Object::GetAttributes(out);
  AppendSet(out, {&token, &isPrivate, &modifiable, &label});
}

void DataObject::Load(CK_OBJECT_HANDLE handle, Session* session) {
  StorageObject::Load(handle, session);
  LoadAttributes({&application, &objectId, &value});
}

void DataObject::GetAttributes(std::vector<AttributeBase*>& out) {
  StorageObject::GetAttributes(out);
  AppendSet(out, {&application, &objectId, &value});
}

void Certificate::Load(CK_OBJECT_HANDLE handle, Session* session) {
  StorageObject::Load(handle, session);
  LoadAttributes({&checkValue, &certificateType, &trusted, &certificateCategory, &startDate, &endDate});
}

void Certificate::GetAttributes(std::vector<AttributeBase*>& out) {
  StorageObject::GetAttributes(out);
  AppendSet(out, {&certificateType, &trusted, &certificateCategory, &checkValue, &startDate, &endDate});
}

void X509Certificate::Load(CK_OBJECT_HANDLE handle, Session* session) {
  Certificate::Load(handle, session);
  LoadAttributes(
      {&subject, &id, &issuer, &serialNumber, &value, &url, &hashOfSubjectPublicKey, &hashOfIssuerPublicKey});
}

void X509Certificate::GetAttributes(std::vector<AttributeBase*>& out) {
  Certificate::GetAttributes(out);
  AppendSet(out, {&subject, &id, &issuer, &serialNumber, &value, &url, &hashOfSubjectPublicKey,
                  &hashOfIssuerPublicKey});
}

void KeyObject::Load(CK_OBJECT_HANDLE handle, Session* session) {
  StorageObject::Load(handle, session);
  LoadAttributes(
      {&id, &allowedMechanisms, &keyType, &startDate, &endDate, &derive, &local, &keyGenMechanism});
}

void KeyObject::GetAttributes(std::vector<AttributeBase*>& out) {
  StorageObject::GetAttributes(out);
  AppendSet(out,
            {&keyType, &id, &startDate, &endDate, &derive, &local, &keyGenMechanism, &allowedMechanisms});
}

void PublicKey::Load(CK_OBJECT_HANDLE handle, Session* session) {
  KeyObject::Load(handle, session);
  LoadAttributes({&subject, &wrapTemplate, &encrypt, &verify, &verifyRecover, &wrap, &trusted});
}

void PublicKey::GetAttributes(std::vector<AttributeBase*>& out) {
  KeyObject::GetAttributes(out);
  AppendSet(out, {&subject, &encrypt, &verify, &verifyRecover, &wrap, &trusted, &wrapTemplate});
}

void PrivateKey::Load(CK_OBJECT_HANDLE handle, Session* session) {
  KeyObject::Load(handle, session);
  LoadAttributes({&subject, &unwrapTemplate, &sensitive, &decrypt, &sign, &signRecover, &unwrap, &extractable,
                  &alwaysSensitive, &neverExtractable, &wrapWithTrusted, &alwaysAuthenticate});
}

void PrivateKey::GetAttributes(std::vector<AttributeBase*>& out) {
  KeyObject::GetAttributes(out);
  AppendSet(out,
            {&subject, &sensitive, &decrypt, &sign, &signRecover, &unwrap, &extractable, &alwaysSensitive,
             &neverExtractable, &wrapWithTrusted, &unwrapTemplate, &alwaysAuthenticate});
}

void RSAPublicKey::Load(CK_OBJECT_HANDLE handle, Session* session) {
  PublicKey::Load(handle, session);
  LoadAttributes({&modulus, &publicExponent, &modulusBits});
}

void RSAPublicKey::GetAttributes(std::vector<AttributeBase*>& out) {
  PublicKey::GetAttributes(out);
  AppendSet(out, {&modulus, &modulusBits, &publicExponent});
}

// If the token withholds the private exponent, primes and coefficient as sensitive, the load still
// succeeds and the modulus remains usable.
void RSAPrivateKey::Load(CK_OBJECT_HANDLE handle, Session* session) {
  PrivateKey::Load(handle, session);
  LoadAttributes(
      {&modulus, &publicExponent, &privateExponent, &prime1, &prime2, &exponent1, &exponent2, &coefficient});
}

void RSAPrivateKey::GetAttributes(std::vector<AttributeBase*>& out) {
  PrivateKey::GetAttributes(out);
  AppendSet(out, {&modulus, &publicExponent, &privateExponent, &prime1, &prime2, &exponent1, &exponent2,
                  &coefficient});
}

void ECPublicKey::Load(CK_OBJECT_HANDLE handle, Session* session) {
  PublicKey::Load(handle, session);
  LoadAttributes({&ecParams, &ecPoint});
}

void ECPublicKey::GetAttributes(std::vector<AttributeBase*>& out) {
  PublicKey::GetAttributes(out);
  AppendSet(out, {&ecParams, &ecPoint});
}

void ECPrivateKey::Load(CK_OBJECT_HANDLE handle, Session* session) {
  PrivateKey::Load(handle, session);
  LoadAttributes({&ecParams, &value});
}

void ECPrivateKey::GetAttributes(std::vector<AttributeBase*>& out) {
  PrivateKey::GetAttributes(out);
  AppendSet(out, {&ecParams, &value});
}

}  // namespace QORCertMgrc
