/*
 * Class tree for PKCS#11 objects in which each attribute is a public member bound to its CKA_ type
 * code. An object is either built by the caller, who sets members and passes them on through
 * GetAttributes, or produced by ObjectLoader, which picks the class and calls Load. Constructors
 * preset the members that identify a class, so a default X509Certificate already carries its
 * object class and certificate type. The session is held as a plain pointer: it is not owned and
 * has to outlive the objects that use it.
 */
#pragma once

#include <initializer_list>
#include <memory>
#include <vector>

#include "certmgr/AttributeKinds.h"
#include "certmgr/Enums.h"
#include "certmgr/Pkcs11.h"

namespace QORCertMgrc {

// A forward declaration is enough, as only pointers to Session appear here.
class Session;

// A PKCS#11 object of a token: its handle, the session it was loaded through and the
// attributes its class defines. Loading reads every attribute of the class.
class Object {
 public:
  Object() = default;
  // Declaring the copy operations also suppresses the implicit moves, so an object stays at its
  // address and pointers to its members hold for its whole life. Reload gives a second instance.
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;
  // Needed because ObjectLoader returns derived objects as unique_ptr<Object>.
  virtual ~Object() = default;

  // Stores handle and session and reads the class's attributes.
  virtual void Load(CK_OBJECT_HANDLE handle, Session* session);
  // Appends the attributes that are set: base class first, each class in its own
  // order. Usable as a search template.
  virtual void GetAttributes(std::vector<AttributeBase*>& out);
  // The object loaded again from the token, with copies of the extra attributes.
  std::unique_ptr<Object> Reload() const;

  CK_OBJECT_HANDLE GetHandle() const { return handle_; }
  Session* GetSession() const { return session_; }

  // Preset by some derived constructors; Object::Load overwrites it with the token's answer.
  EnumAttribute<ObjectClass::Class> objectClass{CKA_CLASS};
  // Further attributes, owned by this object. Load neither reads nor clears them, and null entries
  // are tolerated.
  std::vector<std::unique_ptr<AttributeBase>> extraAttributes;

 protected:
  // The two-pass read of attributes in the given order (variable-length ones first).
  void LoadAttributes(std::initializer_list<AttributeBase*> attributes);
  // Skips unset attributes, keeps the order of the list and leaves what out already holds. The
  // pointers put into out carry no ownership.
  static void AppendSet(std::vector<AttributeBase*>& out, std::initializer_list<AttributeBase*> attributes);

 private:
  // 0 is CK_INVALID_HANDLE in Cryptoki, so an object that was not loaded names no token object.
  CK_OBJECT_HANDLE handle_ = 0;
  // Null until Load. LoadAttributes uses it without a test, so Object::Load has to run first.
  Session* session_ = nullptr;
};

// Shared base of data, certificate and key objects. It presets no objectClass; that is left to the
// classes below it.
class StorageObject : public Object {
 public:
  void Load(CK_OBJECT_HANDLE handle, Session* session) override;
  void GetAttributes(std::vector<AttributeBase*>& out) override;

  BoolAttribute token{CKA_TOKEN};
  // Not called private, as that is a C++ keyword.
  BoolAttribute isPrivate{CKA_PRIVATE};
  BoolAttribute modifiable{CKA_MODIFIABLE};
  WStringAttribute label{CKA_LABEL};
};

class DataObject : public StorageObject {
 public:
  DataObject() { objectClass.SetValue(ObjectClass::Data); }
  void Load(CK_OBJECT_HANDLE handle, Session* session) override;
  void GetAttributes(std::vector<AttributeBase*>& out) override;

  WStringAttribute application{CKA_APPLICATION};
  ByteArrayAttribute objectId{CKA_OBJECT_ID};
  ByteArrayAttribute value{CKA_VALUE};
};

// Made directly by ObjectLoader for certificate types other than X.509, in which case
// certificateType tells which one it is.
class Certificate : public StorageObject {
 public:
  Certificate() { objectClass.SetValue(ObjectClass::Certificate); }
  void Load(CK_OBJECT_HANDLE handle, Session* session) override;
  void GetAttributes(std::vector<AttributeBase*>& out) override;

  EnumAttribute<CertificateType::Type> certificateType{CKA_CERTIFICATE_TYPE};
  BoolAttribute trusted{CKA_TRUSTED};
  EnumAttribute<CertificateCategory::Category> certificateCategory{CKA_CERTIFICATE_CATEGORY};
  ByteArrayAttribute checkValue{CKA_CHECK_VALUE};
  DateAttribute startDate{CKA_START_DATE};
  DateAttribute endDate{CKA_END_DATE};
};

class X509Certificate : public Certificate {
 public:
  X509Certificate() { certificateType.SetValue(CertificateType::X509); }
  void Load(CK_OBJECT_HANDLE handle, Session* session) override;
  void GetAttributes(std::vector<AttributeBase*>& out) override;

  ByteArrayAttribute subject{CKA_SUBJECT};
  ByteArrayAttribute id{CKA_ID};
  ByteArrayAttribute issuer{CKA_ISSUER};
  ByteArrayAttribute serialNumber{CKA_SERIAL_NUMBER};
  ByteArrayAttribute value{CKA_VALUE};
  WStringAttribute url{CKA_URL};
  ByteArrayAttribute hashOfSubjectPublicKey{CKA_HASH_OF_SUBJECT_PUBLIC_KEY};
  ByteArrayAttribute hashOfIssuerPublicKey{CKA_HASH_OF_ISSUER_PUBLIC_KEY};
};

// Presets neither class nor key type: PublicKey and PrivateKey set objectClass, and the RSA and EC
// classes below them set keyType.
class KeyObject : public StorageObject {
 public:
  void Load(CK_OBJECT_HANDLE handle, Session* session) override;
  void GetAttributes(std::vector<AttributeBase*>& out) override;

  EnumAttribute<KeyType::Type> keyType{CKA_KEY_TYPE};
  ByteArrayAttribute id{CKA_ID};
  DateAttribute startDate{CKA_START_DATE};
  DateAttribute endDate{CKA_END_DATE};
  BoolAttribute derive{CKA_DERIVE};
  BoolAttribute local{CKA_LOCAL};
  EnumAttribute<MechanismType::Type> keyGenMechanism{CKA_KEY_GEN_MECHANISM};
  EnumVectorAttribute<MechanismType::Type> allowedMechanisms{CKA_ALLOWED_MECHANISMS};
};

// ObjectLoader also uses this class itself for key types other than RSA and EC; the attributes
// special to such a type are then not read.
class PublicKey : public KeyObject {
 public:
  PublicKey() { objectClass.SetValue(ObjectClass::PublicKey); }
  void Load(CK_OBJECT_HANDLE handle, Session* session) override;
  void GetAttributes(std::vector<AttributeBase*>& out) override;

  ByteArrayAttribute subject{CKA_SUBJECT};
  BoolAttribute encrypt{CKA_ENCRYPT};
  BoolAttribute verify{CKA_VERIFY};
  BoolAttribute verifyRecover{CKA_VERIFY_RECOVER};
  BoolAttribute wrap{CKA_WRAP};
  BoolAttribute trusted{CKA_TRUSTED};
  AttributeVectorAttribute wrapTemplate{CKA_WRAP_TEMPLATE};
};

class PrivateKey : public KeyObject {
 public:
  PrivateKey() { objectClass.SetValue(ObjectClass::PrivateKey); }
  void Load(CK_OBJECT_HANDLE handle, Session* session) override;
  void GetAttributes(std::vector<AttributeBase*>& out) override;

  ByteArrayAttribute subject{CKA_SUBJECT};
  BoolAttribute sensitive{CKA_SENSITIVE};
  BoolAttribute decrypt{CKA_DECRYPT};
  BoolAttribute sign{CKA_SIGN};
  BoolAttribute signRecover{CKA_SIGN_RECOVER};
  BoolAttribute unwrap{CKA_UNWRAP};
  BoolAttribute extractable{CKA_EXTRACTABLE};
  BoolAttribute alwaysSensitive{CKA_ALWAYS_SENSITIVE};
  BoolAttribute neverExtractable{CKA_NEVER_EXTRACTABLE};
  BoolAttribute wrapWithTrusted{CKA_WRAP_WITH_TRUSTED};
  AttributeVectorAttribute unwrapTemplate{CKA_UNWRAP_TEMPLATE};
  BoolAttribute alwaysAuthenticate{CKA_ALWAYS_AUTHENTICATE};
};

// The PublicKey constructor runs first, so a default instance carries both the object class and
// the key type.
class RSAPublicKey : public PublicKey {
 public:
  RSAPublicKey() { keyType.SetValue(KeyType::Rsa); }
  void Load(CK_OBJECT_HANDLE handle, Session* session) override;
  void GetAttributes(std::vector<AttributeBase*>& out) override;

  ByteArrayAttribute modulus{CKA_MODULUS};
  // Read from the token, not computed from modulus: 2048 here goes with a modulus of 256 bytes.
  ULongAttribute modulusBits{CKA_MODULUS_BITS};
  ByteArrayAttribute publicExponent{CKA_PUBLIC_EXPONENT};
};

// Has no modulusBits, unlike RSAPublicKey; the size has to come from the modulus, where 256 bytes
// with the top bit set mean 2048 bits.
class RSAPrivateKey : public PrivateKey {
 public:
  RSAPrivateKey() { keyType.SetValue(KeyType::Rsa); }
  void Load(CK_OBJECT_HANDLE handle, Session* session) override;
  void GetAttributes(std::vector<AttributeBase*>& out) override;

  ByteArrayAttribute modulus{CKA_MODULUS};
  ByteArrayAttribute publicExponent{CKA_PUBLIC_EXPONENT};
  ByteArrayAttribute privateExponent{CKA_PRIVATE_EXPONENT};
  ByteArrayAttribute prime1{CKA_PRIME_1};
  ByteArrayAttribute prime2{CKA_PRIME_2};
  ByteArrayAttribute exponent1{CKA_EXPONENT_1};
  ByteArrayAttribute exponent2{CKA_EXPONENT_2};
  ByteArrayAttribute coefficient{CKA_COEFFICIENT};
};

class ECPublicKey : public PublicKey {
 public:
  ECPublicKey() { keyType.SetValue(KeyType::Ec); }
  void Load(CK_OBJECT_HANDLE handle, Session* session) override;
  void GetAttributes(std::vector<AttributeBase*>& out) override;

  ByteArrayAttribute ecParams{CKA_EC_PARAMS};
  // PKCS#11 defines this as a DER OCTET STRING around the point: the 65 bytes of an uncompressed
  // P-256 point become 67 with tag and length.
  ByteArrayAttribute ecPoint{CKA_EC_POINT};
};

class ECPrivateKey : public PrivateKey {
 public:
  ECPrivateKey() { keyType.SetValue(KeyType::Ec); }
  void Load(CK_OBJECT_HANDLE handle, Session* session) override;
  void GetAttributes(std::vector<AttributeBase*>& out) override;

  ByteArrayAttribute ecParams{CKA_EC_PARAMS};
  // The private value of the key. A token that treats the key as sensitive withholds it, and Load
  // still succeeds.
  ByteArrayAttribute value{CKA_VALUE};
};

// Makes the object of the class the token reports for a handle.
class ObjectLoader {
 public:
  // Throws InvalidArgument for a null session. The caller owns the result, which keeps the session
  // pointer.
  static std::unique_ptr<Object> Load(CK_OBJECT_HANDLE handle, Session* session);

 private:
  // Relies on Load having tested the session for null.
  static std::unique_ptr<Object> LoadCertificate(CK_OBJECT_HANDLE handle, Session* session);
  static std::unique_ptr<Object> LoadPublicKey(CK_OBJECT_HANDLE handle, Session* session);
  static std::unique_ptr<Object> LoadPrivateKey(CK_OBJECT_HANDLE handle, Session* session);
  static std::unique_ptr<Object> LoadSecretKey(CK_OBJECT_HANDLE handle, Session* session);
};

}  // namespace QORCertMgrc
