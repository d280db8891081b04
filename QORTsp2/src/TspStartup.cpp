/*
 * Forwards start-up and clean-up to the OpenSSL extension's own routines.
 */
#include "QORTsp2/src/TspStartup.h"

#include "opensslext/qor_obj.h"

namespace QORTsp2Lib {

bool Startup() {
  QOR_OpenSSL_SSL_Startup();
  return true;
}

bool Cleanup() {
  QOR_OpenSSL_Crypto_Cleanup();
  return true;
}

}  // namespace QORTsp2Lib
