/*
 * Reads and writes the place where a signature was produced, and reads the signer's role. The
 * place parts are public texts that start empty; parsing clears them and then fills them in one
 * forward pass over the child elements, so parts absent from the node stay empty. Writing goes the
 * other way: flags choose the parts, and one template builder call receives them all. The later
 * variants reuse the base classes, adding a street address to the place and other log and error
 * texts to the role.
 */
#include "QORCryptXML/src/xmlSignatureElements/XmlProductionPlace.h"

#include "QORCryptXML/src/xml/XmlException.h"
#include "QORCryptXML/src/xml/XmlLogging.h"
#include "QORCryptXML/src/xmlSignatureElements/XmlEngineContext.h"
#include "xmlsecext/mrv_templates.h"

namespace QORCryptXmlLib {
namespace {

// Keeps two cases apart for the builder: null for a part that is not wanted, an empty string for
// one that is wanted but has no text. The pointer belongs to text and is valid only as long as it
// is unchanged.
const xmlChar* Part(const CXmlString& text, bool wanted) {
  if (!wanted) return nullptr;
  return text.Get() != nullptr ? text.Get() : BAD_CAST "";
}

// Reads the named children in order; each is optional and tried once.
void ReadInOrder(const XmlParser& parser, xmlNodePtr node,
                 std::initializer_list<std::pair<const char*, CXmlString*>> parts) {
  xmlNodePtr cursor = parser.GetFirstChild(node, true);
  for (const auto& [name, target] : parts) {
    // The cursor moves only on a match. With PostalCode as the first child, City and
    // StateOrProvince are tried and dropped, then PostalCode matches. A child that is unknown or
    // out of order holds the cursor, so it and its later siblings are not read unless a name
    // further down the list matches it.
    if (!parser.IsNode(cursor, name, true)) continue;
    *target = parser.GetNodeContent(cursor);
    cursor = parser.GetNextSibling(cursor, true);
  }
}

}  // namespace

XmlSignatureProductionPlace::XmlSignatureProductionPlace()
    : City(""),
      StateOrProvince(""),
      PostalCode(""),
      CountryName(""),
      logger_(MakeXmlLogger(L"XmlSignatureProductionPlace")) {}
XmlSignatureProductionPlace::XmlSignatureProductionPlace(const XmlSignatureProductionPlace& other)
    : CXmlNode(other),
      City(other.City),
      StateOrProvince(other.StateOrProvince),
      PostalCode(other.PostalCode),
      CountryName(other.CountryName),
      logger_(MakeXmlLogger(L"XmlSignatureProductionPlace")) {}
// Copies the node binding and the texts; the logger stays with the target.
XmlSignatureProductionPlace& XmlSignatureProductionPlace::operator=(
    const XmlSignatureProductionPlace& other) {
  if (this != &other) {
    CXmlNode::operator=(other);
    City = other.City;
    StateOrProvince = other.StateOrProvince;
    PostalCode = other.PostalCode;
    CountryName = other.CountryName;
  }
  return *this;
}
XmlSignatureProductionPlace::~XmlSignatureProductionPlace() = default;

// Resets the texts only; the node binding is left as it is.
void XmlSignatureProductionPlace::Clear() {
  City = CXmlString("");
  StateOrProvince = CXmlString("");
  PostalCode = CXmlString("");
  CountryName = CXmlString("");
}

void XmlSignatureProductionPlace::Add(xmlNodePtr signedSignatureProperties, int flags) const {
  // Without one of the four flags no element is written. With a flag set, the element is requested
  // even if the chosen text is empty.
  if ((flags & (kFlagCity | kFlagStateOrProvince | kFlagPostalCode | kFlagCountryName)) == 0) return;
  AddTemplateElement(
      [&] {
        return mrvXmlSecTmplSignedPropAddSignProdPlace(
            signedSignatureProperties, Part(City, (flags & kFlagCity) != 0),
            Part(StateOrProvince, (flags & kFlagStateOrProvince) != 0),
            Part(PostalCode, (flags & kFlagPostalCode) != 0),
            Part(CountryName, (flags & kFlagCountryName) != 0));
      },
      *logger_, L"Nepovedlo se přidat element SignatureProductionPlace",
      L"Nepovedlo se přidat element SignatureProductionPlace");
}

void XmlSignatureProductionPlace::Parse(xmlNodePtr node, XmlParser parser) {
  if (node == nullptr) ThrowXmlException(314, L"node = NULL");
  // Must come before the reading pass, which does not touch absent parts; they would otherwise
  // keep texts from an earlier node.
  Clear();
  Attach(node);
  ReadInOrder(parser, node,
              {{"City", &City},
               {"StateOrProvince", &StateOrProvince},
               {"PostalCode", &PostalCode},
               {"CountryName", &CountryName}});
}

XmlSignatureProductionPlaceV2::XmlSignatureProductionPlaceV2()
    : StreetAddress(""), logger_(MakeXmlLogger(L"XmlSignatureProductionPlaceV2")) {}
XmlSignatureProductionPlaceV2::XmlSignatureProductionPlaceV2(const XmlSignatureProductionPlaceV2& other)
    : XmlSignatureProductionPlace(other),
      StreetAddress(other.StreetAddress),
      logger_(MakeXmlLogger(L"XmlSignatureProductionPlaceV2")) {}
XmlSignatureProductionPlaceV2& XmlSignatureProductionPlaceV2::operator=(
    const XmlSignatureProductionPlaceV2& other) {
  if (this != &other) {
    XmlSignatureProductionPlace::operator=(other);
    StreetAddress = other.StreetAddress;
  }
  return *this;
}
XmlSignatureProductionPlaceV2::~XmlSignatureProductionPlaceV2() = default;

void XmlSignatureProductionPlaceV2::Clear() {
  XmlSignatureProductionPlace::Clear();
  StreetAddress = CXmlString("");
}

void XmlSignatureProductionPlaceV2::Parse(xmlNodePtr node, XmlParser parser) {
  if (node == nullptr) ThrowXmlException(314, L"node = NULL");
  Clear();
  Attach(node);
  // Does the whole pass itself, because StreetAddress stands between City and StateOrProvince. The
  // base class list would stop at StreetAddress and leave the parts after it empty.
  ReadInOrder(parser, node,
              {{"City", &City},
               {"StreetAddress", &StreetAddress},
               {"StateOrProvince", &StateOrProvince},
               {"PostalCode", &PostalCode},
               {"CountryName", &CountryName}});
}

XmlSignerRole::XmlSignerRole()
    : XmlSignerRole(L"XmlSignerRole", L"Nepovedlo se ziskat obsah elementu SignerRole") {}
// Lets a derived class supply its own logger name and the message for empty content, while parsing
// stays shared.
XmlSignerRole::XmlSignerRole(const wchar_t* loggerName, const wchar_t* emptyMessage)
    : Role(""), loggerName_(loggerName), emptyMessage_(emptyMessage), logger_(MakeXmlLogger(loggerName)) {}
XmlSignerRole::XmlSignerRole(const XmlSignerRole& other)
    : CXmlNode(other),
      Role(other.Role),
      loggerName_(other.loggerName_),
      emptyMessage_(other.emptyMessage_),
      logger_(MakeXmlLogger(other.loggerName_)) {}
// The logger name and the empty-content message are not assigned, so the target goes on reporting
// under its own type.
XmlSignerRole& XmlSignerRole::operator=(const XmlSignerRole& other) {
  if (this != &other) {
    CXmlNode::operator=(other);
    Role = other.Role;
  }
  return *this;
}
XmlSignerRole::~XmlSignerRole() = default;

void XmlSignerRole::Parse(xmlNodePtr node, XmlParser parser) {
  if (node == nullptr) ThrowXmlException(314, L"node = NULL");
  Clear();
  Attach(node);
  Role = parser.GetNodeContent(node);
  // Role is required: empty content gives 200 with the message chosen at construction, and the
  // node is already bound by then.
  if (Role.IsEmpty()) ThrowXmlException(200, emptyMessage_);
}

XmlSignerRoleV2::XmlSignerRoleV2()
    : XmlSignerRole(L"XmlSignerRoleV2", L"Nepovedlo se ziskat obsah elementu SignerRoleV2") {}
// The base copy constructor carries the logger name and message over, so a copy still reports as
// XmlSignerRoleV2.
XmlSignerRoleV2::XmlSignerRoleV2(const XmlSignerRoleV2& other) = default;
XmlSignerRoleV2::~XmlSignerRoleV2() = default;

}  // namespace QORCryptXmlLib
