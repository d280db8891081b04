/*
 * Turns xs:dateTime text into whole seconds since 1970 UTC and back. Parsing leaves validation and
 * the shift to UTC to libxml2, splits the canonical text into fields, rounds the fraction away,
 * checks the year and converts the result through an ASN.1 time text. The stored value is written
 * as the last step, so a rejected text leaves it as it was unless the caller cleared it first, as
 * the node variant does. Formatting uses the C library's calendar functions, and the signing time
 * class feeds that text to a template builder.
 */
#include "QORCryptXML/src/xmlSignatureElements/XmlDateTime.h"

#include <libxml/xmlschemastypes.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "QORCryptXML/src/xml/XmlException.h"
#include "QORCryptXML/src/xml/XmlLibrary.h"
#include "QORCryptXML/src/xml/XmlLogging.h"
#include "QORCryptXML/src/xml/XmlOwners.h"
#include "QORCryptXML/src/xmlSignatureElements/XmlEngineContext.h"
#include "foundation/cutil/qor_time.h"
#include "xmlsecext/mrv_templates.h"

namespace QORCryptXmlLib {
namespace {

using SchemaValPtr = std::unique_ptr<xmlSchemaVal, XmlDeleter<xmlSchemaFreeValue>>;

struct DateTimeFields {
  long year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  double second = 0;
};

// Gregorian rule: 2000 is a leap year, 2100 is not.
bool IsLeapYear(long year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month must be 1 to 12, because it indexes the table directly.
int DaysInMonth(long year, int month) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// The canonical UTC text of a validated value: "[-]YYYY-MM-DDThh:mm:ss[.f][Z]".
bool ReadCanonical(const char* text, DateTimeFields& fields) {
  // A leading minus is read as the sign of the year; for "2019-03-07T08:05:09Z" the parse stops at
  // "-03-07T...", where the next step goes on.
  char* end = nullptr;
  fields.year = std::strtol(text, &end, 10);
  if (end == text) return false;
  int consumed = 0;
  // %n does not count towards the result, so 4 means four numbers were read; consumed is still 0
  // when the colon after the minutes is missing.
  if (std::sscanf(end, "-%2d-%2dT%2d:%2d:%n", &fields.month, &fields.day, &fields.hour, &fields.minute,
                  &consumed) != 4 ||
      consumed == 0) {
    return false;
  }
  char* secondsEnd = nullptr;
  // Takes the fraction along with the seconds and stops at a trailing "Z", which is not checked.
  fields.second = std::strtod(end + consumed, &secondsEnd);
  return secondsEnd != end + consumed;
}

// Whole seconds, carried up through the calendar.
void RoundSeconds(DateTimeFields& fields) {
  // Halves round up: 59.4 gives 59, while 59.5 gives 60 and starts the carry below.
  int seconds = static_cast<int>(std::floor(fields.second + 0.5));
  if (seconds < 60) {
    fields.second = seconds;
    return;
  }
  fields.second = 0;
  if (++fields.minute < 60) return;
  fields.minute = 0;
  if (++fields.hour < 24) return;
  fields.hour = 0;
  // 2019-12-31T23:59:59.7 arrives here as day 32, passes on to month 13 and ends as
  // 2020-01-01T00:00:00.
  if (++fields.day <= DaysInMonth(fields.year, fields.month)) return;
  fields.day = 1;
  if (++fields.month <= 12) return;
  fields.month = 1;
  ++fields.year;
}

}  // namespace

XmlDateTime::XmlDateTime() : logger_(MakeXmlLogger(L"XmlDateTime")) {}
XmlDateTime::XmlDateTime(const XmlDateTime& other)
    : CXmlNode(other), value_(other.value_), logger_(MakeXmlLogger(L"XmlDateTime")) {}
// The logger is not assigned; each object keeps the one it was constructed with.
XmlDateTime& XmlDateTime::operator=(const XmlDateTime& other) {
  if (this != &other) {
    CXmlNode::operator=(other);
    value_ = other.value_;
  }
  return *this;
}
XmlDateTime::~XmlDateTime() = default;

std::string XmlDateTime::GetAsString(bool local) const {
  const std::time_t time = static_cast<std::time_t>(value_);
  std::tm utc{};
  std::tm localTime{};
  // Both conversions run whichever form is wanted, so a value that either one cannot represent
  // ends in 101.
  if (gmtime_r(&time, &utc) == nullptr) {
    logger_->LogError(L"GetAsString: _gmtime64_s failed due to an invalid argument");
    ThrowXmlException(101, nullptr);
  }
  if (localtime_r(&time, &localTime) == nullptr) {
    logger_->LogError(L"GetAsString: _localtime64_s failed due to an invalid argument");
    ThrowXmlException(101, nullptr);
  }
  char text[64];
  if (!local) {
    std::snprintf(text, sizeof text, "%d-%02d-%02dT%02d:%02d:%02dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
    return text;
  }
  // tm_gmtoff is in seconds east of UTC. The sign is split off so that neither number prints
  // negative: -12600 gives -210 minutes, then "-03:30".
  const long offsetMinutes = localTime.tm_gmtoff / 60;
  const long magnitude = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
  std::snprintf(text, sizeof text, "%d-%02d-%02dT%02d:%02d:%02d%c%02ld:%02ld", localTime.tm_year + 1900,
                localTime.tm_mon + 1, localTime.tm_mday, localTime.tm_hour, localTime.tm_min,
                localTime.tm_sec, offsetMinutes < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
  return text;
}

void XmlDateTime::Parse(const char* text) {
  auto reject = [this]() {
    logger_->LogError(
        L"XmlDateTime::Parse: řetězec timeString nereprezentuje validní datum/čas typu xsd:dateTime");
    ThrowXmlException(276, nullptr);
  };
  xmlSchemaTypePtr type = xmlSchemaGetBuiltInType(XML_SCHEMAS_DATETIME);
  xmlSchemaValPtr parsed = nullptr;
  {
    EngineCallScope scope;
    if (text == nullptr || type == nullptr ||
        xmlSchemaValPredefTypeNode(type, BAD_CAST text, &parsed, nullptr) != 0)
      parsed = nullptr;
  }
  SchemaValPtr value(parsed);
  // All failures above leave the pointer null, so this one test covers null text, a missing type
  // and invalid text.
  if (!value) reject();

  const xmlChar* canonicalText = nullptr;
  DateTimeFields fields;
  const int canonicalResult = xmlSchemaGetCanonValue(value.get(), &canonicalText);
  // libxml2 allocates this text for the caller; the const is cast away so that the owner can free
  // it.
  XmlCharPtr canonical(const_cast<xmlChar*>(canonicalText));
  if (canonicalResult != 0 || !canonical) {
    logger_->LogError(L"XmlDateTime::Parse: nepovedlo se normalizovat dateTime do GMT");
    ThrowXmlException(101, nullptr);
  }
  const bool read = ReadCanonical(reinterpret_cast<const char*>(canonical.get()), fields);
  if (!read) {
    logger_->LogError(L"XmlDateTime::Parse: nepovedlo se normalizovat dateTime do GMT");
    ThrowXmlException(101, nullptr);
  }
  RoundSeconds(fields);
  // The range is tested after rounding: 3000-12-31T23:59:59.5Z becomes year 3001 and is rejected.
  // It also guarantees the four-digit year that the ASN.1 text needs.
  if (fields.year < kFirstYear || fields.year > kLastYear) reject();

  char asn1[32];
  std::snprintf(asn1, sizeof asn1, "%4ld%02d%02d%02d%02d%02dZ", fields.year, fields.month, fields.day,
                fields.hour, fields.minute, static_cast<int>(fields.second));
  const std::int64_t seconds = QOR_Time_ParseAsn1Time(asn1);
  if (seconds < 0) reject();
  value_ = seconds;
}

void XmlDateTime::ParseNode(xmlNodePtr node) {
  if (node == nullptr) ThrowXmlException(314, L"node = NULL");
  // Cleared before parsing, so content that is rejected leaves the object not set instead of
  // holding an earlier time.
  value_ = 0;
  Attach(node);
  CXmlString content = CXmlString::Adopt(xmlNodeGetContent(node));
  Parse(content.GetChars() != nullptr ? content.GetChars() : "");
}

XmlSigningTime::XmlSigningTime() : logger_(MakeXmlLogger(L"XmlSigningTime")) {}
XmlSigningTime::XmlSigningTime(const XmlSigningTime& other)
    : XmlDateTime(other), logger_(MakeXmlLogger(L"XmlSigningTime")) {}
XmlSigningTime& XmlSigningTime::operator=(const XmlSigningTime& other) {
  XmlDateTime::operator=(other);
  return *this;
}
XmlSigningTime::~XmlSigningTime() = default;

void XmlSigningTime::Add(xmlNodePtr signedSignatureProperties, bool local) {
  // The value is set before the element is inserted and stays set if the insertion throws.
  value_ = static_cast<std::int64_t>(std::time(nullptr));
  const std::string text = GetAsString(local);
  AddTemplateElement(
      [&] { return mrvXmlSecTmplSignedPropAddSigningTime(signedSignatureProperties, BAD_CAST text.c_str()); },
      *logger_, L"Failed to insert SigningTime emement", L"Failed to insert SigningTime element");
}

void XmlSigningTime::Parse(xmlNodePtr node, XmlParser /*parser*/) {
  if (node == nullptr) ThrowXmlException(314, L"node = NULL");
  ParseNode(node);
}

}  // namespace QORCryptXmlLib
