#pragma once

// Function scopes and error records of the certificate class.

#include "foundation/QORLog/QORLog.h"

// Logs entry and exit of the enclosing method at Debug level.
#define CERT_SCOPE(function)                                                                            \
  auto certLogScope = QORLog::CreateFuncScope("QORCrypt2/src/x509/X509Certificate", __LINE__, function, \
                                              QORLog::LogLevel::Debug)
