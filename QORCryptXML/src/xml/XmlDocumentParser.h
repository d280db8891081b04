#pragma once

#include <cstddef>

#include "QORCryptXML/src/xml/XmlOwners.h"

namespace QORCryptXmlLib {

// Documents above this size are refused before parsing.
constexpr std::size_t kMaxDocumentBytes = std::size_t{256} << 20;

// Parses a document from memory without opening anything outside the input: no external
// DTD subset is loaded and external entities are declared empty, so neither a file nor a
// network resource is read. Entities are substituted and default attributes completed;
// nesting and entity expansion keep libxml2's normal bounds (never XML_PARSE_HUGE). Null
// when the input is too large, not well-formed or cannot be parsed.
XmlDocPtr ParseDocumentSafely(const char* data, std::size_t length);

}  // namespace QORCryptXmlLib
