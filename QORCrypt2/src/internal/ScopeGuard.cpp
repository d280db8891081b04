/*
 * Gives the OPENSSL_free macro a function address for use in templates.
 */
#include "QORCrypt2/src/internal/ScopeGuard.h"

#include <openssl/crypto.h>

namespace QORCrypt2Lib {

void OpenSslFree(void* pointer) { OPENSSL_free(pointer); }

}  // namespace QORCrypt2Lib
