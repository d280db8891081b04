// Detached signing exports: the content text is decoded in pieces with the rules of the
// whole-text decoder, the signatures are those the held content gives, and a detached
// content that the signers present do not sign is refused.
#include <gtest/gtest.h>
#include <openssl/cms.h>
#include <openssl/pem.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "QORCrypt2/src/cms/SignedCades.h"
#include "QORCrypt2/src/cms/SignerParameters.h"
#include "QORCrypt2/src/internal/CryptException.h"
#include "QORCrypt2/src/x509/CryptHash.h"
#include "QORCrypt2/src/x509/CryptKey.h"
#include "QORCrypt2/src/x509/X509ChainPolicy.h"
#include "QORCryptXML/src/xml/SignedXml.h"
#include "QORCryptXML/src/xml/SignerXades.h"
#include "QORCryptXML/src/xml/XmlLibrary.h"
#include "api/Base64Data.h"
#include "api/Base64Pieces.h"
#include "tests/api/ApiTestSupport.h"
#include "tests/support/CmsText.h"
#include "tests/support/Fixtures.h"
#include "tests/support/XmlText.h"

namespace {

using namespace apitest;
using Bytes = std::vector<std::uint8_t>;

// Selects the plain CMS exports inside this suite. SignExport and CoSignExport test for it and
// call functions without a profile argument, so the value itself is not passed to an export.
constexpr std::int32_t kProfileCms = 0x7fffffff;
// The low 16 bits hold the number that CryptException carries: 0x6F is 111, the code the
// Base64Pieces test expects for an unfinished text. The cast is needed because the unsigned value
// does not fit a positive int32.
constexpr std::int32_t kBase64Error = static_cast<std::int32_t>(0x8781006Fu);
constexpr std::int32_t kContentDoesNotMatch = static_cast<std::int32_t>(0x87810088u);
constexpr std::int32_t kNoContent = static_cast<std::int32_t>(0x87810079u);

// The decoder's verdict: the bytes, or the code it refused with.
struct Outcome {
  Bytes bytes;
  // Stays 0 when nothing was thrown. Equality compares bytes as well as code, so a refused outcome
  // must hold no bytes, whichever decoder made it.
  int code = 0;
  bool operator==(const Outcome&) const = default;
};

Outcome Whole(const std::string& text) {
  Outcome outcome;
  try {
    // If the decoder throws, the assignment does not happen and bytes stays empty.
    outcome.bytes = MrvApi::DecodeBase64(text.c_str());
  } catch (const QORCrypt2Lib::CryptException& exception) {
    outcome.code = exception.GetErrorNumber();
  }
  return outcome;
}

// Collects what the callback receives and reports it in the same form as Whole, so the two can be
// compared directly. On the way it checks the size limit of a piece and that the returned count
// equals the bytes handed over.
Outcome Pieces(const std::string& text) {
  Outcome outcome;
  try {
    const std::uint64_t count =
        MrvApi::DecodeBase64Pieces(text.c_str(), [&](const unsigned char* p, std::size_t n) {
          EXPECT_LE(n, MrvApi::kBase64PieceBytes);
          outcome.bytes.insert(outcome.bytes.end(), p, p + n);
        });
    EXPECT_EQ(count, outcome.bytes.size());
  } catch (const QORCrypt2Lib::CryptException& exception) {
    outcome.code = exception.GetErrorNumber();
    // Pieces may have reached the callback before the faulty characters were met. Without the
    // clear, a refusal here would differ from Whole, which has no bytes to show.
    outcome.bytes.clear();
  }
  return outcome;
}

// A long Base64 text of size bytes, lines of lineLength characters ended by separator.
std::string LongText(std::size_t size, std::size_t lineLength, const std::string& separator) {
  Bytes bytes(size);
  // 131 is odd, so 256 consecutive positions give 256 different byte values: 7, 138, 13 and so on.
  // The Base64 text therefore uses a wide range of characters.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 131 + 7);
  const std::string text = Base64Of(bytes);
  // A step of 0 in the loop below would not advance, so 0 stands for one unbroken line.
  if (lineLength == 0) return text;
  std::string lines;
  // The last line may be shorter, as substr stops at the end of the text, and it gets a separator
  // too.
  for (std::size_t at = 0; at < text.size(); at += lineLength)
    lines += text.substr(at, lineLength) + separator;
  return lines;
}

TEST(Base64Pieces, AcceptAndRefuseAsTheWholeTextDecoder) {
  const std::size_t piece = MrvApi::kBase64PieceText;
  // 300000 is a multiple of 3, so the text is 400000 characters without padding. It must stay
  // longer than a piece by at least one character, or the inserts below throw out_of_range.
  const std::string big = LongText(300000, 0, "");
  std::string brokenGroupAtBoundary = big;
  brokenGroupAtBoundary.insert(piece - 1, "Q");  // one character too many, across a piece end
  std::string endInMiddle = big;
  endInMiddle.insert(piece + 1, "=");  // "=" ends the text in the second piece
  std::string junkAtBoundary = big;
  // Six characters starting two before the piece end, so they lie on both sides of it and part a
  // Base64 group.
  junkAtBoundary.insert(piece - 2, "\r\n*!\t ");
  std::string unfinished = big;
  // Removes a real digit, not padding: 399999 characters remain, which leaves a last group of
  // three.
  unfinished.pop_back();
  // No expected results are listed, because the whole-text decoder supplies them. The literal with
  // \x80 is split in two since a hex escape takes every hex digit that follows, and "D" is one.
  const std::vector<std::string> texts = {
      "",
      "QUJD",
      "QUJDRA==",
      "QUJDRA=",
      "QUJDRA",
      "QUJDR",
      "Q",
      "QQ",
      "QQ=",
      "Q=",
      "=",
      "====",
      "QUJD=QUJD",
      " QU JD\n",
      "\r\n",
      "*",
      "QUJ\x80"
      "D",
      "QUJ\xffRA==",
      "QUJDRA==garbage",
      "-_-_",
      "QU=JD",
      big,
      LongText(200001, 76, "\n"),
      LongText(200002, 64, "\r\n"),
      LongText(piece, 0, ""),
      brokenGroupAtBoundary,
      endInMiddle,
      junkAtBoundary,
      unfinished,
      unfinished + "\n",
      std::string(piece * 2 + 3, ' ') + "QUJD",
      std::string(piece * 2, 'A') + "=",
  };
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const Outcome whole = Whole(texts[i]);
    // The index identifies the text in a failure message; several texts are very long or hold
    // unprintable bytes.
    EXPECT_EQ(whole, Pieces(texts[i])) << "text " << i << " (whole code " << whole.code << ")";
  }
  // Equality alone would also pass if both decoders erred in the same way, so one refusal is
  // pinned to its number.
  EXPECT_EQ(111, Pieces(unfinished).code);
  bool thrown = false;
  try {
    // The flag starts false, so a call that returns normally fails the test just as a wrong code
    // does.
    MrvApi::DecodeBase64Pieces(nullptr, [](const unsigned char*, std::size_t) {});
  } catch (const QORCrypt2Lib::CryptException& exception) {
    thrown = exception.GetErrorNumber() == 102;
  }
  EXPECT_TRUE(thrown);
}

// The signing certificate of a fixture with its key, as the store attaches it.
QORCrypt2Lib::X509Certificate WithKey(const std::string& name) {
  QORCrypt2Lib::X509Certificate certificate(FixtureText(name + ".pem").c_str());
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_file(mrvtest::FixturePath(name + ".key").c_str(), "r"), BIO_free);
  // With no callback, OpenSSL takes a non-null last argument as the passphrase. An encrypted key
  // file therefore cannot stop the test run at a terminal prompt.
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, const_cast<char*>(""));
  std::unique_ptr<QORCrypt2Lib::CryptKey> wrapped = QORCrypt2Lib::CryptKey::CreateFromPKey(key);
  // Gives up the reference obtained from the file while wrapped is still to be used, so this order
  // relies on the wrapper holding a reference of its own.
  EVP_PKEY_free(key);
  certificate.SetPrivateKey(wrapped.get());
  return certificate;
}

// Decodes first, since masking works on the CMS bytes. Two separate signings can be compared only
// after this step.
Bytes Masked(const std::string& base64) { return mrvtest::MaskCmsPerSigningValues(FromBase64(base64)); }

// Runs each test once per profile. The Export helpers go through the C interface and the Held
// helpers drive the container classes directly, so a test can set one result against the other.
class DetachedSigningTest : public ::testing::TestWithParam<std::int32_t> {
 protected:
  std::int32_t Profile() const { return GetParam(); }
  bool Cms() const { return Profile() == kProfileCms; }

  // The export's signature, detached unless enveloping (code in *code when given).
  std::string SignExport(const std::string& content, std::int32_t* code = nullptr, bool enveloping = false) {
    char* out = nullptr;
    const char* pem = rsaPem_.c_str();
    const std::int32_t result =
        enveloping ? (Cms() ? MrvSignCms(rsa_.get(), pem, content.c_str(), &out)
                            : MrvSignCades(Profile(), rsa_.get(), pem, content.c_str(), &out))
        : Cms()    ? MrvSignCmsDetached(rsa_.get(), pem, content.c_str(), &out)
                   : MrvSignCadesDetached(Profile(), rsa_.get(), pem, content.c_str(), &out);
    if (code != nullptr) *code = result;
    // A failed call must leave the output pointer null. Callers then see the failure as an empty
    // string.
    EXPECT_TRUE(result == MRV_OK || out == nullptr);
    return TakeText(out);
  }
  // Co-signs a detached signature of content, or an enveloping one when content is null.
  std::string CoSignExport(const std::string& signature, const char* content, std::int32_t* code) {
    char* out = nullptr;
    const char* pem = ecPem_.c_str();
    *code = content == nullptr ? (Cms() ? MrvCoSignCms(ec_.get(), pem, signature.c_str(), &out)
                                        : MrvCoSignCades(Profile(), ec_.get(), pem, signature.c_str(), &out))
            : Cms()            ? MrvCoSignCmsDetached(ec_.get(), pem, signature.c_str(), content, &out)
                    : MrvCoSignCadesDetached(Profile(), ec_.get(), pem, signature.c_str(), content, &out);
    // Unlike SignExport, this helper writes through code unconditionally, so callers must pass a
    // valid pointer.
    EXPECT_TRUE(*code == MRV_OK || out == nullptr);
    return TakeText(out);
  }
  // Serves std::string arguments. A literal "" goes to the const char* overload instead, where it
  // is non-null and so means a detached co-signing with empty content, not an enveloping one.
  std::string CoSignExport(const std::string& signature, const std::string& content, std::int32_t* code) {
    return CoSignExport(signature, content.c_str(), code);
  }
  // The same signing done by the containers, which hold the whole content.
  std::string SignHeld(const Bytes& content, bool detached = true) {
    // These settings have to agree with what the export applies, as the results are compared byte
    // for byte after masking.
    QORCrypt2Lib::SignerCades signer(WithKey("ee-rsa"));
    signer.SetIncludeCertificates(1);
    signer.SetSignedAttributes(1);
    if (Cms()) {
      QORCrypt2Lib::SignedCms cms(content);
      cms.Sign(signer, 1, detached);
      return Base64Of(cms.Encode());
    }
    QORCrypt2Lib::SignedCades cades(content);
    // The level is fixed here, while SignExport passes Profile(). This fits the one CAdES value in
    // the suite; adding another means choosing the level here and in CoSignHeld.
    cades.Sign(signer, QORCrypt2Lib::SignedCades::cptCadesBes, detached);
    return Base64Of(cades.Encode());
  }
  // An enveloping signature is co-signed with an empty content: it carries its own.
  std::string CoSignHeld(const std::string& signature, const Bytes& content) {
    QORCrypt2Lib::SignerCades signer(WithKey("ee-ec"));
    signer.SetIncludeCertificates(1);
    signer.SetSignedAttributes(1);
    if (Cms()) {
      QORCrypt2Lib::SignedCms cms(content);
      // The content is given to the constructor before decoding, because a detached signature does
      // not carry it.
      cms.Decode(FromBase64(signature));
      cms.CoSign(signer, 1);
      return Base64Of(cms.Encode());
    }
    QORCrypt2Lib::SignedCades cades(content);
    cades.Decode(FromBase64(signature));
    cades.CoSign(signer, QORCrypt2Lib::SignedCades::cptCadesBes);
    return Base64Of(cades.Encode());
  }

  // GoogleTest builds a new fixture object for each test, so the stores are opened afresh. RSA
  // signs first and EC co-signs, which keeps the two signers distinct.
  Store rsa_ = OpenPkcs12("ee-rsa.p12");
  Store ec_ = OpenPkcs12("ee-ec.p12");
  std::string rsaPem_ = FixtureText("ee-rsa.pem");
  std::string ecPem_ = FixtureText("ee-ec.pem");
};

// Every way through the signing and co-signing exports gives the bytes the containers give
// for the same signing, apart from signature values and signing times.
TEST_P(DetachedSigningTest, SignaturesAreThoseOfTheHeldContent) {
  Bytes content(300000);
  // The shifted term changes every 512 bytes: position 0 gives 0 and position 512 gives 1.
  // Neighbouring blocks therefore differ, and losing or swapping them changes the content.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<std::uint8_t>(i ^ (i >> 9));
  // With line breaks, as hosts often pass Base64.
  std::string text;
  const std::string flat = Base64Of(content);
  for (std::size_t at = 0; at < flat.size(); at += 76) text += flat.substr(at, 76) + "\r\n";
  for (const bool detached : {true, false}) {
    SCOPED_TRACE(detached ? "detached" : "enveloping");
    // Starts at a value other than MRV_OK, so a helper that failed to set it would be noticed.
    std::int32_t code = -1;
    const std::string signature = SignExport(text, &code, !detached);
    ASSERT_EQ(MRV_OK, code);
    ASSERT_FALSE(signature.empty());
    EXPECT_EQ(Masked(SignHeld(content, detached)), Masked(signature));
    // OpenSSL gives an independent verdict, since export and container could agree on the same
    // wrong bytes. An empty string means it verified.
    EXPECT_EQ(OpensslVerifyCms(signature, content, detached), "");

    const std::string cosigned = CoSignExport(signature, detached ? text.c_str() : nullptr, &code);
    ASSERT_EQ(MRV_OK, code);
    EXPECT_EQ(Masked(CoSignHeld(signature, detached ? content : Bytes())), Masked(cosigned));
    int signers = 0;
    EXPECT_EQ(OpensslVerifyCms(cosigned, content, detached, &signers), "");
    EXPECT_EQ(2, signers);
  }
}

TEST_P(DetachedSigningTest, OtherContentIsNotCoSigned) {
  const Bytes content(5000, 0x5A);
  const std::string signature = SignExport(Base64Of(content));
  Bytes other = content;
  // 5000 leaves a remainder of 2 when divided by 3, so the changed byte comes from the last,
  // padded Base64 group. A comparison that missed the end of the content would not notice it.
  other[4999] = 0x5B;
  std::int32_t code = 0;
  EXPECT_EQ(CoSignExport(signature, Base64Of(other), &code), "");
  EXPECT_EQ(kContentDoesNotMatch, code);
  EXPECT_EQ(CoSignExport(signature, "", &code), "");
  EXPECT_EQ(kNoContent, code);
  // The text is not empty but decodes to no bytes, so the refusal must depend on the decoded
  // length and not on the text's.
  EXPECT_EQ(CoSignExport(signature, "====", &code), "");
  EXPECT_EQ(kNoContent, code);
  // The same signature is accepted with its own content, which shows that the refusals above came
  // from the content.
  EXPECT_NE(CoSignExport(signature, Base64Of(content), &code), "");
  EXPECT_EQ(MRV_OK, code);
}

TEST_P(DetachedSigningTest, HostileTextGivesTheDecodingCodeAndNothing) {
  const Bytes content(399999, 0x11);  // no padding: the "=" would end the text
  std::string text = Base64Of(content);
  // 399999 bytes give 533332 characters; one more makes 533333, a single digit beyond the last
  // whole group.
  text.insert(text.size() / 2, "Q");  // an unfinished group at the end
  std::int32_t code = 0;
  EXPECT_EQ(SignExport(text, &code), "");
  EXPECT_EQ(kBase64Error, code);
  const std::string signature = SignExport(Base64Of(content));
  EXPECT_EQ(CoSignExport(signature, text, &code), "");
  EXPECT_EQ(kBase64Error, code);
  // A signature that does not decode is reported after the content's Base64, as before.
  EXPECT_EQ(CoSignExport(Base64Of(Bytes(40, 0x30)), text, &code), "");
  EXPECT_EQ(kBase64Error, code);
  // With good content the same broken signature yields its own code. Read as DER, its first two
  // bytes announce 48 bytes of content where 38 remain.
  EXPECT_EQ(CoSignExport(Base64Of(Bytes(40, 0x30)), Base64Of(content), &code), "");
  EXPECT_EQ(static_cast<std::int32_t>(0x87810072u), code);
}

// Test names must be unique within a suite. Every value other than kProfileCms is named "cades",
// so a second CAdES value needs a different naming rule.
INSTANTIATE_TEST_SUITE_P(Profiles, DetachedSigningTest, ::testing::Values(kProfileCms, 1),
                         [](const ::testing::TestParamInfo<std::int32_t>& info) {
                           return info.param == kProfileCms ? std::string("cms") : std::string("cades");
                         });

TEST(DetachedUpgrade, OtherContentIsRefused) {
  Store rsa = OpenPkcs12("ee-rsa.p12");
  const Bytes content(3000, 0x33);
  char* out = nullptr;
  ASSERT_EQ(MRV_OK, MrvSignCadesDetached(1, rsa.get(), FixtureText("ee-rsa.pem").c_str(),
                                         Base64Of(content).c_str(), &out));
  const std::string signature = TakeText(out);
  // Cleared so that the null check after the refusal looks at what that call left, not at the
  // earlier signature's pointer.
  out = nullptr;
  Bytes other = content;
  // Changes the first byte from 0x33 to 0x32, whereas the co-signing test changes the last one.
  other[0] ^= 1;
  EXPECT_EQ(kContentDoesNotMatch,
            MrvUpgradeCadesDetached(1, signature.c_str(), Base64Of(other).c_str(), &out));
  EXPECT_EQ(out, nullptr);
  ASSERT_EQ(MRV_OK, MrvUpgradeCadesDetached(1, signature.c_str(), Base64Of(content).c_str(), &out));
  EXPECT_NE(TakeText(out), "");
}

// The detached XAdES-BES signature the export makes, made by the XAdES signer from the whole
// content: the export's settings, the bytes in place of their digest.
std::string XadesHeld(const Bytes& content, const std::string& uri) {
  using QORCryptXmlLib::CXmlString;
  QORCrypt2Lib::X509Certificate certificate = WithKey("ee-rsa");
  QORCryptXmlLib::SignedXml document;
  document.LoadXml(CXmlString("<?xml version=\"1.0\" encoding=\"UTF-8\"?><root/>"));
  QORCrypt2Lib::SignerCades cades(certificate);
  cades.SetIncludeCertificates(QORCrypt2Lib::SignerCms::cptIncludeSigner);
  QORCrypt2Lib::X509ChainPolicy policy;
  QORCrypt2Lib::VerifierCades verifier;
  verifier.SetVerifyOption(1);
  verifier.SetChainPolicy(&policy);
  QORCryptXmlLib::SignerXades signer;
  // The signer and verifier are linked by plain pointers to locals, as is the chain policy. These
  // objects must stay alive until Sign has returned.
  signer.m_signerCades = &cades;
  signer.m_verifierCades = &verifier;
  signer.m_signatureType = QORCryptXmlLib::kSignatureAsRoot;
  signer.m_canonicalizationMethod = 1;
  signer.m_signatureLevel = QORCryptXmlLib::cptxSignLevelXadesB;
  // Follows the hash named in the certificate's own signature, so replacing the fixture
  // certificate may change this digest as well.
  signer.m_certDigestAlgorithm =
      QORCrypt2Lib::CryptHash::GetHashAlgFromName(certificate.GetSignatureHashAlgName().c_str());
  signer.m_signKeyInfo = false;
  signer.m_keyInfoContent = QORCryptXmlLib::SignerDSig::SignerDefaultValue();
  signer.m_xadesFlags = 0x20401;
  QORCryptXmlLib::XmlReference reference;
  reference.SetUri(CXmlString(uri.c_str()), false);
  reference.GetDataObjectFormat().MimeType = CXmlString("application/octet-stream");
  reference.GetDataObjectFormat().ObjectIdentifier =
      QORCryptXmlLib::XmlObjectIdentifier(CXmlString(""), CXmlString(""), CXmlString(""));
  signer.m_references.push_back(reference);
  // The bytes are supplied under the same URI as the reference above, which is what ties the two
  // together.
  signer.AddExternalReferenceData({CXmlString(uri.c_str()), qorstd::QORByteArray(content)});
  document.Sign(signer);
  // Lives until the return expression has been evaluated, so the document is read and serialised
  // within the scope.
  QORCryptXmlLib::EngineCallScope scope;
  return mrvtest::SerialisedUtf8(document.GetDoc());
}

TEST(DetachedXades, TheSignatureIsThatOfTheHeldContent) {
  Store rsa = OpenPkcs12("ee-rsa.p12");
  Bytes content(300000);
  // The first term repeats every 256 bytes; the second adds 1 for each 2048, so position 0 gives 0
  // and position 2048 gives 1.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<std::uint8_t>(i * 7 + (i >> 11));
  char* out = nullptr;
  ASSERT_EQ(MRV_OK, MrvSignXadesDetached(1, rsa.get(), FixtureText("ee-rsa.pem").c_str(),
                                         Base64Of(content).c_str(), L"a.bin", &out));
  // The export returns the XML as Base64, while XadesHeld returns it as plain text.
  const Bytes xml = FromBase64(TakeText(out));
  const std::string held = XadesHeld(content, "a.bin");
  // Guards the comparison below, which two empty strings would also satisfy.
  ASSERT_FALSE(held.empty());
  EXPECT_EQ(mrvtest::MaskPerSigningValues(held),
            mrvtest::MaskPerSigningValues(std::string(xml.begin(), xml.end())));
}

TEST(DetachedXades, HostileTextGivesTheDecodingCodeAndNothing) {
  Store rsa = OpenPkcs12("ee-rsa.p12");
  std::string text = Base64Of(Bytes(300000, 0x44));
  // The 400000 digits have no padding, so the added "Q" makes 400001 and leaves one outside a
  // whole group.
  text.insert(1000, "!Q");
  char* out = nullptr;
  EXPECT_EQ(kBase64Error, MrvSignXadesDetached(1, rsa.get(), FixtureText("ee-rsa.pem").c_str(), text.c_str(),
                                               L"a.bin", &out));
  EXPECT_EQ(out, nullptr);
}

}  // namespace
