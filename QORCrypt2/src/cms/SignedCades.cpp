/*
 * Keeps a list of CAdES signers beside the base class's state, and writes them out with their
 * unsigned attributes in the order of the stack. ParseCms builds the list from the same CMS
 * structure the base class parses, so the signers stay valid only as long as m_pCms does, and
 * Clear drops them first. Encode takes the base class's DER and rewrites the attribute bytes in
 * place. Upgrade checks the container and then passes the work to each signer in turn.
 */
#include "QORCrypt2/src/cms/SignedCades.h"

#include <openssl/err.h>

#include <cstring>

#include "QORCrypt2/src/cms/CadesDer.h"
#include "QORCrypt2/src/cms/CmsFailure.h"
#include "QORCrypt2/src/internal/CryptException.h"
#include "QORCrypt2/src/internal/CryptLogging.h"

namespace QORCrypt2Lib {

namespace {

std::unique_ptr<CallbackLogger> MakeLogger() {
  return std::make_unique<CallbackLogger>(CryptLogging(), L"SignedCades");
}

// The signer of the structure whose signature value is these bytes.
CMS_SignerInfo* SignerWithSignature(CMS_ContentInfo* cms, const DerSpan& signature) {
  STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(cms);
  for (int i = 0; i < sk_CMS_SignerInfo_num(signers); ++i) {
    CMS_SignerInfo* signer = sk_CMS_SignerInfo_value(signers, i);
    const ASN1_OCTET_STRING* value = CMS_SignerInfo_get0_signature(signer);
    // Lengths are compared first, so memcmp never reads past the shorter value.
    if (value != nullptr && static_cast<std::size_t>(ASN1_STRING_length(value)) == signature.ContentsSize() &&
        std::memcmp(ASN1_STRING_get0_data(value), signature.Contents(), signature.ContentsSize()) == 0)
      return signer;
  }
  return nullptr;
}

// The unsigned attributes of a signer, each encoded, in stack order.
bool EncodeInStackOrder(CMS_SignerInfo* signer, std::vector<unsigned char>& out) {
  // Encode reuses one buffer for all signers; without this the bytes of the previous signer would
  // stay in front.
  out.clear();
  for (int i = 0; i < CMS_unsigned_get_attr_count(signer); ++i) {
    unsigned char* der = nullptr;
    const int length = i2d_X509_ATTRIBUTE(CMS_unsigned_get_attr(signer, i), &der);
    // Takes over the buffer i2d allocated before the length is tested, so the early return does
    // not leak it.
    OpenSslBuffer owner(der);
    if (length <= 0) return false;
    out.insert(out.end(), der, der + length);
  }
  return true;
}

}  // namespace

SignedCades::SignedCades() : m_pCadesLogger(MakeLogger()) {}

SignedCades::SignedCades(const std::vector<unsigned char>& content)
    : SignedCms(content), m_pCadesLogger(MakeLogger()) {}

SignedCades::SignedCades(std::vector<unsigned char>&& content)
    : SignedCms(std::move(content)), m_pCadesLogger(MakeLogger()) {}

SignedCades::~SignedCades() { m_pvCadesSigners.reset(); }

void SignedCades::Decode(const std::vector<unsigned char>& message) {
  if (CadesLog().IsInfoEnabled()) CadesLog().LogInfo(L"Decoding...");
  DecodeDer(CadesLog(), message, L"SignedCades - Crypto message is empty.",
            "Decode: d2i_CADES_ContentInfo() failed.");
}

void SignedCades::Decode(const unsigned char* message, std::int32_t size) {
  DecodeBytes(CadesLog(), message, size);
}

qorstd::QORByteArray SignedCades::Encode() const {
  qorstd::QORByteArray der = SignedCms::Encode();
  if (der.empty()) return der;
  // i2d sorts the SET OF unsigned attributes; CAdES keeps them in the order added
  // (archive time stamps cover those before them). Same elements, same total length.
  SignedDataDer layout;
  if (!WalkSignedData(der.data(), der.size(), layout))
    FailCms(CadesLog(), L"Encode: i2d_CADES_ContentInfo() failed.", 108);
  std::vector<unsigned char> ordered;
  for (const SignerInfoDer& encoded : layout.signers) {
    // Without unsigned attributes there is nothing to reorder, and the signer's bytes stay as i2d
    // wrote them.
    if (!encoded.unsignedAttributes) continue;
    CMS_SignerInfo* signer = SignerWithSignature(m_pCms, encoded.signature);
    const DerSpan& attributes = *encoded.unsignedAttributes;
    // The equal size is what allows overwriting in place: no enclosing DER length has to change.
    // Say an attribute of 40 bytes was added before one of 25. DER sorting puts the shorter first,
    // since its length byte is smaller; the copy below restores 40 then 25 within the same 65
    // bytes. The signature is not affected, as it does not cover unsigned attributes.
    if (signer == nullptr || !EncodeInStackOrder(signer, ordered) ||
        ordered.size() != attributes.ContentsSize())
      FailCmsWithQueue(CadesLog(), "Encode: i2d_CADES_ContentInfo() failed.", 108);
    const std::size_t offset = static_cast<std::size_t>(attributes.Contents() - der.data());
    std::memcpy(der.data() + offset, ordered.data(), ordered.size());
  }
  return der;
}

std::uint32_t SignedCades::GetSignerCount() const { return CountOf(m_pvCadesSigners); }

SignedCades::SignerInfo* SignedCades::GetSigner(std::uint32_t index) {
  return SignerAt(m_pvCadesSigners, index);
}

void SignedCades::Clear(bool clearContent) {
  m_pvCadesSigners.reset();  // they point into m_pCms
  SignedCms::Clear(clearContent);
}

void SignedCades::ParseCms(CMS_ContentInfo* cms) {
  // The old signers point into the previous structure, so they go before the base class parses the
  // new one.
  m_pvCadesSigners.reset();
  SignedCms::ParseCms(cms);
  // CMS_get1_certs returns a new stack with its own references, which the owner releases at the
  // end of the call.
  X509StackOwner certificates(CMS_get1_certs(cms));
  m_pvCadesSigners = BuildSigners<SignerInfo>(cms, certificates.get(), SignedCms::SignerVersions());
}

bool SignedCades::FindSignerInfoIndex(const CadesSignerList& signers, const SignerInfo& signer,
                                      std::uint32_t& index, std::uint32_t start) {
  return FindSignerIn(signers, signer, index, start);
}

SignedCades::SignerInfo& SignedCades::UpdateSignerCades(const SignerInfo& signer) {
  return UpdateSignerIn(m_pvCadesSigners.get(), signer, CadesLog(),
                        L"UpdateSignerCades: Signer is not present.", L"SignedCades - m_pvSigners=NULL",
                        L"UpdateSignerCades: Bad parameter - signer not found",
                        L"SignedCades - signer not found");
}

void SignedCades::Upgrade(std::int32_t level, QORTsp2Lib::TspClient* client, const X509ChainPolicy* policy) {
  if (CadesLog().IsDebugEnabled()) CadesLog().LogDebugF(L"Upgrade(Type:%ld)", static_cast<long>(level));
  // State is checked before any signer is touched: 115 without a decoded structure, 138 when it
  // has no signers.
  if (m_pCms == nullptr) FailCms(CadesLog(), L"Upgrade: CMS not present - m_pCms is null", 115);
  if (GetSignerCount() == 0) FailCms(CadesLog(), L"Upgrade: Signer is not present.", 138);
  // A detached content given to the upgrade must be the one the signers sign.
  if (IsDetached() && (!m_aContent.empty() || HasContentDigests()))
    CheckDetachedContent(CadesLog(), L"Upgrade");
  // GetSignerCount and GetSigner are virtual, so a derived container upgrades its own signer
  // objects here. The signer is fetched by index in each round, and no pointer is held from one
  // Upgrade to the next.
  for (std::uint32_t i = 0; i < GetSignerCount(); ++i) GetSigner(i)->Upgrade(level, client, policy);
}

}  // namespace QORCrypt2Lib
