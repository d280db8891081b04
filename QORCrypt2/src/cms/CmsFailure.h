#pragma once

#include "foundation/logging/CallbackLogger.h"

namespace QORCrypt2Lib {

// Writes the error record, then throws CryptException(code, message).
[[noreturn]] void FailCms(const CallbackLogger& log, const wchar_t* record, int code,
                          const wchar_t* message = L"");
// The same with OpenSSL's error queue appended to the record (and cleared).
[[noreturn]] void FailCmsWithQueue(const CallbackLogger& log, const char* record, int code,
                                   const wchar_t* message = L"");

}  // namespace QORCrypt2Lib
