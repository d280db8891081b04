/*
 * Recomputes the digests of a signature's references with another hash method and checks them
 * against stored values. Parse reads the digest method and a list of values, each tied by its
 * Order to one ds:Reference in SignedInfo. Verify recomputes each digest from the signature,
 * whereas VerifySplit only compares the list with a precomputed set. That set must be supplied
 * after Parse, because Parse clears it.
 */
#include "QORCryptXML/src/xmlSignatureElements/XmlRenewedDigests.h"

#include <xmlsec/transforms.h>

#include <charconv>
#include <climits>
#include <string>

#include "QORCrypt2/src/x509/CryptHash.h"
#include "QORCryptXML/src/xml/XmlAlgorithms.h"
#include "QORCryptXML/src/xml/XmlEncoding.h"
#include "QORCryptXML/src/xml/XmlException.h"
#include "QORCryptXML/src/xml/XmlLogging.h"

namespace QORCryptXmlLib {
namespace {

// A decimal number of at most int's range, blanks around it allowed; anything else 0.
int ReadOrder(const CXmlString& text) {
  // Examples: " +3 " gives 3, while "3a", "" and 2147483648 give 0. "-2" gives -2, which the
  // caller rejects because it is below 1.
  std::string digits = text.IsEmpty() ? std::string() : std::string(text.GetChars());
  const std::size_t first = digits.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return 0;
  digits = digits.substr(first, digits.find_last_not_of(" \t\r\n") - first + 1);
  // std::from_chars accepts a minus sign but no plus sign, so one leading plus is removed first.
  if (!digits.empty() && digits[0] == '+') digits.erase(0, 1);
  // Wider than int so that a number just above INT_MAX can be read and then refused; one too large
  // even for long long sets the error code.
  long long value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || value > INT_MAX)
    return 0;
  return static_cast<int>(value);
}

}  // namespace

XmlDigestValue::XmlDigestValue() : logger_(MakeXmlLogger(L"XmlDigestValue")) {}
XmlDigestValue::XmlDigestValue(const XmlDigestValue& other)
    : CXmlNode(other), logger_(MakeXmlLogger(L"XmlDigestValue")), value_(other.value_) {}
XmlDigestValue& XmlDigestValue::operator=(const XmlDigestValue& other) {
  if (this != &other) {
    CXmlNode::operator=(other);
    value_ = other.value_;
  }
  return *this;
}
XmlDigestValue::~XmlDigestValue() = default;

void XmlDigestValue::Parse(xmlNodePtr node) {
  if (node == nullptr) ThrowLoggedXmlException(*logger_, 101, L"XmlDigestValue::Parse: node == NULL.");
  Attach(node);
  value_ = GetContent();
}

// The base constructor has already made a logger under its own name; replacing it makes messages
// from this object carry the derived name.
XmlRecomputedDigestValue::XmlRecomputedDigestValue() { logger_ = MakeXmlLogger(L"XmlRecomputedDigestValue"); }
XmlRecomputedDigestValue::XmlRecomputedDigestValue(const XmlRecomputedDigestValue& other)
    : XmlDigestValue(other), order_(other.order_) {
  logger_ = MakeXmlLogger(L"XmlRecomputedDigestValue");
}
// Needs no self-assignment test: the base operator has its own, and copying an int onto itself
// changes nothing.
XmlRecomputedDigestValue& XmlRecomputedDigestValue::operator=(const XmlRecomputedDigestValue& other) {
  XmlDigestValue::operator=(other);
  order_ = other.order_;
  return *this;
}
XmlRecomputedDigestValue::~XmlRecomputedDigestValue() = default;

void XmlRecomputedDigestValue::Parse(xmlNodePtr node) {
  if (node == nullptr)
    ThrowLoggedXmlException(*logger_, 101, L"XmlRecomputedDigestValue::Parse: node == NULL.");
  XmlCharPtr order(xmlGetNoNsProp(node, BAD_CAST "Order"));
  // A missing attribute ends up as 0 and is refused below, as orders count from 1. The check runs
  // before the base Parse, so a refused element leaves the attached node and the value unchanged.
  order_ = ReadOrder(CXmlString(order.get()));
  if (order_ < 1)
    ThrowLoggedXmlException(*logger_, 317, L"XmlRecomputeDigestValue::Parse: missing Order attribute.");
  XmlDigestValue::Parse(node);
}

xmlNodePtr XmlRecomputedDigestValue::FindCorrespondingReferenceNode(const CXmlNode& signature) const {
  CXmlNode signedInfo;
  if (!signature.FindChildElement(signedInfo, "SignedInfo", kDSigNamespace)) {
    ThrowLoggedXmlException(
        *logger_, 101,
        L"XmlRecomputedDigestValue::FindCorrespondingReferenceNode: failed to retrieve SignedInfo element.");
  }
  int count = 0;
  for (xmlNodePtr child = signedInfo.GetNode()->children; child != nullptr; child = child->next) {
    // The counter rises only for ds:Reference children, since the name test comes first. With
    // CanonicalizationMethod, SignatureMethod and two References, order 2 skips the first two,
    // counts 1 and 2, and returns the last child. A larger order returns null.
    if (MatchesElementName(child, "Reference", kDSigNamespace) && ++count == order_) return child;
  }
  return nullptr;
}

qorstd::QORByteArray XmlRecomputedDigestValue::ComputeDigestValue(
    const CXmlNode& signature, int hashAlgorithm,
    const qorstd::QORVector<ExternalReferenceData>* externalData) const {
  xmlNodePtr referenceNode = FindCorrespondingReferenceNode(signature);
  if (referenceNode == nullptr) {
    ThrowLoggedXmlException(
        *logger_, 101,
        L"XmlRecomputedDigestValue::ComputeDigestValue: failed to retrieve original ds:Reference node.");
  }
  XmlReference reference;
  reference.Parse(referenceNode, CreateDSigParser());
  // If several items share the URI, the last one is taken.
  const ExternalReferenceData* item = reference.FindExternalData(externalData, true);
  // The hash comes from the caller, not from the reference's own DigestMethod, so the same
  // transformed bytes are digested with the new method.
  QORCrypt2Lib::CryptHash hash(static_cast<QORCrypt2Lib::CryptHash::HashAlgorithm>(hashAlgorithm));
  hash.UpdateBytes(reference.GetReferencedBytes(item));
  qorstd::QORByteArray digest;
  hash.Final(digest);
  return digest;
}

XmlRenewedDigests::XmlRenewedDigests() : logger_(MakeXmlLogger(L"XmlRenewedDigetsts")) {}
XmlRenewedDigests::XmlRenewedDigests(const XmlRenewedDigests& other)
    : CXmlNode(other), logger_(MakeXmlLogger(L"XmlRenewedDigetsts")) {
  *this = other;
}
XmlRenewedDigests& XmlRenewedDigests::operator=(const XmlRenewedDigests& other) {
  if (this == &other) return *this;
  CXmlNode::operator=(other);
  digestAlgorithm_ = other.digestAlgorithm_;
  values_ = other.values_;
  // Copies the other object's precomputed set instead of sharing it, so each object can change or
  // drop its own.
  SetPrecomputed(other.precomputed_.get());
  return *this;
}
XmlRenewedDigests::~XmlRenewedDigests() = default;

void XmlRenewedDigests::SetPrecomputed(const XmlRenewedDigests* precomputed) {
  // The copy is complete before the old set is released. Copying goes through the copy constructor
  // and operator=, which call this method again for a nested set until one has none.
  precomputed_ = precomputed != nullptr ? std::make_unique<XmlRenewedDigests>(*precomputed) : nullptr;
}

void XmlRenewedDigests::Clear() {
  precomputed_.reset();
  values_.clear();
  digestAlgorithm_ = QORCrypt2Lib::CryptHash::cptHashSha256;
}

void XmlRenewedDigests::Parse(xmlNodePtr node, XmlParser parser) {
  if (node == nullptr) ThrowXmlException(314, L"XmlRenewedDigests::Parse: node == NULL");
  // Also drops the precomputed set, so SetPrecomputed has to be called after Parse for VerifySplit
  // to find it.
  Clear();
  Attach(node);
  xmlNodePtr child = parser.GetFirstChild(node, true);
  // DigestMethod is the XML-DSig element, whatever namespaces the parser reads the properties in.
  if (child != nullptr && MatchesElementName(child, "DigestMethod", kDSigNamespace)) {
    const CXmlString algorithm = parser.GetAttribute(child, "Algorithm");
    if (algorithm.IsEmpty())
      ThrowLoggedXmlException(
          *logger_, 317,
          L"XmlRenewedDigests::Parse: element DigestMethod does not contain attribute Algorithm.");
    const xmlSecTransformId id = xmlSecTransformIdListFindByHref(xmlSecTransformIdsGet(), algorithm.Get(),
                                                                 xmlSecTransformUsageDigestMethod);
    digestAlgorithm_ = DigestTransformToHashAlgorithm(id);
    child = parser.GetNextSibling(child, true);
  }
  for (; child != nullptr; child = parser.GetNextSibling(child, true)) {
    // From here on a single other element, even a second DigestMethod, ends the parse with 317.
    if (!parser.IsNode(child, "RecomputedDigestValue", true))
      ThrowLoggedXmlException(*logger_, 317, L"XmlRenewedDigests::Parse: unexpected element encoutered.");
    XmlRecomputedDigestValue value;
    value.Parse(child);
    values_.push_back(value);
  }
}

void XmlRenewedDigests::Verify(const CXmlNode& signature) const {
  for (const XmlRecomputedDigestValue& value : values_) {
    std::string base64;
    // No external items are passed, so a reference to a URI outside the document gets no supplied
    // bytes here.
    XmlBase64Encode(value.ComputeDigestValue(signature, digestAlgorithm_, nullptr), base64, 0);
    const CXmlString& text = value.GetValue();
    // An exact text comparison: the stored value is not decoded, so a different Base64 layout of
    // the same digest counts as a mismatch. An empty value is compared as "".
    if (base64 != (text.IsEmpty() ? "" : text.GetChars())) {
      logger_->LogError(L"XmlRenewedDigests::Verify: invalid RecomputedDigestValue found.");
      ThrowXmlException(101, L"XmlRenewedDigests::Verify: invalid RecomputedValue found.");
    }
  }
}

void XmlRenewedDigests::VerifyDigests(const qorstd::QORVector<XmlRecomputedDigestValue>& other) const {
  // Checked first so that the index into other stays in range below.
  if (other.size() != values_.size())
    ThrowLoggedXmlException(*logger_, 101,
                            L"XmlRenewedDigests::VerifyDigets: invalid number of recomputed digest values.");
  for (std::size_t i = 0; i < values_.size(); ++i) {
    // Entries are compared by position, so orders 1, 2 against 2, 1 fail even if the same digests
    // are present.
    if (values_[i].GetOrder() != other[i].GetOrder())
      ThrowLoggedXmlException(
          *logger_, 101, L"XmlRenewedDigests::VerifyDigests: inconsistent recomputed digest value order.");
    if (values_[i].GetValue() != other[i].GetValue())
      ThrowLoggedXmlException(*logger_, 101,
                              L"XmlRenewedDigests::VerifyDigests: inconsistent recomputed digest value.");
  }
}

void XmlRenewedDigests::VerifySplit() const {
  if (!precomputed_) ThrowLoggedXmlException(*logger_, 102, L"VerifySplit: missing precomputed values.");
  // Digests of different methods cannot be compared, so the method is checked before the values; a
  // missing precomputed set has already thrown 102.
  if (precomputed_->digestAlgorithm_ != digestAlgorithm_)
    ThrowLoggedXmlException(*logger_, 101, L"VerifySplit: inconsistent digest methods.");
  VerifyDigests(precomputed_->values_);
}

}  // namespace QORCryptXmlLib
