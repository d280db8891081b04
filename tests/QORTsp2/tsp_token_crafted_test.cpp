// Tokens made by test code with OpenSSL's TSA (TS_RESP_CTX) and, for the forms a TSA
// does not make, with their TSTInfo rewritten afterwards (decoding checks no signature).
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/pkcs7.h>
#include <openssl/ts.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "QORTsp2/src/TspException.h"
#include "QORTsp2/src/TspTimeStamp.h"
#include "tests/support/Fixtures.h"
#include "tests/support/TestCertificates.h"

namespace {

using QORTsp2Lib::TspException;
using QORTsp2Lib::TspTimeStamp;
using Bytes = std::vector<unsigned char>;

Bytes DefaultSerial() { return Bytes{0x01, 0x02}; }

// Describes one token to make. The callbacks below receive its address as their data pointer, so
// it must stay alive until the response has been created.
struct TokenOptions {
  const EVP_MD* digest = EVP_sha256();
  Bytes serial = DefaultSerial();
  Bytes nonce;  // empty: none
  bool certReq = true;
  long seconds = 1704164645;  // 2024-01-02 03:04:05 UTC
  // Shows up in the token only when precisionDigits is above 0.
  long micros = 0;
  int precisionDigits = 0;
};

// Reads the bytes as one big-endian number, so leading zeros disappear and {0x00} becomes plain
// zero. The caller owns the result.
ASN1_INTEGER* Integer(const Bytes& bytes) {
  BIGNUM* value = BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr);
  ASN1_INTEGER* integer = BN_to_ASN1_INTEGER(value, nullptr);
  BN_free(value);
  return integer;
}

// Makes a new integer on every call, because OpenSSL frees the one that the callback returns.
ASN1_INTEGER* SerialCallback(TS_RESP_CTX*, void* data) {
  return Integer(static_cast<TokenOptions*>(data)->serial);
}

int TimeCallback(TS_RESP_CTX*, void* data, long* seconds, long* micros) {
  *seconds = static_cast<TokenOptions*>(data)->seconds;
  *micros = static_cast<TokenOptions*>(data)->micros;
  return 1;
}

// With a null output pointer i2d allocates the buffer itself. It is copied into the vector and
// must go back through OPENSSL_free.
Bytes Der(PKCS7* token) {
  unsigned char* out = nullptr;
  const int length = i2d_PKCS7(token, &out);
  Bytes der(out, out + length);
  OPENSSL_free(out);
  return der;
}

// A token of the fixture TSA over a hash of the options' digest.
Bytes MakeToken(TokenOptions options) {
  const mrvtest::TestX509 tsa = mrvtest::ReadPemCertificate(mrvtest::FixturePath("tsa.pem"));
  const mrvtest::TestKey key = mrvtest::ReadPemKey(mrvtest::FixturePath("tsa.key"));
  TS_RESP_CTX* context = TS_RESP_CTX_new();
  TS_RESP_CTX_set_signer_cert(context, tsa.get());
  TS_RESP_CTX_set_signer_key(context, key.get());
  ASN1_OBJECT* policy = OBJ_txt2obj("1.3.6.1.4.1.80417.99.1", 1);
  TS_RESP_CTX_set_def_policy(context, policy);
  // The context keeps its own copy of the policy, so the local object can go at once.
  ASN1_OBJECT_free(policy);
  // The authority answers only for digests on its list. Adding whichever one the options name lets
  // even MD5 tokens be made, so that the decoder is the one to refuse them.
  TS_RESP_CTX_add_md(context, options.digest);
  // The address of the by-value parameter is valid for the whole function, and the context that
  // stores it is freed before the function returns.
  TS_RESP_CTX_set_serial_cb(context, SerialCallback, &options);
  TS_RESP_CTX_set_time_cb(context, TimeCallback, &options);
  TS_RESP_CTX_set_clock_precision_digits(context, static_cast<unsigned>(options.precisionDigits));
  TS_RESP_CTX_set_accuracy(context, 1, 500, 0);

  TS_REQ* request = TS_REQ_new();
  TS_REQ_set_version(request, 1);
  TS_MSG_IMPRINT* imprint = TS_MSG_IMPRINT_new();
  X509_ALGOR* algorithm = X509_ALGOR_new();
  X509_ALGOR_set_md(algorithm, options.digest);
  TS_MSG_IMPRINT_set_algo(imprint, algorithm);
  // The hash is filler. Only its length matters here, since OpenSSL rejects an imprint whose size
  // does not fit the algorithm.
  const Bytes hash(static_cast<std::size_t>(EVP_MD_get_size(options.digest)), 0x5A);
  TS_MSG_IMPRINT_set_msg(imprint, const_cast<unsigned char*>(hash.data()), static_cast<int>(hash.size()));
  TS_REQ_set_msg_imprint(request, imprint);
  if (!options.nonce.empty()) {
    ASN1_INTEGER* nonce = Integer(options.nonce);
    TS_REQ_set_nonce(request, nonce);
    // The request has taken a copy, so the integer is still ours to free.
    ASN1_INTEGER_free(nonce);
  }
  // Decides whether the signer's certificate is placed in the token.
  TS_REQ_set_cert_req(request, options.certReq ? 1 : 0);
  BIO* requestBio = BIO_new(BIO_s_mem());
  i2d_TS_REQ_bio(requestBio, request);
  TS_RESP* response = TS_RESP_create_response(context, requestBio);
  Bytes der;
  // The token belongs to the response, so it is encoded before the response is freed. A refused
  // request has no token and leaves the vector empty.
  if (response != nullptr && TS_RESP_get_token(response) != nullptr) der = Der(TS_RESP_get_token(response));
  TS_RESP_free(response);
  BIO_free(requestBio);
  X509_ALGOR_free(algorithm);
  TS_MSG_IMPRINT_free(imprint);
  TS_REQ_free(request);
  TS_RESP_CTX_free(context);
  // Reports the failure but does not stop the test; the caller then goes on with an empty vector.
  if (der.empty()) ADD_FAILURE() << "no token made";
  // Clears what OpenSSL left in its per-thread error queue, so the code under test starts without
  // old entries.
  ERR_clear_error();
  return der;
}

// The token with its TSTInfo changed, or its SignedData changed otherwise.
Bytes Rewritten(const Bytes& der, const std::function<void(TS_TST_INFO*)>& changeInfo,
                const std::function<void(PKCS7*)>& changeToken = nullptr) {
  const unsigned char* cursor = der.data();
  PKCS7* token = d2i_PKCS7(nullptr, &cursor, static_cast<long>(der.size()));
  // Either change may be left out. A null changeInfo keeps the TSTInfo bytes exactly as they were.
  if (changeInfo) {
    // This is a separately decoded copy, so editing it does not touch the token. The result has to
    // be encoded and written back into the content below.
    TS_TST_INFO* info = PKCS7_to_TS_TST_INFO(token);
    changeInfo(info);
    unsigned char* out = nullptr;
    const int length = i2d_TS_TST_INFO(info, &out);
    ASN1_OCTET_STRING* content = token->d.sign->contents->d.other->value.octet_string;
    // The octet string copies the new bytes, which is why the buffer can be freed next. The
    // signature no longer fits the content from here on.
    ASN1_OCTET_STRING_set(content, out, length);
    OPENSSL_free(out);
    TS_TST_INFO_free(info);
  }
  // Works on the token directly, so its effect is included when the token is encoded below.
  if (changeToken) changeToken(token);
  Bytes result = Der(token);
  PKCS7_free(token);
  return result;
}

// Gives 0 for a token that decodes and the TspException number otherwise, using a new object each
// time so that no earlier state can interfere.
int DecodeCode(const Bytes& der) {
  TspTimeStamp stamp;
  try {
    stamp.Decode(der);
  } catch (const TspException& e) {
    return e.GetErrorNumber();
  }
  return 0;
}

// For tokens that are expected to decode: an exception is not caught here and fails the calling
// test.
TspTimeStamp Decoded(const Bytes& der) {
  TspTimeStamp stamp;
  stamp.Decode(der);
  return stamp;
}

void SetTime(TS_TST_INFO* info, const char* text) {
  ASN1_GENERALIZEDTIME* time = ASN1_GENERALIZEDTIME_new();
  // Stores the text without any syntax check, with -1 meaning up to the terminating zero.
  // OpenSSL's own GeneralizedTime setter would refuse the malformed times that the tests need.
  ASN1_STRING_set(time, text, -1);
  TS_TST_INFO_set_time(info, time);
  ASN1_GENERALIZEDTIME_free(time);
}

void SetPolicy(TS_TST_INFO* info, const std::string& oid) {
  ASN1_OBJECT* object = OBJ_txt2obj(oid.c_str(), 1);
  // A failed ASSERT returns from this helper only; the calling test carries on with the policy
  // unchanged.
  ASSERT_NE(object, nullptr) << oid;
  TS_TST_INFO_set_policy_id(info, object);
  ASN1_OBJECT_free(object);
}

// One integer serves for both fields because the setters copy it. The 64-bit setter is needed for
// seconds beyond 32 bits, such as 0x100000000.
void SetAccuracy(TS_TST_INFO* info, std::uint64_t seconds, std::uint64_t millis) {
  TS_ACCURACY* accuracy = TS_ACCURACY_new();
  ASN1_INTEGER* value = ASN1_INTEGER_new();
  ASN1_INTEGER_set_uint64(value, seconds);
  TS_ACCURACY_set_seconds(accuracy, value);
  ASN1_INTEGER_set_uint64(value, millis);
  TS_ACCURACY_set_millis(accuracy, value);
  ASN1_INTEGER_free(value);
  TS_TST_INFO_set_accuracy(info, accuracy);
  TS_ACCURACY_free(accuracy);
}

// "1.2." followed by arcs of "1." up to the length.
std::string OidOfLength(std::size_t length) {
  // Starts with 3 characters and adds 2 at a time, so odd lengths come out exactly: 3 + 62 * 2 =
  // 127. For 128 the loop also stops at 127, and one more digit turns the last arc into 11.
  std::string oid = "1.2";
  while (oid.size() + 2 <= length) oid += ".1";
  if (oid.size() < length) oid += "1";
  return oid;
}

// Each pair of rows sits on both sides of the limit and varies one number while the other stays
// short or absent.
TEST(TspTokenLimits, SerialAndNonceUpTo512Bytes) {
  struct Case {
    const char* name;
    Bytes serial;
    Bytes nonce;
    int code;
  } cases[] = {
      {"serial_512", Bytes(512, 0xFF), {}, 0},
      {"serial_513", Bytes(513, 0xFF), {}, 103},
      {"nonce_512", {0x01}, Bytes(512, 0x7F), 0},
      {"nonce_513", {0x01}, Bytes(513, 0x7F), 103},
  };
  for (const Case& c : cases) {
    TokenOptions options;
    options.serial = c.serial;
    options.nonce = c.nonce;
    const Bytes der = MakeToken(options);
    EXPECT_EQ(DecodeCode(der), c.code) << c.name;
    // In DER the 0xFF serial number needs an extra zero byte in front to stay positive, 513 in
    // all, and still passes. The limit therefore counts the bytes of the value, not of its
    // encoding.
    if (c.code == 0) {
      const TspTimeStamp stamp = Decoded(der);
      EXPECT_EQ(stamp.GetSerialNumberHex().size(), c.serial.size() * 2) << c.name;
      // A row without a nonce expects an empty text here, as 0 * 2 is 0.
      EXPECT_EQ(stamp.GetNonceHex().size(), c.nonce.size() * 2) << c.name;
    }
  }
}

TEST(TspTokenLimits, IntegerTextForms) {
  TokenOptions options;
  options.serial = {0x00};
  options.nonce = {0x0A, 0xBC};
  const TspTimeStamp stamp = Decoded(MakeToken(options));
  // A zero serial number has no bytes.
  EXPECT_EQ(stamp.GetSerialNumberHex(), "");
  // Hex keeps both digits of each byte and uses capitals, so 0x0A stays "0A".
  EXPECT_EQ(stamp.GetNonceHex(), "0ABC");
  // 0x0ABC is 10 * 256 + 188 = 2748.
  EXPECT_EQ(stamp.GetToken().GetNonce().ToDec(), "2748");
}

TEST(TspTokenLimits, ImprintAlgorithms) {
  const TspTimeStamp sha224 = [] {
    TokenOptions options;
    options.digest = EVP_sha224();
    return Decoded(MakeToken(options));
  }();
  EXPECT_EQ(sha224.GetMessageImprint().algorithm, QORTsp2Lib::tspHashSHA224);
  EXPECT_EQ(sha224.GetMessageImprint().hashedMessage.size(), 28u);
  TokenOptions md5;
  md5.digest = EVP_md5();
  // The token itself is well formed; the decoder refuses it for its imprint algorithm alone.
  EXPECT_EQ(DecodeCode(MakeToken(md5)), 112);
}

TEST(TspTokenLimits, GenTimeForms) {
  // Made once and then altered per row, so the time text is the only difference between the
  // tokens.
  const Bytes base = MakeToken({});
  struct Case {
    const char* text;
    // Code 114 covers a missing Z, an offset, a month of 13 and also the epoch itself: that text
    // is well formed, but its value is 0 seconds and it is refused.
    int code;
    std::int64_t seconds;
  } cases[] = {
      {"20240102030405Z", 0, 1704164645},
      {"20240102030405.5Z", 0, 1704164645},
      {"20240102030405.123456Z", 0, 1704164645},
      {"20240102030405+0100", 114, 0},
      {"20240102030405Z+0100", 114, 0},
      {"20240102030405", 114, 0},
      {"19700101000000Z", 114, 0},
      {"20241302030405Z", 114, 0},
      {"Z", 114, 0},
  };
  for (const Case& c : cases) {
    const Bytes der = Rewritten(base, [&](TS_TST_INFO* info) { SetTime(info, c.text); });
    EXPECT_EQ(DecodeCode(der), c.code) << c.text;
    if (c.code != 0) continue;
    const TspTimeStamp stamp = Decoded(der);
    // The text comes back unchanged, fraction included, while GetTime gives whole seconds: .5 and
    // .123456 both end at 1704164645.
    EXPECT_EQ(stamp.GetGeneralizedTime(), c.text);
    EXPECT_EQ(stamp.GetTime(), c.seconds) << c.text;
  }
}

TEST(TspTokenLimits, FractionFromTheAuthorityClock) {
  TokenOptions options;
  // Half a second at three digits would be .500, but DER allows no trailing zeros in a fraction,
  // so the token carries .5.
  options.micros = 500000;
  options.precisionDigits = 3;
  const TspTimeStamp stamp = Decoded(MakeToken(options));
  EXPECT_EQ(stamp.GetGeneralizedTime(), "20240102030405.5Z");
  EXPECT_EQ(stamp.GetTime(), 1704164645);
}

TEST(TspTokenLimits, PolicyTextUpTo127Characters) {
  const Bytes base = MakeToken({});
  for (const std::size_t length : {127u, 128u}) {
    const std::string oid = OidOfLength(length);
    // Guards the helper first; a wrong length would make the limit check below meaningless.
    ASSERT_EQ(oid.size(), length);
    const Bytes der = Rewritten(base, [&](TS_TST_INFO* info) { SetPolicy(info, oid); });
    EXPECT_EQ(DecodeCode(der), length <= 127 ? 0 : 114) << length;
    if (length <= 127) {
      EXPECT_EQ(Decoded(der).GetPolicyOid(), oid);
    }
  }
}

// The largest accepted values are 4294967295 seconds and 65535 milliseconds. Each failing row
// exceeds just one of them, so both limits are tested on their own.
TEST(TspTokenLimits, AccuracyRanges) {
  const Bytes base = MakeToken({});
  struct Case {
    std::uint64_t seconds;
    std::uint64_t millis;
    int code;
  } cases[] = {
      {0xFFFFFFFFull, 65535, 0},
      {0x100000000ull, 1, 103},
      {1, 65536, 103},
  };
  for (const Case& c : cases) {
    const Bytes der = Rewritten(base, [&](TS_TST_INFO* info) { SetAccuracy(info, c.seconds, c.millis); });
    EXPECT_EQ(DecodeCode(der), c.code) << c.seconds << " " << c.millis;
    if (c.code != 0) continue;
    const TspTimeStamp stamp = Decoded(der);
    const QORTsp2Lib::TspAccuracy& accuracy = stamp.GetAccuracy();
    EXPECT_EQ(accuracy.present, 1);
    EXPECT_EQ(accuracy.seconds.value, c.seconds);
    EXPECT_EQ(accuracy.millis.value, c.millis);
    // The rewritten accuracy replaces the authority's whole field and sets no microseconds, so
    // that part must be reported as absent and not as 0.
    EXPECT_EQ(accuracy.micros.present, 0);
  }
}

TEST(TspTokenCertificates, TokenWithoutCertificatesHasNoTsaCertificate) {
  TokenOptions options;
  options.certReq = false;
  const TspTimeStamp stamp = Decoded(MakeToken(options));
  // A token without certificates is legitimate, since the request decides on them. Callers must
  // expect a null pointer here.
  EXPECT_EQ(stamp.GetTsaCertificate(), nullptr);
  EXPECT_EQ(stamp.GetTime(), 1704164645);
}

TEST(TspTokenCertificates, CertificatesWithoutTheSignersFail) {
  TokenOptions options;
  options.certReq = false;
  const mrvtest::TestX509 intermediate = mrvtest::ReadPemCertificate(mrvtest::FixturePath("int.pem"));
  // The token starts with no certificates and gains only the intermediate. The set is then not
  // empty but lacks the signer, and unlike an empty set that is an error.
  const Bytes der = Rewritten(MakeToken(options), nullptr,
                              [&](PKCS7* token) { PKCS7_add_certificate(token, intermediate.get()); });
  EXPECT_EQ(DecodeCode(der), 102);
}

TEST(TspTokenCertificates, SignerCertificateIsFound) {
  const TspTimeStamp stamp = Decoded(MakeToken({}));
  const QORTsp2Lib::TspCertificate* tsa = stamp.GetTsaCertificate();
  ASSERT_NE(tsa, nullptr);
  EXPECT_EQ(tsa->GetSubject().GetCommonName(), L"Morvane Test TSA");
  // The object identifier is the standard time-stamping purpose for extended key usage.
  EXPECT_EQ(tsa->GetExtendedKeyUsage(), std::vector<std::string>{"1.3.6.1.5.5.7.3.8"});
}

// Signed data whose content is a TSTInfo but whose content type says id-data.
TEST(TspTokenContentType, OnlyTstInfoContentIsAToken) {
  const Bytes token = MakeToken({});
  const unsigned char* cursor = token.data();
  PKCS7* p7 = d2i_PKCS7(nullptr, &cursor, static_cast<long>(token.size()));
  TS_TST_INFO* info = PKCS7_to_TS_TST_INFO(p7);
  unsigned char* infoDer = nullptr;
  const int infoLength = i2d_TS_TST_INFO(info, &infoDer);
  const mrvtest::TestX509 tsa = mrvtest::ReadPemCertificate(mrvtest::FixturePath("tsa.pem"));
  const mrvtest::TestKey key = mrvtest::ReadPemKey(mrvtest::FixturePath("tsa.key"));
  // The BIO reads infoDer in place, so the buffer is freed only after the signing and after the
  // BIO itself.
  BIO* content = BIO_new_mem_buf(infoDer, infoLength);
  // CMS_sign labels its content id-data unless told otherwise. Content and signer are those of a
  // real token, which leaves the type as the only reason for the 114 below.
  CMS_ContentInfo* cms = CMS_sign(tsa.get(), key.get(), nullptr, content, CMS_BINARY | CMS_NOSMIMECAP);
  ASSERT_NE(cms, nullptr);
  unsigned char* out = nullptr;
  const int length = i2d_CMS_ContentInfo(cms, &out);
  const Bytes wrongType(out, out + length);
  OPENSSL_free(out);
  CMS_ContentInfo_free(cms);
  BIO_free(content);
  OPENSSL_free(infoDer);
  TS_TST_INFO_free(info);
  PKCS7_free(p7);
  EXPECT_EQ(DecodeCode(wrongType), 114);
}

TEST(TspTokenDecode, BadInputCodes) {
  TspTimeStamp stamp;
  const Bytes token = MakeToken({});
  try {
    // A null pointer gives 107 and a negative length 102, so the two bad arguments can be told
    // apart.
    stamp.Decode(nullptr, 10);
    ADD_FAILURE();
  } catch (const TspException& e) {
    EXPECT_EQ(e.GetErrorNumber(), 107);
  }
  try {
    stamp.Decode(token.data(), -1);
    ADD_FAILURE();
  } catch (const TspException& e) {
    EXPECT_EQ(e.GetErrorNumber(), 102);
  }
  // This is valid DER, but no ContentInfo. It gets the same 119 as input that breaks off, while an
  // empty input gives 107.
  EXPECT_EQ(DecodeCode({0x30, 0x03, 0x02, 0x01, 0x05}), 119);
  EXPECT_EQ(DecodeCode({}), 107);
  EXPECT_EQ(DecodeCode({0x30}), 119);
  // A truncated token is no ContentInfo.
  EXPECT_EQ(DecodeCode(Bytes(token.begin(), token.end() - 1)), 119);
  // A decoding that failed leaves nothing to export.
  stamp.Decode(token);
  // The object held a good token until now. The failed decode must discard it, or Export would
  // return the earlier token as if it belonged to the new input.
  EXPECT_THROW(stamp.Decode(Bytes{0x30, 0x00}), TspException);
  try {
    stamp.Export(false);
    ADD_FAILURE();
  } catch (const TspException& e) {
    EXPECT_EQ(e.GetErrorNumber(), 107);
  }
}

TEST(TspTokenDecode, ExportWithoutAttributeCertificatesKeepsTheTstInfo) {
  TokenOptions options;
  options.nonce = {0x11, 0x22};
  const Bytes token = MakeToken(options);
  const TspTimeStamp stamp = Decoded(token);
  // Export without filtering gives back the decoded bytes exactly.
  EXPECT_EQ(stamp.Export(false), token);
  // The filtered form may be encoded anew, so it is decoded again and compared field by field and
  // not as bytes.
  const TspTimeStamp again = Decoded(stamp.Export(true));
  EXPECT_EQ(again.GetSerialNumberHex(), stamp.GetSerialNumberHex());
  EXPECT_EQ(again.GetNonceHex(), "1122");
  EXPECT_EQ(again.GetGeneralizedTime(), stamp.GetGeneralizedTime());
  EXPECT_EQ(again.GetMessageImprint().hashedMessage, stamp.GetMessageImprint().hashedMessage);
  EXPECT_NE(again.GetTsaCertificate(), nullptr);
}

TEST(TspTimeStampCopy, CopiesAreIndependent) {
  // Held on the heap so that it can be destroyed while its copies are still in use.
  auto original = std::make_unique<TspTimeStamp>(Decoded(MakeToken({})));
  TspTimeStamp copy(*original);
  TspTimeStamp assigned;
  assigned = *original;
  // Self-assignment must not release the token before copying from it.
  assigned = assigned;
  // From here on, anything the copies merely borrowed from the original would be gone, including
  // the certificate read in the loop.
  original.reset();
  for (const TspTimeStamp* stamp : {&copy, &assigned}) {
    EXPECT_EQ(stamp->GetSerialNumberHex(), "0102");
    ASSERT_NE(stamp->GetTsaCertificate(), nullptr);
    EXPECT_NE(stamp->GetTsaCertificate()->GetX509(), nullptr);
  }
  // Emptying one copy must leave the other alone, so they may not share state that can change.
  copy.Clear();
  EXPECT_EQ(copy.GetSerialNumberHex(), "");
  EXPECT_EQ(assigned.GetSerialNumberHex(), "0102");
}

}  // namespace
