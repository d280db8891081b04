#pragma once

#include <xmlsec/transforms.h>

namespace QORCryptXmlLib {

// Transform codes by which callers choose reference transforms.
enum XmlTransformType {
  kTransformNone = 0,
  kTransformBase64 = 1,
  kTransformEnveloped = 2,
  kTransformXPath = 3,
  kTransformXPath2 = 4,
  kTransformXPointer = 5,
  kTransformC14N = 6,
  kTransformC14NWithComments = 7,
  kTransformC14N11 = 8,
  kTransformC14N11WithComments = 9,
  kTransformExcC14N = 10,
  kTransformExcC14NWithComments = 11,
};

// Canonicalization methods 1 to 6 (c14n, with comments, c14n11, with comments, exc-c14n,
// with comments); any other value is c14n.
using XmlCanonicalizationMethod = int;
// Signature methods 0 to 9 (rsa-sha1, rsa-sha256, rsa-sha384, rsa-sha512, dsa-sha1,
// hmac-sha1, hmac-sha224, hmac-sha256, hmac-sha384, hmac-sha512); any other is rsa-sha256.
using XmlSignatureMethod = int;

// The engine transform of a code; none for 0 and codes outside the table.
xmlSecTransformId TransformTypeToTransformId(int type);
// The code of an engine transform; 0 for a transform outside the table.
int TransformIdToType(xmlSecTransformId id);
xmlSecTransformId CanonicalizationMethodToTransform(XmlCanonicalizationMethod method);
xmlSecTransformId SignatureMethodToTransform(XmlSignatureMethod method);
// Crypto-core hash numbers: 3 sha256, 4 sha384, 5 sha512, any other sha1.
xmlSecTransformId HashAlgorithmToDigestTransform(int hashAlgorithm);
// sha1 1, sha256 3, sha384 4, sha512 5, anything else 1.
int DigestTransformToHashAlgorithm(xmlSecTransformId id);

// The transforms a reference may use (the table above): the only ones the library
// enables for references, so no other transform (XSLT, for one) runs on outside input.
bool IsReferenceTransformAllowed(xmlSecTransformId id);

}  // namespace QORCryptXmlLib
