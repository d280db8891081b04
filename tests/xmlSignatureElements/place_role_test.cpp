/*
 * Writes a signature production place according to flags and reads places and signer roles back
 * from XML. The place readers take the children in a fixed order and leave an absent part empty,
 * while the role readers take the text of the whole element. Failures are read as numbers through
 * ErrorCode, with the message checked where it names the element.
 */
#include <gtest/gtest.h>

#include <string>

#include "QORCryptXML/src/xml/XmlException.h"
#include "QORCryptXML/src/xml/XmlParser.h"
#include "QORCryptXML/src/xmlSignatureElements/XmlProductionPlace.h"
#include "tests/xmlSignatureElements/elements_support.h"

using namespace QORCryptXmlLib;
using elementtest::ErrorCode;
using elementtest::ParseXml;

namespace {

class PlaceRoleTest : public ::testing::Test {
 protected:
  void SetUp() override { elementtest::StartEngine(); }
};

TEST_F(PlaceRoleTest, FlagsChooseThePlacesParts) {
  XmlSignatureProductionPlace place;
  place.City = CXmlString("Brno");
  place.StateOrProvince = CXmlString("Jihomoravský kraj");
  place.PostalCode = CXmlString("602 00");
  place.CountryName = CXmlString("CZ");
  struct Case {
    // 0x48 selects city and country, and 0x78 adds 0x30 for province and postal code. 0x20401
    // shares no bit with 0x78, so not even an empty SignatureProductionPlace is written.
    int flags;
    const char* written;
  } cases[] = {
      {0x48, "<xades:City>Brno</xades:City><xades:CountryName>CZ</xades:CountryName>"},
      {0x78,
       "<xades:City>Brno</xades:City><xades:StateOrProvince>Jihomoravský kraj</xades:StateOrProvince>"
       "<xades:PostalCode>602 00</xades:PostalCode><xades:CountryName>CZ</xades:CountryName>"},
      {0x20401, ""},
  };
  for (const Case& c : cases) {
    // A new parent for each flag set, so that FindElement cannot return a place written by an
    // earlier one.
    XmlDocPtr document = ParseXml(std::string("<xades:SignedSignatureProperties ") + elementtest::kNs + "/>");
    place.Add(xmlDocGetRootElement(document.get()), c.flags);
    xmlNodePtr written = elementtest::FindElement(document.get(), "SignatureProductionPlace");
    if (c.written[0] == '\0') {
      EXPECT_EQ(nullptr, written);
      continue;
    }
    ASSERT_NE(nullptr, written);
    std::string text;
    // Line breaks from the dump are dropped to compare with a one-line text. The xades prefix is
    // declared on the parent, so the dumped element shows no declaration.
    for (char ch : elementtest::Dump(written)) {
      if (ch != '\n') text.push_back(ch);
    }
    EXPECT_EQ(
        std::string("<xades:SignatureProductionPlace>") + c.written + "</xades:SignatureProductionPlace>",
        text);
    XmlSignatureProductionPlace read;
    read.Parse(written, CreateXadesParser());
    EXPECT_STREQ("Brno", read.City.GetChars());
    EXPECT_STREQ("CZ", read.CountryName.GetChars());
  }
}

TEST_F(PlaceRoleTest, ReadingFollowsTheOrder) {
  const std::string ns = elementtest::kNs;
  // City is looked for first, and CountryName stands in its place, so City stays empty. The reader
  // moves on to CountryName and does not go back for the City behind it.
  XmlDocPtr outOfOrder = ParseXml("<xades:SignatureProductionPlace " + ns +
                                  "><xades:CountryName>CZ</xades:CountryName><xades:City>Brno</xades:City>"
                                  "</xades:SignatureProductionPlace>");
  XmlSignatureProductionPlace place;
  place.Parse(xmlDocGetRootElement(outOfOrder.get()), CreateXadesParser());
  EXPECT_STREQ("", place.City.GetChars());
  EXPECT_STREQ("CZ", place.CountryName.GetChars());

  XmlDocPtr v2 = ParseXml("<xades:SignatureProductionPlaceV2 " + ns +
                          "><xades:City>Brno</xades:City><xades:StreetAddress>Údolní 1</xades:StreetAddress>"
                          "<xades:CountryName>CZ</xades:CountryName></xades:SignatureProductionPlaceV2>");
  // StreetAddress follows City in this form. The missing province and postal code are passed over
  // without losing the country after them.
  XmlSignatureProductionPlaceV2 placeV2;
  placeV2.Parse(xmlDocGetRootElement(v2.get()), CreateXadesParser());
  EXPECT_STREQ("Brno", placeV2.City.GetChars());
  EXPECT_STREQ("Údolní 1", placeV2.StreetAddress.GetChars());
  EXPECT_STREQ("", placeV2.StateOrProvince.GetChars());
  EXPECT_STREQ("", placeV2.PostalCode.GetChars());
  EXPECT_STREQ("CZ", placeV2.CountryName.GetChars());
  XmlSignatureProductionPlaceV2 copy(placeV2);
  EXPECT_STREQ("Údolní 1", copy.StreetAddress.GetChars());
  EXPECT_EQ(314, ErrorCode([&] { placeV2.Parse(nullptr, CreateXadesParser()); }));
}

TEST_F(PlaceRoleTest, RoleIsTheWholeText) {
  const std::string ns = elementtest::kNs;
  XmlDocPtr role = ParseXml("<xades:SignerRole " + ns +
                            "><xades:ClaimedRoles><xades:ClaimedRole>jednatel</xades:ClaimedRole>"
                            "</xades:ClaimedRoles></xades:SignerRole>");
  XmlSignerRole signerRole;
  signerRole.Parse(xmlDocGetRootElement(role.get()), CreateXadesParser());
  EXPECT_STREQ("jednatel", signerRole.Role.GetChars());

  // The blank, the line break and the last blank are joined to " \n ". Text of blanks alone still
  // counts as content, so no error is raised.
  XmlDocPtr blanks = ParseXml("<xades:SignerRoleV2 " + ns +
                              "> <xades:ClaimedRoles>\n</xades:ClaimedRoles> </xades:SignerRoleV2>");
  XmlSignerRoleV2 v2;
  v2.Parse(xmlDocGetRootElement(blanks.get()), CreateXadesParser());
  EXPECT_STREQ(" \n ", v2.Role.GetChars());

  XmlDocPtr empty = ParseXml("<xades:SignerRoleV2 " + ns + "><xades:ClaimedRoles/></xades:SignerRoleV2>");
  std::wstring message;
  EXPECT_EQ(200,
            ErrorCode([&] { v2.Parse(xmlDocGetRootElement(empty.get()), CreateXadesParser()); }, &message));
  EXPECT_EQ(L"Nepovedlo se ziskat obsah elementu SignerRoleV2", message);
  // XmlSignerRole is given the SignerRoleV2 element here. The message still says SignerRole, so
  // the name comes from the reading class and not from the node.
  XmlSignerRole v1;
  EXPECT_EQ(200,
            ErrorCode([&] { v1.Parse(xmlDocGetRootElement(empty.get()), CreateXadesParser()); }, &message));
  EXPECT_EQ(L"Nepovedlo se ziskat obsah elementu SignerRole", message);
}

}  // namespace
