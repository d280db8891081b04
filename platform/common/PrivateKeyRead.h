#pragma once

// Private keys from PEM text and PKCS#12 files, shared by every key family of the
// library: nothing prompts on the terminal, and OpenSSL 3.0's error queue is read once,
// here, to tell a wrong password from other failures.

#include <openssl/bio.h>
#include <openssl/pkcs12.h>

#include "foundation/qorstd/Wiped.h"
#include "platform/common/OsslPtr.h"

namespace platform {

enum class KeyReadResult {
  kRead,           // key holds the private key
  kWrongPassword,  // the password does not open the key or file
  kNoKey,          // the PKCS#12 file opened but holds no private key
  kFailed,         // anything else (not a key, damaged, unsupported)
};

// A PEM private key (PKCS#8, encrypted PKCS#8 or a traditional form). A null password
// offers an empty one: an encrypted key then reads as kWrongPassword, never as a prompt.
// An encrypted key that does not read with the password given is kWrongPassword.
KeyReadResult ReadPemPrivateKey(BIO* pem, const char* password, EvpPkeyPtr& key);

// The private key of a decoded PKCS#12 file; its certificates are not kept.
KeyReadResult ReadPkcs12PrivateKey(PKCS12* pkcs12, const char* password, EvpPkeyPtr& key);

// What OpenSSL 3.0 queues for a wrong password: the failed decryption of a PEM key's
// encryption layer, or a PKCS#12 MAC that does not verify. 1.1.1's reasons (PEM 103,
// PKCS#12 113) mean other things in 3.0.
bool QueueShowsWrongPemPassword();
bool QueueShowsWrongPkcs12Password();

// Wide text in an iconv character set (e.g. "ASCII", "UTF-8", "CP1250"), up to its first
// NUL (null gives ""); every work buffer is wiped, as the text is usually a password. Text
// that is not Unicode text, an unknown set or a character the set lacks throws
// qorstd::TextConversionError.
qorstd::WipedText WideToCharsetWiped(const wchar_t* text, const char* iconvCharset);

}  // namespace platform
