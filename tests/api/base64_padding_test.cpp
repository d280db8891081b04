// Every first-family export that takes Base64 data gives one verdict on the shared table of
// texts: what the plain Base64 of the bytes the rules decode gives, or the decoding code
// 0x8781006F with nothing signed, hashed, encrypted or returned.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/api/ApiTestSupport.h"
#include "tests/support/Base64Cases.h"
#include "tests/support/CmsText.h"
#include "tests/support/XmlText.h"

namespace {

using namespace apitest;
using Bytes = std::vector<std::uint8_t>;

constexpr std::int32_t kBase64Error = static_cast<std::int32_t>(0x8781006Fu);

// What a call gives: its code and output, and what the handle it used gives afterwards.
struct Result {
  std::int32_t code = 0;
  std::string out;
  std::string after;
  bool operator==(const Result&) const = default;
};

std::ostream& operator<<(std::ostream& stream, const Result& result) {
  return stream << std::hex << "code 0x" << result.code << std::dec << ", " << result.out.size()
                << " characters out, " << result.after.size() << " after";
}

std::string MaskedCms(const std::string& base64) {
  const Bytes masked = mrvtest::MaskCmsPerSigningValues(FromBase64(base64));
  return std::string(masked.begin(), masked.end());
}

std::string MaskedXml(const std::string& base64) {
  const Bytes xml = FromBase64(base64);
  return mrvtest::MaskPerSigningValues(std::string(xml.begin(), xml.end()));
}

// The bytes a text gave while the first "=" ended the decoding whatever followed: the
// alphabet characters before it, a last partial group completed as far as it goes.
Bytes BytesBeforeFirstPad(const std::string& text) {
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string kept;
  for (const char c : text.substr(0, text.find('=')))
    if (alphabet.find(c) != std::string::npos) kept += c;
  if (kept.size() % 4 == 1) kept.pop_back();
  const std::size_t pads = (4 - kept.size() % 4) % 4;
  return FromBase64(kept + std::string(pads, '='));
}

class Base64PaddingTest : public ::testing::Test {
 protected:
  // A detached CAdES-BES signature of the bytes ("" when they cannot be signed).
  std::string SignDetached(const Bytes& bytes) {
    char* out = nullptr;
    MrvSignCadesDetached(1, rsa_.get(), rsaPem_.c_str(), Base64Of(bytes).c_str(), &out);
    return TakeText(out);
  }

  Result Decode(const std::string& text) {
    char* data = nullptr;
    std::int32_t length = -1;
    Result result;
    result.code = MrvBase64Decode(text.c_str(), &data, &length);
    const Bytes bytes = TakeBytes(data, length);
    result.out.assign(bytes.begin(), bytes.end());
    return result;
  }

  Result Hash(const std::string& text) {
    char* digest = nullptr;
    Result result;
    result.code = MrvComputeHash(text.c_str(), MRV_HASH_SHA256, &digest);
    result.out = TakeText(digest);
    return result;
  }

  Result Sign(const std::string& text, const std::function<std::int32_t(const char*, char**)>& sign,
              std::string (*mask)(const std::string&)) {
    char* out = nullptr;
    Result result;
    result.code = sign(text.c_str(), &out);
    result.out = mask(TakeText(out));
    return result;
  }

  // The text between two other pieces of one AES-256-CBC encryption: what its own call gives,
  // and then what the rest of the stream gives.
  Result Encrypt(const std::string& text) {
    MrvCipherHandle* cipher = nullptr;
    EXPECT_EQ(MRV_OK, MrvCreateCipher(MRV_CIPHER_AES256, MRV_CIPHER_MODE_CBC, &cipher));
    EXPECT_EQ(MRV_OK, MrvEncryptInit(cipher, Base64Of(Bytes(32, 0x4B)).c_str(),
                                     Base64Of(Bytes(16, 0x49)).c_str(), 0));
    char* out = nullptr;
    EXPECT_EQ(MRV_OK, MrvEncryptUpdate(cipher, Base64Of(Bytes(20, 0x11)).c_str(), &out));
    std::string before = TakeText(out);
    out = nullptr;
    Result result;
    result.code = MrvEncryptUpdate(cipher, text.c_str(), &out);
    result.out = TakeText(out);
    out = nullptr;
    EXPECT_EQ(MRV_OK, MrvEncryptUpdate(cipher, Base64Of(Bytes(30, 0x22)).c_str(), &out));
    result.after = before + "|" + TakeText(out);
    out = nullptr;
    EXPECT_EQ(MRV_OK, MrvEncryptFinal(cipher, &out));
    result.after += "|" + TakeText(out);
    MrvFreeCipher(cipher);
    return result;
  }

  // The text as the detached content of a co-signing, of a signature of the bytes the text
  // gave while the first "=" ended it.
  Result CoSign(const std::string& text) {
    const std::string signature = SignDetached(BytesBeforeFirstPad(text));
    char* out = nullptr;
    Result result;
    result.code = MrvCoSignCadesDetached(1, ec_.get(), ecPem_.c_str(), signature.c_str(), text.c_str(), &out);
    result.out = MaskedCms(TakeText(out));
    return result;
  }

  struct Export {
    const char* name;
    std::function<Result(const std::string&)> run;
  };

  std::vector<Export> Exports() {
    MrvStoreHandle* rsa = rsa_.get();
    const char* pem = rsaPem_.c_str();
    return {
        {"MrvBase64Decode", [this](const std::string& text) { return Decode(text); }},
        {"MrvComputeHash", [this](const std::string& text) { return Hash(text); }},
        {"MrvSignCadesDetached",
         [=, this](const std::string& text) {
           return Sign(
               text,
               [=](const char* content, char** out) {
                 return MrvSignCadesDetached(1, rsa, pem, content, out);
               },
               MaskedCms);
         }},
        {"MrvSignCmsDetached",
         [=, this](const std::string& text) {
           return Sign(
               text,
               [=](const char* content, char** out) { return MrvSignCmsDetached(rsa, pem, content, out); },
               MaskedCms);
         }},
        {"MrvSignCms",
         [=, this](const std::string& text) {
           return Sign(
               text, [=](const char* content, char** out) { return MrvSignCms(rsa, pem, content, out); },
               MaskedCms);
         }},
        {"MrvSignXadesDetached",
         [=, this](const std::string& text) {
           return Sign(
               text,
               [=](const char* content, char** out) {
                 return MrvSignXadesDetached(1, rsa, pem, content, L"a.bin", out);
               },
               MaskedXml);
         }},
        {"MrvEncryptUpdate", [this](const std::string& text) { return Encrypt(text); }},
        {"MrvCoSignCadesDetached", [this](const std::string& text) { return CoSign(text); }},
    };
  }

  Store rsa_ = OpenPkcs12("ee-rsa.p12");
  Store ec_ = OpenPkcs12("ee-ec.p12");
  std::string rsaPem_ = FixtureText("ee-rsa.pem");
  std::string ecPem_ = FixtureText("ee-ec.pem");
};

TEST_F(Base64PaddingTest, EveryExportGivesTheTablesVerdict) {
  const std::vector<mrvtest::Base64Case> cases = mrvtest::Base64PaddingCases();
  for (const Export& e : Exports()) {
    // A refused text leaves a handle as an empty text does.
    const Result empty = e.run("");
    for (const mrvtest::Base64Case& c : cases) {
      SCOPED_TRACE(std::string(e.name) + ": " + c.name);
      const Result result = e.run(c.text);
      if (!c.lenient) {
        EXPECT_EQ(result, (Result{kBase64Error, "", empty.after}));
        continue;
      }
      const Result plain = e.run(Base64Of(Bytes(c.lenient->begin(), c.lenient->end())));
      if (!c.lenient->empty()) {
        EXPECT_EQ(plain.code, MRV_OK);
      }
      EXPECT_EQ(result, plain);
    }
  }
}

}  // namespace
