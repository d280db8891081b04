/*
 * Exercises the functions that build time-stamp requests, from a ready hash and from raw data, and
 * reads the results back through the openssl command line and OpenSSL's own accessors. A request
 * is encoded to DER and written to a temporary file or given to Asn1Parse, so the tests see the
 * encoded bytes and not just the structure in memory. Refusals show as null results; wrapping them
 * in an Owner frees a request that comes back against expectation.
 */
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ts.h>

#include "ext2_testpki.h"
#include "opensslext/qor_ts_req.h"

using namespace ext2test;

namespace {

using ReqPtr = Owner<TS_REQ, TS_REQ_free>;
using BnPtr = Owner<BIGNUM, BN_free>;

// i2d allocates the buffer because der starts as null, so it must be released here. A failed
// encoding gives a length of zero or less and ends as an empty result.
Bytes Der(TS_REQ* req) {
  unsigned char* der = nullptr;
  int length = i2d_TS_REQ(req, &der);
  Bytes bytes(der, der + (length > 0 ? length : 0));
  OPENSSL_free(der);
  return bytes;
}

// `openssl ts -query -text` of the request.
std::string QueryText(TS_REQ* req) {
  const std::string path = TempPath("tsq") + ".der";
  WriteBytes(path, Der(req));
  // Error output is merged in, so a failed expectation that prints the text also shows why openssl
  // refused the file.
  return Shell("openssl ts -query -in " + path + " -text 2>&1");
}

const Bytes kData = {'h', 'e', 'l', 'l', 'o'};

}  // namespace

TEST(TsRequest, HashRequestReadsBackWithOpenSsl) {
  Bytes hash = Sha256(kData);
  ReqPtr req(QOR_TS_CreateRequestFromHash(hash.data(), static_cast<int>(hash.size()), "SHA256", nullptr,
                                          nullptr, 1));
  ASSERT_TRUE(req);
  std::string text = QueryText(req.get());
  EXPECT_NE(text.find("Version: 1"), std::string::npos) << text;
  EXPECT_NE(text.find("Hash Algorithm: sha256"), std::string::npos) << text;
  EXPECT_NE(text.find("Policy OID: unspecified"), std::string::npos) << text;
  EXPECT_NE(text.find("Nonce: unspecified"), std::string::npos) << text;
  EXPECT_NE(text.find("Certificate required: yes"), std::string::npos) << text;
  // The algorithm identifier carries no NULL parameter.
  std::string parsed = Asn1Parse(Der(req.get()));
  // Finding the algorithm first proves that the parse produced output; otherwise the missing NULL
  // below would mean nothing.
  EXPECT_NE(parsed.find("sha256"), std::string::npos);
  EXPECT_EQ(parsed.find("NULL"), std::string::npos) << parsed;
  const ASN1_OCTET_STRING* imprint = TS_MSG_IMPRINT_get_msg(TS_REQ_get_msg_imprint(req.get()));
  EXPECT_EQ(Bytes(imprint->data, imprint->data + imprint->length), hash);
}

TEST(TsRequest, CertReqFalseIsNotEncoded) {
  Bytes hash = Sha256(kData);
  ReqPtr req(QOR_TS_CreateRequestFromHash(hash.data(), 32, "SHA256", nullptr, nullptr, 0));
  ASSERT_TRUE(req);
  EXPECT_NE(QueryText(req.get()).find("Certificate required: no"), std::string::npos);
  // The flag has a default of false, and DER leaves default values out, so no BOOLEAN may appear
  // at all.
  EXPECT_EQ(Asn1Parse(Der(req.get())).find("BOOLEAN"), std::string::npos);
}

TEST(TsRequest, NonceAndPolicy) {
  Bytes hash = Sha256(kData);
  BnPtr nonce(BN_new());
  // Two different bytes make the byte order visible: 0x0102 is 1 * 256 + 2 = 258, while swapped
  // bytes would read 513.
  BN_set_word(nonce.get(), 0x0102);
  ReqPtr req(QOR_TS_CreateRequestFromHash(hash.data(), 32, "SHA256", "1.3.6.1.4.1.99999.7", nonce.get(), 1));
  ASSERT_TRUE(req);
  EXPECT_EQ(ASN1_INTEGER_get(TS_REQ_get_nonce(req.get())), 258);
  std::string text = QueryText(req.get());
  EXPECT_NE(text.find("Policy OID: 1.3.6.1.4.1.99999.7"), std::string::npos) << text;
  EXPECT_NE(text.find("Nonce: 0x0102"), std::string::npos) << text;
}

TEST(TsRequest, PolicyMustBeDotted) {
  Bytes hash = Sha256(kData);
  // OpenSSL knows "sha256" as an object name, so a lookup that accepted names would let it through
  // as a policy.
  EXPECT_FALSE(ReqPtr(QOR_TS_CreateRequestFromHash(hash.data(), 32, "SHA256", "sha256", nullptr, 1)));
  EXPECT_FALSE(ReqPtr(QOR_TS_CreateRequestFromHash(hash.data(), 32, "SHA256", "not an oid", nullptr, 1)));
}

TEST(TsRequest, AlgorithmNamesAndArguments) {
  Bytes hash = Sha256(kData);
  // The SHA1 row passes the first 20 bytes of the SHA-256 value, since a digest of the right
  // length is enough here. Letter case does not matter, but the hyphen in "SHA-256" does.
  struct Case {
    const unsigned char* hash;
    int length;
    const char* algorithm;
    bool ok;
  } cases[] = {
      {hash.data(), 32, "SHA256", true},    {hash.data(), 32, "sha256", true},
      {hash.data(), 20, "SHA1", true},      {hash.data(), 32, "SHA-256", false},
      {hash.data(), 32, "nonsense", false}, {hash.data(), 32, nullptr, false},
      {nullptr, 32, "SHA256", false},       {hash.data(), 0, "SHA256", false},
      {hash.data(), -5, "SHA256", false},
  };
  for (const auto& c : cases) {
    ReqPtr req(QOR_TS_CreateRequestFromHash(c.hash, c.length, c.algorithm, nullptr, nullptr, 1));
    // A null algorithm must not be streamed as a C string, hence the substitute text.
    EXPECT_EQ(static_cast<bool>(req), c.ok) << (c.algorithm ? c.algorithm : "(null)") << " " << c.length;
  }
}

TEST(TsRequest, DataRequestHashesWithShortNamesOnly) {
  ReqPtr fromData(QOR_TS_CreateRequestFromData(kData.data(), 5, "SHA256", nullptr, nullptr, 1));
  ASSERT_TRUE(fromData);
  Bytes hash = Sha256(kData);
  ReqPtr fromHash(QOR_TS_CreateRequestFromHash(hash.data(), 32, "SHA256", nullptr, nullptr, 1));
  // The encodings can be compared whole because neither request has a nonce, so nothing differs
  // from call to call.
  EXPECT_EQ(Der(fromData.get()), Der(fromHash.get()));
  // The hash variant accepts this lower-case spelling, the data variant does not.
  EXPECT_FALSE(ReqPtr(QOR_TS_CreateRequestFromData(kData.data(), 5, "sha256", nullptr, nullptr, 1)));
  EXPECT_FALSE(ReqPtr(QOR_TS_CreateRequestFromData(kData.data(), 5, "SHA224", nullptr, nullptr, 1)));
  EXPECT_FALSE(ReqPtr(QOR_TS_CreateRequestFromData(nullptr, 5, "SHA256", nullptr, nullptr, 1)));
  EXPECT_FALSE(ReqPtr(QOR_TS_CreateRequestFromData(kData.data(), 0, "SHA256", nullptr, nullptr, 1)));
}
