/*
 * Checks the conversion between XML date-time texts and a time value in whole seconds since 1970,
 * and the signing time element built on it. Parse turns a text into a UTC instant, and GetAsString
 * writes it back either in UTC or in local time with its offset. Zero doubles as the empty state,
 * which limits the usable range at its lower end. The local-time test changes the TZ variable of
 * the process and puts it back afterwards.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <ctime>
#include <string>

#include "QORCryptXML/src/xml/XmlException.h"
#include "QORCryptXML/src/xml/XmlParser.h"
#include "QORCryptXML/src/xmlSignatureElements/XmlDateTime.h"
#include "tests/xmlSignatureElements/elements_support.h"

using namespace QORCryptXmlLib;
using elementtest::ErrorCode;

namespace {

class DateTimeTest : public ::testing::Test {
 protected:
  void SetUp() override { elementtest::StartEngine(); }
};

// Offsets are taken off to reach UTC: 10:05:09+02:00 and 06:35:09-01:30 both become 08:05:09Z, and
// a text without a zone counts as UTC. Fractions are rounded to the second, so .4 is dropped and
// .6 carries, through the year end if needed. The carry respects leap years: 28 February goes to
// the 29th in 2020 but to 1 March in 2100.
TEST_F(DateTimeTest, TextsBecomeUtcInstants) {
  struct Case {
    const char* text;
    const char* utc;
  } cases[] = {
      {"2019-03-07T08:05:09Z", "2019-03-07T08:05:09Z"},
      {"2019-03-07T10:05:09+02:00", "2019-03-07T08:05:09Z"},
      {"2019-03-07T06:35:09-01:30", "2019-03-07T08:05:09Z"},
      {"2019-03-07T08:05:09", "2019-03-07T08:05:09Z"},
      {"  2019-03-07T08:05:09Z \n", "2019-03-07T08:05:09Z"},
      {"2019-12-31T23:59:59.6Z", "2020-01-01T00:00:00Z"},
      {"2020-02-28T23:59:59.6Z", "2020-02-29T00:00:00Z"},
      {"2100-02-28T23:59:59.6Z", "2100-03-01T00:00:00Z"},
      {"2019-03-07T08:05:09.4Z", "2019-03-07T08:05:09Z"},
      {"2000-02-29T12:00:00Z", "2000-02-29T12:00:00Z"},
      {"3000-12-31T23:59:59Z", "3000-12-31T23:59:59Z"},
  };
  for (const Case& c : cases) {
    XmlDateTime value;
    value.Parse(c.text);
    EXPECT_EQ(c.utc, value.GetAsString(false)) << c.text;
  }
  // The epoch itself has the value 0 and so cannot be told from an unset time.
  XmlDateTime epoch;
  epoch.Parse("1970-01-01T00:00:00Z");
  EXPECT_TRUE(epoch.IsEmpty());
  epoch.Parse("1970-01-01T00:00:01Z");
  EXPECT_TRUE(epoch.IsSet());
  EXPECT_EQ(1, epoch.GetValue());
  epoch.Clear();
  EXPECT_TRUE(epoch.IsEmpty());
}

// The range is checked after offset and rounding: 00:30 at +01:00 on 1970-01-01 is 23:30 of the
// day before in UTC, and 23:59:59.7 at the end of 3000 rounds into 3001.
TEST_F(DateTimeTest, OtherTextsAndYearsGive276) {
  const char* cases[] = {
      "2019-03-07",
      "08:05:09",
      "2019",
      "2019-13-07T08:05:09Z",
      "2019-02-29T08:05:09Z",
      "2019-03-07T24:00:01Z",
      "2019-03-07 08:05:09Z",
      "",
      "garbage",
      // Years the time value cannot stand for.
      "1969-12-31T23:59:59Z",
      "1970-01-01T00:30:00+01:00",
      "3000-12-31T23:59:59.7Z",
      "3001-01-01T00:00:00Z",
      "-0001-01-01T00:00:00Z",
      "12345-01-01T00:00:00Z",
      "999999999999999999999-01-01T00:00:00Z",
  };
  for (const char* text : cases) {
    XmlDateTime value;
    // A preset value shows that a failed Parse leaves the object unchanged.
    value.SetValue(42);
    EXPECT_EQ(276, ErrorCode([&] { value.Parse(text); })) << text;
    EXPECT_EQ(42, value.GetValue()) << text;
  }
  XmlDateTime value;
  EXPECT_EQ(276, ErrorCode([&] { value.Parse(nullptr); }));
}

TEST_F(DateTimeTest, LocalTextCarriesTheOffset) {
  const char* previous = std::getenv("TZ");
  // Copied, because the pointer from getenv may become invalid once setenv changes the variable.
  const std::string saved = previous != nullptr ? previous : "";
  // POSIX zone texts count the other way round: "EET-2" lies two hours ahead of UTC, so 23:30Z
  // becomes 01:30 of the next day, and "XXX+0:30" lies half an hour behind.
  struct Case {
    const char* zone;
    const char* text;
  } cases[] = {
      {"EET-2", "2019-03-08T01:30:00+02:00"},
      {"XXX+0:30", "2019-03-07T23:00:00-00:30"},
      {"UTC0", "2019-03-07T23:30:00+00:00"},
  };
  for (const Case& c : cases) {
    setenv("TZ", c.zone, 1);
    // Makes the C library take up the changed variable.
    tzset();
    XmlDateTime value;
    value.Parse("2019-03-07T23:30:00Z");
    EXPECT_EQ(c.text, value.GetAsString(true)) << c.zone;
    EXPECT_EQ("2019-03-07T23:30:00Z", value.GetAsString(false));
  }
  // An unset TZ is not the same as an empty one, hence the two ways back. The checks in the loop
  // use EXPECT, so a mismatch does not skip this part.
  if (previous != nullptr) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

TEST_F(DateTimeTest, SigningTimeIsWrittenNowAndReadBack) {
  XmlDocPtr document =
      elementtest::ParseXml(std::string("<xades:SignedSignatureProperties ") + elementtest::kNs + "/>");
  XmlSigningTime written;
  // The clock is read before and after Add, so the test does not depend on both falling into the
  // same second.
  const std::int64_t before = std::time(nullptr);
  written.Add(xmlDocGetRootElement(document.get()), false);
  EXPECT_GE(written.GetValue(), before);
  EXPECT_LE(written.GetValue(), std::time(nullptr));
  xmlNodePtr node = elementtest::FindElement(document.get(), "SigningTime");
  ASSERT_NE(nullptr, node);
  // xmlNodeGetContent hands over an allocated copy, which Adopt takes into ownership.
  CXmlString text = CXmlString::Adopt(xmlNodeGetContent(node));
  EXPECT_EQ(written.GetAsString(false), text.GetChars());

  XmlSigningTime read;
  read.Parse(node, CreateXadesParser());
  EXPECT_EQ(written.GetValue(), read.GetValue());
  EXPECT_FALSE(read.IsNull());

  xmlNodeSetContent(node, BAD_CAST "yesterday");
  EXPECT_EQ(276, ErrorCode([&] { read.Parse(node, CreateXadesParser()); }));
  // Unlike XmlDateTime::Parse, which keeps the old value on failure, a signing time is empty after
  // a failed read.
  EXPECT_TRUE(read.IsEmpty());
  EXPECT_EQ(314, ErrorCode([&] { read.Parse(nullptr, CreateXadesParser()); }));
}

}  // namespace
