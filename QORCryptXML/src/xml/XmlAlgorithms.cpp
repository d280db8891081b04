/*
 * Translates the numeric codes callers use into xmlsec transform ids and, for reference transforms
 * and digests, back again. Reference transforms go through one table, which also serves as the
 * allow-list, while canonicalization, signature and digest choices are plain switches with a
 * default. An unknown reference transform thus yields none, whereas an unknown number in the other
 * groups still selects a working algorithm.
 */
#include "QORCryptXML/src/xml/XmlAlgorithms.h"

#include <xmlsec/openssl/crypto.h>

namespace QORCryptXmlLib {
namespace {

struct TransformRow {
  int type;
  xmlSecTransformId (*get)();
};

// A row added here does more than name a code: it also lets references use that transform, because
// the allow check reads the same table.
const TransformRow kTransforms[] = {
    {kTransformBase64, xmlSecTransformBase64GetKlass},
    {kTransformEnveloped, xmlSecTransformEnvelopedGetKlass},
    {kTransformXPath, xmlSecTransformXPathGetKlass},
    {kTransformXPath2, xmlSecTransformXPath2GetKlass},
    {kTransformXPointer, xmlSecTransformXPointerGetKlass},
    {kTransformC14N, xmlSecTransformInclC14NGetKlass},
    {kTransformC14NWithComments, xmlSecTransformInclC14NWithCommentsGetKlass},
    {kTransformC14N11, xmlSecTransformInclC14N11GetKlass},
    {kTransformC14N11WithComments, xmlSecTransformInclC14N11WithCommentsGetKlass},
    {kTransformExcC14N, xmlSecTransformExclC14NGetKlass},
    {kTransformExcC14NWithComments, xmlSecTransformExclC14NWithCommentsGetKlass},
};

}  // namespace

xmlSecTransformId TransformTypeToTransformId(int type) {
  for (const TransformRow& row : kTransforms) {
    if (row.type == type) return row.get();
  }
  return xmlSecTransformIdUnknown;
}

int TransformIdToType(xmlSecTransformId id) {
  // Without this test, a getter that returned the unknown id would match it and give it a code.
  if (id == xmlSecTransformIdUnknown) return kTransformNone;
  for (const TransformRow& row : kTransforms) {
    if (row.get() == id) return row.type;
  }
  return kTransformNone;
}

// A digest or signature transform has no row, so it maps to 0 and is refused.
bool IsReferenceTransformAllowed(xmlSecTransformId id) { return TransformIdToType(id) != kTransformNone; }

xmlSecTransformId CanonicalizationMethodToTransform(XmlCanonicalizationMethod method) {
  switch (method) {
    case 2:
      return xmlSecTransformInclC14NWithCommentsId;
    case 3:
      return xmlSecTransformInclC14N11Id;
    case 4:
      return xmlSecTransformInclC14N11WithCommentsId;
    case 5:
      return xmlSecTransformExclC14NId;
    case 6:
      return xmlSecTransformExclC14NWithCommentsId;
    default:
      // Method 1 has no case of its own and arrives here together with unlisted values such as 0
      // or 7.
      return xmlSecTransformInclC14NId;
  }
}

xmlSecTransformId SignatureMethodToTransform(XmlSignatureMethod method) {
  switch (method) {
    case 0:
      return xmlSecOpenSSLTransformRsaSha1Id;
    case 2:
      return xmlSecOpenSSLTransformRsaSha384Id;
    case 3:
      return xmlSecOpenSSLTransformRsaSha512Id;
    case 4:
      return xmlSecOpenSSLTransformDsaSha1Id;
    case 5:
      return xmlSecOpenSSLTransformHmacSha1Id;
    case 6:
      return xmlSecOpenSSLTransformHmacSha224Id;
    case 7:
      return xmlSecOpenSSLTransformHmacSha256Id;
    case 8:
      return xmlSecOpenSSLTransformHmacSha384Id;
    case 9:
      return xmlSecOpenSSLTransformHmacSha512Id;
    default:
      // Method 1 arrives here, as do numbers outside the list such as 10 or -1.
      return xmlSecOpenSSLTransformRsaSha256Id;
  }
}

xmlSecTransformId HashAlgorithmToDigestTransform(int hashAlgorithm) {
  switch (hashAlgorithm) {
    case 3:
      return xmlSecOpenSSLTransformSha256Id;
    case 4:
      return xmlSecOpenSSLTransformSha384Id;
    case 5:
      return xmlSecOpenSSLTransformSha512Id;
    default:
      return xmlSecOpenSSLTransformSha1Id;
  }
}

// Undoes the mapping above for 3, 4 and 5. Other numbers do not survive the round trip: 2 selects
// sha1, which comes back as 1.
int DigestTransformToHashAlgorithm(xmlSecTransformId id) {
  if (id == xmlSecOpenSSLTransformSha256Id) return 3;
  if (id == xmlSecOpenSSLTransformSha384Id) return 4;
  if (id == xmlSecOpenSSLTransformSha512Id) return 5;
  return 1;
}

}  // namespace QORCryptXmlLib
