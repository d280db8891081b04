/*
 * Walks the DER of a SignedData ContentInfo and records where its fields lie, without copying
 * them. WalkSignedData unwraps the outer layers, checks tags and order, and passes each signer to
 * WalkSignerInfo; FindSignerBySignature then picks a signer from the result. The caller's buffer
 * has to outlive the SignedDataDer, whose spans refer to it.
 */
#include "QORCrypt2/src/cms/CadesDer.h"

#include <cstring>

namespace QORCrypt2Lib {

namespace {

constexpr unsigned char kSequence = 0x30;
constexpr unsigned char kSet = 0x31;
constexpr unsigned char kInteger = 0x02;
constexpr unsigned char kObject = 0x06;
constexpr unsigned char kOctetString = 0x04;
constexpr unsigned char kContext0 = 0xA0;
constexpr unsigned char kContext1 = 0xA1;

// SignerInfo (RFC 5652, 5.3): version, sid, digestAlgorithm, [0] signedAttrs,
// signatureAlgorithm, signature, [1] unsignedAttrs.
bool WalkSignerInfo(const DerSpan& outer, SignerInfoDer& signer) {
  std::vector<DerSpan> parts;
  if (outer.tag != kSequence || !ReadDerChildren(outer, parts) || parts.size() < 5) return false;
  std::size_t i = 0;
  signer.version = parts[i++];
  signer.sid = parts[i++];
  signer.digestAlgorithm = parts[i++];
  if (signer.version.tag != kInteger || signer.digestAlgorithm.tag != kSequence) return false;
  if (parts[i].tag == kContext0) signer.signedAttributes = parts[i++];
  // Signature algorithm and signature must still follow. With five parts and signed attributes i
  // is 4 here, and 4 + 2 exceeds 5; without them i is 3 and the signature is the last part.
  if (i + 2 > parts.size()) return false;
  signer.signatureAlgorithm = parts[i++];
  signer.signature = parts[i++];
  if (signer.signatureAlgorithm.tag != kSequence || signer.signature.tag != kOctetString) return false;
  if (i < parts.size() && parts[i].tag == kContext1) signer.unsignedAttributes = parts[i++];
  return i == parts.size();
}

}  // namespace

bool WalkSignedData(const unsigned char* der, std::size_t size, SignedDataDer& result) {
  // A false return can leave some fields filled, so the result is meaningful only after true.
  result = SignedDataDer();
  const unsigned char* p = der;
  DerSpan contentInfo;
  if (der == nullptr || !ReadDerElement(p, der + size, contentInfo) || contentInfo.tag != kSequence)
    return false;
  std::vector<DerSpan> outer, wrapped, parts, signers;
  if (!ReadDerChildren(contentInfo, outer) || outer.size() != 2 || outer[0].tag != kObject ||
      outer[1].tag != kContext0 || !ReadDerChildren(outer[1], wrapped) || wrapped.size() != 1 ||
      wrapped[0].tag != kSequence || !ReadDerChildren(wrapped[0], parts) || parts.size() < 4)
    return false;
  // version, digestAlgorithms, encapContentInfo, [0] certificates, [1] crls, signerInfos
  if (parts[0].tag != kInteger || parts[1].tag != kSet || parts[2].tag != kSequence ||
      parts.back().tag != kSet)
    return false;
  result.encapContentInfo = parts[2];
  std::size_t i = 3;
  // The test on i + 1 keeps the last part for signerInfos. With six parts the certificates are at
  // 3 and the CRLs at 4, so i ends at 5 and 5 + 1 matches the count; an unexpected part in between
  // breaks that sum.
  if (i + 1 < parts.size() && parts[i].tag == kContext0) result.certificates = parts[i++];
  if (i + 1 < parts.size() && parts[i].tag == kContext1) result.crls = parts[i++];
  if (i + 1 != parts.size() || !ReadDerChildren(parts.back(), signers)) return false;
  for (const DerSpan& element : signers) {
    SignerInfoDer signer;
    if (!WalkSignerInfo(element, signer)) return false;
    result.signers.push_back(signer);
  }
  return true;
}

const SignerInfoDer* FindSignerBySignature(const SignedDataDer& layout, const unsigned char* signature,
                                           std::size_t size) {
  if (signature == nullptr) return nullptr;
  for (const SignerInfoDer& candidate : layout.signers) {
    // Sizes are compared first so that memcmp does not read past a shorter signature. The returned
    // pointer leads into layout.signers and is valid only as long as that vector is unchanged.
    if (candidate.signature.ContentsSize() == size &&
        std::memcmp(candidate.signature.Contents(), signature, size) == 0)
      return &candidate;
  }
  return nullptr;
}

}  // namespace QORCrypt2Lib
