/*
 * Reads and writes the policy part of a XAdES signature: an explicit policy (identifier, digest of
 * the policy document, qualifiers) or the mark that the policy is implied. Parsing runs from the
 * outside in: the outer element decides between the two forms, and the explicit form hands its
 * children to their own parsers. Writing uses one template function for both forms, told apart by
 * its second argument, and takes its values from the policy passed in, not from parsed fields.
 * Errors leave as exceptions with a numeric code, so an object whose Parse threw may be partly
 * filled.
 */
#include "QORCryptXML/src/xmlSignatureElements/XmlSignaturePolicy.h"

#include <string>

#include "QORCrypt2/src/cms/SignerParameters.h"
#include "QORCrypt2/src/x509/CryptHash.h"
#include "QORCryptXML/src/xml/XmlAlgorithms.h"
#include "QORCryptXML/src/xml/XmlEncoding.h"
#include "QORCryptXML/src/xml/XmlException.h"
#include "QORCryptXML/src/xml/XmlLogging.h"
#include "QORCryptXML/src/xmlSignatureElements/XmlEngineContext.h"
#include "xmlsecext/mrv_templates.h"

namespace QORCryptXmlLib {

// ---- XmlSigPolicyQualifiers ----

XmlSigPolicyQualifiers::XmlSigPolicyQualifiers()
    : SPURI(""), SPUserNotice(""), logger_(MakeXmlLogger(L"XmlSigPolicyQualifiers")) {}
// The logger is held by unique_ptr and cannot be copied, so each copy makes its own.
XmlSigPolicyQualifiers::XmlSigPolicyQualifiers(const XmlSigPolicyQualifiers& other)
    : CXmlNode(other),
      SPURI(other.SPURI),
      SPUserNotice(other.SPUserNotice),
      logger_(MakeXmlLogger(L"XmlSigPolicyQualifiers")) {}
// Leaves logger_ alone: the target keeps the logger it was built with.
XmlSigPolicyQualifiers& XmlSigPolicyQualifiers::operator=(const XmlSigPolicyQualifiers& other) {
  if (this != &other) {
    CXmlNode::operator=(other);
    SPURI = other.SPURI;
    SPUserNotice = other.SPUserNotice;
  }
  return *this;
}
// Defined here because the header only forward-declares CallbackLogger, and unique_ptr needs the
// complete type to delete it.
XmlSigPolicyQualifiers::~XmlSigPolicyQualifiers() = default;

void XmlSigPolicyQualifiers::Clear() {
  SPURI = CXmlString("");
  SPUserNotice = CXmlString("");
}

void XmlSigPolicyQualifiers::Parse(xmlNodePtr node) {
  if (node == nullptr) ThrowXmlException(102, L"node == NULL.");
  Clear();
  Attach(node);
  XmlParser parser;
  // This Parse takes no parser from its caller, so it sets up one that knows the XAdES namespace.
  parser.AddNamespace(CXmlString(kXades132Namespace));
  bool anyQualifier = false;
  for (xmlNodePtr qualifier = parser.GetFirstChild(node, true); qualifier != nullptr;
       qualifier = parser.GetNextSibling(qualifier, true)) {
    // Other children are passed over without an error and do not count as a qualifier.
    if (!parser.IsNode(qualifier, "SigPolicyQualifier", true)) continue;
    anyQualifier = true;
    for (xmlNodePtr child = parser.GetFirstChild(qualifier, true); child != nullptr;
         child = parser.GetNextSibling(child, true)) {
      // The test on the field spans all qualifiers, so the first non-empty text wins: SPURI texts
      // "", "a" and "b" in three qualifiers give "a".
      if (SPURI.IsEmpty() && parser.IsNode(child, "SPURI", true)) {
        SPURI = parser.GetNodeContent(child);
      } else if (SPUserNotice.IsEmpty() && parser.IsNode(child, "SPUserNotice", true)) {
        for (xmlNodePtr part = parser.GetFirstChild(child, true); part != nullptr;
             part = parser.GetNextSibling(part, true)) {
          // Only the ExplicitText of a notice is kept; its other children are ignored.
          if (parser.IsNode(part, "ExplicitText", true)) SPUserNotice = parser.GetNodeContent(part);
        }
      }
    }
  }
  // Only the absence of every SigPolicyQualifier is an error; one that holds neither SPURI nor
  // SPUserNotice passes and leaves both fields empty.
  if (!anyQualifier) {
    logger_->LogError(L"Missing element xades:SigPolicyQualifier.");
    ThrowXmlException(231, L"Missing element xades:SigPolicyQualifier.");
  }
}

// ---- XmlSignaturePolicyId ----

XmlSignaturePolicyId::XmlSignaturePolicyId() : logger_(MakeXmlLogger(L"XmlSignaturePolicyId")) {}
XmlSignaturePolicyId::XmlSignaturePolicyId(const XmlSignaturePolicyId& other)
    : CXmlNode(other),
      SigPolicyId(other.SigPolicyId),
      SigPolicyHash(other.SigPolicyHash),
      SigPolicyQualifiers(other.SigPolicyQualifiers),
      logger_(MakeXmlLogger(L"XmlSignaturePolicyId")) {}
XmlSignaturePolicyId& XmlSignaturePolicyId::operator=(const XmlSignaturePolicyId& other) {
  if (this != &other) {
    CXmlNode::operator=(other);
    SigPolicyId = other.SigPolicyId;
    SigPolicyHash = other.SigPolicyHash;
    SigPolicyQualifiers = other.SigPolicyQualifiers;
  }
  return *this;
}
XmlSignaturePolicyId::~XmlSignaturePolicyId() = default;

void XmlSignaturePolicyId::Clear() {
  SigPolicyId.Clear();
  SigPolicyHash.Clear();
  SigPolicyQualifiers.Clear();
}

// Works from the policy argument alone: SigPolicyId, SigPolicyHash and SigPolicyQualifiers are
// neither read nor filled here.
void XmlSignaturePolicyId::Add(xmlNodePtr signedSignatureProperties,
                               const QORCrypt2Lib::SignaturePolicyInfo& policy) {
  std::string identifier = policy.GetPolicyOid();
  // The prefix is added only to a real OID ("1.2.3" becomes "urn:oid:1.2.3"), so that an empty
  // identifier can still select the implied form below.
  if (!identifier.empty()) identifier = "urn:oid:" + identifier;
  std::string hashText;
  const std::vector<unsigned char>& hash = policy.GetHashValue();
  // No hash bytes: the encoder's 102.
  XmlBase64Encode(hash.empty() ? nullptr : hash.data(), hash.size(), hashText, 0);
  // The hash OID is turned into the library's algorithm number and then into an xmlsec transform,
  // whose href is the algorithm URI handed to the template.
  const std::string hashOid = policy.GetHashAlgOid();
  const int algorithm = QORCrypt2Lib::CryptHash::GetHashAlgFromOid(hashOid.c_str());
  const xmlSecTransformId digest = HashAlgorithmToDigestTransform(algorithm);

  AddTemplateElement(
      [&] {
        // The second argument is 1 for the explicit form and 0 for the implied one. The hash steps
        // above run in both cases, so a policy with neither OID nor hash bytes fails before
        // anything is written.
        return mrvXmlSecTmplSignedPropAddSignPolId(signedSignatureProperties, identifier.empty() ? 0 : 1,
                                                   BAD_CAST identifier.c_str(), digest->href,
                                                   BAD_CAST hashText.c_str(), 0, nullptr, 0, nullptr);
      },
      *logger_, L"Nepovedlo se přidat element SigningPolicyIdentifier",
      L"Nepovedlo se přidat element SigningPolicyIdentifier");
}

void XmlSignaturePolicyId::Parse(xmlNodePtr node, XmlParser parser) {
  if (node == nullptr) ThrowXmlException(314, L"node = NULL");
  SigPolicyId.Clear();
  SigPolicyHash.Clear();
  Attach(node);
  xmlNodePtr cursor = parser.GetFirstChild(node, true);
  // The children are read by position: SigPolicyId first, SigPolicyHash directly after it. Another
  // element in either place ends in 315.
  if (!parser.IsNode(cursor, "SigPolicyId", true)) ThrowXmlException(315, L"Neznamy element");
  SigPolicyId.Parse(cursor, parser);
  cursor = parser.GetNextSibling(cursor, true);
  if (!parser.IsNode(cursor, "SigPolicyHash", true)) ThrowXmlException(315, L"Neznamy element");
  // The digest method and value inside SigPolicyHash belong to the XML-DSig namespace, hence a
  // parser made for it instead of the caller's.
  SigPolicyHash.Parse(cursor, CreateDSigParser());
  cursor = parser.GetNextSibling(cursor, true);
  // The qualifiers are optional; a different element here is ignored, and nothing after this
  // position is looked at.
  if (parser.IsNode(cursor, "SigPolicyQualifiers", true)) SigPolicyQualifiers.Parse(cursor);
}

// ---- XmlSignaturePolicyIdentifier ----

XmlSignaturePolicyIdentifier::XmlSignaturePolicyIdentifier()
    : logger_(MakeXmlLogger(L"XmlSignaturePolicyIdentifier")) {}
XmlSignaturePolicyIdentifier::XmlSignaturePolicyIdentifier(const XmlSignaturePolicyIdentifier& other)
    : CXmlNode(other),
      SignaturePolicyId(other.SignaturePolicyId),
      Implied(other.Implied),
      logger_(MakeXmlLogger(L"XmlSignaturePolicyIdentifier")) {}
XmlSignaturePolicyIdentifier& XmlSignaturePolicyIdentifier::operator=(
    const XmlSignaturePolicyIdentifier& other) {
  if (this != &other) {
    CXmlNode::operator=(other);
    SignaturePolicyId = other.SignaturePolicyId;
    Implied = other.Implied;
  }
  return *this;
}
XmlSignaturePolicyIdentifier::~XmlSignaturePolicyIdentifier() = default;

// Also drops Implied, which would otherwise make a later Add ignore an explicit policy.
void XmlSignaturePolicyIdentifier::Clear() {
  SignaturePolicyId.Clear();
  Implied = false;
}

void XmlSignaturePolicyIdentifier::Add(xmlNodePtr signedSignatureProperties,
                                       const QORCrypt2Lib::SignaturePolicyInfo* policy) {
  // Implied wins over a given policy. The explicit Add creates the outer element as well, so going
  // on past the return would add a second one.
  if (!Implied && policy != nullptr) {
    SignaturePolicyId.Add(signedSignatureProperties, *policy);
    return;
  }
  AddTemplateElement(
      [&] {
        // With 0 as the second argument no identifier or digest is needed, so null is passed for
        // them.
        return mrvXmlSecTmplSignedPropAddSignPolId(signedSignatureProperties, 0, nullptr, nullptr, nullptr, 0,
                                                   nullptr, 0, nullptr);
      },
      *logger_, L"Nepovedlo se přidat element SignaturePolicyImplied",
      L"Nepovedlo se přidat element SignaturePolicyImplied");
}

void XmlSignaturePolicyIdentifier::Parse(xmlNodePtr node, XmlParser parser) {
  if (node == nullptr) ThrowXmlException(314, L"node = NULL");
  // Clearing first keeps a reused object from holding both an old explicit policy and a new
  // Implied mark.
  Clear();
  Attach(node);
  xmlNodePtr cursor = parser.GetFirstChild(node, true);
  // Only the first child decides the form. For the implied one parsing ends here and
  // SignaturePolicyId stays cleared; a first child of neither kind gives 315 below.
  if (parser.IsNode(cursor, "SignaturePolicyImplied", true)) {
    Implied = true;
    return;
  }
  if (!parser.IsNode(cursor, "SignaturePolicyId", true)) ThrowXmlException(315, L"Neznamy element");
  SignaturePolicyId.Parse(cursor, parser);
}

}  // namespace QORCryptXmlLib
