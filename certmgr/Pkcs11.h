#pragma once

// The one place that pulls in the Cryptoki declarations (p11-kit's header,
// native Linux ABI: CK_ULONG is unsigned long).
#include <p11-kit/pkcs11.h>
