// Schema validation of one XAdES signature element: the validator with its parsed-schema
// cache, beside parsing the XAdES 1.4.1 schema files afresh for every validation.
#include <benchmark/benchmark.h>
#include <libxml/xmlschemas.h>

#include <string>

#include "QORCryptXML/src/xml/XmlDocumentParser.h"
#include "QORCryptXML/src/xml/XmlLibrary.h"
#include "QORCryptXML/src/xmlSignatureElements/XmlSchemaValidator.h"

namespace {

// Schema validation checks structure and lexical form, not cryptography, so the digests and the
// signature value need only be well-formed Base64; AAAA decodes to three bytes.
const char kSignature[] =
    "<ds:Signature xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\" "
    "xmlns:xades=\"http://uri.etsi.org/01903/v1.3.2#\" "
    "Id=\"S1\"><ds:SignedInfo><ds:CanonicalizationMethod "
    "Algorithm=\"http://www.w3.org/2001/10/xml-exc-c14n#\"/>"
    "<ds:SignatureMethod Algorithm=\"http://www.w3.org/2001/04/xmldsig-more#rsa-sha256\"/><ds:Reference "
    "URI=\"document.txt\"><ds:DigestMethod "
    "Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/><ds:DigestValue>"
    "AAAA</ds:DigestValue></ds:Reference></ds:SignedInfo><ds:SignatureValue>AAAA</"
    "ds:SignatureValue><ds:Object>"
    "<xades:QualifyingProperties Target=\"#S1\"><xades:SignedProperties "
    "Id=\"SP1\"><xades:SignedSignatureProperties>"
    "<xades:SigningTime>2024-05-01T10:00:00Z</xades:SigningTime><xades:SigningCertificateV2><xades:Cert>"
    "<xades:CertDigest><ds:DigestMethod "
    "Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/><ds:DigestValue>AAAA"
    "</ds:DigestValue></xades:CertDigest></xades:Cert></xades:SigningCertificateV2></"
    "xades:SignedSignatureProperties>"
    "</xades:SignedProperties></xades:QualifyingProperties></ds:Object></ds:Signature>";

// The directory and the file name are joined without a separator, so MRV_SCHEMA_DIR has to end
// with one.
const std::string kSchema = std::string(MRV_SCHEMA_DIR) + "XAdESv141.xsd";

// Initializes the library before parsing, so a benchmark can call this first without any setup of
// its own. The caller owns the returned document.
QORCryptXmlLib::XmlDocPtr Document() {
  QORCryptXmlLib::Initialize(1, L"", 5);
  // The size of the array includes the terminating NUL, which is not part of the XML; hence the
  // minus one.
  return QORCryptXmlLib::ParseDocumentSafely(kSignature, sizeof kSignature - 1);
}

void BM_ValidatorWithCache(benchmark::State& state) {
  QORCryptXmlLib::XmlDocPtr document = Document();
  // The element is a node inside the document, so the document is declared first and outlives it.
  // Both are prepared outside the loop and stay out of the measured time.
  QORCryptXmlLib::CXmlNode element(xmlDocGetRootElement(document.get()));
  for (auto _ : state) {
    // Every iteration passes the same schema path and element, so a schema parsed for the first
    // can serve the later ones.
    benchmark::DoNotOptimize(QORCryptXmlLib::XmlSchemaValidator(kSchema, element));
  }
}
BENCHMARK(BM_ValidatorWithCache)->Unit(benchmark::kMicrosecond);

// Repeats the whole libxml2 sequence in each iteration: read and compile the schema, validate,
// release. Only the parsing of the signature stays outside the loop.
void BM_SchemaParsedEveryTime(benchmark::State& state) {
  QORCryptXmlLib::XmlDocPtr document = Document();
  for (auto _ : state) {
    xmlSchemaParserCtxtPtr parser = xmlSchemaNewParserCtxt(kSchema.c_str());
    xmlSchemaPtr schema = xmlSchemaParse(parser);
    // The compiled schema does not depend on its parser context, which can go as soon as parsing
    // is done.
    xmlSchemaFreeParserCtxt(parser);
    xmlSchemaValidCtxtPtr validation = xmlSchemaNewValidCtxt(schema);
    // Validates the subtree under the root element. The result code is only kept from being
    // optimized away; it is not compared with 0, the code for valid.
    benchmark::DoNotOptimize(xmlSchemaValidateOneElement(validation, xmlDocGetRootElement(document.get())));
    // The validation context refers to the schema, so it is freed before the schema.
    xmlSchemaFreeValidCtxt(validation);
    xmlSchemaFree(schema);
  }
}
BENCHMARK(BM_SchemaParsedEveryTime)->Unit(benchmark::kMicrosecond);

}  // namespace
