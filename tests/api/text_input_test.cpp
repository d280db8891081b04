// Caller texts through the first family: the table of tests/support/TextCases.h through
// every kind of export that takes wide text. A text that is not Unicode text is refused with
// the export's invalid-argument code before anything is done; text bound for an XML
// document must hold XML 1.0 characters too. Good texts are taken (xmllint and the reading
// exports judge the XAdES documents).
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "QORCrypt2/src/internal/TextConversion.h"
#include "QORCryptXML/src/xml/XmlLibrary.h"
#include "api/LibraryContext.h"
#include "certmgr/TextConversion.h"
#include "foundation/qorstd/Convert.h"
#include "httpclient/Utils.h"
#include "tests/api/ApiTestSupport.h"
#include "tests/api/PadesApiSupport.h"
#include "tests/support/Fixtures.h"
#include "tests/support/Process.h"
#include "tests/support/TextCases.h"
#include "tests/support/Tools.h"

namespace {

using namespace apitest;
using mrvtest::TextCase;
using mrvtest::TextVerdict;

constexpr std::int32_t kXmlInvalidParameter = static_cast<std::int32_t>(0x87880066u);

std::vector<TextCase> WideCases() {
  std::vector<TextCase> cases;
  for (const TextCase& c : mrvtest::TextCases())
    if (c.wide) cases.push_back(c);
  return cases;
}

// The UTF-8 form a good wide text must take in a document.
std::string Utf8(const std::wstring& text) { return qorstd::WideToUtf8(text); }

// The URI attribute of the data reference (the one not into the document), as libxml2
// reads the document back.
std::string ReferenceUri(const std::string& xml) {
  xmlDocPtr document =
      xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, nullptr, XML_PARSE_NONET);
  std::string uri = "(not read)";
  std::function<void(xmlNodePtr)> walk = [&](xmlNodePtr node) {
    for (; node != nullptr; node = node->next) {
      if (node->type != XML_ELEMENT_NODE) continue;
      if (xmlStrcmp(node->name, BAD_CAST "Reference") == 0) {
        xmlChar* value = xmlGetProp(node, BAD_CAST "URI");
        if (value != nullptr && value[0] != '#') uri = reinterpret_cast<const char*>(value);
        xmlFree(value);
      }
      walk(node->children);
    }
  };
  if (document != nullptr) walk(xmlDocGetRootElement(document));
  xmlFreeDoc(document);
  return uri;
}

TEST(TextInput, XadesContentUri) {
  MRV_REQUIRE_TOOL("xmllint");
  const std::string schemas = MRV_SCHEMA_DIR;
  ASSERT_EQ(1, QORCryptXmlLib::Initialize(1, std::wstring(schemas.begin(), schemas.end()).c_str(), 5));
  Store store = OpenPkcs12("ee-rsa.p12");
  const std::string certificate = FixtureText("ee-rsa.pem");
  const std::string content = Base64Of({1, 2, 3});
  const std::string folder = ScratchFolder("text-input-xades");
  for (const TextCase& c : WideCases()) {
    char* out = nullptr;
    const std::int32_t code =
        MrvSignXadesDetached(1, store.get(), certificate.c_str(), content.c_str(), c.wide->c_str(), &out);
    if (c.verdict != TextVerdict::kGood) {
      EXPECT_EQ(kXmlInvalidParameter, code) << c.name;
      EXPECT_EQ(nullptr, out) << c.name;
      continue;
    }
    ASSERT_EQ(MRV_OK, code) << c.name;
    const std::string signed64 = TakeText(out);
    const std::vector<std::uint8_t> bytes = FromBase64(signed64);
    const std::string xml(bytes.begin(), bytes.end());
    WriteFile(folder + "/signed.xml", xml);
    int status = -1;
    const std::string report =
        mrvtest::RunCommand("xmllint --noout --nonet '" + folder + "/signed.xml' 2>&1", &status);
    EXPECT_EQ(0, status) << c.name << ": " << report;
    EXPECT_EQ(Utf8(*c.wide), ReferenceUri(xml)) << c.name;
    MrvXadesHandle* xades = nullptr;
    ASSERT_EQ(MRV_OK, MrvOpenXades(signed64.c_str(), &xades)) << c.name;
    std::uint32_t count = 0;
    EXPECT_EQ(MRV_OK, MrvGetXadesCountSignatures(xades, &count)) << c.name;
    EXPECT_EQ(1u, count) << c.name;
    char* value = nullptr;
    EXPECT_EQ(MRV_OK, MrvGetXadesSignatureSignedDataHashValue(xades, 0, &value)) << c.name;
    EXPECT_FALSE(TakeText(value).empty()) << c.name;
    EXPECT_EQ(MRV_OK, MrvCloseXades(xades));
  }
  std::filesystem::remove_all(folder);
}

// /Reason and /Location of the one signature dictionary as qpdf decodes them (UTF-8), or
// "(not read)".
std::pair<std::string, std::string> ReasonAndLocation(const std::string& pdf, const std::string& folder) {
  WriteFile(folder + "/signed.pdf", pdf);
  int status = -1;
  const std::string json =
      mrvtest::RunProgram({"qpdf", "--json=2", "--json-key=qpdf", folder + "/signed.pdf"}, &status);
  std::pair<std::string, std::string> found{"(not read)", "(not read)"};
  if (status != 0) return found;
  const nlohmann::json document = nlohmann::json::parse(json, nullptr, false);
  if (document.is_discarded()) return found;
  // Text strings come as "u:" and their UTF-8 text.
  auto text = [](const nlohmann::json& value) -> std::string {
    const std::string s = value.is_string() ? value.get<std::string>() : "";
    return s.rfind("u:", 0) == 0 ? s.substr(2) : "(not text: " + s + ")";
  };
  for (const auto& [key, object] : document["qpdf"][1].items()) {
    const nlohmann::json& value = object.contains("value") ? object["value"] : nlohmann::json();
    if (!value.is_object() || value.value("/Type", "") != "/Sig") continue;
    found = {text(value.value("/Reason", nlohmann::json())),
             text(value.value("/Location", nlohmann::json()))};
  }
  return found;
}

TEST(TextInput, PadesReasonAndLocation) {
  MRV_REQUIRE_TOOL("qpdf");
  const std::string folder = ScratchFolder("text-input-pades");
  Store store = OpenPkcs12("ee-rsa.p12");
  const std::string certificate = FixtureText("ee-rsa.pem");
  const std::string pdf = padesapi::Base64Of(padesapi::SamplePdf({1, "", ""}));
  for (const TextCase& c : WideCases()) {
    for (const bool inReason : {true, false}) {
      MrvPdfSignOptions options{};
      options.profile = MRV_PADES_BES;
      options.signerName = L"Test Signer";
      options.reason = inReason ? c.wide->c_str() : L"Approval";
      options.location = inReason ? L"Bratislava" : c.wide->c_str();
      char* out = nullptr;
      const std::int32_t code = MrvSignPades(&options, store.get(), certificate.c_str(), pdf.c_str(), &out);
      const std::string signedPdf = TakeText(out);
      if (c.verdict == TextVerdict::kNotUnicode) {
        EXPECT_EQ(MRV_NTE_INVALID_PARAMETER, code) << c.name << (inReason ? " (reason)" : " (location)");
        EXPECT_TRUE(signedPdf.empty()) << c.name;
      } else {
        ASSERT_EQ(MRV_OK, code) << c.name << (inReason ? " (reason)" : " (location)");
        const auto [reason, location] = ReasonAndLocation(padesapi::FromBase64Text(signedPdf), folder);
        EXPECT_EQ(reason, inReason ? Utf8(*c.wide) : "Approval") << c.name;
        EXPECT_EQ(location, inReason ? "Bratislava" : Utf8(*c.wide)) << c.name;
      }
    }
  }
  std::filesystem::remove_all(folder);
}

// Any password that is Unicode text reaches the PKCS#12 reader, which takes only ASCII
// (0x87810083 for any other character) and finds these wrong (0x87810084); the others are
// refused before.
TEST(TextInput, MemoryStorePassword) {
  constexpr std::int32_t kPasswordNotAscii = static_cast<std::int32_t>(0x87810083u);
  constexpr std::int32_t kWrongPassword = static_cast<std::int32_t>(0x87810084u);
  const std::string pkcs12 = Base64OfFile("ee-rsa.p12");
  for (const TextCase& c : WideCases()) {
    MrvStoreHandle* store = nullptr;
    const std::int32_t code = MrvOpenMemCertStore(pkcs12.c_str(), c.wide->c_str(), &store);
    EXPECT_EQ(nullptr, store) << c.name;
    const bool ascii = std::all_of(c.wide->begin(), c.wide->end(),
                                   [](wchar_t w) { return static_cast<std::uint32_t>(w) < 0x80; });
    if (c.verdict == TextVerdict::kNotUnicode) {
      EXPECT_EQ(MRV_NTE_INVALID_PARAMETER, code) << c.name;
    } else {
      EXPECT_EQ(ascii ? kWrongPassword : kPasswordNotAscii, code) << c.name << ": " << std::hex << code;
    }
  }
}

TEST(TextInput, LibraryPath) {
  auto& context = MrvApi::MrvLibraryContext::Instance();
  const std::wstring before = L"/opt/morvane/libMorvaneExt.so";
  for (const TextCase& c : WideCases()) {
    ASSERT_EQ(MRV_OK, MrvInitializeLibrary(before.c_str()));
    const std::wstring path = L"/opt/" + *c.wide + L"/libMorvaneExt.so";
    if (c.verdict == TextVerdict::kNotUnicode) {
      EXPECT_EQ(MRV_NTE_INVALID_PARAMETER, MrvInitializeLibrary(path.c_str())) << c.name;
      EXPECT_EQ(before, context.GetLibraryPath()) << c.name;
    } else {
      EXPECT_EQ(MRV_OK, MrvInitializeLibrary(path.c_str())) << c.name;
      EXPECT_EQ(path, context.GetLibraryPath()) << c.name;
    }
  }
  ASSERT_EQ(MRV_OK, MrvInitializeLibrary(nullptr));
}

// The other exports that take wide text refuse the same texts with the same code, in every
// text of their records, and nothing is opened or signed.
TEST(TextInput, OtherWideTextExports) {
  Store signing = OpenPkcs12("ee-rsa.p12");
  const std::string certificate = FixtureText("ee-rsa.pem");
  const std::string pdf = padesapi::Base64Of(padesapi::SamplePdf({1, "", ""}));
  for (const TextCase& c : WideCases()) {
    if (c.verdict != TextVerdict::kNotUnicode) continue;
    const wchar_t* text = c.wide->c_str();
    MrvStoreHandle* store = nullptr;
    EXPECT_EQ(MRV_NTE_INVALID_PARAMETER, MrvOpenWinCertStore(text, 0, &store)) << c.name;
    EXPECT_EQ(nullptr, store) << c.name;
    EXPECT_EQ(MRV_NTE_INVALID_PARAMETER, MrvSetPadesFont(text)) << c.name;
    for (const wchar_t* MrvTimeStampOptions::*field :
         {&MrvTimeStampOptions::url, &MrvTimeStampOptions::proxyAddress, &MrvTimeStampOptions::proxyUser,
          &MrvTimeStampOptions::proxyPassword, &MrvTimeStampOptions::authUser,
          &MrvTimeStampOptions::authPassword}) {
      MrvTimeStampOptions options{};
      options.transportKind = MRV_TRANSPORT_CURL_PROXY;
      options.url = L"http://127.0.0.1:1/";
      options.proxyAddress = L"127.0.0.1:1";
      options.authKind = MRV_TSA_AUTH_BASIC;
      options.*field = text;
      EXPECT_EQ(MRV_NTE_INVALID_PARAMETER, MrvSetTimeStampOptions(&options)) << c.name;
    }
    for (const wchar_t* MrvPdfAppearanceOptions::*field :
         {&MrvPdfAppearanceOptions::anchorPropertyName, &MrvPdfAppearanceOptions::anchorPlaceholderText,
          &MrvPdfAppearanceOptions::description}) {
      MrvPdfAppearanceOptions appearance{};
      appearance.width = 100;
      appearance.height = 40;
      appearance.*field = text;
      MrvPdfSignOptions options{};
      options.profile = MRV_PADES_BES;
      options.appearance = &appearance;
      char* out = nullptr;
      EXPECT_EQ(MRV_NTE_INVALID_PARAMETER,
                MrvSignPades(&options, signing.get(), certificate.c_str(), pdf.c_str(), &out))
          << c.name;
      EXPECT_EQ(nullptr, out) << c.name;
    }
    MrvPdfSignOptions options{};
    options.profile = MRV_PADES_BES;
    options.signerName = text;
    char* out = nullptr;
    EXPECT_EQ(MRV_NTE_INVALID_PARAMETER,
              MrvSignPades(&options, signing.get(), certificate.c_str(), pdf.c_str(), &out))
        << c.name;
    EXPECT_EQ(nullptr, out) << c.name;
  }
}

// The policy OID is the record's one narrow text: UTF-8 that is no text is refused where it
// is given, with the family's code for such text, and leaves no client; any other text is
// taken as it stands (whether it is an OID is the signing call's business).
TEST(TextInput, TimeStampPolicyOid) {
  for (const TextCase& c : mrvtest::TextCases()) {
    if (!c.utf8) continue;
    MrvTimeStampOptions options{};
    options.transportKind = MRV_TRANSPORT_CURL;
    options.url = L"http://127.0.0.1:1/tsa";
    ASSERT_EQ(MRV_OK, MrvSetTimeStampOptions(&options)) << c.name;
    options.policyOid = c.utf8->c_str();
    const auto& context = MrvApi::MrvLibraryContext::Instance();
    if (c.verdict == TextVerdict::kNotUnicode) {
      EXPECT_EQ(MRV_NTE_INVALID_PARAMETER, MrvSetTimeStampOptions(&options)) << c.name;
      EXPECT_EQ(nullptr, context.GetTimeStampBundle()) << c.name << ": no client left";
      continue;
    }
    ASSERT_EQ(MRV_OK, MrvSetTimeStampOptions(&options)) << c.name;
    const auto bundle = context.GetTimeStampBundle();
    ASSERT_NE(nullptr, bundle) << c.name;
    EXPECT_EQ(*c.utf8, bundle->client->Policy) << c.name;
  }
  MrvApi::MrvLibraryContext::Instance().ResetTimeStampClient();
}

// Every converter a caller's wide text passes on its way to UTF-8 or a narrow set refuses a
// text that is not Unicode text (never emptying it), and gives the UTF-8 form of any other.
TEST(TextInput, EveryWideConverterAppliesTheCheck) {
  for (const TextCase& c : WideCases()) {
    const bool unicode = c.verdict != TextVerdict::kNotUnicode;
    const std::string expected = unicode ? Utf8(*c.wide) : "(refused)";
    auto converted = [](auto&& convert) -> std::string {
      try {
        return convert();
      } catch (const qorstd::TextConversionError& e) {
        return e.Fault() == qorstd::TextFault::kNotUnicode ? "(refused)" : e.what();
      }
    };
    EXPECT_EQ(expected, converted([&] { return QORCrypt2Lib::WideToCharset(c.wide->c_str(), "UTF-8"); }))
        << c.name;
    EXPECT_EQ(expected, converted([&] { return QORCertMgrc::WideToUtf8(*c.wide); })) << c.name;
    EXPECT_EQ(expected,
              converted([&] { return QORHttpClientLib::Utils::FromWide(c.wide->c_str(), "UTF-8"); }))
        << c.name;
    const std::string utf8 = Utf8(*c.wide);
    if (unicode) {
      EXPECT_EQ(*c.wide,
                QORCertMgrc::Utf8ToWide(reinterpret_cast<const unsigned char*>(utf8.data()), utf8.size()))
          << c.name;
    }
  }
  // UTF-8 from outside that glibc's decoder alone would take.
  const std::string above = "a\xF4\x90\x80\x80";
  EXPECT_EQ(L"", QORCertMgrc::Utf8ToWide(reinterpret_cast<const unsigned char*>(above.data()), above.size()));
}

}  // namespace
