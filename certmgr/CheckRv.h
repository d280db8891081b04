#pragma once

#include "certmgr/Pkcs11.h"

namespace QORCertMgrc {

// Throws the card manager's exception for the Cryptoki results it maps and returns
// every other result unchanged (0 included); callers treat a returned non-zero value
// as unexpected. flag is the user type for a login (so a refused security-officer PIN
// is marked as such) and 1 everywhere else.
CK_RV CheckRv(CK_RV result, int flag);

// CheckRv, then InternalError(result, message) for any value it returned other than 0.
void CheckRvOrThrow(CK_RV result, int flag, const wchar_t* message);

}  // namespace QORCertMgrc
