/*
 * Obtains real replies from `openssl ts -reply` and runs them through the library's decoder,
 * printer, encoder and status reader. MakeResponse builds the query with the library itself and
 * returns the path of the reply file, Decode turns its bytes into an owned response or null, and
 * PrintResponse gives the text that is compared with openssl's or with that of a second decoding.
 * Rejected, shortened and altered replies take the same path through the helpers.
 */
#include <gtest/gtest.h>
#include <openssl/err.h>

#include "ext2_testpki.h"
#include "opensslext/qor_ts_req.h"
#include "opensslext/qor_ts_resp.h"

using namespace ext2test;

namespace {

using RespPtr = Owner<QOR_TS_RESP, QOR_TS_RESP_free>;
using TstPtr = Owner<TS_TST_INFO, TS_TST_INFO_free>;
using BitsPtr = Owner<ASN1_BIT_STRING, ASN1_BIT_STRING_free>;

// A response of `openssl ts -reply` to a request for the hash under the algorithm.
std::string MakeResponse(const Bytes& hash, const char* algorithm) {
  Owner<TS_REQ, TS_REQ_free> req(QOR_TS_CreateRequestFromHash(hash.data(), static_cast<int>(hash.size()),
                                                              algorithm, nullptr, nullptr, 1));
  unsigned char* der = nullptr;
  int length = i2d_TS_REQ(req.get(), &der);
  const std::string query = TempPath("query") + ".tsq";
  WriteBytes(query, Bytes(der, der + length));
  OPENSSL_free(der);
  const std::string reply = TempPath("reply") + ".tsr";
  int status = -1;
  // The command changes into the PKI folder first, so relative names in the configuration resolve
  // there. The query and reply paths are used after that change and must therefore be absolute.
  std::string out = Shell("cd " + PkiDir() + " && openssl ts -reply -config " + PkiPath("tsa.cnf") +
                              " -queryfile " + query + " -out " + reply + " 2>&1",
                          &status);
  // This holds for a refused request too: openssl then writes a reply with a rejection status and
  // still exits with 0.
  EXPECT_EQ(status, 0) << out;
  return reply;
}

// d2i moves the pointer it is given, so it gets a local copy. Bytes that do not decode give a null
// pointer.
RespPtr Decode(const Bytes& der) {
  const unsigned char* p = der.data();
  return RespPtr(d2i_QOR_TS_RESP(nullptr, &p, static_cast<long>(der.size())));
}

std::string PrintResponse(const QOR_TS_RESP* resp) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  EXPECT_EQ(QOR_TS_RESP_print_bio(bio.get(), resp), 1);
  Bytes bytes = BioBytes(bio.get());
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace

TEST(TsResponse, GrantedResponseMatchesOpenSslText) {
  const std::string reply = MakeResponse(Sha256({1, 2, 3}), "SHA256");
  Bytes der = ReadBytes(reply);
  RespPtr resp = Decode(der);
  ASSERT_TRUE(resp);
  // Both outputs are optional; the status alone is the return value, and 0 means granted.
  EXPECT_EQ(QOR_TS_RESP_GetStatusInfo(resp.get(), nullptr, nullptr), 0);
  ASSERT_NE(resp->token, nullptr);
  TstPtr info(QOR_TS_CmsToTstInfo(resp->token));
  ASSERT_TRUE(info);
  EXPECT_GT(ASN1_INTEGER_get(TS_TST_INFO_get_serial(info.get())), 0);
  // Status, serial, time and the rest as `openssl ts -reply -text` prints them.
  std::string expected = Shell("openssl ts -reply -in " + reply + " -text 2>/dev/null");
  // Equality is byte for byte, which is why the command above drops its error output instead of
  // merging it.
  EXPECT_EQ(PrintResponse(resp.get()), expected);
}

TEST(TsResponse, EncodesBackStably) {
  // The token is re-encoded as DER CMS (its certificate SET sorted), so the first
  // encoding may differ from the authority's bytes; after that it is stable and the
  // status and TSTInfo are unchanged.
  Bytes der = ReadBytes(MakeResponse(Sha256({4, 5}), "SHA256"));
  RespPtr resp = Decode(der);
  ASSERT_TRUE(resp);
  unsigned char* out = nullptr;
  int length = i2d_QOR_TS_RESP(resp.get(), &out);
  Bytes once(out, out + length);
  OPENSSL_free(out);
  RespPtr again = Decode(once);
  ASSERT_TRUE(again);
  EXPECT_EQ(PrintResponse(again.get()), PrintResponse(resp.get()));

  // The BIO functions must reproduce the first encoding exactly, whereas that encoding was
  // compared with the authority's reply by printed text only.
  BioPtr in = MemBio(once);
  RespPtr viaBio(d2i_QOR_TS_RESP_bio(in.get(), nullptr));
  ASSERT_TRUE(viaBio);
  BioPtr written(BIO_new(BIO_s_mem()));
  EXPECT_EQ(i2d_QOR_TS_RESP_bio(written.get(), viaBio.get()), 1);
  EXPECT_EQ(BioBytes(written.get()), once);
}

TEST(TsResponse, RejectionGivesStatusFailureBitsAndText) {
  // The authority's configuration offers no MD5.
  Bytes hash(16, 0xAB);
  // Sixteen bytes is the length of an MD5 digest, so the algorithm is the reason for the refusal
  // and not the size.
  RespPtr resp = Decode(ReadBytes(MakeResponse(hash, "MD5")));
  ASSERT_TRUE(resp);
  ASN1_BIT_STRING* rawBits = nullptr;
  char* rawText = nullptr;
  EXPECT_EQ(QOR_TS_RESP_GetStatusInfo(resp.get(), &rawBits, &rawText), 2);
  // The caller owns both outputs. They are wrapped before the first ASSERT, which could leave the
  // test and leak them.
  BitsPtr bits(rawBits);
  SslText text(rawText);
  ASSERT_TRUE(bits);
  EXPECT_EQ(ASN1_BIT_STRING_get_bit(bits.get(), TS_INFO_BAD_ALG), 1);
  EXPECT_NE(bits.get(), TS_STATUS_INFO_get0_failure_info(resp->status_info));  // a copy
  ASSERT_TRUE(text);
  EXPECT_NE(std::string(text.get()).find("Rejected"), std::string::npos) << text.get();
  EXPECT_NE(std::string(text.get()).find("unrecognized or unsupported algorithm identifier"),
            std::string::npos);
  // A rejection carries no token, so the printer has to cope with a null one.
  EXPECT_EQ(resp->token, nullptr);
  EXPECT_NE(PrintResponse(resp.get()).find("TST info:\n\tNot included.\n"), std::string::npos);
}

TEST(TsResponse, TokenThatIsNotSignedDataGivesNoTstInfo) {
  // The temporary BIO lives until the end of this statement, long enough for the content to be
  // read.
  CmsPtr data(CMS_data_create(MemBio({1, 2, 3}).get(), CMS_BINARY));
  ASSERT_TRUE(data);
  // Empties the error queue so that the reason read below comes from the conversion.
  ERR_clear_error();
  EXPECT_FALSE(TstPtr(QOR_TS_CmsToTstInfo(data.get())));
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), CMS_R_CONTENT_TYPE_NOT_SIGNED_DATA);
  EXPECT_FALSE(TstPtr(QOR_TS_CmsToTstInfo(nullptr)));
  EXPECT_EQ(QOR_TS_RESP_GetStatusInfo(nullptr, nullptr, nullptr), -1);
}

TEST(TsResponse, DamagedResponsesFailCleanly) {
  Bytes der = ReadBytes(MakeResponse(Sha256({9}), "SHA256"));
  for (size_t length = 0; length < der.size(); length += 7) {
    Bytes cut(der.begin(), der.begin() + static_cast<long>(length));
    // Each prefix is shorter than the length its outer header announces, so none may decode, the
    // empty one included.
    EXPECT_FALSE(Decode(cut)) << length;
  }
  Bytes flipped = der;
  for (size_t i = 0; i < flipped.size(); i += 13) {
    // Applying the same mask again at the end of the round restores the byte, so only one byte is
    // damaged at a time.
    flipped[i] ^= 0x5A;
    RespPtr resp = Decode(flipped);
    if (resp) {
      PrintResponse(resp.get());  // must not crash on whatever decodes
      char* text = nullptr;
      // The text pointer starts as null, so freeing it is harmless when no text was returned.
      QOR_TS_RESP_GetStatusInfo(resp.get(), nullptr, &text);
      OPENSSL_free(text);
    }
    flipped[i] ^= 0x5A;
  }
}
