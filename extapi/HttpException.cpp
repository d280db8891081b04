/*
 * Turns a numeric error code into a fixed English text and carries code, caller's message and text
 * together in one thrown object. ThrowHttpException builds the exception, and its constructor asks
 * DescriptionOf for the text, which comes from a table indexed by the code's distance from the
 * first code. The table's order is therefore part of the contract with the code constants in the
 * header. The class derives from nothing, so a handler for std::exception does not catch it; it
 * has to be caught by its own type.
 */
#include "extapi/HttpException.h"

#include <utility>

namespace QORHttp {
namespace {

// An entry's position alone ties it to its code: index 0 is 101 and index 22 is 123, the timeout
// text that kTimeout names. Inserting or removing an entry in the middle shifts every later text,
// so new codes go at the end. The text of 132 is two adjacent literals that the language joins
// into one entry; a comma between them would move 133 and all after it by one.
constexpr const wchar_t* kDescriptions[] = {
    L"An internal error.",                                                                  // 101
    L"Bad parameter value.",                                                                // 102
    L"Out of bounds.",                                                                      // 103
    L"Out of memory.",                                                                      // 104
    L"Error while communicating with the server.",                                          // 105
    L"The server authentication certificate is not set.",                                   // 106
    L"No response was present.",                                                            // 107
    L"Nonce is not correct.",                                                               // 108
    L"Algorithm not supported.",                                                            // 109
    L"ASN.1 encoding error.",                                                               // 110
    L"ASN.1 decoding error.",                                                               // 111
    L"Unable to read private key.",                                                         // 112
    L"Response size mismatch.",                                                             // 113
    L"Unexpected response from server.",                                                    // 114
    L"Invalid response status.",                                                            // 115
    L"Invalid response.",                                                                   // 116
    L"Invalid signature.",                                                                  // 117
    L"Response verification error.",                                                        // 118
    L"Initialization error.",                                                               // 119
    L"HTTP(s) Service Unavailable - http status code 503.",                                 // 120
    L"HTTP(s) Unauthorized - http status code 401.",                                        // 121
    L"HTTP(s) unexpected status code.",                                                     // 122
    L"Communication timeout expired.",                                                      // 123
    L"Base64 encoding error.",                                                              // 124
    L"Base64 decoding error.",                                                              // 125
    L"PKCS12 decoding error.",                                                              // 126
    L"Password contains invalid characters",                                                // 127
    L"Incorrect password.",                                                                 // 128
    L"PKCS12 parsing error.",                                                               // 129
    L"Hash generation error.",                                                              // 130
    L"Certificate or one of the certificates in the certificate chain is not time valid.",  // 131
    L"Certificate or one of the certificates in the certificate chain does not have a valid "
    L"signature.",                         // 132
    L"User action aborted.",               // 133
    L"Failed to create request.",          // 134
    L"Error while adding request nonce.",  // 135
    L"Issuer certificate not found.",      // 136
    L"Unable to parse response.",          // 137
    L"Response is not time valid.",        // 138
    L"Not implemented.",                   // 139
};
// Must stay the code of the first table entry, since both the range check and the index are
// computed from it.
constexpr std::int32_t kFirstCode = 101;

}  // namespace

// Accepts any integer and never returns null. The pointer refers to a string literal, so it stays
// valid for the whole run and must not be freed.
const wchar_t* HttpException::DescriptionOf(std::int32_t code) {
  // Taken from the table itself, so an added entry widens the accepted range without another edit.
  // With 39 entries the range is 101 to 139.
  constexpr auto count = static_cast<std::int32_t>(sizeof(kDescriptions) / sizeof(kDescriptions[0]));
  // The check comes before the subtraction, so a negative or too large code never becomes an
  // index: 100 and 140 both give the fallback text, while 139 reads index 38.
  if (code < kFirstCode || code >= kFirstCode + count) return L"Unspecified error";
  return kDescriptions[code - kFirstCode];
}

// The description is looked up once here and copied, so the getter can hand out a reference to a
// member.
HttpException::HttpException(std::int32_t code, std::wstring message)
    : code_(code), message_(std::move(message)), description_(DescriptionOf(code)) {}

void ThrowHttpException(std::int32_t code, const std::wstring& message) {
  throw HttpException(code, message);
}

}  // namespace QORHttp
