/*
 * Ties the crypto core's numeric error codes to fixed English descriptions and raises them as
 * CryptException. Code in this library calls one of the two ThrowCryptException overloads; the
 * constructor passes code and detail to the base class and looks the description up once, so a
 * caught exception carries its text with it. Clone and Throw work as a pair: a handler that knows
 * only the base class can keep a copy and raise it later with its full type. The table is
 * constant, so lookups share no changing state.
 */
#include "QORCrypt2/src/internal/CryptException.h"

#include <new>

#include "foundation/qorstd/CodeTable.h"

namespace QORCrypt2Lib {
namespace {

// clang-format off
const qorstd::CodeText kCryptCodes[] = {
    {101, L"An internal error."},
    {102, L"Invalid parameter value."},
    {103, L"Out of bounds."},
    {104, L"Out of memory."},
    {105, L"Signer's certificate is not set."},
    {106, L"Cannot use the signer's certificate private key."},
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
    {152, L"Method call is invalid for the object's current state."},
    {153, L"There is no sign policy."},
    {154, L"The signature attribute sign policy identifier not found."},
    {155, L"The signature attribute sign policy identifier occurs more than once."},
    {156, L"The signature unsigned attribute ats-hash-index-v3 not found."},
    {157, L"The signature unsigned attribute ats-hash-index-v3 occurs more than once."},
    {158, L"The timestamp time is higher than verify time."},
    {159, L"ATSHashIndex value of certificate field does not match."},
    {160, L"ATSHashIndex value of crl field does not match."},
    {161, L"ATSHashIndex value of unsigned attr field does not match."},
    {162, L"ATSHashIndex hash algorithm is from hash algorithm in archive time stamp."},
    {163, L"No validation process found."},
    {164, L"Certificate POE is higher than certificate's issuer revocation time."},
    {165, L"The signature attribute mime type not found."},
    {166, L"The signature attribute mime type occurs more than once."},
    {167, L"Certificate POE not found."},
    {168, L"Signature policy is not time valid."},
    {169, L"Signature type invalid."},
    {170, L"Signature's attribute info mismatch."},
    {171, L"Signature's certificate chain info mismatch."},
    {172, L"Signature or certificate algorithm mismatch."},
    {173, L"Signature policy rule is not supported yet."},
    {174, L"Signature policy revocation mode is no supported."},
    {175, L"Signature policy format mismatch."},
    {176, L"OID of signature policy in CMS is not equal to used verifier signature policy."},
    {177, L"Unsupported validation process."},
    {178, L"The signature attribute certificate references not found."},
    {179, L"The signature attribute certificate references occurs more than once."},
    {180, L"Not yet implemented."},
    {181, L"The signature attribute revocation references not found."},
    {182, L"The signature attribute revocation references occurs more than once."},
    {183, L"The signature attribute certificate values not found."},
    {184, L"The signature attribute certificate values occurs more than once."},
    {185, L"The signature attribute revocation values not found."},
    {186, L"The signature attribute revocation values occurs more than once."},
    {187, L"Cannot retrieve the necessary validation data."},
    {188, L"Failed to derive a key."},
    {189, L"Encrypt error."},
    {190, L"Decrypt error."},
    {500, L"Error while communicating with the CRL service."},
    {501, L"CRL service unavailable."},
    {502, L"Invalid CRL service response."},
    {503, L"CRL service communication timeout expired."},
    {504, L"CRL or one of the CRLs in the certificate chain is not time valid."},
    {505, L"CRL or one of the CRLs in the certificate chain does not have a valid signature."},
    {506, L"CRL issuer certificate not found."},
    {600, L"Connection to get signature policy exceeded time out."},
    {601, L"User aborted signature policy download."},
    {602, L"SignaturePolicy download connect failed."},
    {603, L"Signature policy unavailable for download."},
    {604, L"Error in response to signature policy download request."},
};
// clang-format on

std::wstring CryptCodeText(int code) {
  // The codes are not continuous: they run from 101 to 190, from 500 to 506 and from 600 to 604.
  // So 109 gives "ASN.1 decoding error.", while 300 falls in a gap and gives the fallback text. A
  // new code needs its own row in the table, or its exceptions will carry only the fallback as
  // their description.
  return qorstd::LookUpCodeText(kCryptCodes, code, L"Unspecified error");
}

}  // namespace

// The constructor uses the table directly: a virtual call here would not reach overrides.
CryptException::CryptException(int code, const wchar_t* detail)
    : qorstd::QORException(code, detail), description_(CryptCodeText(code)) {}

CryptException::~CryptException() = default;

// The caller owns the copy and must delete it; that works through the base pointer, because the
// destructor is virtual. Null comes back when there is no memory for the new object, so test the
// result before use. A class derived from this one must override Clone, or its copies are cut down
// to a plain CryptException.
qorstd::QORException* CryptException::Clone() const { return new (std::nothrow) CryptException(*this); }

// Raises a copy whose static type is CryptException. A throw of the dereferenced base pointer
// would slice the object to QORException and lose description_, and handlers for CryptException
// would not see it. The object it is called on stays with its owner, who still has to release it.
// Further derived classes need their own override for the same reason.
void CryptException::Throw() const { throw CryptException(*this); }

// Answers for the code passed in, not for the exception's own. An exception made with 109 returns
// "Base64 decoding error." for 111, and its GetDescription still gives the text for 109.
// Overriding this method therefore does not change the stored description.
std::wstring CryptException::GetMessageForCode(int code) const { return CryptCodeText(code); }

// Never returns, so callers such as Base64Decode go on after a failed check without an else branch
// or a dummy return value. Callers with nothing to add pass L"" as detail; the description still
// comes from the code.
void ThrowCryptException(std::int32_t code, const wchar_t* detail) { throw CryptException(code, detail); }

void ThrowCryptException(std::int32_t code, const std::wstring& detail) {
  // Takes details put together at run time, while literals go to the pointer overload. Only a
  // pointer is handed on, so a detail with an embedded null character ends there.
  throw CryptException(code, detail.c_str());
}

}  // namespace QORCrypt2Lib
