// Reading PAdES signatures through the exports: documents signed by the signing exports
// and by pdfsig, read back and compared with what OpenSSL reads from the same bytes.
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/ts.h>
#include <openssl/x509.h>

#include <ctime>
#include <memory>
#include <string>

#include "tests/api/PadesApiSupport.h"
#include "tests/support/Fixtures.h"
#include "tests/support/Tools.h"

namespace {

using namespace padesapi;
using apitest::TakeBytes;
using apitest::TakeText;

// Opens signed PDFs through the export functions and checks what the getters say about each
// signature: its profile, the signer's subject, the time-stamp token and the token's time. The
// small helpers at the top turn an export's code and outputs into values that can be compared,
// while SubjectOf and GenTimeOf work out the expected values with OpenSSL alone. The fixture signs
// documents, and since its Sign takes and returns raw PDF bytes, calls can be nested to stack
// signatures. The last test covers refused input, stale or foreign handles and missing output
// pointers.
constexpr std::int32_t Code(std::uint32_t code) { return static_cast<std::int32_t>(code); }

// Lets unique_ptr hand the handle back through the export, so a test that stops early at a failed
// ASSERT still frees it.
struct TimeStampFreer {
  void operator()(MrvTimeStampHandle* timeStamp) const { MrvFreeTimeStamp(timeStamp); }
};
using TimeStamp = std::unique_ptr<MrvTimeStampHandle, TimeStampFreer>;

std::int32_t Count(MrvPadesHandle* pades) {
  std::int32_t count = -1;
  EXPECT_EQ(MrvGetPadesCountSignatures(pades, &count), MRV_OK);
  return count;
}

// Expects MRV_OK for whatever index is passed: an index without a signature is answered by the
// profile value MRV_PADES_UNSUPPORTED, not by an error code.
std::int32_t Profile(MrvPadesHandle* pades, std::int32_t index) {
  std::int32_t profile = -1;
  EXPECT_EQ(MrvGetPadesSignatureProfile(pades, index, &profile), MRV_OK);
  return profile;
}

// A getter's answer: code and bytes (empty for null with length 0; a null buffer with a
// length, or a buffer with none, fails the test).
struct Answer {
  std::int32_t code;
  Bytes bytes;
  bool operator==(const Answer&) const = default;
};

template <typename Getter>
Answer Get(Getter getter, MrvPadesHandle* pades, std::int32_t index) {
  // Neither start value is a valid empty answer. A getter that sets only the pointer to null, or
  // only the length to 0, breaks the equality checked below.
  char* out = reinterpret_cast<char*>(1);
  std::int32_t length = -1;
  Answer answer{getter(pades, index, &out, &length), {}};
  EXPECT_EQ(out == nullptr, length == 0);
  if (out != nullptr && length > 0) answer.bytes = TakeBytes(out, length);
  return answer;
}

Answer Subject(MrvPadesHandle* pades, std::int32_t index) {
  return Get(MrvGetPadesSignatureCertificateSubject, pades, index);
}
Answer Token(MrvPadesHandle* pades, std::int32_t index) {
  return Get(MrvGetPadesSignatureTimeStampDer, pades, index);
}

// Gives the DER encoding of the certificate's subject name, which is the form the subject getter
// is compared with. The memory BIO reads the PEM text in place, so the string has to outlive it.
// With a null der, i2d_X509_NAME allocates the buffer itself, which is why it is released with
// OPENSSL_free after the copy.
Bytes SubjectOf(const std::string& fixture) {
  const std::string pem = apitest::FixtureText(fixture);
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())),
                                                BIO_free);
  std::unique_ptr<X509, decltype(&X509_free)> certificate(
      PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), X509_free);
  unsigned char* der = nullptr;
  const int length = i2d_X509_NAME(X509_get_subject_name(certificate.get()), &der);
  Bytes bytes(der, der + length);
  OPENSSL_free(der);
  return bytes;
}

// genTime of a token as OpenSSL reads it: the encoded text and seconds since 1970.
std::pair<std::string, std::int64_t> GenTimeOf(const Bytes& token) {
  // d2i_PKCS7 moves the pointer it is given past what it has read, so it gets a copy of the
  // address.
  const unsigned char* p = token.data();
  std::unique_ptr<PKCS7, decltype(&PKCS7_free)> pkcs7(d2i_PKCS7(nullptr, &p, static_cast<long>(token.size())),
                                                      PKCS7_free);
  // A token that cannot be parsed yields an empty text and 0 seconds, so the comparison in the
  // test fails instead of the helper crashing.
  if (!pkcs7) return {};
  std::unique_ptr<TS_TST_INFO, decltype(&TS_TST_INFO_free)> info(PKCS7_to_TS_TST_INFO(pkcs7.get()),
                                                                 TS_TST_INFO_free);
  if (!info) return {};
  // The time still belongs to info. Its text is copied into the returned string before info is
  // freed at the end of the function.
  const ASN1_GENERALIZEDTIME* time = TS_TST_INFO_get_time(info.get());
  std::tm tm{};
  ASN1_TIME_to_tm(time, &tm);
  // timegm reads the broken-down time as UTC; mktime would shift the result by the local time zone
  // of the machine running the test.
  return {std::string(reinterpret_cast<const char*>(time->data), static_cast<std::size_t>(time->length)),
          static_cast<std::int64_t>(timegm(&tm))};
}

class PadesReadingTest : public TsaTest {
 protected:
  void SetUp() override {
    MRV_REQUIRE_TOOL("pdfsig");
    MRV_REQUIRE_TOOL("certutil");
    TsaTest::SetUp();
  }

  // Takes and returns raw PDF bytes, doing the Base64 step in both directions here, so the result
  // can be the input of the next signing. The failure message names the profile, which tells
  // nested calls apart.
  std::string Sign(std::int32_t profile, const std::string& input, bool addTimeStamp = false) {
    MrvPdfSignOptions options{};
    options.profile = profile;
    options.addTimeStamp = addTimeStamp ? 1 : 0;
    const std::string text = Base64Of(input);
    char* out = nullptr;
    EXPECT_EQ(MrvSignPades(&options, rsa_.get(), rsaPem_.c_str(), text.c_str(), &out), MRV_OK) << profile;
    return FromBase64Text(TakeText(out));
  }

  apitest::Store rsa_ = apitest::OpenPkcs12("ee-rsa.p12");
  std::string rsaPem_ = apitest::FixtureText("ee-rsa.pem");
  // Computed from the same certificate that Sign passes to the export, so it is the subject
  // expected for signatures made by this fixture.
  Bytes rsaSubject_ = SubjectOf("ee-rsa.pem");
};

TEST_F(PadesReadingTest, DocumentWithoutSignatures) {
  Pades pades = OpenPades(SamplePdf());
  ASSERT_NE(pades, nullptr);
  EXPECT_EQ(Count(pades.get()), 0);
  EXPECT_EQ(Profile(pades.get(), 0), MRV_PADES_UNSUPPORTED);
  // With no signature in the document at all, index 0 is an error for subject and token, whereas
  // the profile getter above still succeeds.
  EXPECT_EQ(Subject(pades.get(), 0), (Answer{Code(0x8785007Au), {}}));
  EXPECT_EQ(Token(pades.get(), 0), (Answer{Code(0x8785007Au), {}}));
}

TEST_F(PadesReadingTest, EveryKindOfSignatureInOneDocument) {
  // PAdES-BES with and without a signature time stamp, PAdES-Basic by pdfsig and by us, a
  // document time stamp last.
  std::string report;
  const std::string byPdfsig = PdfsigSigned(SamplePdf(), &report);
  ASSERT_FALSE(byPdfsig.empty()) << report;
  // The innermost call runs first, so the order of signatures is: 0 by pdfsig, 1 BES with a time
  // stamp, 2 BES without, 3 Basic, 4 the document time stamp. The expected array and the indexes
  // used below depend on this nesting.
  const std::string document =
      Sign(MRV_PADES_DOC_TIMESTAMP,
           Sign(MRV_PADES_BASIC, Sign(MRV_PADES_BES, Sign(MRV_PADES_BES, byPdfsig, true), false)));
  ASSERT_FALSE(document.empty());
  const std::vector<std::string> pdfsig = PdfSig(document);
  // pdfsig has to see five signatures too, so the count below is backed by an independent reader.
  ASSERT_EQ(pdfsig.size(), 5u);

  Pades pades = OpenPades(document);
  ASSERT_NE(pades, nullptr);
  EXPECT_EQ(Count(pades.get()), 5);
  const std::int32_t expected[] = {MRV_PADES_BASIC, MRV_PADES_BES, MRV_PADES_BES, MRV_PADES_BASIC,
                                   MRV_PADES_DOC_TIMESTAMP};
  for (std::int32_t i = 0; i < 5; ++i) EXPECT_EQ(Profile(pades.get(), i), expected[i]) << i;

  // Each signer's subject is the certificate's encoded name; a time stamp has none.
  for (std::int32_t i = 0; i < 4; ++i) EXPECT_EQ(Subject(pades.get(), i), (Answer{MRV_OK, rsaSubject_})) << i;
  EXPECT_EQ(Subject(pades.get(), 4), (Answer{Code(0x87850068u), {}}));

  // Tokens: the signature time stamp OpenSSL finds in the value of signature 1; none in
  // 0, 2, 3; the document time stamp's own value.
  std::string upToSecond = document.substr(0, document.find("%%EOF", byPdfsig.size()) + 5);
  const CmsParts stampedBes = CmsPartsOf(NewestSignature(upToSecond).value);
  ASSERT_FALSE(stampedBes.token.empty());
  EXPECT_EQ(Token(pades.get(), 1), (Answer{MRV_OK, stampedBes.token}));
  for (std::int32_t i : {0, 2, 3}) EXPECT_EQ(Token(pades.get(), i), (Answer{MRV_OK, {}})) << i;
  const LastSignature stamp = NewestSignature(document);
  EXPECT_EQ(Token(pades.get(), 4), (Answer{MRV_OK, stamp.value}));
  // A document time stamp is made over the bytes its byte range covers, not over another
  // signature's value, so those bytes are what the token is verified against.
  EXPECT_EQ(VerifyTokenOverData(stamp.value, stamp.coveredBytes), "");

  // Time-stamp handles carry the token's genTime; without a token the out stays as it was.
  for (std::int32_t i : {1, 4}) {
    SCOPED_TRACE(i);
    MrvTimeStampHandle* handle = nullptr;
    ASSERT_EQ(MrvGetPadesSignatureTimeStamp(pades.get(), i, &handle), MRV_OK);
    // Takes ownership at once, because the ASSERTs below can leave the test.
    TimeStamp timeStamp(handle);
    const auto genTime = GenTimeOf(i == 1 ? stampedBes.token : stamp.value);
    char* text = nullptr;
    ASSERT_EQ(MrvGetTimeStampGeneralizedTime(timeStamp.get(), &text), MRV_OK);
    EXPECT_EQ(TakeText(text), genTime.first);
    std::int64_t seconds = 0;
    ASSERT_EQ(MrvGetTimeStampTime(timeStamp.get(), &seconds), MRV_OK);
    EXPECT_EQ(seconds, genTime.second);
  }
  // A made-up address that is only compared, not dereferenced. Signature 2 has no token, so the
  // call succeeds and must not write here.
  auto* untouched = reinterpret_cast<MrvTimeStampHandle*>(0x5A5A);
  EXPECT_EQ(MrvGetPadesSignatureTimeStamp(pades.get(), 2, &untouched), MRV_OK);
  EXPECT_EQ(untouched, reinterpret_cast<MrvTimeStampHandle*>(0x5A5A));

  // Past the end: unsupported, empty answers.
  EXPECT_EQ(Profile(pades.get(), 7), MRV_PADES_UNSUPPORTED);
  EXPECT_EQ(Profile(pades.get(), -1), MRV_PADES_UNSUPPORTED);
  // In a document that has signatures, an index past the end succeeds with an empty answer. This
  // differs from the document without signatures, where index 0 gives 0x8785007A.
  EXPECT_EQ(Subject(pades.get(), 7), (Answer{MRV_OK, {}}));
  EXPECT_EQ(Token(pades.get(), 7), (Answer{MRV_OK, {}}));
  EXPECT_EQ(MrvGetPadesSignatureTimeStamp(pades.get(), 7, &untouched), MRV_OK);
  EXPECT_EQ(untouched, reinterpret_cast<MrvTimeStampHandle*>(0x5A5A));
}

TEST_F(PadesReadingTest, SubFilterOfOtherLetterCaseIsUnsupported) {
  std::string document = Sign(MRV_PADES_BES, SamplePdf(), true);
  const std::size_t at = document.rfind("/ETSI.CAdES.detached");
  ASSERT_NE(at, std::string::npos);
  // Both names are 20 characters long, so the byte range and the cross-reference offsets stay
  // right and only the case of one letter differs.
  document.replace(at, 20, "/ETSI.CAdES.Detached");
  Pades pades = OpenPades(document);
  ASSERT_NE(pades, nullptr);
  EXPECT_EQ(Count(pades.get()), 1);
  EXPECT_EQ(Profile(pades.get(), 0), MRV_PADES_UNSUPPORTED);
  EXPECT_EQ(Subject(pades.get(), 0), (Answer{Code(0x87850068u), {}}));
  // The signature was made with a time stamp, so this code comes from the unsupported sub-filter
  // and not from a missing token. The signature is still counted.
  EXPECT_EQ(Token(pades.get(), 0), (Answer{Code(0x87850068u), {}}));
}

TEST_F(PadesReadingTest, RefusalsAndTheirCodes) {
  MrvPadesHandle* pades = nullptr;
  EXPECT_EQ(MrvOpenPades(nullptr, &pades), MRV_NTE_INVALID_PARAMETER);
  EXPECT_EQ(MrvOpenPades("JVBERi0=", nullptr), MRV_NTE_INVALID_PARAMETER);
  // Three characters do not fill a Base64 group of four.
  EXPECT_EQ(MrvOpenPades("QUJ", &pades), Code(0x8781006Fu));
  // Masking compares the error family alone, so the exact code within the PDF family is left open.
  EXPECT_EQ(MrvOpenPades("", &pades) & MRV_FAMILY_MASK, MRV_FAMILY_PDFCORE);
  const std::string notPdf = Base64Of(std::string("this is no PDF at all"));
  EXPECT_EQ(MrvOpenPades(notPdf.c_str(), &pades) & MRV_FAMILY_MASK, MRV_FAMILY_PDFCORE);
  // /Contents that hold no CMS fail when the signatures are listed.
  std::string damaged = Sign(MRV_PADES_BES, SamplePdf());
  const LastSignature last = NewestSignature(damaged);
  // byteRange[1] is the length of the first covered range, which ends just before the '<' of
  // /Contents; adding 1 lands on the first hex digit. Eight digits are the first four bytes of the
  // CMS, its outer tag and length. Replacing them one for one moves no offset.
  damaged.replace(last.byteRange[1] + 1, 8, "00000000");
  const std::string damagedText = Base64Of(damaged);
  EXPECT_NE(MrvOpenPades(damagedText.c_str(), &pades), MRV_OK);
  // None of the refused opens above may have handed out a handle.
  EXPECT_EQ(pades, nullptr);

  Pades open = OpenPades(SamplePdf());
  Pades closed = OpenPades(SamplePdf());
  // Keeps the address of a handle that is closed on the next line. release() gives up ownership
  // there, so the smart pointer does not close it a second time.
  MrvPadesHandle* gone = closed.get();
  ASSERT_EQ(MrvClosePades(closed.release()), MRV_OK);
  apitest::Store store = apitest::OpenPkcs12("ee-ec.p12");
  // Three kinds of bad handle: null, one already closed, and a live handle of another type. The
  // store must survive the refused close, as its own smart pointer still owns it.
  for (MrvPadesHandle* handle :
       {static_cast<MrvPadesHandle*>(nullptr), gone, reinterpret_cast<MrvPadesHandle*>(store.get())}) {
    std::int32_t value = 0;
    char* out = nullptr;
    MrvTimeStampHandle* timeStamp = nullptr;
    EXPECT_EQ(MrvClosePades(handle), MRV_NTE_INVALID_HANDLE);
    EXPECT_EQ(MrvGetPadesCountSignatures(handle, &value), MRV_NTE_INVALID_HANDLE);
    EXPECT_EQ(MrvGetPadesSignatureProfile(handle, 0, &value), MRV_NTE_INVALID_HANDLE);
    EXPECT_EQ(MrvGetPadesSignatureCertificateSubject(handle, 0, &out, &value), MRV_NTE_INVALID_HANDLE);
    EXPECT_EQ(MrvGetPadesSignatureTimeStampDer(handle, 0, &out, &value), MRV_NTE_INVALID_HANDLE);
    EXPECT_EQ(MrvGetPadesSignatureTimeStamp(handle, 0, &timeStamp), MRV_NTE_INVALID_HANDLE);
    // Both the handle and the output are wrong here; the handle's code is the one expected, so the
    // handle has to be checked first.
    EXPECT_EQ(MrvGetPadesSignatureTimeStamp(handle, 0, nullptr), MRV_NTE_INVALID_HANDLE);
  }
  char* out = nullptr;
  std::int32_t length = 0;
  EXPECT_EQ(MrvGetPadesCountSignatures(open.get(), nullptr), MRV_NTE_INVALID_PARAMETER);
  EXPECT_EQ(MrvGetPadesSignatureProfile(open.get(), 0, nullptr), MRV_NTE_INVALID_PARAMETER);
  // This document has no signatures, yet the missing output is reported and not the 0x8785007A
  // that index 0 would otherwise give. Arguments are therefore checked before the index.
  EXPECT_EQ(MrvGetPadesSignatureCertificateSubject(open.get(), 0, nullptr, &length),
            MRV_NTE_INVALID_PARAMETER);
  EXPECT_EQ(MrvGetPadesSignatureCertificateSubject(open.get(), 0, &out, nullptr), MRV_NTE_INVALID_PARAMETER);
  EXPECT_EQ(MrvGetPadesSignatureTimeStampDer(open.get(), 0, nullptr, &length), MRV_NTE_INVALID_PARAMETER);
  EXPECT_EQ(MrvGetPadesSignatureTimeStamp(open.get(), 0, nullptr), MRV_NTE_INVALID_PARAMETER);
}

}  // namespace
