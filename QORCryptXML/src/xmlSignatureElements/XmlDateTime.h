#pragma once

#include <libxml/tree.h>

#include <cstdint>
#include <memory>
#include <string>

#include "QORCryptXML/src/xml/CXmlNode.h"
#include "QORCryptXML/src/xml/XmlParser.h"

class CallbackLogger;

namespace QORCryptXmlLib {

// One xs:dateTime as seconds since 1970 UTC; 0 means not set.
class XmlDateTime : public CXmlNode {
 public:
  // Years a value may have after its conversion to UTC.
  static constexpr int kFirstYear = 1970;
  static constexpr int kLastYear = 3000;

  XmlDateTime();
  XmlDateTime(const XmlDateTime& other);
  XmlDateTime& operator=(const XmlDateTime& other);
  ~XmlDateTime() override;

  bool IsEmpty() const { return value_ == 0; }
  bool IsSet() const { return !IsEmpty(); }
  void Clear() { value_ = 0; }
  // "2019-03-07T08:05:09Z", or with local true the local time and its offset
  // ("2019-03-07T10:05:09+02:00").
  std::string GetAsString(bool local) const;
  // An xs:dateTime text (blanks around it allowed), taken as UTC without a zone and
  // rounded to whole seconds. 276 for any other text and for years outside
  // kFirstYear..kLastYear in UTC; the value is then unchanged.
  void Parse(const char* text);
  // Value 0, the node bound, then Parse of its text.
  void ParseNode(xmlNodePtr node);

  std::int64_t GetValue() const { return value_; }
  void SetValue(std::int64_t value) { value_ = value; }

 protected:
  std::int64_t value_ = 0;

 private:
  std::unique_ptr<CallbackLogger> logger_;
};

// SigningTime.
class XmlSigningTime : public XmlDateTime {
 public:
  XmlSigningTime();
  XmlSigningTime(const XmlSigningTime& other);
  XmlSigningTime& operator=(const XmlSigningTime& other);
  ~XmlSigningTime() override;

  // The current time, written under SignedSignatureProperties.
  void Add(xmlNodePtr signedSignatureProperties, bool local);
  void Parse(xmlNodePtr node, XmlParser parser);
  using XmlDateTime::Parse;

 private:
  std::unique_ptr<CallbackLogger> logger_;
};

}  // namespace QORCryptXmlLib
