// XAdES exports: detached signing, and reading the signatures of an XML document.

#include <algorithm>
#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "MorvaneExt.h"
#include "QORCrypt2/src/internal/CryptException.h"
#include "QORCrypt2/src/x509/CryptHash.h"
#include "QORCryptXML/src/xml/SignatureDSig.h"
#include "QORCryptXML/src/xml/SignedXml.h"
#include "QORCryptXML/src/xml/XmlEncoding.h"
#include "QORCryptXML/src/xml/XmlException.h"
#include "QORCryptXML/src/xml/XmlLibrary.h"
#include "QORCryptXML/src/xmlSignatureElements/XmlReference.h"
#include "api/Base64Data.h"
#include "api/ExceptionMapper.h"
#include "api/ResultBuffers.h"
#include "api/ResultCodes.h"
#include "api/StoreHandle.h"
#include "api/XadesHandle.h"
#include "foundation/qorstd/Convert.h"

using namespace MrvApi;
using QORCryptXmlLib::ThrowXmlException;

namespace {

// Signing also works with the store's cards, so this map lists kHttp and kCard, which the maps for
// opening and reading leave out.
constexpr ExceptionMap kXadesSigning{ExceptionMap::kCrypt | ExceptionMap::kXml | ExceptionMap::kTimeStamp |
                                         ExceptionMap::kHttp | ExceptionMap::kCard,
                                     static_cast<std::int32_t>(0x80090020u)};
constexpr ExceptionMap kXadesOpen{ExceptionMap::kCrypt | ExceptionMap::kXml | ExceptionMap::kTimeStamp,
                                  static_cast<std::int32_t>(0x8009000Eu)};
constexpr ExceptionMap kXadesRead{ExceptionMap::kCrypt | ExceptionMap::kXml,
                                  static_cast<std::int32_t>(0x80090020u)};
// These numbers travel inside exceptions. The first three are raised as XML exceptions and
// kNoDigestValue as a crypt exception, so kXadesRead has to cover both families.
constexpr std::int32_t kNoSignatures = 138;
constexpr std::int32_t kIndexOutOfRange = 103;
constexpr std::int32_t kNotXades = 193;
constexpr std::int32_t kNoDigestValue = 136;
// The GetSignatureProfile value that MrvGetXadesSignatureProfile reports as 1; other values become
// 0.
constexpr int kXadesBasicForm = 2;

// Runs body with the locked document: kXmlStartFailed while the engine is not started,
// NTE_INVALID_HANDLE for anything that is not a live XAdES handle, NTE_INVALID_PARAMETER
// for a missing output.
template <typename Body>
std::int32_t WithDocument(MrvXadesHandle* handle, bool argumentsGiven, Body&& body) {
  // The order of the checks decides the answer when several things are wrong: a dead handle
  // together with a null output gives kInvalidHandle, not kInvalidParameter.
  if (!QORCryptXmlLib::IsEngineStarted()) return kXmlStartFailed;
  // The record lives until Guarded has returned, so the document stays locked while body runs and
  // while its exceptions are mapped.
  LockedHandle<XadesRecord> record = LockHandle<XadesRecord>(handle);
  if (!record) return kInvalidHandle;
  if (!argumentsGiven) return kInvalidParameter;
  return Guarded(kXadesRead, [&] { return body(record->Get()); });
}

// The index-th signature, which must be of the XAdES kind.
QORCryptXmlLib::SignatureDSig& XadesAt(QORCryptXmlLib::SignedXml& document, std::int32_t index) {
  // An empty document is told apart first: index 0 then gives 138, not 103. With two signatures, 0
  // and 1 pass, while 2 and -1 give 103.
  const auto& signatures = document.GetSignatures();
  if (signatures.empty()) ThrowXmlException(kNoSignatures, L"The document holds no signature.");
  if (index < 0 || static_cast<std::size_t>(index) >= signatures.size())
    ThrowXmlException(kIndexOutOfRange, L"Signature index out of range.");
  // Must come before the static_cast below, which makes no check of its own at run time.
  if (!QORCryptXmlLib::IsSignatureXades(signatures[static_cast<std::size_t>(index)].get()))
    ThrowXmlException(kNotXades, L"The signature is not a XAdES signature.");
  // The result refers into the document, so callers use it only inside the body given to
  // WithDocument, while the lock is held.
  return static_cast<QORCryptXmlLib::SignatureDSig&>(*signatures[static_cast<std::size_t>(index)]);
}

// The first reference that covers signed data: no Type, or a ds:Object one.
const QORCryptXmlLib::XmlReference* DataReference(const QORCryptXmlLib::SignatureDSig& signature) {
  // References of other types are passed over, and nullptr means that none matched. The callers
  // treat that differently: the algorithm name is then null with kOk, while the hash value raises
  // 136.
  for (const QORCryptXmlLib::XmlReference& reference : signature.GetSignedInfo().GetReferences()) {
    if (reference.GetType() == QORCryptXmlLib::kReferenceObject) return &reference;
  }
  return nullptr;
}

// Shared by the DER export and by MrvGetXadesSignatureCertificate, which needs the bytes only for
// a moment. The buffer belongs to the caller, who releases it with MrvFreeBuffer.
std::int32_t CertificateDer(MrvXadesHandle* handle, int32_t index, char** der, int32_t* length) {
  return WithDocument(handle, der != nullptr && length != nullptr, [&](QORCryptXmlLib::SignedXml& document) {
    const qorstd::QORByteArray bytes = XadesAt(document, index).GetSigningCertificateFromKeyInfo().Export();
    return ReturnBytes(bytes.GetData(), bytes.size(), der, length);
  });
}

}  // namespace

MRV_API int32_t MrvSignXadesDetached(int32_t profile, MrvStoreHandle* store, const char* certificate,
                                     const char* content, const wchar_t* contentUri, char** signedXml) {
  if (!QORCryptXmlLib::IsEngineStarted()) return kXmlStartFailed;
  // Held to the end of the export, so the store stays locked while its key signs and until its
  // cards are logged out.
  LockedHandle<StoreRecord> handle = LockHandle<StoreRecord>(store);
  if (!handle) return kInvalidHandle;
  if (certificate == nullptr || content == nullptr || contentUri == nullptr || signedXml == nullptr)
    return kInvalidParameter;
  return Guarded(kXadesSigning, [&] {
    std::string uri;
    // A conversion failure is rethrown as XML exception 102, which puts it in the kXml family that
    // kXadesSigning lists.
    try {
      uri = qorstd::FromWide(contentUri, "UTF-8", qorstd::TextRule::kXml);
    } catch (const qorstd::TextConversionError&) {
      QORCryptXmlLib::ThrowXmlException(102, L"contentUri is not text of XML 1.0 characters.");
    }
    // The URI is checked before SignXadesDetached starts, so a bad one is refused before a key is
    // attached.
    QORCryptXmlLib::RequireContentUri(uri, L"contentUri");
    return SignXadesDetached(profile, *handle, certificate, content, uri, signedXml);
  });
}

MRV_API int32_t MrvOpenXades(const char* signedXml, MrvXadesHandle** xades) {
  if (!QORCryptXmlLib::IsEngineStarted()) return kXmlStartFailed;
  if (signedXml == nullptr || xades == nullptr) return kInvalidParameter;
  return Guarded(kXadesOpen, [&] {
    std::vector<unsigned char> bytes = DecodeBase64(signedXml);
    // The unique_ptr owns the document until the record takes it over. When decoding or loading
    // throws, the document is freed and no handle has been registered, because registration comes
    // last.
    auto document = std::make_unique<QORCryptXmlLib::SignedXml>();
    document->LoadData(qorstd::QORByteArray(std::move(bytes)));
    *xades = RegisterHandle<MrvXadesHandle>(std::make_shared<XadesRecord>(std::move(document)));
    return kOk;
  });
}

MRV_API int32_t MrvCloseXades(MrvXadesHandle* xades) {
  // Closing does not ask whether the engine runs, so a handle can still be given back after a
  // stop. kKind limits the removal to XAdES handles.
  return HandleRegistry::Instance().Remove(xades, XadesRecord::kKind) ? kOk : kInvalidHandle;
}

MRV_API int32_t MrvGetXadesCountSignatures(MrvXadesHandle* xades, uint32_t* count) {
  // XadesAt is not involved, so a document without signatures answers 0 with kOk instead of error
  // 138.
  return WithDocument(xades, count != nullptr, [&](QORCryptXmlLib::SignedXml& document) {
    *count = static_cast<uint32_t>(document.GetSignatureCount());
    return kOk;
  });
}

MRV_API int32_t MrvGetXadesSignatureCertificateDer(MrvXadesHandle* xades, int32_t index, char** der,
                                                   int32_t* length) {
  return CertificateDer(xades, index, der, length);
}

MRV_API int32_t MrvGetXadesSignatureCertificatePem(MrvXadesHandle* xades, int32_t index, char** pem) {
  return WithDocument(xades, pem != nullptr, [&](QORCryptXmlLib::SignedXml& document) {
    return ReturnText(XadesAt(document, index).GetSigningCertificateFromKeyInfo().ExportPEM(), pem);
  });
}

MRV_API int32_t MrvGetXadesSignatureCertificate(MrvXadesHandle* xades, int32_t index,
                                                MrvCertificateHandle** certificate) {
  if (!QORCryptXmlLib::IsEngineStarted()) return kXmlStartFailed;
  // Keeps the order of WithDocument, where a dead handle wins over a missing output. The test has
  // to stand here because CertificateDer sees only the local der and length.
  if (certificate == nullptr) return FindHandle<XadesRecord>(xades) ? kInvalidParameter : kInvalidHandle;
  char* der = nullptr;
  int32_t length = 0;
  std::int32_t result = CertificateDer(xades, index, &der, &length);
  // The document's lock was released when CertificateDer returned; the new handle is made from the
  // DER copy alone.
  if (result == kOk && der != nullptr) result = MrvLoadCertificateDer(der, length, certificate);
  // Reached after success and failure alike, so the temporary DER copy does not outlive the call.
  MrvFreeBuffer(der);
  return result;
}

MRV_API int32_t MrvGetXadesSignatureProfile(MrvXadesHandle* xades, int32_t index, int32_t* profile) {
  return WithDocument(xades, profile != nullptr, [&](QORCryptXmlLib::SignedXml& document) {
    // Goes by the signature's node instead of XadesAt, so another kind of signature is not refused
    // with 193. A null node or a form other than 2 gives 0 with kOk, and the null test must stay
    // in front of GetSignatureProfile.
    const QORCryptXmlLib::CXmlNode node = document.GetSignatureNode(index);
    *profile = !node.IsNull() && QORCryptXmlLib::GetSignatureProfile(node, 1) == kXadesBasicForm ? 1 : 0;
    return kOk;
  });
}

MRV_API int32_t MrvGetXadesSignatureSignedDataHashAlgName(MrvXadesHandle* xades, int32_t index, char** name) {
  return WithDocument(xades, name != nullptr, [&](QORCryptXmlLib::SignedXml& document) {
    *name = nullptr;
    const QORCryptXmlLib::XmlReference* reference = DataReference(XadesAt(document, index));
    // 0 stands for "no data reference" and falls outside 1 to 5, so it takes the same way out as
    // an algorithm without a name here: kOk with *name left null.
    const int algorithm = reference != nullptr ? reference->GetDigestAlgorithm() : 0;
    if (algorithm < 1 || algorithm > 5) return kOk;
    std::string text = QORCrypt2Lib::CryptHash::GetHashAlgName(
        static_cast<QORCrypt2Lib::CryptHash::HashAlgorithm>(algorithm));
    // The lambda takes unsigned char because std::tolower is undefined for negative values other
    // than EOF, which a plain char could yield.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ReturnText(text, name);
  });
}

MRV_API int32_t MrvGetXadesSignatureSignedDataHashValue(MrvXadesHandle* xades, int32_t index, char** value) {
  return WithDocument(xades, value != nullptr, [&](QORCryptXmlLib::SignedXml& document) {
    *value = nullptr;
    const QORCryptXmlLib::XmlReference* reference = DataReference(XadesAt(document, index));
    // A missing reference and an empty digest end the same way, in error 136, unlike the algorithm
    // name above, which stays null with kOk. The null test must come first, as the second operand
    // dereferences the pointer.
    if (reference == nullptr || reference->GetDigestValue().IsEmpty())
      QORCrypt2Lib::ThrowCryptException(kNoDigestValue, L"The hash value is not correct.");
    return ReturnText(reference->GetDigestValue().GetChars(), value);
  });
}
