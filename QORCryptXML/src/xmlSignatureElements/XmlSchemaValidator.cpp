#include "QORCryptXML/src/xmlSignatureElements/XmlSchemaValidator.h"

#include <libxml/entities.h>
#include <libxml/uri.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlschemas.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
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
constexpr const char* kXsdNamespace = "http://www.w3.org/2001/XMLSchema";
// The schema files one top schema may reach through xs:import, xs:include and xs:redefine,
// itself included (three in the shipped set).
constexpr std::size_t kMaxSchemaFiles = 16;
// Schema files are read with no network access; entities are not substituted.
constexpr int kSchemaReadOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
constexpr const wchar_t* kNotValid = L"Signature element is not schema valid";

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

std::wstring Wide(const std::string& text) { return qorstd::ConvertToWide(text.c_str(), "UTF-8"); }

// A resolved location as the message shows it: libxml2 escapes what a URI cannot hold (a
// space in a folder name becomes "%20") and opens the unescaped name when the escaped one is
// absent.
std::string Unescaped(const std::string& location) {
  XmlCharPtr plain(reinterpret_cast<xmlChar*>(xmlURIUnescapeString(location.c_str(), 0, nullptr)));
  return plain ? std::string(reinterpret_cast<const char*>(plain.get())) : location;
}

// A location with a scheme other than "file" would be fetched over the network.
bool IsRemote(const std::string& location) {
  XmlUriPtr uri(xmlParseURI(location.c_str()));
  return uri && uri->scheme != nullptr && std::strcmp(uri->scheme, "file") != 0;
}

// libxml2 parses schema files with entity substitution: an external entity would bring
// outside content into the schema (internal ones, as in the W3C's own schema file, are kept).
bool DeclaresExternalEntity(xmlDocPtr document) {
  if (document->intSubset == nullptr) return false;
  for (xmlNodePtr node = document->intSubset->children; node != nullptr; node = node->next) {
    if (node->type != XML_ENTITY_DECL) continue;
    const xmlEntityType type = reinterpret_cast<xmlEntityPtr>(node)->etype;
    if (type == XML_EXTERNAL_GENERAL_PARSED_ENTITY || type == XML_EXTERNAL_GENERAL_UNPARSED_ENTITY ||
        type == XML_EXTERNAL_PARAMETER_ENTITY)
      return true;
  }
  return false;
}

// The schema locations the schema element names (xs:import, xs:include, xs:redefine
// children), resolved against the element's base as libxml2 resolves them.
void AddSchemaLocations(xmlDocPtr document, std::deque<std::string>& locations) {
  const xmlNodePtr root = xmlDocGetRootElement(document);
  for (xmlNodePtr child = root->children; child != nullptr; child = child->next) {
    if (child->type != XML_ELEMENT_NODE || child->ns == nullptr ||
        !xmlStrEqual(child->ns->href, BAD_CAST kXsdNamespace))
      continue;
    if (!xmlStrEqual(child->name, BAD_CAST "import") && !xmlStrEqual(child->name, BAD_CAST "include") &&
        !xmlStrEqual(child->name, BAD_CAST "redefine"))
      continue;
    XmlCharPtr location(xmlGetNoNsProp(child, BAD_CAST "schemaLocation"));
    if (!location) continue;
    XmlCharPtr base(xmlNodeGetBase(document, child));
    XmlCharPtr resolved(xmlBuildURI(location.get(), base ? base.get() : document->URL));
    const xmlChar* name = resolved ? resolved.get() : location.get();
    locations.emplace_back(reinterpret_cast<const char*>(name));
  }
}

// Reads every file of the schema's closure before libxml2 parses it, so that a missing
// file is named instead of making a sound element look invalid (libxml2 skips an import
// it cannot load with a warning). Empty when every file reads; otherwise the failure.
std::wstring CheckSchemaClosure(const std::string& topPath) {
  std::deque<std::string> pending{topPath};
  std::set<std::string> seen;
  while (!pending.empty()) {
    const std::string location = pending.front();
    pending.pop_front();
    if (!seen.insert(location).second) continue;
    const std::wstring name = Wide(location == topPath ? location : Unescaped(location));
    if (seen.size() > kMaxSchemaFiles)
      return L"Too many schema files (more than " + std::to_wstring(kMaxSchemaFiles) + L"): " + name;
    if (IsRemote(location)) return L"Cannot open the schema file " + name + L" (not a local file)";
    XmlDocPtr document(xmlReadFile(location.c_str(), nullptr, kSchemaReadOptions));
    if (!document || xmlDocGetRootElement(document.get()) == nullptr)
      return L"Cannot open the schema file " + name;
    if (DeclaresExternalEntity(document.get()))
      return L"Cannot open the schema file " + name + L" (it declares an external entity)";
    AddSchemaLocations(document.get(), pending);
  }
  return std::wstring();
}

// The parsed schema of the path, parsed on first use; null with the reason in failure.
xmlSchemaPtr LoadSchema(const std::string& path, std::wstring& failure) {
  SchemaCache& cache = Cache();
  std::lock_guard<std::mutex> lock(cache.mutex);
  auto found = cache.schemas.find(path);
  if (found != cache.schemas.end()) return found->second.get();
  failure = CheckSchemaClosure(path);
  if (!failure.empty()) {
    LibraryLogError(L"XmlSchemaValidator: " + failure);
    return nullptr;
  }
  SchemaParserCtxtPtr parser(xmlSchemaNewParserCtxt(path.c_str()));
  SchemaPtr schema(parser ? xmlSchemaParse(parser.get()) : nullptr);
  if (!schema) {
    failure = L"Cannot parse the schema file " + Wide(path);
    LibraryLogError(L"XmlSchemaValidator: " + failure);
    return nullptr;
  }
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

bool XmlSchemaValidator(const std::string& schemaPath, const CXmlNode& element, std::wstring* failure) {
  LibraryLogDebug(L"XmlSchemaValidator: validuji element Signature");
  int result = -1;
  std::vector<int> codes;
  std::wstring reason;
  try {
    EngineCallScope scope;
    xmlSchemaPtr schema = LoadSchema(schemaPath, reason);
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
  if (failure != nullptr) *failure = reason.empty() ? std::wstring(kNotValid) : reason;
  return false;
}

}  // namespace QORCryptXmlLib
