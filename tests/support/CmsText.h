#pragma once

// CMS signatures as DER, for tests that compare signatures made on different roads.
#include <openssl/cms.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

namespace mrvtest {

// The DER with what differs between two signings of the same content set to the same values:
// every signer's signature value (EC values differ in length too) and signing time. Empty when
// the DER is no CMS.
inline std::vector<std::uint8_t> MaskCmsPerSigningValues(const std::vector<std::uint8_t>& der) {
  const unsigned char* p = der.data();
  std::unique_ptr<CMS_ContentInfo, decltype(&CMS_ContentInfo_free)> cms(
      d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(der.size())), CMS_ContentInfo_free);
  if (!cms) return {};
  STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(cms.get());
  for (int i = 0; i < sk_CMS_SignerInfo_num(signers); ++i) {
    CMS_SignerInfo* signer = sk_CMS_SignerInfo_value(signers, i);
    ASN1_STRING_set(CMS_SignerInfo_get0_signature(signer), "masked", 6);
    const int at = CMS_signed_get_attr_by_NID(signer, NID_pkcs9_signingTime, -1);
    if (at >= 0)
      ASN1_STRING_set(X509_ATTRIBUTE_get0_type(CMS_signed_get_attr(signer, at), 0)->value.asn1_string,
                      "260101000000Z", 13);
  }
  unsigned char* out = nullptr;
  const int length = i2d_CMS_ContentInfo(cms.get(), &out);
  std::vector<std::uint8_t> masked(out, out + std::max(length, 0));
  OPENSSL_free(out);
  return masked;
}

}  // namespace mrvtest
