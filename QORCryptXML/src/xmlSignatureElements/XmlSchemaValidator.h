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

// True when the schema file can be opened for reading.
bool SchemaFileReadable(const std::string& schemaPath);

// The message of a failed schema validation: the file that was looked for when it cannot
// be opened, otherwise that the element is not valid.
std::wstring SchemaFailureMessage(const std::string& schemaPath);

// Validates the element alone against the schema file. True when it is valid or when
// every error is a value its atomic type refuses (libxml2 refuses integers past 24
// digits, so long certificate serials give such errors); any other error, also after a
// tolerated one, gives false. A missing or unreadable schema gives false. Never throws.
// Parsed schemas are kept per path for the life of the process.
bool XmlSchemaValidator(const std::string& schemaPath, const CXmlNode& element);

// The printf-style libxml2 callbacks of one validation: messages go to the library
// logger at error (messages about xs:ID values are dropped) or warning level.
void SchemaErrorCallback(void* context, const char* format, ...);
void SchemaWarningCallback(void* context, const char* format, ...);

}  // namespace QORCryptXmlLib
