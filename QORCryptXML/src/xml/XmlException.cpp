/*
 * Turns numeric failure codes into exceptions that carry both a message for the single case and a
 * fixed text for the code. The constructor looks the text up in the table below and stores it, so
 * later reads and copies need no further lookup. The free throw functions build such an exception
 * from a code and a message, one of them after writing the message to a log. Clone and Throw let
 * code that holds only a base pointer or reference copy the exception or raise it again without
 * losing its type.
 */
#include "QORCryptXML/src/xml/XmlException.h"

#include <new>

#include "foundation/logging/CallbackLogger.h"
#include "foundation/qorstd/CodeTable.h"

namespace QORCryptXmlLib {
namespace {

// clang-format off
const qorstd::CodeText kXmlCodes[] = {
    {100, L"An unspecified error."},
    {101, L"An internal error."},
    {102, L"Invalid parameter value."},
    {103, L"Out of bounds."},
    {104, L"Out of memory."},
    {105, L"Signer's certificate is not set."},
    {106, L"Cannot use the signer's private key."},
    {107, L"Unable to read private key."},
    {108, L"ASN.1 encoding error."},
    {109, L"ASN.1 decoding error."},
    {110, L"Base64 encoding error."},
    {111, L"Base64 decoding error."},
    {112, L"PKCS12 decoding error."},
    {113, L"Algorithm not supported."},
    {114, L"Invalid message format."},
    {115, L"No message is present."},
    {116, L"Hash generation error."},
    {117, L"Certificate chain verification error."},
    {118, L"Certificate or one of the certificates in the certificate chain is not time valid."},
    {119, L"Certificate or one of the certificates in the certificate chain does not have a valid signature."},
    {120, L"Add signer error."},
    {121, L"No content is present."},
    {122, L"Invalid signature."},
    {123, L"The signature attribute signing time not found."},
    {124, L"The signature attribute signing time occurs more than once."},
    {125, L"Signing error."},
    {126, L"Cannot find a smart card reader."},
    {127, L"The smart card is not inserted."},
    {128, L"User action aborted."},
    {129, L"The card cannot be accessed because the maximum number of PIN entry attempts has been reached."},
    {130, L"The card cannot be accessed because the wrong PIN was presented."},
    {131, L"Password contains invalid characters"},
    {132, L"Incorrect password."},
    {133, L"PKCS12 parsing error."},
    {134, L"The signature attribute signing certificate not found."},
    {135, L"The signature attribute signing certificate occurs more than once."},
    {136, L"The hash value is not correct."},
    {137, L"Add signature attribute error."},
    {138, L"No signer was present."},
    {139, L"Signer's certificate not found."},
    {140, L"Signature verification error."},
    {141, L"The signature attribute content type not found."},
    {142, L"The signature attribute content type occurs more than once."},
    {143, L"Corresponding signature attribute does not match the content type."},
    {144, L"Corresponding signature attribute does not match the signing certificate."},
    {145, L"Certificate or certificate chain is not valid for its proposed usage."},
    {146, L"The certificate chain is not complete."},
    {147, L"The revocation status of the certificate or one of the certificates in the certificate chain is unknown."},
    {148, L"Certificate or certificate chain is based on an untrusted root."},
    {149, L"Trust for this certificate or one of the certificates in the certificate chain has been revoked."},
    {150, L"Certificate or one of the certificates in the certificate chain was rejected."},
    {151, L"Applying a cautionary period for obtaining the revocation status of a certificate."},
    {152, L"A method call is invalid for the object's current state."},
    {153, L"There is no sign policy."},
    {154, L"The signature attribute sign policy identifier not found."},
    {155, L"The signature attribute sign policy identifier occurs more than once."},
    {190, L"Initialization failed."},
    {191, L"Uninitialization failed."},
    {192, L"No validation process found."},
    {193, L"No signature found."},
    {194, L"Unsupported validation process."},
    {200, L"Error parsing XML document."},
    {201, L"Nepodařilo se vytvořit SignatureTmpl."},
    {202, L"Nepodařilo se vytvořit SignatureCtx."},
    {203, L"Nepodařilo se vložit element Signature."},
    {205, L"Nebylo nastaveno ID pro element SignatureProperties, povinné v XadesZEP."},
    {207, L"Nepovedlo se definovat namespace v požadovaném elementu."},
    {224, L"Selhalo podepisování připraveného xmlSecDsigCtx."},
    {229, L"Nebyl úspěšně vytvořen hash certifikátu do SigningCertificate."},
    {231, L"Chybí povinný element."},
    {242, L"Nebyl nastaven algoritmus pro kanonizaci."},
    {243, L"Nebyl nastaven prefix elementu Signature, v ZEP je povinně \"ds\"."},
    {244, L"Nebyla nastavena verze podpisu ZEP v SignatureVersion elementu."},
    {259, L"Špatná kanonizační metoda."},
    {260, L"Chybí kořenový element, špatná struktura souboru."},
    {264, L"Špatně nastavený obsah KeyInfo."},
    {265, L"Špatně nastavené vkládané certifikáty (pravděpodobně vyžaduje celý řetězec)."},
    {266, L"Špatně nastavená metoda podepisování."},
    {272, L"Nesprávná struktura elementu Signature."},
    {273, L"Struktura elementu neodpovídá schématu."},
    {274, L"Nesprávný podpisový profil."},
    {276, L"Řetězec nereprezentuje validní datum/čas typu xsd:dateTime."},
    {277, L"Čas podpisu není nastaven."},
    {278, L"Chybí povinný atribut v elementu."},
    {301, L"Interní chyba při zpracování ds:Signature elementu."},
    {305, L"Chyba při zpracování elementu Object."},
    {306, L"Chyba při zpracování elementu SignedInfo, můžou být špatně nastavené reference."},
    {307, L"Chyba při zpracování elementu KeyInfo."},
    {308, L"Chyba při zpracování odkazů na podepisovaná data."},
    {310, L"Chyba při výpočtu podpisu."},
    {312, L"Neodpovídající hodnota podpisu."},
    {313, L"Required element is missing."},
    {314, L"Internal error."},
    {315, L"Unknown element."},
    {316, L"Nespecifikovaná chyba při ověřování podpisu."},
    {317, L"Špatná struktura dokumentu."},
    {318, L"Podpisový certifikát neprošel validací."},
    {319, L"Chybí povinný element SignaturePolicyIdentifier."},
    {321, L"Neodpovídající hodnota otisku dat."},
    {322, L"Úroveň podpisu je pro danou operaci neplatná."},
    {323, L"Podpisová operace s EVP klíčem se nezdařila."},
    {405, L"Error while communicating with the server."},
    {406, L"The server authentication certificate is not set."},
    {407, L"No token was present."},
    {409, L"Nonce is not correct."},
    {410, L"Policy is not correct."},
    {411, L"Time is not within five minutes of the system clock."},
    {416, L"Response size mismatch."},
    {417, L"Unexpected response from server."},
    {418, L"Invalid response status."},
    {419, L"The content of the encodedToken buffer is not recognized as a valid encoded timestamp token."},
    {420, L"No TSA certificate present."},
    {422, L"Signature verification error."},
    {423, L"Initialization error."},
    {424, L"HTTP(s) Service Unavailable - http status code 503."},
    {425, L"HTTP(s) Unauthorized - http status code 401."},
    {426, L"HTTP(s) unexpected status code."},
    {427, L"Communication timeout expired."},
    {500, L"Signature's attribute info mistmatch."},
    {501, L"Signature info mistmatch."},
    {502, L"Signature policy rule is not supported yet."},
    {503, L"Signature's certificate chain info mistmatch."},
    {600, L"Invalid parameter."},
    {601, L"Error while communicating with the CRL service."},
    {602, L"Invalid CRL service response."},
    {603, L"CRL service server fault."},
    {700, L"Error in SignedDataSummary structure."},
};
// clang-format on

}  // namespace

// Code 200 gives "Error parsing XML document."; 204 lies in a gap of the table and gives the
// fallback. A text does not identify its code: 140 and 422 both read "Signature verification
// error.", so callers should compare codes. The entries stand in ascending order with gaps, such
// as 156 to 189, and a new one belongs at its place in that order.
const wchar_t* XmlExceptionText(std::int32_t code) {
  return qorstd::LookUpCodeText(kXmlCodes, code, L"Unspecified error");
}

// The message goes to the base class, while description_ depends on the code alone.
// EngineCallScope::ThrowIfCryptoFailed, for instance, passes 323 with a null message, and the
// description is still the table's text for 323. The fallback matters here: building a
// std::wstring from a null pointer would be undefined, so an unlisted code must still yield a
// text.
XmlException::XmlException(std::int32_t code, const wchar_t* message)
    : qorstd::QORException(code, message), description_(XmlExceptionText(code)) {}

// Defined here rather than in the header because it is the first virtual function that is not
// inline: compilers following the Itanium C++ ABI then emit the class's vtable and type
// information in this one translation unit.
XmlException::~XmlException() = default;

// Returns a heap copy the caller has to delete, or null when the memory for the object cannot be
// had, so the result needs a check before use. A class derived from XmlException needs its own
// override, since this one would copy only the XmlException part.
qorstd::QORException* XmlException::Clone() const { return new (std::nothrow) XmlException(*this); }

// Throws a copy whose static type is XmlException. Called through a base reference it therefore
// keeps description_ and still matches a handler for XmlException, where a plain throw of that
// reference would slice the object down to the base. The object it is called on stays with its
// owner, so a clone must still be deleted after it has been thrown from. A derived class needs its
// own override here too.
void XmlException::Throw() const { throw XmlException(*this); }

// A literal nullptr as message selects this overload, because the conversion to a pointer ranks
// above the one to std::wstring. The null then reaches the constructor unchanged.
void ThrowXmlException(std::int32_t code, const wchar_t* message) { throw XmlException(code, message); }

// For messages put together at run time. The pointer from c_str() has to hold only while the
// exception is constructed, and message outlives that. Text behind an embedded null character is
// not seen through this pointer.
void ThrowXmlException(std::int32_t code, const std::wstring& message) {
  throw XmlException(code, message.c_str());
}

// Takes the caller's own logger, so the record appears under that logger's name and not under the
// library-wide one.
void ThrowLoggedXmlException(const CallbackLogger& log, std::int32_t code, const wchar_t* text) {
  // Has to come before the throw, as nothing after it would run. Should LogError itself throw,
  // that exception leaves the function in place of the XmlException.
  log.LogError(text);
  throw XmlException(code, text);
}

}  // namespace QORCryptXmlLib
