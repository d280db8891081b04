/*
 * Logs a CMS failure when error logging is on and then throws; the queue variant also empties
 * OpenSSL's error queue when nothing is logged, so stale entries cannot linger.
 */
#include "QORCrypt2/src/cms/CmsFailure.h"

#include <openssl/err.h>

#include "QORCrypt2/src/internal/CryptException.h"

namespace QORCrypt2Lib {

void FailCms(const CallbackLogger& log, const wchar_t* record, int code, const wchar_t* message) {
  if (log.IsErrorEnabled()) log.LogError(record);
  ThrowCryptException(code, message);
}

void FailCmsWithQueue(const CallbackLogger& log, const char* record, int code, const wchar_t* message) {
  if (log.IsErrorEnabled())
    log.LogOpenSslErrors(record);
  else
    ERR_clear_error();
  ThrowCryptException(code, message);
}

}  // namespace QORCrypt2Lib
