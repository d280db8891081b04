// The signing exports of the extended family: signatures judged by openssl cms, pdfsig and
// qpdf; identifiers, the signer history and the codes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "MorvaneExt.h"
#include "Mrvx.h"
#include "api/ResultBuffers.h"
#include "extapi/ContentStore.h"
#include "extapi/MorvaneLib.h"
#include "extapi/PdfOptions.h"
#include "extapi/PropertyStore.h"
#include "tests/api/PadesApiSupport.h"
#include "tests/extapi/ExtapiTestSupport.h"
#include "tests/peers/PeerProcess.h"
#include "tests/peers/ScriptedPeer.h"
#include "tests/support/CmsText.h"
#include "tests/support/Fixtures.h"
#include "tests/support/FreedBlocks.h"
#include "tests/support/PdfFonts.h"
#include "tests/support/RsaBlocks.h"
#include "tests/support/TextCases.h"
#include "tests/support/Tools.h"
#include "tests/support/XmlText.h"

namespace {

using extapitest::Take;

// Written unsigned and cast, because the value does not fit a positive int32_t while the exports
// return that type.
constexpr std::int32_t kInvalidArgument = static_cast<std::int32_t>(0x87820011u);
constexpr std::int32_t kContentNotFound = static_cast<std::int32_t>(0x87820013u);

const std::string kContent = "content to sign\r\n\x00\xff end";

// The signing exports take no certificate argument, so the fixture installs a single key pair and
// loads the user key store; that pair is the one they sign with. Tests add their own options on
// top of the defaults.
class SigningExports : public ::testing::Test {
 protected:
  void SetUp() override {
    world_.Initialize();
    world_.InstallInMy("ee-rsa");
    std::int32_t count = 0;
    ASSERT_EQ(MrvxCertificateLoadUserKeyStore(0, &count, 0), 0);
    // With exactly one certificate loaded there is no doubt which signer the signatures and the
    // history must show.
    ASSERT_EQ(count, 1);
    // Time-stamp and PDF options outlive a single test in the process, so a URL or an appearance
    // set by an earlier test would otherwise enter the signatures made here.
    ASSERT_EQ(MrvxTimeStampOptionsReset(), 0);
    ASSERT_EQ(MrvxPdfOptionsReset(), 0);
  }
  void TearDown() override { MrvxFinalizeLibrary(); }

  // The key encrypted by openssl pkeyutl for ee-rsa's certificate, in Base64 ("" when openssl
  // failed); the bytes stay in wrapped.bin of the world's folder. The key goes into its file
  // without a stream's buffer, which would give a copy of it back to the heap.
  std::string WrappedByOpenssl(const std::string& key) {
    const std::string folder = world_.Root();
    const int file = ::open((folder + "/key.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    EXPECT_GE(file, 0);
    // One write has to take the whole key: a short write fails the expectation and is not
    // continued.
    EXPECT_EQ(::write(file, key.data(), key.size()), static_cast<ssize_t>(key.size()));
    ::close(file);
    int status = -1;
    const std::string output =
        mrvtest::RunCommand("OPENSSL_CONF=/dev/null openssl pkeyutl -encrypt -certin -inkey " +
                                mrvtest::FixturePath("ee-rsa.pem") + " -in " + folder + "/key.bin -out " +
                                folder + "/wrapped.bin 2>&1",
                            &status);
    EXPECT_EQ(status, 0) << output;
    return status == 0 ? extapitest::Base64Of(extapitest::ReadFile(folder + "/wrapped.bin")) : "";
  }

  // openssl cms -verify of a DER signature (detached over `content` when given); "" when it
  // verifies, else the report.
  std::string Verify(const std::string& base64Signature, const std::string* content = nullptr) {
    // The file names are fixed, so a later call overwrites the signature and output of the one
    // before. The tests call this one after another and do not need the older files.
    const std::string folder = world_.Root();
    extapitest::WriteFile(folder + "/sig.der", padesapi::FromBase64Text(base64Signature));
    // "-purpose any" keeps openssl from asking for the e-mail purpose that cms -verify checks by
    // default. Trust comes from chain.pem alone, as the command names no other source.
    std::string command = "OPENSSL_CONF=/dev/null openssl cms -verify -inform DER -in " + folder +
                          "/sig.der -CAfile " + mrvtest::FixturePath("chain.pem") + " -purpose any -out " +
                          folder + "/out.bin";
    if (content != nullptr) {
      extapitest::WriteFile(folder + "/content.bin", *content);
      // Without -binary openssl would treat the detached content as text and convert its line
      // endings before hashing.
      command += " -binary -content " + folder + "/content.bin";
    }
    int status = -1;
    const std::string output = mrvtest::RunCommand(command + " 2>&1", &status);
    if (status != 0) return output;
    const std::string signedBytes = extapitest::ReadFile(folder + "/out.bin");
    // A valid signature is not enough: the bytes openssl wrote out must also equal the content
    // meant, so a signature over something else is reported as a difference.
    return signedBytes == (content != nullptr ? *content : kContent) ? "" : "content differs";
  }

  // Covers the exports that take just a content and a result pointer. The status is checked here,
  // and the text that comes back may be Base64 or, for stored content, an identifier.
  std::string Signed(std::int32_t (*sign)(const char*, char**), const std::string& content) {
    char* out = nullptr;
    EXPECT_EQ(sign(content.c_str(), &out), 0);
    return Take(out);
  }
  std::string SignedCades(std::int32_t (*sign)(const char*, std::int32_t, char**), const std::string& content,
                          std::int32_t profile) {
    char* out = nullptr;
    EXPECT_EQ(sign(content.c_str(), profile, &out), 0) << profile;
    return Take(out);
  }

  // The name matters beyond the disk: the entry takes it over, and signatures of the entry derive
  // their own file names from it, as in "contract.txt" and "contract.txt.p7s".
  std::string Stored(const std::string& bytes, const std::string& name) {
    const std::string file = world_.Root() + "/" + name;
    extapitest::WriteFile(file, bytes);
    char* id = nullptr;
    EXPECT_EQ(MrvxContentLoadFile(file.c_str(), &id), 0);
    return Take(id);
  }

  extapitest::ExtWorld world_;
  const std::string base64_ = extapitest::Base64Of(kContent);
};

TEST_F(SigningExports, CmsAndCadesSignaturesVerifyWithOpenssl) {
  EXPECT_EQ(Verify(Signed(MrvxCmsSign, base64_)), "");
  // Kept in a variable because the detached co-signature below needs it again, together with the
  // content it does not carry.
  const std::string detached = Signed(MrvxCmsSignDetached, base64_);
  EXPECT_EQ(Verify(detached, &kContent), "");
  // openssl checks all signers of a message, so this covers the signature that was there before as
  // well as the added one.
  EXPECT_EQ(Verify(Signed(MrvxCmsCoSign, Signed(MrvxCmsSign, base64_))), "");
  char* out = nullptr;
  ASSERT_EQ(MrvxCmsCoSignDetached(detached.c_str(), base64_.c_str(), &out), 0);
  EXPECT_EQ(Verify(Take(out), &kContent), "");
  // Profile 1 is left out because it asks a time-stamp authority for a token; it has tests of its
  // own below, with a local authority and with an unreachable one.
  for (const std::int32_t profile : {0, 2, 3}) {
    EXPECT_EQ(Verify(SignedCades(MrvxCadesSign, base64_, profile)), "") << profile;
    EXPECT_EQ(Verify(SignedCades(MrvxCadesSignDetached, base64_, profile), &kContent), "") << profile;
  }
  const std::string cades = SignedCades(MrvxCadesSign, base64_, 0);
  EXPECT_EQ(Verify(SignedCades(MrvxCadesCoSign, cades, 0)), "");
  const std::string cadesDetached = SignedCades(MrvxCadesSignDetached, base64_, 0);
  ASSERT_EQ(MrvxCadesCoSignDetached(cadesDetached.c_str(), base64_.c_str(), 0, &out), 0);
  EXPECT_EQ(Verify(Take(out), &kContent), "");

  // The signer went to the head of the history.
  const auto history = MrvxApi::PropertyStore::Instance().History();
  // An assertion, since front() on an empty history is undefined.
  ASSERT_FALSE(history.empty());
  EXPECT_EQ(history.front().certificate.PemText(), extapitest::FixtureText("ee-rsa.pem"));
}

// Content given as an identifier is signed into a new entry, and the answer is that entry's
// identifier. The source entry keeps its own, and the new file name shows the kind: .p7s for a
// detached signature, .p7m for an enveloping one.
TEST_F(SigningExports, IdentifiersGiveNewIdentifiers) {
  const std::string id = Stored(kContent, "contract.txt");
  char* out = nullptr;
  ASSERT_EQ(MrvxCmsSignDetached(id.c_str(), &out), 0);
  const std::string signedId = Take(out);
  // rfind with position 0 looks at the start of the text alone. Standard Base64 has no underscore,
  // so this prefix is enough to tell an identifier from a signature.
  ASSERT_EQ(signedId.rfind("MRVX_", 0), 0u);
  EXPECT_NE(signedId, id);
  const auto entry = MrvxApi::ContentStore::Instance().Find(signedId);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->fileName, L"contract.txt.p7s");
  ASSERT_EQ(MrvxGetSignature(signedId.c_str(), &out), 0);
  const std::string signature = Take(out);
  // The entry stores the signature as the same Base64 text that MrvxGetSignature hands out.
  EXPECT_EQ(signature, entry->data);
  EXPECT_EQ(Verify(signature, &kContent), "");

  ASSERT_EQ(MrvxCadesSign(id.c_str(), 0, &out), 0);
  const auto enveloping = MrvxApi::ContentStore::Instance().Find(Take(out));
  ASSERT_TRUE(enveloping);
  EXPECT_EQ(enveloping->fileName, L"contract.txt.p7m");

  // A detached co-signature over a stored original returns the signature itself.
  ASSERT_EQ(MrvxCmsCoSignDetached(signature.c_str(), id.c_str(), &out), 0);
  const std::string cosigned = Take(out);
  // The signature was passed as Base64 here and just the original as an identifier, so the answer
  // is Base64 too and no new entry is named.
  EXPECT_NE(cosigned.rfind("MRVX_", 0), 0u);
  EXPECT_EQ(Verify(cosigned, &kContent), "");
}

TEST_F(SigningExports, Refusals) {
  // Starts null and is shared by the calls below, so the single check near the end shows that none
  // of the refused calls before it wrote a result.
  char* out = nullptr;
  EXPECT_EQ(MrvxCmsSign(nullptr, &out), kInvalidArgument);
  EXPECT_EQ(MrvxCmsSign(base64_.c_str(), nullptr), kInvalidArgument);
  // A text that looks like an identifier but names no entry gets its own code; it is not tried as
  // Base64.
  EXPECT_EQ(MrvxCadesSign("MRVX_999999", 0, &out), kContentNotFound);
  EXPECT_EQ(MrvxCmsCoSignDetached("x", nullptr, &out), kInvalidArgument);
  EXPECT_EQ(MrvxCadesCoSignDetached("x", "MRVX_999999", 0, &out), kContentNotFound);
  EXPECT_EQ(MrvxPadesSign(nullptr, 0, &out), kInvalidArgument);
  EXPECT_EQ(MrvxGetSignature("MRVX_999999", &out), kContentNotFound);
  EXPECT_EQ(MrvxGetSignature(nullptr, &out), kInvalidArgument);
  EXPECT_EQ(out, nullptr);
  // "QUJ" is one character short of a group of four. The upper half 0x8781 shows that the first
  // family refused it and that its code was passed on unchanged.
  EXPECT_EQ(static_cast<std::uint32_t>(MrvxCmsSign("QUJ", &out)) >> 16, 0x8781u)
      << "bad Base64: the first family";
}

// Profile 1 needs a token, and nothing answers on the chosen port. The failed signing must leave
// neither a result nor a trace in the signer history, so the history may change only after the
// whole signature has succeeded.
TEST_F(SigningExports, AnUnreachableAuthorityLeavesTheHistoryAlone) {
  const auto before = MrvxApi::PropertyStore::Instance().History().size();
  const std::string url = "http://127.0.0.1:" + std::to_string(mrvtest::FreePort()) + "/tsa";
  ASSERT_EQ(MrvxTimeStampOptionsSetUrl(url.c_str()), 0);
  char* out = nullptr;
  const std::int32_t rc = MrvxCadesSign(base64_.c_str(), 1, &out);
  EXPECT_NE(rc, 0);
  // Just the top byte is checked: the failure may be reported by more than one layer, and the test
  // does not fix which one.
  EXPECT_EQ(static_cast<std::uint32_t>(rc) >> 24, 0x87u) << std::hex << rc;
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(MrvxApi::PropertyStore::Instance().History().size(), before);
  // Profile 0 asks for no time stamp and signs.
  EXPECT_EQ(Verify(SignedCades(MrvxCadesSign, base64_, 0)), "");
}

TEST_F(SigningExports, CadesProfileOneCarriesAToken) {
  // The local authority lives as long as this object, so it has to stay in scope until the signing
  // is done.
  mrvtest::HttpPeer tsa({"--tsa-config", mrvtest::FixturePath("tsa.cnf")});
  ASSERT_EQ(MrvxTimeStampOptionsSetUrl(tsa.Url("/tsa").c_str()), 0);
  ASSERT_EQ(MrvxTimeStampOptionsSetHashAlgorithm("SHA-256"), 0);
  const std::string signature = SignedCades(MrvxCadesSign, base64_, 1);
  EXPECT_EQ(Verify(signature), "");
  const std::string der = padesapi::FromBase64Text(signature);
  const padesapi::CmsParts parts = padesapi::CmsPartsOf(padesapi::Bytes(der.begin(), der.end()));
  // Checked first, because an empty token would make the digest comparison below meaningless.
  ASSERT_FALSE(parts.token.empty());
  // The token must cover this signature's own value. A token that is well formed but was made for
  // another signature would pass the openssl check above and fail here.
  EXPECT_EQ(padesapi::VerifyTokenOverDigest(parts.token, parts.signatureValue), "");
}

TEST_F(SigningExports, PadesInvisibleAndVisible) {
  MRV_REQUIRE_TOOL("pdfsig");
  MRV_REQUIRE_TOOL("qpdf");
  const std::string pdf = extapitest::Base64Of(padesapi::SamplePdf());
  char* out = nullptr;
  // SetUp has reset the options, so this signing has type 3 and thus no appearance. The profile
  // number 5 is outside the range the other formats know, yet it is accepted here.
  ASSERT_EQ(MrvxPadesSign(pdf.c_str(), 5, &out), 0) << "any profile signs as PAdES-BES";
  const std::string invisible = padesapi::FromBase64Text(Take(out));
  std::vector<std::string> report = padesapi::PdfSig(invisible);
  ASSERT_EQ(report.size(), 1u);
  EXPECT_NE(report[0].find("Signature is Valid."), std::string::npos) << report[0];
  EXPECT_EQ(padesapi::QpdfCheck(invisible), "");

  // From here on the signature is visible. The same unsigned document is signed again, so the
  // second report must list one signature too and not two.
  ASSERT_EQ(MrvxPdfOptionsSetSignatureType(2), 0);
  ASSERT_EQ(MrvxPdfOptionsSetSignaturePage(-1), 0);
  ASSERT_EQ(MrvxPdfOptionsSetPosX(100), 0);
  ASSERT_EQ(MrvxPdfOptionsSetPosY(200), 0);
  ASSERT_EQ(MrvxPdfOptionsSetWidth(150), 0);
  ASSERT_EQ(MrvxPdfOptionsSetHeight(50), 0);
  ASSERT_EQ(MrvxPdfOptionsSetDescription("Signed"), 0);
  ASSERT_EQ(MrvxPdfOptionsSetSignerName("Morvane Test"), 0);
  ASSERT_EQ(MrvxPadesSign(pdf.c_str(), 0, &out), 0);
  const std::string visible = padesapi::FromBase64Text(Take(out));
  report = padesapi::PdfSig(visible);
  ASSERT_EQ(report.size(), 1u);
  EXPECT_NE(report[0].find("Signature is Valid."), std::string::npos) << report[0];
  EXPECT_EQ(padesapi::QpdfCheck(visible), "");
  // The rectangle is written as two corners, not as position and size: 100 + 150 = 250 and 200 +
  // 50 = 250.
  EXPECT_NE(visible.find("/Rect [100 200 250 250]"), std::string::npos) << "the widget's box as set";
  // The description is drawn with a subset of the home folder's FreeSans.
  MRV_REQUIRE_TOOL("pdffonts");
  const std::string path = world_.Root() + "/visible.pdf";
  extapitest::WriteFile(path, visible);
  const std::vector<mrvtest::PdfFont> fonts = mrvtest::PdfFonts(path);
  ASSERT_EQ(fonts.size(), 2u);  // the page's Helvetica and the appearance's font
  // The order in which the fonts are listed is not relied on: whichever of the two is not
  // Helvetica is the one drawn by the appearance.
  const mrvtest::PdfFont& drawn = fonts[0].name == "Helvetica" ? fonts[1] : fonts[0];
  EXPECT_TRUE(drawn.embedded && drawn.subset) << drawn.name;
  // Signature, appearance and font together may add less than 32 * 1024 = 32768 bytes, which backs
  // up the subset flag: a complete font would not fit.
  EXPECT_LT(visible.size() - padesapi::SamplePdf().size(), 32u * 1024);
}

// Key transport on the recipient's side: the user key store's key opens what openssl
// encrypted for its certificate, and re-encrypts it for another certificate.
TEST_F(SigningExports, DecryptSecretKeyUndoesOpensslPkeyutl) {
  const std::string folder = world_.Root();
  const std::string key = "0123456789abcdef0123456789ABCDEF";
  const std::string wrapped = WrappedByOpenssl(key);
  ASSERT_FALSE(wrapped.empty());
  const std::string pem = extapitest::FixtureText("ee-rsa.pem");
  int status = -1;
  char* out = nullptr;
  // An empty export certificate and a null one mean the same: the key itself comes back as Base64.
  ASSERT_EQ(MrvxDecryptSecretKey(wrapped.c_str(), pem.c_str(), "", &out), 0);
  EXPECT_EQ(padesapi::FromBase64Text(Take(out)), key);
  ASSERT_EQ(MrvxDecryptSecretKey(wrapped.c_str(), pem.c_str(), nullptr, &out), 0);
  EXPECT_EQ(padesapi::FromBase64Text(Take(out)), key);

  // With an export certificate the answer is the key encrypted for it. The same certificate serves
  // both sides here, so openssl can open the result with the fixture's private key.
  ASSERT_EQ(MrvxDecryptSecretKey(wrapped.c_str(), pem.c_str(), pem.c_str(), &out), 0);
  extapitest::WriteFile(folder + "/rewrapped.bin", padesapi::FromBase64Text(Take(out)));
  const std::string opened =
      mrvtest::RunCommand("OPENSSL_CONF=/dev/null openssl pkeyutl -decrypt -inkey " +
                              mrvtest::FixturePath("ee-rsa.key") + " -in " + folder + "/rewrapped.bin",
                          &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(opened, key);

  // The damage is made with the private key's help and applied to the wrapped key of this test, so
  // the call gets past the Base64 step and has to fail on the decryption itself.
  const std::vector<std::uint8_t> damaged =
      mrvtest::DamagedPkcs1Ciphertext(mrvtest::ReadFile(folder + "/wrapped.bin"), "ee-rsa.key");
  // Take has released the previous result, but the pointer still holds its address; without this
  // line the null check below would fail whatever the call does.
  out = nullptr;
  EXPECT_NE(MrvxDecryptSecretKey(extapitest::Base64Of(std::string(damaged.begin(), damaged.end())).c_str(),
                                 pem.c_str(), nullptr, &out),
            0);
  EXPECT_EQ(out, nullptr);
}

// The key that MrvxDecryptSecretKey opens, handed out as Base64 text or encrypted again for
// another certificate: no block freed on the way holds it, as text or as bytes.
TEST_F(SigningExports, NoFreedBlockHoldsADecryptedKey) {
  const std::string key = "Zq#8v!Lm0@Rt$5Wx^Yk&2Pn*Hs7Bd(Gj";
  const std::string wrapped = WrappedByOpenssl(key);
  ASSERT_FALSE(wrapped.empty());
  const std::string pem = extapitest::FixtureText("ee-rsa.pem");
  const std::string keyText = extapitest::Base64Of(key);
  // The key is looked for in two shapes: the forms of its Base64 text, and the raw bytes added on
  // the next line.
  std::vector<mrvtest::SecretForm> forms = mrvtest::TextForms(keyText);
  forms.push_back({key, 8});
  // Started after the wrapping, so blocks freed by the preparation do not count. `key` and
  // `keyText` are declared earlier and thus destroyed later than the scan, so their own release is
  // not seen.
  mrvtest::FreedBlockScan scan(forms);
  for (const char* exportCertificate : {"", pem.c_str()}) {
    char* out = nullptr;
    ASSERT_EQ(MrvxDecryptSecretKey(wrapped.c_str(), pem.c_str(), exportCertificate, &out), 0);
    if (*exportCertificate == '\0') {
      // The result is compared in place and not through Take: a std::string copy of the key would
      // be freed while the scan runs and would be found as a leak of the test's own making.
      EXPECT_STREQ(out, keyText.c_str());
    }
    // The release is part of what is tested: the result block holds the key's text in the first
    // pass, so its content must be gone by the time the block is freed.
    MrvxFreeBuffer(out);
  }
  EXPECT_EQ(scan.Found(), 0) << "freed blocks of " << scan.FoundSizes() << " bytes held it";
  // Finding nothing proves something only if freed blocks were looked at.
  EXPECT_GT(scan.Seen(), 0);
}

// The scripting host's whole round: download, sign the identifier, upload the signature.
TEST_F(SigningExports, DownloadSignAndUploadByIdentifier) {
  using nlohmann::json;
  // The peer answers two paths: the first gives the content with a type and a file name in its
  // headers, the second takes the upload.
  mrvtest::ScriptedPeer peer(
      json{{"/contract",
            {{"headers", json::array({{"Content-Type", "text/plain"},
                                      {"Content-Disposition", R"(attachment; filename="contract.txt")"}})},
             {"body_b64", mrvtest::ToBase64(kContent)}}},
           {"/signed", {{"body", "stored"}}}});
  char* id = nullptr;
  char* response = nullptr;
  std::int32_t status = 0;
  ASSERT_EQ(MrvxContentDownload(peer.Url("/contract").c_str(), &id, &status, &response), 0);
  const std::string contentId = Take(id);
  // The text is not compared; Take is called to release the buffer.
  Take(response);
  char* out = nullptr;
  ASSERT_EQ(MrvxCadesSignDetached(contentId.c_str(), 0, &out), 0);
  const std::string signedId = Take(out);
  const auto entry = MrvxApi::ContentStore::Instance().Find(signedId);
  ASSERT_TRUE(entry);
  // The name comes from the Content-Disposition header of the download, with .p7s added for the
  // detached signature, and the content type is carried over from the source entry.
  EXPECT_EQ(entry->fileName, L"contract.txt.p7s");
  EXPECT_EQ(entry->contentType, L"text/plain");
  ASSERT_EQ(MrvxGetSignature(signedId.c_str(), &out), 0);
  const std::string signature = Take(out);
  EXPECT_EQ(Verify(signature, &kContent), "");

  ASSERT_EQ(MrvxContentUpload(signedId.c_str(), peer.Url("/signed").c_str(), &status, &response), 0);
  Take(response);
  // The upload is the latest request the peer has seen; the download came before it.
  const json request = peer.Requests().back();
  ASSERT_EQ(request["parts"].size(), 1u);
  const json part = request["parts"][0];
  EXPECT_EQ(part["filename"], "contract.txt.p7s");
  EXPECT_EQ(part["cte"], "binary");
  // The entry keeps Base64, but the upload sends the decoded signature. The peer's record is
  // itself in Base64, so both sides are decoded before they are compared.
  EXPECT_EQ(mrvtest::FromBase64(part["payload_b64"]), padesapi::FromBase64Text(signature));
}

TEST_F(SigningExports, DetachedXadesVerifiesWithXmlsecAndItsDigestIsChecked) {
  MRV_REQUIRE_TOOL("xmlsec1");
  char* out = nullptr;
  // The second argument becomes the reference's URI. The signature holds no content, so a verifier
  // has to fetch the document by this name.
  ASSERT_EQ(MrvxXadesSignDetached(base64_.c_str(), "document.txt", 1, &out), 0);
  const std::string signature = Take(out);
  const std::string folder = world_.Root();
  extapitest::WriteFile(folder + "/document.txt", kContent);
  extapitest::WriteFile(folder + "/sig.xml", padesapi::FromBase64Text(signature));
  int status = -1;
  // The command changes into the folder first, because the URI "document.txt" is relative and has
  // to lead to the file written above. Without a DTD xmlsec1 does not know which attribute is an
  // ID, so the one of SignedProperties is named.
  const std::string report = mrvtest::RunCommand(
      "cd " + folder + " && xmlsec1 --verify --trusted-pem " + mrvtest::FixturePath("root.pem") +
          " --untrusted-pem " + mrvtest::FixturePath("int.pem") +
          " --id-attr:Id http://uri.etsi.org/01903/v1.3.2#:SignedProperties sig.xml 2>&1",
      &status);
  EXPECT_EQ(status, 0) << report;
  EXPECT_NE(report.find("OK"), std::string::npos) << report;

  EXPECT_EQ(MrvxXadesVerifyHashDetached(base64_.c_str(), signature.c_str()), 0);
  std::string changed = kContent;
  // Flips the lowest bit of one byte, turning the first "t" of "content" into "u". The length
  // stays the same, so only the digest can reveal the change.
  changed[3] ^= 1;
  EXPECT_EQ(MrvxXadesVerifyHashDetached(extapitest::Base64Of(changed).c_str(), signature.c_str()),
            static_cast<std::int32_t>(0x8782001Du));
  // A document without signatures has nothing to compare: no match.
  EXPECT_EQ(MrvxXadesVerifyHashDetached(base64_.c_str(), extapitest::Base64Of("<a/>").c_str()),
            static_cast<std::int32_t>(0x8782000Au));
  EXPECT_EQ(MrvxXadesVerifyHashDetached(nullptr, signature.c_str()), kInvalidArgument);
  // The signature argument may be an identifier as well, and an unknown one is reported as for the
  // content.
  EXPECT_EQ(MrvxXadesVerifyHashDetached(base64_.c_str(), "MRVX_999999"), kContentNotFound);
  // Profile 4 is refused with a code of yet another range, 0x8788, so the constants at the top do
  // not cover it.
  EXPECT_EQ(MrvxXadesSignDetached(base64_.c_str(), "document.txt", 4, &out),
            static_cast<std::int32_t>(0x87880066u));
  ASSERT_EQ(MrvxXadesSignDetached(base64_.c_str(), "document.txt", 0, &out), 0) << "profile 0 signs as 1";
  Take(out);
}

// The table of tests/support/TextCases.h as UTF-8 texts: a content URI that is not UTF-8 of
// XML 1.0 characters is refused with the family's invalid-argument code before anything is
// signed; any other signs into a document that xmllint and the first family read back.
// The PDF and time-stamp option setters refuse what is no Unicode text the same way.
TEST_F(SigningExports, TextArgumentsAreCheckedWhereTheyAreGiven) {
  MRV_REQUIRE_TOOL("xmllint");
  const std::string folder = world_.Root();
  for (const mrvtest::TextCase& c : mrvtest::TextCases()) {
    // Some cases of the table have no UTF-8 form and cannot be passed to exports that take char
    // texts.
    if (!c.utf8) continue;
    const char* text = c.utf8->c_str();
    char* out = nullptr;
    const std::int32_t code = MrvxXadesSignDetached(base64_.c_str(), text, 1, &out);
    // The URI has the stricter rule: whatever is not good for XML is refused. The option setters
    // further down refuse just what is not Unicode, so a case between the two verdicts fails here
    // and passes there.
    if (c.verdict != mrvtest::TextVerdict::kGood) {
      EXPECT_EQ(code, kInvalidArgument) << c.name;
      // Checked because the refusal has to come before a signature is made, and a result must not
      // be handed out along with an error code.
      EXPECT_EQ(out, nullptr) << c.name;
    } else {
      ASSERT_EQ(code, 0) << c.name;
      const std::string signature = Take(out);
      const std::string xml = padesapi::FromBase64Text(signature);
      // Tab, LF and CR stand as character references in an attribute (XML 1.0, 3.3.3).
      std::string escaped;
      // A tab in the middle, as in "a\tb", must appear as "a&#9;b". Written raw, it would be
      // turned into a space by an XML parser's attribute normalisation, and the URI read back
      // would differ from the one given.
      for (char ch : *c.utf8)
        escaped += ch == '\t' ? "&#9;" : ch == '\n' ? "&#10;" : ch == '\r' ? "&#13;" : std::string(1, ch);
      EXPECT_NE(xml.find("URI=\"" + escaped + "\""), std::string::npos) << c.name;
      extapitest::WriteFile(folder + "/sig.xml", xml);
      int status = -1;
      const std::string report =
          mrvtest::RunCommand("xmllint --noout --nonet " + folder + "/sig.xml 2>&1", &status);
      EXPECT_EQ(status, 0) << c.name << ": " << report;
      // Reading the document back through the first family shows that its own parser accepts the
      // URI, besides xmllint. The handle has to be closed in each pass.
      MrvXadesHandle* xades = nullptr;
      EXPECT_EQ(MrvOpenXades(signature.c_str(), &xades), 0) << c.name;
      std::uint32_t count = 0;
      EXPECT_EQ(MrvGetXadesCountSignatures(xades, &count), 0) << c.name;
      EXPECT_EQ(count, 1u) << c.name;
      MrvCloseXades(xades);
      EXPECT_EQ(MrvxXadesVerifyHashDetached(base64_.c_str(), signature.c_str()), 0) << c.name;
    }
    // Unicode text that XML 1.0 does not allow is still a valid option value, so the expected code
    // depends on this one verdict.
    const std::int32_t setterCode = c.verdict == mrvtest::TextVerdict::kNotUnicode ? kInvalidArgument : 0;
    EXPECT_EQ(MrvxPdfOptionsSetPdfSignReason(text), setterCode) << c.name;
    EXPECT_EQ(MrvxPdfOptionsSetSignLocation(text), setterCode) << c.name;
    EXPECT_EQ(MrvxPdfOptionsSetAnchor("anchor", text), setterCode) << c.name;
    EXPECT_EQ(MrvxPdfOptionsSetAnchor(text, "anchor"), setterCode) << c.name;
    EXPECT_EQ(MrvxPdfOptionsSetDescription(text), setterCode) << c.name;
    EXPECT_EQ(MrvxPdfOptionsSetSignerName(text), setterCode) << c.name;
    EXPECT_EQ(MrvxTimeStampOptionsSetUrl(text), setterCode) << c.name;
    EXPECT_EQ(MrvxTimeStampOptionsSetAuthUser(text), setterCode) << c.name;
    EXPECT_EQ(MrvxTimeStampOptionsSetAuthPassword(text), setterCode) << c.name;
    EXPECT_EQ(MrvxTimeStampOptionsSetProxyAddress(text), setterCode) << c.name;
    EXPECT_EQ(MrvxTimeStampOptionsSetProxyUser(text), setterCode) << c.name;
    EXPECT_EQ(MrvxTimeStampOptionsSetProxyPassword(text), setterCode) << c.name;
  }
  // A refused setter keeps the value before it.
  ASSERT_EQ(MrvxPdfOptionsSetPdfSignReason("Approval"), 0);
  // The four bytes would decode to U+110000, one past the last Unicode code point U+10FFFF.
  EXPECT_EQ(MrvxPdfOptionsSetPdfSignReason("\xF4\x90\x80\x80"), kInvalidArgument);
  char* reason = nullptr;
  ASSERT_EQ(MrvxPdfOptionsGetPdfSignReason(&reason), 0);
  EXPECT_EQ(Take(reason), "Approval");
  // The loop has left the last accepted texts in the options, among them a time-stamp URL and
  // proxy settings.
  ASSERT_EQ(MrvxPdfOptionsReset(), 0);
  ASSERT_EQ(MrvxTimeStampOptionsReset(), 0);
}

// What differs between two signings of the same content, masked, by the kind of output.
enum class Output { kCms, kXml, kPdf };

// Takes the Base64 text of a signature and returns its decoded bytes with the varying values
// overwritten, so that two signings of the same content can be compared for equality.
std::string MaskedOutput(Output kind, const std::string& base64) {
  const std::string bytes = padesapi::FromBase64Text(base64);
  if (kind == Output::kCms) {
    const auto masked =
        mrvtest::MaskCmsPerSigningValues(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    return std::string(masked.begin(), masked.end());
  }
  if (kind == Output::kXml) return mrvtest::MaskPerSigningValues(bytes);
  // A PDF: the signature value in /Contents and the signing time /M.
  std::string pdf = bytes;
  // The digits are overwritten in place and not removed, so a difference in length or position
  // still shows: "/Contents <3082AB>" becomes "/Contents <000000>". The 11 is the length of the
  // searched text; masking stops at the closing bracket or at the end of the file.
  for (std::size_t at = pdf.find("/Contents <"); at != std::string::npos;
       at = pdf.find("/Contents <", at + 1))
    for (std::size_t i = at + 11; i < pdf.size() && pdf[i] != '>'; ++i) pdf[i] = '0';
  // The same for the time, which starts after the 6 characters of the searched text and ends at
  // the closing parenthesis.
  for (std::size_t at = pdf.find("/M (D:"); at != std::string::npos; at = pdf.find("/M (D:", at + 1))
    for (std::size_t i = at + 6; i < pdf.size() && pdf[i] != ')'; ++i) pdf[i] = '0';
  return pdf;
}

// Every signing export gives what the first family gives for the same content with the same
// store, apart from signature values and signing times, whether the content comes as Base64
// text or as the identifier of a loaded file (read and encoded in pieces).
TEST_F(SigningExports, SignaturesAreThoseOfTheFirstFamily) {
  MRV_REQUIRE_TOOL("pdfsig");
  // 300001 is 3 * 100000 + 1, so the Base64 text ends in padding, and a piecewise encoder has to
  // carry incomplete groups of three correctly across its pieces.
  std::string bytes(300001, '\0');
  // i * 7 alone would repeat every 256 bytes. The added i >> 11 shifts the pattern by one every
  // 2048 bytes, so byte 0 is 0 and byte 2048 is 1, and a piece that is repeated or swapped changes
  // the content.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + (i >> 11));
  const std::string text = extapitest::Base64Of(bytes);
  padesapi::SampleOptions pages;
  pages.pages = 40;
  const std::string pdf = padesapi::SamplePdf(pages);
  const std::string pdfText = extapitest::Base64Of(pdf);
  const std::string pem = extapitest::FixtureText("ee-rsa.pem");
  // Both families have to sign with the same store and certificate, or the outputs would differ in
  // more than the masked values.
  MrvStoreHandle* store = MrvxApi::MorvaneLib::Instance().ChooseStore(pem);
  ASSERT_NE(store, nullptr);
  // Built from the options as SetUp reset them, so the first family signs without an appearance,
  // just as MrvxPadesSign does in its case below.
  const MrvPdfSignOptions& pdfOptions = MrvxApi::PdfOptions::Instance().BuildSignOptions();
  char* out = nullptr;
  // These four signatures serve as input for the co-signing cases: the enveloping ones as the
  // content argument, the detached ones as the fixed signature next to it.
  ASSERT_EQ(MrvSignCms(store, pem.c_str(), text.c_str(), &out), 0);
  const std::string cms = Take(out);
  ASSERT_EQ(MrvSignCmsDetached(store, pem.c_str(), text.c_str(), &out), 0);
  const std::string cmsDetached = Take(out);
  ASSERT_EQ(MrvSignCades(1, store, pem.c_str(), text.c_str(), &out), 0);
  const std::string cades = Take(out);
  ASSERT_EQ(MrvSignCadesDetached(1, store, pem.c_str(), text.c_str(), &out), 0);
  const std::string cadesDetached = Take(out);

  using MrvxCall = std::function<std::int32_t(const char* resolved, char** out)>;
  using FirstCall = std::function<std::int32_t(const char* text, char** out)>;
  // `mrvx` is called with the input as Base64 and again as an identifier; `first` gets the Base64
  // text, the one form used for it here.
  struct Case {
    const char* name;
    Output kind;
    std::string input;  // the bytes of the argument an identifier may stand for
    MrvxCall mrvx;
    FirstCall first;
  };
  const char* p = pem.c_str();
  // The lambdas capture the store, the certificate text and the detached signatures by reference;
  // all of these are declared before the array and outlive it. The CAdES cases use the extended
  // profiles 0, 2 and 3 against the first family's profile 1, so the three must come out alike.
  const Case cases[] = {
      {"CmsSign", Output::kCms, bytes, MrvxCmsSign,
       [&](const char* t, char** o) { return MrvSignCms(store, p, t, o); }},
      {"CmsSignDetached", Output::kCms, bytes, MrvxCmsSignDetached,
       [&](const char* t, char** o) { return MrvSignCmsDetached(store, p, t, o); }},
      {"CadesSign", Output::kCms, bytes, [](const char* c, char** o) { return MrvxCadesSign(c, 0, o); },
       [&](const char* t, char** o) { return MrvSignCades(1, store, p, t, o); }},
      {"CadesSignDetached", Output::kCms, bytes,
       [](const char* c, char** o) { return MrvxCadesSignDetached(c, 2, o); },
       [&](const char* t, char** o) { return MrvSignCadesDetached(1, store, p, t, o); }},
      {"CmsCoSign", Output::kCms, padesapi::FromBase64Text(cms), MrvxCmsCoSign,
       [&](const char* t, char** o) { return MrvCoSignCms(store, p, t, o); }},
      {"CadesCoSign", Output::kCms, padesapi::FromBase64Text(cades),
       [](const char* c, char** o) { return MrvxCadesCoSign(c, 3, o); },
       [&](const char* t, char** o) { return MrvCoSignCades(1, store, p, t, o); }},
      {"CmsCoSignDetached", Output::kCms, bytes,
       [&](const char* c, char** o) { return MrvxCmsCoSignDetached(cmsDetached.c_str(), c, o); },
       [&](const char* t, char** o) { return MrvCoSignCmsDetached(store, p, cmsDetached.c_str(), t, o); }},
      {"CadesCoSignDetached", Output::kCms, bytes,
       [&](const char* c, char** o) { return MrvxCadesCoSignDetached(cadesDetached.c_str(), c, 0, o); },
       [&](const char* t, char** o) {
         return MrvCoSignCadesDetached(1, store, p, cadesDetached.c_str(), t, o);
       }},
      {"XadesSignDetached", Output::kXml, bytes,
       [](const char* c, char** o) { return MrvxXadesSignDetached(c, "document.txt", 1, o); },
       [&](const char* t, char** o) { return MrvSignXadesDetached(1, store, p, t, L"document.txt", o); }},
      {"PadesSign", Output::kPdf, pdf, [](const char* c, char** o) { return MrvxPadesSign(c, 0, o); },
       [&](const char* t, char** o) { return MrvSignPades(&pdfOptions, store, p, t, o); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string input = extapitest::Base64Of(c.input);
    ASSERT_EQ(c.first(input.c_str(), &out), 0);
    const std::string expected = MaskedOutput(c.kind, Take(out));
    // Two empty texts would compare equal below, so the reference result must hold something.
    ASSERT_FALSE(expected.empty());
    const std::string id = Stored(c.input, "input.bin");
    // The reference is made once, and both forms of the argument are held against it.
    for (const std::string& argument : {input, id}) {
      SCOPED_TRACE(argument == id ? "identifier" : "Base64 text");
      ASSERT_EQ(c.mrvx(argument.c_str(), &out), 0);
      std::string made = Take(out);
      // Most exports answer an identifier with an identifier, but the detached co-signatures
      // answer with the signature itself. Both end up as Base64 here, so the comparison need not
      // know the case.
      if (made.rfind("MRVX_", 0) == 0) {
        ASSERT_EQ(MrvxGetSignature(made.c_str(), &out), 0);
        made = Take(out);
      }
      EXPECT_EQ(MaskedOutput(c.kind, made), expected);
    }
  }
}

// An enveloping signature of stored content becomes a new entry that holds the first family's
// answer itself: one result buffer stays live per entry, and it goes only when the last holder
// of a replaced entry lets go (entries are never removed).
TEST_F(SigningExports, EnvelopingSignaturesOfStoredContentAreTheFirstFamilysAnswer) {
  const std::string pem = extapitest::FixtureText("ee-rsa.pem");
  MrvStoreHandle* store = MrvxApi::MorvaneLib::Instance().ChooseStore(pem);
  ASSERT_NE(store, nullptr);
  const char* p = pem.c_str();
  struct Case {
    const char* name;
    // When set, the case depends on its predecessor, so the order of the array matters: CmsSign
    // gives the signature that CmsCoSign extends, and CadesCoSign then adds a further signer to
    // that. CadesSign starts from the loaded content again.
    bool cosign;  // of the signature stored by the case before, else of the loaded content
    std::int32_t (*mrvx)(const char* content, char** out);
    std::function<std::int32_t(const char* text, char** out)> first;
  };
  // Co-signs read a signature that an entry holds as the first family's buffer.
  const Case cases[] = {
      {"CmsSign", false, MrvxCmsSign, [&](const char* t, char** o) { return MrvSignCms(store, p, t, o); }},
      {"CmsCoSign", true, MrvxCmsCoSign,
       [&](const char* t, char** o) { return MrvCoSignCms(store, p, t, o); }},
      {"CadesCoSign", true, [](const char* c, char** o) { return MrvxCadesCoSign(c, 0, o); },
       [&](const char* t, char** o) { return MrvCoSignCades(1, store, p, t, o); }},
      {"CadesSign", false, [](const char* c, char** o) { return MrvxCadesSign(c, 0, o); },
       [&](const char* t, char** o) { return MrvSignCades(1, store, p, t, o); }},
  };
  const std::string loaded = Stored(kContent, "contract.txt");
  std::string previous;
  // The baseline is taken after the content is loaded and the identifier's buffer released, so
  // that growth from here on comes from the entries made in the loop.
  const std::size_t live = MrvApi::LiveResultBufferCount();
  std::vector<std::shared_ptr<const MrvxApi::ContentEntry>> held;
  char* out = nullptr;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A reference to `previous` stays valid because that string is assigned at the very end of the
    // pass, after the last use of `source`.
    const std::string& source = c.cosign ? previous : loaded;
    // The first family knows no identifiers, so the stored content is fetched as Base64 for it.
    ASSERT_EQ(MrvxGetContent(source.c_str(), &out), 0);
    const std::string input = Take(out);
    ASSERT_EQ(c.first(input.c_str(), &out), 0);
    // Take releases the reference result before the live buffers are counted; left alive, it would
    // raise the count below by one.
    const std::string expected = MaskedOutput(Output::kCms, Take(out));

    ASSERT_EQ(c.mrvx(source.c_str(), &out), 0);
    const std::string id = Take(out);
    ASSERT_EQ(id.rfind("MRVX_", 0), 0u);
    // The shared pointer keeps the entry alive independently of the store, which the replacement
    // part below relies on.
    held.push_back(MrvxApi::ContentStore::Instance().Find(id));
    ASSERT_TRUE(held.back());
    // One more buffer per pass: after the third case the count must be live + 3. A larger number
    // would mean a leaked temporary, a smaller one that the entry holds a copy instead of the
    // buffer.
    EXPECT_EQ(MrvApi::LiveResultBufferCount(), live + held.size()) << "the entry holds the answer's buffer";
    ASSERT_EQ(MrvxGetContent(id.c_str(), &out), 0);
    const std::string content = Take(out);
    ASSERT_EQ(MrvxGetSignature(id.c_str(), &out), 0);
    EXPECT_EQ(Take(out), content);
    EXPECT_EQ(held.back()->data, content);
    // The size counts the text without its terminator, as the copy made from c_str() and size()
    // below needs.
    EXPECT_EQ(held.back()->data.size(), content.size());
    EXPECT_EQ(MaskedOutput(Output::kCms, content), expected);
    EXPECT_EQ(Verify(content), "");
    previous = id;
  }

  // Added again under the same identifiers, the entries stay valid for their earlier holders.
  for (const auto& entry : held) {
    // A copy of its own, taken before the replacement, so that the later comparison does not read
    // from the entry under test on both sides.
    const std::string signature(entry->data.c_str(), entry->data.size());
    MrvxApi::ContentEntry replacement;
    replacement.id = entry->id;
    replacement.data = "QUJD";
    // Adding under an existing identifier changes what the identifier leads to, while the object
    // in `held` keeps its data: the store swaps entries and does not write into them.
    MrvxApi::ContentStore::Instance().Add(replacement);
    ASSERT_EQ(MrvxGetContent(entry->id.c_str(), &out), 0);
    EXPECT_EQ(Take(out), "QUJD");
    EXPECT_EQ(entry->data, signature);
    // Read up to the terminator, without the size, the text must be the same, so it is still
    // terminated and holds no earlier zero.
    EXPECT_EQ(std::string(entry->data.c_str()), signature);
  }
  // The new texts do not occupy result buffers, and the replaced entries are still held here, so
  // the count has not moved.
  EXPECT_EQ(MrvApi::LiveResultBufferCount(), live + held.size());
  // The store let go of the old entries when they were replaced, so these are the last references,
  // and dropping them must bring the count back to the baseline.
  held.clear();
  EXPECT_EQ(MrvApi::LiveResultBufferCount(), live) << "the last holders released the buffers";
}

}  // namespace
