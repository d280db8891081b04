#pragma once

// Passwords of PEM and PKCS#12 keys: ASCII only and never prompted for (the key readers
// of platform/common tell a wrong one from other failures).

#include <cstdint>
#include <string>

#include "foundation/qorstd/Wiped.h"
#include "httpclient/HttpOwners.h"

namespace QORHttpClientLib {

// The password as ASCII; a non-empty password that has no ASCII form: 127.
qorstd::WipedText NarrowKeyPassword(const std::wstring& password);

// A PKCS#12 container from DER; 126 when it does not decode.
Pkcs12Ptr DecodePkcs12(const std::uint8_t* data, std::int32_t size);
// Its key and certificate (either may be absent); 127 for a password without an ASCII
// form, 128 for a wrong one, 129 for any other failure.
void ParsePkcs12(PKCS12* container, const std::wstring& password, EvpPkeyPtr& key, X509Ptr& certificate);

}  // namespace QORHttpClientLib
