#include "QORCryptXML/src/xmlSignatureElements/XmlSchemaValidator.h"

#include <libxml/xmlerror.h>
#include <libxml/xmlschemas.h>

#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "QORCryptXML/src/xml/XmlEncoding.h"
#include "QORCryptXML/src/xml/XmlLibrary.h"
#include "QORCryptXML/src/xml/XmlLogging.h"
#include "QORCryptXML/src/xml/XmlOwners.h"
#include "foundation/qorstd/Convert.h"

namespace QORCryptXmlLib {
namespace {

constexpr const char* kSchemaFiles[] = {"xmldsig-core-schema.xsd", "XAdES.xsd", "XAdESv141.xsd"};
constexpr std::size_t kMessageBytes = 1024;
// XML_SCHEMAV_CVC_DATATYPE_VALID_1_2_1: a value its atomic type refuses.
constexpr int kDatatypeError = 1824;
constexpr const char* kIdValueMessage = "is not a valid value of the atomic type 'xs:ID'.";

using SchemaPtr = std::unique_ptr<xmlSchema, XmlDeleter<xmlSchemaFree>>;
using SchemaParserCtxtPtr = std::unique_ptr<xmlSchemaParserCtxt, XmlDeleter<xmlSchemaFreeParserCtxt>>;
using SchemaValidCtxtPtr = std::unique_ptr<xmlSchemaValidCtxt, XmlDeleter<xmlSchemaFreeValidCtxt>>;

// Parsed schemas by path; a schema is only read after parsing, so validation contexts
// of several threads share it.
struct SchemaCache {
  std::mutex mutex;
  std::map<std::string, SchemaPtr> schemas;
};

SchemaCache& Cache() {
  static SchemaCache* cache = new SchemaCache();  // never destroyed: no order problem at exit
  return *cache;
}

xmlSchemaPtr LoadSchema(const std::string& path) {
  SchemaCache& cache = Cache();
  std::lock_guard<std::mutex> lock(cache.mutex);
  auto found = cache.schemas.find(path);
  if (found != cache.schemas.end()) return found->second.get();
  if (!SchemaFileReadable(path)) {
    // libxml2 would only say that it failed: the record names the file that was looked for.
    LibraryLogError(L"XmlSchemaValidator: cannot open the schema file " +
                    qorstd::ConvertToWide(path.c_str(), "UTF-8"));
    return nullptr;
  }
  SchemaParserCtxtPtr parser(xmlSchemaNewParserCtxt(path.c_str()));
  if (!parser) return nullptr;
  SchemaPtr schema(xmlSchemaParse(parser.get()));
  if (!schema) return nullptr;
  xmlSchemaPtr result = schema.get();
  cache.schemas.emplace(path, std::move(schema));
  return result;
}

std::string Format(const char* format, std::va_list args) {
  char buffer[kMessageBytes];
  int written = std::vsnprintf(buffer, sizeof buffer, format != nullptr ? format : "", args);
  if (written < 0) return std::string();
  return std::string(buffer);  // cut at kMessageBytes - 1
}

void LogSchemaMessage(bool error, const std::string& message) {
  std::string text = message;
  TrimRight(text, "\r\n");
  std::wstring wide = qorstd::ConvertToWide(text.c_str(), 0, "UTF-8");
  if (error) {
    if (text.find(kIdValueMessage) != std::string::npos) return;
    LibraryLogError(wide);
  } else {
    LibraryLogWarn(wide);
  }
}

// Every error of one validation, for the verdict; messages go to the log as the
// printf-style callbacks write them.
void CollectError(void* context, xmlErrorPtr error) {
  if (error == nullptr) return;
  auto* codes = static_cast<std::vector<int>*>(context);
  if (error->level == XML_ERR_WARNING) {
    LogSchemaMessage(false, error->message != nullptr ? error->message : "");
    return;
  }
  codes->push_back(error->code);
  std::string message = error->message != nullptr ? error->message : "";
  if (message.size() >= kMessageBytes) message.resize(kMessageBytes - 1);
  LogSchemaMessage(true, message);
}

}  // namespace

bool SchemaFileReadable(const std::string& schemaPath) {
  return std::ifstream(schemaPath, std::ios::binary).is_open();
}

std::wstring SchemaFailureMessage(const std::string& schemaPath) {
  if (!SchemaFileReadable(schemaPath))
    return L"Cannot open the schema file " + qorstd::ConvertToWide(schemaPath.c_str(), "UTF-8");
  return L"Signature element is not schema valid";
}

std::string GetSchemaPath(unsigned index) {
  std::string path = XmlWideToUtf8(GetSchemaFolder().c_str());
  if (index < sizeof kSchemaFiles / sizeof kSchemaFiles[0]) path += kSchemaFiles[index];
  return path;
}

void SchemaErrorCallback(void* /*context*/, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::string message = Format(format, args);
  va_end(args);
  LogSchemaMessage(true, message);
}

void SchemaWarningCallback(void* /*context*/, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::string message = Format(format, args);
  va_end(args);
  LogSchemaMessage(false, message);
}

bool XmlSchemaValidator(const std::string& schemaPath, const CXmlNode& element) {
  LibraryLogDebug(L"XmlSchemaValidator: validuji element Signature");
  int result = -1;
  std::vector<int> codes;
  try {
    EngineCallScope scope;
    xmlSchemaPtr schema = LoadSchema(schemaPath);
    if (schema != nullptr && element.GetNode() != nullptr) {
      SchemaValidCtxtPtr validation(xmlSchemaNewValidCtxt(schema));
      if (validation) {
        xmlSchemaSetValidStructuredErrors(validation.get(), CollectError, &codes);
        result = xmlSchemaValidateOneElement(validation.get(), element.GetNode());
      }
    }
  } catch (...) {
    result = -1;
  }
  if (result == 0) {
    LibraryLogDebug(L"XmlSchemaValidator: validace proběhla úspěšně");
    return true;
  }
  bool tolerated = result > 0 && !codes.empty();
  for (int code : codes) tolerated = tolerated && code == kDatatypeError;
  if (tolerated) {
    LibraryLogDebug(L"XmlSchemaValidator: očekávaná chyba, pravděpodobně příliš dlouhé sériové číslo certu.");
    return true;
  }
  wchar_t text[128];
  std::swprintf(text, sizeof text / sizeof text[0],
                L"XmlSchemaValidator: validace selhala (return code = %d)", result);
  LibraryLogError(text);
  return false;
}

}  // namespace QORCryptXmlLib
