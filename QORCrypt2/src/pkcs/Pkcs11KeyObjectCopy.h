#pragma once

#include <memory>

#include "certmgr/Objects.h"

namespace QORCrypt2Lib {

// A copy of a key object's attribute values of the same class, made without asking
// the token. Secret values a token may have delivered (private exponent, primes, EC
// private value) are not copied. The copy has no handle and no session: token operations find their
// private-key object again by CKA_ID on the selected card.
std::unique_ptr<QORCertMgrc::KeyObject> CopyKeyObject(const QORCertMgrc::KeyObject& source);

}  // namespace QORCrypt2Lib
