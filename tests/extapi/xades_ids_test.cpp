// The Reference Id of a detached XAdES signature over content with a name in any script:
// through both families the Id is an xs:ID the XAdES schema takes (each character an XML
// name may not hold written as "_"), xmlsec1 verifies the signature over the file of that
// name, and the URI is the name as given. A content URI that is no URI reference is refused.
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <openssl/evp.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "MorvaneExt.h"
#include "Mrvx.h"
#include "tests/extapi/ExtapiTestSupport.h"
#include "tests/support/Fixtures.h"
#include "tests/support/Process.h"
#include "tests/support/Tools.h"

using namespace extapitest;

namespace {

const std::string kContent = "Obsah k podpisu\r\n\x00\xff";

struct NameCase {
  const char* name;
  const wchar_t* wide;
  const char* id;  // the Reference Id both families must write
};

const NameCase kNames[] = {
    {"Smlouva – návrh.pdf", L"Smlouva – návrh.pdf", "Reference-Smlouva___návrh.pdf"},
    {"Faktura ©2026 ×2.pdf", L"Faktura ©2026 ×2.pdf", "Reference-Faktura__2026__2.pdf"},
    {"📄signed.pdf", L"📄signed.pdf", "Reference-_signed.pdf"},
    {"報告🚀.pdf", L"報告🚀.pdf", "Reference-報告_.pdf"},
    {"plain name.pdf", L"plain name.pdf", "Reference-plain_name.pdf"},
    {"čeština.pdf", L"čeština.pdf", "Reference-čeština.pdf"},
    // A name that starts with a digit or a combining mark still follows the prefix.
    {"2026 \u0308report\u00B7v2.pdf", L"2026 \u0308report\u00B7v2.pdf",
     "Reference-2026_\u0308report\u00B7v2.pdf"},
};

std::string FromBase64(const std::string& text) {
  std::string bytes(text.size() / 4 * 3, '\0');
  const int length =
      EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                      reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (length < 0) return "";
  std::size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  bytes.resize(static_cast<std::size_t>(length) - padding);
  return bytes;
}

struct ReadBack {
  std::string referenceId;  // of the reference to the content
  std::string uri;
  std::vector<std::string> objectReferences;
};

ReadBack Read(const std::string& xml) {
  ReadBack read;
  xmlDocPtr document =
      xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, nullptr, XML_PARSE_NONET);
  const auto attribute = [](xmlNodePtr node, const char* name) {
    xmlChar* value = xmlGetProp(node, BAD_CAST name);
    std::string text = value != nullptr ? reinterpret_cast<const char*>(value) : "(none)";
    xmlFree(value);
    return text;
  };
  std::function<void(xmlNodePtr)> walk = [&](xmlNodePtr node) {
    for (; node != nullptr; node = node->next) {
      if (node->type != XML_ELEMENT_NODE) continue;
      if (xmlStrcmp(node->name, BAD_CAST "Reference") == 0 && attribute(node, "URI")[0] != '#') {
        read.referenceId = attribute(node, "Id");
        read.uri = attribute(node, "URI");
      }
      if (xmlStrcmp(node->name, BAD_CAST "DataObjectFormat") == 0)
        read.objectReferences.push_back(attribute(node, "ObjectReference"));
      walk(node->children);
    }
  };
  if (document != nullptr) walk(xmlDocGetRootElement(document));
  xmlFreeDoc(document);
  return read;
}

class XadesIds : public ::testing::Test {
 protected:
  void SetUp() override {
    world_.InstallInMy("ee-rsa");
    world_.Initialize();
    std::int32_t count = 0;
    ASSERT_EQ(MrvxCertificateLoadUserKeyStore(0, &count, 0), 0);
    ASSERT_EQ(count, 1);
    ASSERT_EQ(
        MrvOpenMemCertStore(Base64OfFile(mrvtest::FixturePath("ee-rsa.p12")).c_str(), L"test1234", &store_),
        MRV_OK);
  }
  void TearDown() override { MrvCloseCertStore(store_); }

  std::string SignFirstFamily(const NameCase& c) {
    char* out = nullptr;
    EXPECT_EQ(MrvSignXadesDetached(1, store_, FixtureText("ee-rsa.pem").c_str(), Base64Of(kContent).c_str(),
                                   c.wide, &out),
              MRV_OK)
        << c.name;
    const std::string signed64 = out != nullptr ? out : "";
    MrvFreeBuffer(out);
    return FromBase64(signed64);
  }

  std::string SignExtendedFamily(const NameCase& c) {
    char* out = nullptr;
    EXPECT_EQ(MrvxXadesSignDetached(Base64Of(kContent).c_str(), c.name, 1, &out), 0) << c.name;
    return FromBase64(Take(out));
  }

  // The document as the schema and xmlsec1 judge it, with the content in the file the URI
  // names; beside it, files of other bytes under names that a misread URI would give.
  void Judge(const std::string& uri, const std::string& id, const std::string& file, const std::string& xml,
             const std::vector<std::string>& decoys = {}) {
    const ReadBack read = Read(xml);
    EXPECT_EQ(read.referenceId, id);
    EXPECT_EQ(read.uri, uri);
    EXPECT_EQ(read.objectReferences, std::vector<std::string>{"#" + id});

    const std::string folder = world_.Root() + "/judged";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    WriteFile(folder + "/" + file, kContent);
    for (const std::string& decoy : decoys) WriteFile(folder + "/" + decoy, "other bytes");
    WriteFile(folder + "/signed.xml", xml);
    int status = -1;
    const std::string schema =
        mrvtest::RunProgram({"xmllint", "--noout", "--nonet", "--schema",
                             mrvtest::SourcePath("schemas/XAdESv141.xsd"), folder + "/signed.xml"},
                            &status);
    EXPECT_EQ(status, 0) << schema;
    const std::string verify = mrvtest::RunCommand(
        "cd '" + folder + "' && xmlsec1 --verify --trusted-pem " + mrvtest::FixturePath("root.pem") +
            " --untrusted-pem " + mrvtest::FixturePath("int.pem") +
            " --id-attr:Id http://uri.etsi.org/01903/v1.3.2#:SignedProperties signed.xml 2>&1",
        &status);
    EXPECT_EQ(status, 0) << verify;
  }
  void Judge(const NameCase& c, const std::string& xml) { Judge(c.name, c.id, c.name, xml); }

  ExtWorld world_;
  MrvStoreHandle* store_ = nullptr;
};

TEST_F(XadesIds, EveryContentNameGivesASchemaValidId) {
  MRV_REQUIRE_TOOL("xmllint");
  MRV_REQUIRE_TOOL("xmlsec1");
  for (const NameCase& c : kNames) {
    {
      SCOPED_TRACE(std::string("MrvSignXadesDetached: ") + c.name);
      Judge(c, SignFirstFamily(c));
    }
    {
      SCOPED_TRACE(std::string("MrvxXadesSignDetached: ") + c.name);
      Judge(c, SignExtendedFamily(c));
    }
  }
}

}  // namespace

namespace {

// A content URI is a URI reference that names the whole content. Through both families one
// that is no URI reference, is empty, holds a fragment or an escaped NUL is refused before
// anything is signed (0x87880066 with a message saying so, MRVX_E_INVALID_ARGUMENT with the
// same in the log; null too); a percent-encoded name (an escaped '#' or '%' among them), an
// IRI and the characters that xs:anyURI escapes itself sign as given: the URI reads back
// unchanged, the schema takes it and xmlsec1 verifies it beside the file it names, not beside
// the file its escapes would name if read twice or not at all.
TEST_F(XadesIds, ContentUriMustBeAUriReference) {
  MRV_REQUIRE_TOOL("xmllint");
  MRV_REQUIRE_TOOL("xmlsec1");
  constexpr const char* kNoReference = "contentUri is not a URI reference: ";
  constexpr const char* kNotWhole = "contentUri does not name the whole content: ";
  struct Refused {
    const char* uri;
    const char* verdict;
  };
  const Refused refused[] = {
      {"100%.pdf", kNoReference},
      {"x[1].pdf", kNoReference},
      {"a%G1.pdf", kNoReference},
      {"name%4", kNoReference},
      {"a#b#c.pdf", kNoReference},
      {":name.pdf", kNoReference},
      {"", kNotWhole},
      {" ", kNotWhole},
      {"#SignedProperties", kNotWhole},
      {"x.pdf#a", kNotWhole},
      {"x.pdf#", kNotWhole},
      {"a%00b.pdf", kNotWhole},
      {"%00", kNotWhole},
      {"a%000.pdf", kNotWhole},
  };
  for (const Refused& c : refused) {
    SCOPED_TRACE(std::string("\"") + c.uri + "\"");
    const std::wstring wide(c.uri, c.uri + std::strlen(c.uri));
    const std::wstring verdict(c.verdict, c.verdict + std::strlen(c.verdict));
    char* out = nullptr;
    EXPECT_EQ(MrvSignXadesDetached(1, store_, FixtureText("ee-rsa.pem").c_str(), Base64Of(kContent).c_str(),
                                   wide.c_str(), &out),
              static_cast<std::int32_t>(0x87880066u));
    EXPECT_EQ(out, nullptr);
    wchar_t* message = nullptr;
    ASSERT_EQ(MrvGetErrorMessage(static_cast<std::int32_t>(0x87880066u), 0, &message), MRV_OK);
    const std::wstring text = message != nullptr ? message : L"";
    MrvFreeBuffer(message);
    EXPECT_NE(text.find(verdict), std::wstring::npos);
    const std::size_t logged = ReadFile(world_.LogFile()).size();
    EXPECT_EQ(MrvxXadesSignDetached(Base64Of(kContent).c_str(), c.uri, 1, &out), MRVX_E_INVALID_ARGUMENT);
    EXPECT_EQ(out, nullptr);
    EXPECT_NE(ReadFile(world_.LogFile()).find(c.verdict, logged), std::string::npos);
  }
  char* out = nullptr;
  EXPECT_EQ(MrvxXadesSignDetached(Base64Of(kContent).c_str(), nullptr, 1, &out), MRVX_E_INVALID_ARGUMENT);
  EXPECT_EQ(out, nullptr);

  struct Signed {
    const char* uri;
    const wchar_t* wide;
    const char* id;
    const char* file;  // the name the URI stands for
    std::vector<std::string> decoys;
  };
  const Signed cases[] = {
      {"Invoice%20%2312%20100%25.pdf",
       L"Invoice%20%2312%20100%25.pdf",
       "Reference-Invoice_20_2312_20100_25.pdf",
       "Invoice #12 100%.pdf",
       {"Invoice "}},
      {"50%2525.pdf", L"50%2525.pdf", "Reference-50_2525.pdf", "50%25.pdf", {"50%.pdf", "50%2525.pdf"}},
      {"plain%20name.pdf", L"plain%20name.pdf", "Reference-plain_20name.pdf", "plain name.pdf", {}},
      {"čeština.pdf", L"čeština.pdf", "Reference-čeština.pdf", "čeština.pdf", {}},
      {"x.pdf%23a", L"x.pdf%23a", "Reference-x.pdf_23a", "x.pdf#a", {"x.pdf"}},
      {"%2523.pdf", L"%2523.pdf", "Reference-_2523.pdf", "%23.pdf", {"#.pdf", "%2523.pdf"}},
      {"%2500.pdf", L"%2500.pdf", "Reference-_2500.pdf", "%00.pdf", {"%2500.pdf"}},
      {"odd {|}^`\\\"<>\t.pdf",
       L"odd {|}^`\\\"<>\t.pdf",
       "Reference-odd___________.pdf",
       "odd {|}^`\\\"<>\t.pdf",
       {}},
  };
  for (const Signed& c : cases) {
    {
      SCOPED_TRACE(std::string("MrvSignXadesDetached: ") + c.uri);
      ASSERT_EQ(MrvSignXadesDetached(1, store_, FixtureText("ee-rsa.pem").c_str(), Base64Of(kContent).c_str(),
                                     c.wide, &out),
                MRV_OK);
      const std::string signed64 = out;
      MrvFreeBuffer(out);
      Judge(c.uri, c.id, c.file, FromBase64(signed64), c.decoys);
    }
    {
      SCOPED_TRACE(std::string("MrvxXadesSignDetached: ") + c.uri);
      ASSERT_EQ(MrvxXadesSignDetached(Base64Of(kContent).c_str(), c.uri, 1, &out), 0);
      Judge(c.uri, c.id, c.file, FromBase64(Take(out)), c.decoys);
    }
  }
}

}  // namespace
