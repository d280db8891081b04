// Seed maker of the signed-data fuzz target: adds a time-stamp token (DER) as a signature
// time stamp to every signer of a CMS signature (DER).
// Usage: mrv_seed_with_token <signature.der> <token.der> <out.der>
#include <openssl/cms.h>
#include <openssl/objects.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

namespace {

std::vector<unsigned char> ReadAll(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <signature.der> <token.der> <out.der>\n", argv[0]);
    return 2;
  }
  const std::vector<unsigned char> signature = ReadAll(argv[1]);
  const std::vector<unsigned char> token = ReadAll(argv[2]);
  const unsigned char* p = signature.data();
  std::unique_ptr<CMS_ContentInfo, decltype(&CMS_ContentInfo_free)> cms(
      d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(signature.size())), CMS_ContentInfo_free);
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
