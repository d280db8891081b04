// Seed maker of the signed-data fuzz targets: adds a time-stamp token (DER) as a signature
// time stamp to every signer of a CMS signature (DER), or writes the first signer's
// signature value (the bytes such a token is asked for).
// Usage: mrv_seed_with_token <signature.der> <token.der> <out.der>
//        mrv_seed_with_token --signature-value <signature.der> <out.bin>
#include <openssl/cms.h>
#include <openssl/objects.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

std::vector<unsigned char> ReadAll(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

using CmsOwner = std::unique_ptr<CMS_ContentInfo, decltype(&CMS_ContentInfo_free)>;

CmsOwner ReadCms(const char* path) {
  const std::vector<unsigned char> signature = ReadAll(path);
  const unsigned char* p = signature.data();
  return CmsOwner(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(signature.size())),
                  CMS_ContentInfo_free);
}

int WriteSignatureValue(const char* signaturePath, const char* outPath) {
  CmsOwner cms = ReadCms(signaturePath);
  STACK_OF(CMS_SignerInfo)* signers = cms ? CMS_get0_SignerInfos(cms.get()) : nullptr;
  if (sk_CMS_SignerInfo_num(signers) < 1) return 1;
  const ASN1_OCTET_STRING* value = CMS_SignerInfo_get0_signature(sk_CMS_SignerInfo_value(signers, 0));
  std::ofstream(outPath, std::ios::binary)
      .write(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)), ASN1_STRING_length(value));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--signature-value") return WriteSignatureValue(argv[2], argv[3]);
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <signature.der> <token.der> <out.der>\n", argv[0]);
    return 2;
  }
  CmsOwner cms = ReadCms(argv[1]);
  const std::vector<unsigned char> token = ReadAll(argv[2]);
  if (!cms || token.empty()) return 1;
  STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(cms.get());
  for (int i = 0; i < sk_CMS_SignerInfo_num(signers); ++i) {
    if (CMS_unsigned_add1_attr_by_NID(sk_CMS_SignerInfo_value(signers, i), NID_id_smime_aa_timeStampToken,
                                      V_ASN1_SEQUENCE, token.data(), static_cast<int>(token.size())) != 1)
      return 1;
  }
  unsigned char* out = nullptr;
  const int length = i2d_CMS_ContentInfo(cms.get(), &out);
  if (length <= 0) return 1;
  std::ofstream(argv[3], std::ios::binary).write(reinterpret_cast<const char*>(out), length);
  OPENSSL_free(out);
  return 0;
}
