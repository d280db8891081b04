/*
 * Lets OpenSSL bring either ASN.1 time form to one text form, so a single parser serves both.
 */
#include "QORCrypt2/src/x509/Asn1Time.h"

#include <string>

#include "QORCrypt2/src/internal/OpenSslOwners.h"
#include "foundation/cutil/qor_time.h"

namespace QORCrypt2Lib {

bool Asn1TimeToSeconds(const ASN1_TIME* time, std::int64_t& seconds) {
  AsnGeneralizedTimeOwner generalized(ASN1_TIME_to_generalizedtime(time, nullptr));
  if (!generalized) return false;
  // Built from the stated length; std::string adds the terminator the parser needs.
  const std::string text(reinterpret_cast<const char*>(ASN1_STRING_get0_data(generalized.get())),
                         static_cast<std::size_t>(ASN1_STRING_length(generalized.get())));
  seconds = QOR_Time_ParseAsn1Time(text.c_str());
  return true;
}

}  // namespace QORCrypt2Lib
