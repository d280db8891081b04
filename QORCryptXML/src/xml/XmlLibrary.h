#pragma once

#include <string>

#include "foundation/logging/LogCallbackTable.h"

struct _xmlError;

namespace QORCryptXmlLib {

// Start flags of Initialize and Finalize.
constexpr int kXmlStartParser = 0x1;
constexpr int kXmlStartThreads = 0x2;
constexpr int kXmlStartEngine = 0x4;
constexpr int kXmlStartCryptoCore = 0x10;

// Starts the parts the flags name; 1 on success, 0 when the crypto core or the signature
// engine does not start (the schema folder then keeps its previous value). libxml2 is
// shared with the host: its process defaults are left as they are, parse options are
// given per parse and the error handler is only installed around the library's calls.
int Initialize(int startupArgument, const wchar_t* schemaFolder, int flags);
// Starts the signature engine once per process (a second start would reset its lists);
// 1 when it runs, 0 when it is refused or fails. An engine the host started (with its
// OpenSSL back end) is used as it is: it gets the RSA-PSS transform and keeps its lists.
// When the host started the engine again or shut it down after the library's start, the
// next start joins or starts what runs then.
int InitializeXmlSec();
// The crypto core's logging, then the library's own table, root name and library logger.
bool InitializeLogging(const LogCallbackTable* table);
void FinalizeLogging();
// Stops the engine (flag 0x4) and the crypto core (flag 0x10). libxml2 is never cleaned
// up: the host may still use it. A host's engine keeps running with its lists as they were
// before the start, and so does the engine the library started when the host started it
// again since (its lists are the host's then).
int Finalize(int flags);
bool GetVersion(std::wstring& text);

// The schema folder of the last successful Initialize.
std::wstring GetSchemaFolder();
// True while the signature engine is started and xmlsec1 runs with its OpenSSL back end.
// Every export that reaches libxml2 or xmlsec1 asks this first: before a start, after one
// that failed, or after the host shut xmlsec1 down, xmlsec1 has no transforms and would
// print assertion failures on the host's stderr.
bool IsEngineStarted();

// Error callbacks of the signature engine and of libxml2.
void XmlSecErrorCallback(const char* file, int line, const char* func, const char* errorObject,
                         const char* errorSubject, int reason, const char* message);
void LibXmlErrorCallback(void* userData, _xmlError* error);

// Around every call into libxml2 or the signature engine: installs LibXmlErrorCallback as
// this thread's structured error handler (restoring the previous one at the end) and
// starts a fresh record of engine crypto failures. Engine callbacks never throw through
// C frames: a crypto failure is recorded on the thread and ThrowIfCryptoFailed throws
// XmlException 323 after the engine returned.
class EngineCallScope {
 public:
  EngineCallScope();
  ~EngineCallScope();
  EngineCallScope(const EngineCallScope&) = delete;
  EngineCallScope& operator=(const EngineCallScope&) = delete;

  void ThrowIfCryptoFailed() const;
  bool CryptoFailed() const;

 private:
  void* previousHandler_;
  void* previousContext_;
};

namespace testing {
// The engine version Initialize requires (ABI-compatible); the default is 1.2.22.
void SetRequiredEngineVersion(int major, int minor, int subminor);
}  // namespace testing

}  // namespace QORCryptXmlLib
