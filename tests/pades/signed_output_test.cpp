// The bytes a signing writes: pinned for a fixed document, key-independent parts by digest,
// and the same whichever way the document was opened (a copy of the bytes, the bytes handed
// over, a path) and written (a copy, the buffer handed over, a path).
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "PadesTestSupport.h"
#include "PdfTestSupport.h"
#include "SignedDocumentSupport.h"
#include "SigningSupport.h"
#include "doc_support.h"
#include "pades/SignedPades.h"

using namespace QORPades2Lib;
using namespace padestest;

namespace {

constexpr std::int64_t kFixedTime = 1767225600;  // 2026-01-01 00:00:00 UTC

// A PAdES-BES signer over the RSA end entity with a fixed /M time.
struct FixedBes : BesSetup {
  FixedBes() : BesSetup(CadesSigner(cmstest::LoadSigner("ee-rsa"))) {
    pdfSigner.SetClock([] { return kFixedTime; });
    pdfSigner.SetLocation(L"Praha");
    pdfSigner.SetReason(L"Pinned");
  }
};

// The output with the hexadecimal digits of every /Contents named by a /ByteRange set to 0:
// the signature value depends on the test PKI's keys, made anew for every run.
std::string MaskContents(std::string pdf) {
  const std::string key = "/ByteRange [";
  for (std::size_t at = pdf.find(key); at != std::string::npos; at = pdf.find(key, at + 1)) {
    const char* cursor = pdf.c_str() + at + key.size();
    char* end = nullptr;
    std::strtoll(cursor, &end, 10);
    const long long gapStart = std::strtoll(end, &end, 10);
    const long long gapEnd = std::strtoll(end, &end, 10);
    if (gapStart <= 0 || gapEnd <= gapStart + 1 || static_cast<std::size_t>(gapEnd) > pdf.size()) continue;
    for (long long i = gapStart + 1; i < gapEnd - 1; ++i) pdf[static_cast<std::size_t>(i)] = '0';
  }
  return pdf;
}

std::string Sha256Hex(const std::string& text) {
  const Bytes digest = Digest(EVP_sha256(), ToBytes(text));
  static const char* digits = "0123456789abcdef";
  std::string hex;
  for (unsigned char b : digest) {
    hex += digits[b >> 4];
    hex += digits[b & 15];
  }
  return hex;
}

std::wstring Wide(const std::string& path) { return std::wstring(path.begin(), path.end()); }

using Opener = std::function<void(SignedPades&)>;
using Writer = std::function<std::string(SignedPades&)>;
using Action = std::function<void(SignedPades&)>;

void SignFixed(SignedPades& document) {
  FixedBes setup;
  document.Sign(&setup.bes);
}

std::string ByWriteBuffer(SignedPades& document) {
  Bytes out;
  return ToText(document.WriteBuffer(out));
}

struct Variant {
  std::string name;
  Opener open;
  Writer write;
};

std::vector<Variant> Variants(const std::string& input) {
  const std::string path = doctest::Save("pinned-input.pdf", input);
  const std::string written = doctest::WorkDir() + "/pinned-output.pdf";
  const Writer byWriteFile = [=](SignedPades& d) {
    d.WriteFile(Wide(written));
    return pdftest::ReadFile(written);
  };
  const Writer inPieces = [](SignedPades& d) {
    std::string out;
    std::int64_t told = -1;
    d.WriteInPieces(
        [&](std::int64_t size) {
          told = size;
          return true;
        },
        [&](const unsigned char* data, std::size_t size) { out.append(data, data + size); });
    EXPECT_EQ(told, static_cast<std::int64_t>(out.size()));
    return out;
  };
  const Opener copied = [=](SignedPades& d) {
    const Bytes bytes = ToBytes(input);
    d.Open(bytes);
  };
  const Opener handedOver = [=](SignedPades& d) { d.Open(ToBytes(input)); };
  const Opener byPath = [=](SignedPades& d) { d.Open(Wide(path)); };
  return {
      {"bytes copied, buffer copied", copied, ByWriteBuffer},
      {"path, buffer copied", byPath, ByWriteBuffer},
      {"bytes handed over, in pieces", handedOver, inPieces},
      {"bytes handed over, to a path", handedOver, byWriteFile},
      {"path, to a path", byPath, byWriteFile},
      {"path, in pieces", byPath, inPieces},
  };
}

std::string Made(const Variant& variant, const Action& action) {
  SignedPades document;
  document.Repair = true;
  variant.open(document);
  action(document);
  return variant.write(document);
}

void ExpectValidForPdfsig(const std::string& output, std::size_t signatures) {
  const auto blocks = signtest::PdfSig(output);
  ASSERT_EQ(signatures, blocks.size());
  for (const auto& [name, block] : blocks)
    EXPECT_NE(std::string::npos, block.find("Signature Validation: Signature is Valid.")) << block;
}

// Pinned from the signer as it wrote before its input and output stopped being copied.
TEST(SignedOutputTest, SignedBytesArePinnedWhateverTheWayInAndOut) {
  const std::string plain = doctest::SamplePdf();
  const std::string once = Made(Variants(plain).front(), SignFixed);
  cmstest::LocalTsa tsa;
  struct Case {
    const char* name;
    std::string input;
    Action action;
    std::size_t signatures;
    bool wholeValueFixed;  // no time-stamp token, whose time and serial change
    const char* pinned;
  };
  const Case cases[] = {
      {"signed", plain, SignFixed, 1, true,
       "004cfe790f758e16fb709abdd84e01009bd560edc212655e0ce5c8de7d5b6b82"},
      {"signed again", once, SignFixed, 2, true,
       "2d55294d66e5f0cf61f07217b3f61e52583745a536e34d756350aa776e73639b"},
      {"stamped in place", once, [&](SignedPades& d) { d.AddTimeStamp(&tsa.Client()); }, 1, false,
       "004cfe790f758e16fb709abdd84e01009bd560edc212655e0ce5c8de7d5b6b82"},
  };
  for (const Case& c : cases) {
    std::string first;
    for (const Variant& v : Variants(c.input)) {
      SCOPED_TRACE(std::string(c.name) + ", " + v.name);
      const std::string output = Made(v, c.action);
      if (c.signatures > 1 || c.wholeValueFixed) {
        ASSERT_EQ(c.input, output.substr(0, c.input.size()));
      }
      EXPECT_EQ(c.input.size() == output.size(), !c.wholeValueFixed);
      EXPECT_EQ(c.pinned, Sha256Hex(MaskContents(output)));
      if (first.empty()) {
        first = output;
        ExpectValidForPdfsig(output, c.signatures);
      }
      // RSA PKCS #1 v1.5 without a signing time: the whole value is the same too.
      if (c.wholeValueFixed) {
        EXPECT_EQ(first, output);
      }
    }
  }
}

}  // namespace
