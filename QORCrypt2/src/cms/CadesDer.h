#pragma once

// Where the fields that archive time stamps hash lie in the DER of a SignedData
// ContentInfo as Encode writes it, and each signer's unsigned attributes.

#include <cstddef>
#include <optional>
#include <vector>

#include "QORCrypt2/src/cms/CmsDer.h"

namespace QORCrypt2Lib {

struct SignerInfoDer {
  DerSpan version, sid, digestAlgorithm, signatureAlgorithm, signature;
  std::optional<DerSpan> signedAttributes, unsignedAttributes;
};

struct SignedDataDer {
  DerSpan encapContentInfo;
  std::optional<DerSpan> certificates, crls;
  std::vector<SignerInfoDer> signers;
};

// False when the bytes are not a SignedData ContentInfo of that layout; the spans point
// into der.
bool WalkSignedData(const unsigned char* der, std::size_t size, SignedDataDer& result);

// The first signer of layout whose signature value is the size bytes at signature, or null.
const SignerInfoDer* FindSignerBySignature(const SignedDataDer& layout, const unsigned char* signature,
                                           std::size_t size);

}  // namespace QORCrypt2Lib
