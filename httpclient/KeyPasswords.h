#pragma once

// Passwords of PEM and PKCS#12 keys: ASCII only, never prompted for, and the OpenSSL 3.0
// signs of a wrong one.

#include <cstdint>
#include <string>

#include "httpclient/HttpOwners.h"
#include "httpclient/Secrets.h"

namespace QORHttpClientLib {

// The password as ASCII into `narrow`; a non-empty password that has no ASCII form: 127.
void NarrowKeyPassword(const std::wstring& password, WipedString& narrow);

// pem_password_cb over a NUL-terminated password (userData); without one it offers the
// empty password, so OpenSSL never prompts on the terminal.
int OfferPassword(char* buffer, int size, int rwflag, void* userData);

// OpenSSL 3.0 reports a wrong PEM password as a failed decryption of the key's
// encryption layer (provider or EVP "bad decrypt", PKCS#12 "cipherfinal error", PEM
// "bad decrypt"); 1.1.1 had a PEM reason of its own.
bool ErrorQueueShowsWrongPemPassword();
// PKCS#12: the MAC over the contents does not verify with a wrong password.
bool ErrorQueueShowsWrongPkcs12Password();

// A PKCS#12 container from DER; 126 when it does not decode.
Pkcs12Ptr DecodePkcs12(const std::uint8_t* data, std::int32_t size);
// Its key and certificate (either may be absent); 127 for a password without an ASCII
// form, 128 for a wrong one, 129 for any other failure.
void ParsePkcs12(PKCS12* container, const std::wstring& password, EvpPkeyPtr& key, X509Ptr& certificate);

}  // namespace QORHttpClientLib
