/*
 * Reads ds:Transform elements into a type and a list of XPath steps, and writes them back into an
 * engine template. XmlTransform::Parse maps the Algorithm to a type and, for the two XPath types,
 * lets XmlXPathStep parse the child elements. AddTransformNode goes the other way: it creates the
 * Transform element first, then has the steps add themselves to it in list order. The step count
 * is checked when writing, not when parsing.
 */
#include "QORCryptXML/src/xml/XmlTransform.h"

#include <xmlsec/templates.h>

#include <string>
#include <vector>

#include "QORCryptXML/src/xml/XmlException.h"
#include "QORCryptXML/src/xml/XmlLibrary.h"
#include "QORCryptXML/src/xml/XmlLogging.h"
#include "foundation/qorstd/Convert.h"

namespace QORCryptXmlLib {
namespace {

// Null text gives an empty string, so messages can be built from a missing value.
std::wstring Wide(const xmlChar* text) {
  return qorstd::ConvertToWide(reinterpret_cast<const char*>(text != nullptr ? text : BAD_CAST ""), 0,
                               "UTF-8");
}

}  // namespace

XmlXPathStep::XmlXPathStep() : logger_(MakeXmlLogger(L"XmlXPathStep")) {}

XmlXPathStep::XmlXPathStep(const XmlXPathStep& other)
    : CXmlNode(other),
      expression_(other.expression_),
      namespaces_(other.namespaces_),
      filter_(other.filter_),
      logger_(MakeXmlLogger(L"XmlXPathStep")) {}

XmlXPathStep& XmlXPathStep::operator=(const XmlXPathStep& other) {
  if (this != &other) {
    expression_ = other.expression_;
    namespaces_ = other.namespaces_;
    filter_ = other.filter_;
  }
  return *this;
}

XmlXPathStep::~XmlXPathStep() = default;

void XmlXPathStep::Clear() {
  filter_ = kNone;
  expression_ = CXmlString("");
  namespaces_.clear();
}

void XmlXPathStep::Parse(xmlNodePtr node, XmlParser parser) {
  // Checked before Clear, so a null node leaves the step as it was.
  if (node == nullptr) ThrowXmlException(314, L"node = NULL");
  Clear();
  Attach(node);
  // nsDef holds just the declarations made on this element; prefixes declared on an ancestor are
  // not collected.
  for (xmlNsPtr ns = node->nsDef; ns != nullptr; ns = ns->next)
    namespaces_.emplace_back(ns->prefix, ns->href);
  expression_ = parser.GetNodeContent(node);
  CXmlString filter = parser.GetAttribute(node, "Filter");
  // Without a Filter attribute, as in a plain XPath transform, the step keeps kNone from Clear. An
  // unknown value throws from ParseStepType when the node and expression are already set.
  if (!filter.IsEmpty()) filter_ = ParseStepType(filter.GetChars());
}

void XmlXPathStep::AddToTransform(xmlNodePtr transformNode, int transformType) const {
  logger_->LogDebug(L"Inserting XPath into Transform");
  // The engine takes a flat list of prefix and URI pairs ended by null: two namespaces make five
  // entries. The pointers are borrowed from namespaces_, which must not change before the call
  // returns.
  std::vector<const xmlChar*> list;
  for (const auto& [prefix, uri] : namespaces_) {
    list.push_back(prefix.Get());
    list.push_back(uri.Get());
  }
  list.push_back(nullptr);

  int result;
  EngineCallScope scope;
  // The plain form has no place for a filter, so filter_ is ignored here.
  if (transformType == kTransformXPath) {
    result = xmlSecTmplTransformAddXPath(transformNode, expression_.Get(), list.data());
  } else if (transformType == kTransformXPath2) {
    // StepTypeToText throws 326 for kNone, so a step needs a filter set before it can go into an
    // XPath Filter 2.0 transform.
    result = xmlSecTmplTransformAddXPath2(transformNode, BAD_CAST StepTypeToText(filter_), expression_.Get(),
                                          list.data());
  } else {
    ThrowXmlException(101, L"Tried to add XPath element to a non-xpath transform");
  }
  if (result != 0) {
    logger_->LogError(L"Failed to insert Transform element");
    ThrowXmlException(203, L"Failed to insert Transform element");
  }
}

// The match is exact and case-sensitive: "Union" is refused like null or empty text.
int XmlXPathStep::ParseStepType(const char* text) {
  if (text != nullptr) {
    if (std::string(text) == "union") return kUnion;
    if (std::string(text) == "intersect") return kIntersect;
    if (std::string(text) == "subtract") return kSubtract;
  }
  std::wstring message = L"Expected XPath step type, got" + Wide(BAD_CAST text);
  LibraryLogError(message);
  ThrowXmlException(200, message);
}

const char* XmlXPathStep::StepTypeToText(int filter) {
  switch (filter) {
    case kIntersect:
      return "intersect";
    case kUnion:
      return "union";
    case kSubtract:
      return "subtract";
    default: {
      const wchar_t* message = L"Tried to convert invalid XmlXPathStep type to string";
      LibraryLogError(message);
      ThrowXmlException(326, message);
    }
  }
}

XmlTransform::XmlTransform() : logger_(MakeXmlLogger(L"XmlTranform")) {}

XmlTransform::XmlTransform(int type) : type_(type), logger_(MakeXmlLogger(L"XmlTranform")) {}

// The base part is copied along here, whereas assignment detaches the target instead.
XmlTransform::XmlTransform(const XmlTransform& other)
    : CXmlNode(other), type_(other.type_), steps_(other.steps_), logger_(MakeXmlLogger(L"XmlTranform")) {}

XmlTransform& XmlTransform::operator=(const XmlTransform& other) {
  if (this != &other) {
    Detach();
    type_ = other.type_;
    steps_ = other.steps_;
  }
  return *this;
}

XmlTransform::~XmlTransform() = default;

void XmlTransform::Clear() {
  Detach();
  type_ = kTransformNone;
  steps_.clear();
}

void XmlTransform::AddTransformNode(xmlNodePtr referenceNode) const {
  // A transform without a type writes nothing and is no error.
  if (type_ == kTransformNone) return;
  logger_->LogDebug(L"Adding a transform to a reference");
  xmlNodePtr transformNode = nullptr;
  xmlSecTransformId id = TransformTypeToTransformId(type_);
  // A type without an engine transform and a null reference both leave transformNode null and end
  // in the same exception 203 below.
  if (id != xmlSecTransformIdUnknown && referenceNode != nullptr) {
    EngineCallScope scope;
    transformNode = xmlSecTmplReferenceAddTransform(referenceNode, id);
  }
  if (transformNode == nullptr) {
    logger_->LogDebug(L"AddReferenceNode: failure while inserting Transform element");
    ThrowXmlException(203, L"Failed to insert Transform element");
  }
  // Other types ignore any steps they hold. The Transform element is already in the template when
  // the count is checked.
  if (type_ == kTransformXPath) {
    if (steps_.size() != 1) ThrowXmlException(101, L"plain XPath Transform only takes one XPath expression");
    steps_.front().AddToTransform(transformNode, kTransformXPath);
  } else if (type_ == kTransformXPath2) {
    if (steps_.empty()) ThrowXmlException(101, L"XPath2 Transform requires at least one XPath expression");
    for (const XmlXPathStep& step : steps_) step.AddToTransform(transformNode, kTransformXPath2);
  }
}

void XmlTransform::Parse(xmlNodePtr node, XmlParser parser) {
  if (node == nullptr) ThrowXmlException(314, L"node = NULL");
  // Needs a parser that lists the namespace of the Transform element. A wrong element is refused
  // before Clear, so the old contents survive.
  if (!parser.IsNode(node, "Transform", true)) {
    std::wstring message = L"Expected element Transform, got " + Wide(node->name);
    logger_->LogError(message.c_str());
    ThrowXmlException(314, message);
  }
  Clear();
  Attach(node);
  CXmlString algorithm = parser.GetAttribute(node, "Algorithm");
  if (algorithm.IsEmpty()) ThrowXmlException(272, nullptr);
  // The search covers the transforms registered at this moment and allowed as a reference
  // transform, so any additional transform has to be registered before parsing.
  xmlSecTransformId id = xmlSecTransformIdListFindByHref(xmlSecTransformIdsGet(), algorithm.Get(),
                                                         xmlSecTransformUsageDSigTransform);
  type_ = TransformIdToType(id);
  if (type_ != kTransformXPath && type_ != kTransformXPath2) return;
  // Child elements are taken as steps whatever their name. Two children with the filters
  // "intersect" and "subtract" give steps with filters 0 and 2, and AddTransformNode writes them
  // in that order.
  for (xmlNodePtr child = parser.GetFirstChild(node, true); child != nullptr;
       child = parser.GetNextSibling(child, true)) {
    XmlXPathStep step;
    step.Parse(child, parser);
    steps_.push_back(step);
  }
}

}  // namespace QORCryptXmlLib
