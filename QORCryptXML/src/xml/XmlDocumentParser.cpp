/*
 * Parses XML held in memory with libxml2 while keeping the parser from reading outside resources.
 * The SAX handlers that would load a DTD subset or an entity are replaced on the context before
 * parsing starts, and the tree is handed over once it proves well-formed.
 */
#include "QORCryptXML/src/xml/XmlDocumentParser.h"

#include <libxml/SAX2.h>
#include <libxml/parserInternals.h>

#include <climits>

#include "QORCryptXML/src/xml/XmlLibrary.h"

namespace QORCryptXmlLib {
namespace {

// An external entity becomes an internal one with empty replacement text.
void DeclareEntityWithoutOutsideContent(void* context, const xmlChar* name, int type, const xmlChar* publicId,
                                        const xmlChar* systemId, xmlChar* content) {
  // The entity stays declared, so a reference to it expands to nothing instead of being reported
  // as undeclared.
  switch (type) {
    case XML_EXTERNAL_GENERAL_PARSED_ENTITY:
      xmlSAX2EntityDecl(context, name, XML_INTERNAL_GENERAL_ENTITY, nullptr, nullptr, BAD_CAST "");
      return;
    case XML_EXTERNAL_PARAMETER_ENTITY:
      xmlSAX2EntityDecl(context, name, XML_INTERNAL_PARAMETER_ENTITY, nullptr, nullptr, BAD_CAST "");
      return;
    default:
      xmlSAX2EntityDecl(context, name, type, publicId, systemId, content);
  }
}

xmlParserInputPtr ResolveNothing(void* /*context*/, const xmlChar* /*publicId*/,
                                 const xmlChar* /*systemId*/) {
  return nullptr;
}

}  // namespace

XmlDocPtr ParseDocumentSafely(const char* data, std::size_t length) {
  // The size limit is 268435456 bytes, below INT_MAX; the second bound protects the int cast below
  // should the limit be raised.
  if (data == nullptr || length == 0 || length > kMaxDocumentBytes ||
      length > static_cast<std::size_t>(INT_MAX)) {
    return nullptr;
  }
  EngineCallScope scope;
  XmlParserCtxtPtr context(xmlCreateMemoryParserCtxt(data, static_cast<int>(length)));
  if (!context || context->sax == nullptr) return nullptr;
  xmlCtxtUseOptions(context.get(), XML_PARSE_NOENT | XML_PARSE_DTDATTR | XML_PARSE_NONET);
  // XML_PARSE_DTDATTR asks for the external subset, so its handler is removed after the options
  // are set.
  context->sax->externalSubset = nullptr;
  context->sax->resolveEntity = &ResolveNothing;
  context->sax->entityDecl = &DeclareEntityWithoutOutsideContent;

  xmlParseDocument(context.get());
  // Freeing a parser context does not free its tree. Taking the tree before the well-formedness
  // test lets the early return release a partial one.
  XmlDocPtr document(context->myDoc);
  context->myDoc = nullptr;
  if (!context->wellFormed) return nullptr;
  return document;
}

}  // namespace QORCryptXmlLib
