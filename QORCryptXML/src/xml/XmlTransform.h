#pragma once

#include <libxml/tree.h>

#include <memory>
#include <string>

#include "QORCryptXML/src/xml/CXmlNode.h"
#include "QORCryptXML/src/xml/XmlAlgorithms.h"
#include "QORCryptXML/src/xml/XmlParser.h"
#include "foundation/qorstd/QORVector.h"

class CallbackLogger;

namespace QORCryptXmlLib {

// One XPath expression of a plain XPath transform or an XPath Filter 2.0 step, with the
// namespaces it may use.
class XmlXPathStep : public CXmlNode {
 public:
  enum Filter { kIntersect = 0, kUnion = 1, kSubtract = 2, kNone = 3 };

  XmlXPathStep();
  XmlXPathStep(const XmlXPathStep& other);
  // Takes expression, namespaces and filter; the target keeps its node and Id.
  XmlXPathStep& operator=(const XmlXPathStep& other);
  ~XmlXPathStep() override;

  void Clear();
  void Parse(xmlNodePtr node, XmlParser parser);
  // Writes the step into a ds:Transform of type 3 (XPath) or 4 (XPath Filter 2.0).
  void AddToTransform(xmlNodePtr transformNode, int transformType) const;

  // "intersect" 0, "union" 1, "subtract" 2; any other text: XmlException 200.
  static int ParseStepType(const char* text);
  // The inverse; any other value: XmlException 326.
  static const char* StepTypeToText(int filter);

  const CXmlString& GetExpression() const { return expression_; }
  void SetExpression(const CXmlString& expression) { expression_ = expression; }
  const NamespaceList& GetNamespaces() const { return namespaces_; }
  void AddNamespace(const CXmlString& prefix, const CXmlString& uri) {
    namespaces_.emplace_back(prefix, uri);
  }
  int GetFilter() const { return filter_; }
  void SetFilter(int filter) { filter_ = filter; }

 private:
  CXmlString expression_;
  NamespaceList namespaces_;
  int filter_ = kNone;
  std::unique_ptr<CallbackLogger> logger_;
};

// A ds:Transform of a reference.
class XmlTransform : public CXmlNode {
 public:
  XmlTransform();
  explicit XmlTransform(int type);
  XmlTransform(const XmlTransform& other);
  // Takes type and steps; the target forgets its node and Id.
  XmlTransform& operator=(const XmlTransform& other);
  ~XmlTransform() override;

  void Clear();
  // Appends the transform to the ds:Reference of an engine template.
  void AddTransformNode(xmlNodePtr referenceNode) const;
  void Parse(xmlNodePtr node, XmlParser parser);

  int GetType() const { return type_; }
  qorstd::QORVector<XmlXPathStep>& GetSteps() { return steps_; }
  const qorstd::QORVector<XmlXPathStep>& GetSteps() const { return steps_; }

 private:
  int type_ = kTransformNone;
  qorstd::QORVector<XmlXPathStep> steps_;
  std::unique_ptr<CallbackLogger> logger_;
};

}  // namespace QORCryptXmlLib
