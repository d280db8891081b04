#pragma once

#include <string>

#include "QORCryptXML/src/xml/CXmlNode.h"

namespace QORCryptXmlLib {

// Schema files of the schema folder, by index.
constexpr unsigned kSchemaXmlDSig = 0;
constexpr unsigned kSchemaXades = 1;
constexpr unsigned kSchemaXades141 = 2;

// The schema folder of the library start followed by the file of the index; an index
// above 2 gives the folder alone. UTF-8, as libxml2 opens it.
std::string GetSchemaPath(unsigned index);

// Validates the element alone against the schema file. True when it is valid or when
// every error is a value its atomic type refuses (libxml2 refuses integers past 24
// digits, so long certificate serials give such errors); any other error, also after a
// tolerated one, gives false. Never throws.
// Before a schema is first parsed, every file it reaches through xs:import, xs:include and
// xs:redefine (resolved against the naming file, as libxml2 resolves them) must read as a
// local XML file that declares no external entity: otherwise nothing is parsed, the
// validation fails and *failure names the file. Parsed schemas are kept per path for the
// life of the process. On false, *failure (when given) says why.
bool XmlSchemaValidator(const std::string& schemaPath, const CXmlNode& element,
                        std::wstring* failure = nullptr);

// The printf-style libxml2 callbacks of one validation: messages go to the library
// logger at error (messages about xs:ID values are dropped) or warning level.
void SchemaErrorCallback(void* context, const char* format, ...);
void SchemaWarningCallback(void* context, const char* format, ...);

}  // namespace QORCryptXmlLib
