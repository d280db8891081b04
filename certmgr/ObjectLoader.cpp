/*
 * Finds out which C++ class fits a token object and returns a loaded instance of it. Load reads
 * CKA_CLASS, the helpers for certificates, public and private keys read one more type attribute,
 * and Make creates the chosen class and runs its Load, which reads the class again along with the
 * other attributes. Types without a class of their own fall back to the nearest base, for example
 * a DSA public key to PublicKey.
 */
#include "certmgr/Exceptions.h"
#include "certmgr/Objects.h"
#include "certmgr/Session.h"

namespace QORCertMgrc {

namespace {

// One CK_ULONG attribute read for the loader; errors carry the answer as error number.
CK_ULONG ReadULong(CK_OBJECT_HANDLE handle, Session* session, CK_ATTRIBUTE_TYPE type) {
  CK_ULONG value = 0;
  CK_ATTRIBUTE raw{type, &value, sizeof value};
  session->Check(session->Functions()->C_GetAttributeValue(session->GetHandle(), handle, &raw, 1),
                 L"Unhandled return value of C_GetAttributeValue");
  return value;
}

template <typename T>
std::unique_ptr<Object> Make(CK_OBJECT_HANDLE handle, Session* session) {
  // The object is destroyed again when its load throws.
  auto object = std::make_unique<T>();
  object->Load(handle, session);
  // The unique_ptr<T> converts to unique_ptr<Object> here, which deletes correctly because ~Object
  // is virtual.
  return object;
}

}  // namespace

std::unique_ptr<Object> ObjectLoader::Load(CK_OBJECT_HANDLE handle, Session* session) {
  // Checked before the first read, since ReadULong uses the session at once and the private
  // helpers do not test it again.
  if (session == nullptr) throw Exceptions::InvalidArgument(0, L"session == NULL", L"session");
  switch (ReadULong(handle, session, CKA_CLASS)) {
    case CKO_DATA:
      return Make<DataObject>(handle, session);
    case CKO_CERTIFICATE:
      return LoadCertificate(handle, session);
    case CKO_PUBLIC_KEY:
      return LoadPublicKey(handle, session);
    case CKO_PRIVATE_KEY:
      return LoadPrivateKey(handle, session);
    case CKO_SECRET_KEY:
      return LoadSecretKey(handle, session);
    default:
      // An unlisted class, such as a vendor-defined one, becomes a plain Object with just handle,
      // session and objectClass filled.
      return Make<Object>(handle, session);
  }
}

std::unique_ptr<Object> ObjectLoader::LoadCertificate(CK_OBJECT_HANDLE handle, Session* session) {
  if (ReadULong(handle, session, CKA_CERTIFICATE_TYPE) == CKC_X_509)
    return Make<X509Certificate>(handle, session);
  return Make<Certificate>(handle, session);
}

std::unique_ptr<Object> ObjectLoader::LoadPublicKey(CK_OBJECT_HANDLE handle, Session* session) {
  switch (ReadULong(handle, session, CKA_KEY_TYPE)) {
    case CKK_RSA:
      return Make<RSAPublicKey>(handle, session);
    case CKK_EC:
      return Make<ECPublicKey>(handle, session);
    default:
      return Make<PublicKey>(handle, session);
  }
}

std::unique_ptr<Object> ObjectLoader::LoadPrivateKey(CK_OBJECT_HANDLE handle, Session* session) {
  switch (ReadULong(handle, session, CKA_KEY_TYPE)) {
    case CKK_RSA:
      return Make<RSAPrivateKey>(handle, session);
    case CKK_EC:
      return Make<ECPrivateKey>(handle, session);
    default:
      return Make<PrivateKey>(handle, session);
  }
}

std::unique_ptr<Object> ObjectLoader::LoadSecretKey(CK_OBJECT_HANDLE, Session*) {
  throw Exceptions::NotImplemented(L"ObjectLoader::LoadSecretKey");
}

}  // namespace QORCertMgrc
