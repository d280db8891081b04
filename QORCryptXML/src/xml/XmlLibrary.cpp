#include "QORCryptXML/src/xml/XmlLibrary.h"

#include <libxml/globals.h>
#include <libxml/parser.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlversion.h>
#include <xmlsec/base64.h>
#include <xmlsec/errors.h>
#include <xmlsec/openssl/app.h>
#include <xmlsec/openssl/crypto.h>
#include <xmlsec/xmlsec.h>

#include <cwchar>
#include <memory>
#include <mutex>

#include "QORCrypt2/src/internal/CryptStartup.h"
#include "QORCryptXML/src/xml/XmlException.h"
#include "QORCryptXML/src/xml/XmlLogging.h"
#include "QORCryptXML/src/xml/XmlSecLists.h"
#include "XmlRevision.h"  // generated at configure time
#include "foundation/qorstd/Convert.h"
#include "xmlsecext/mrv_signatures.h"

namespace QORCryptXmlLib {
namespace {

constexpr const char* kVersion = "v2.0.32.1";
constexpr int kLibXmlVersionChecked = 20903;
// Base64 the engine writes is one line: this engine's X509Data writer refuses a line size
// of 0, so the line is longer than any text a document of at most 256 MiB can hold.
constexpr int kBase64OneLine = 1 << 30;

struct LibraryState {
  std::mutex mutex;
  std::wstring schemaFolder;
  bool engineStarted = false;
  // True when the library started the engine itself and stops it at finalisation, unless
  // the host started it again since; false while it uses an engine the host started, which
  // stays the host's.
  bool engineOwned = false;
  // The RSA-PSS transform was added to the host's engine by this start.
  bool pssAdded = false;
  // The engine's own reporter that finalisation sets back.
  xmlSecErrorsCallback engineReporter = &xmlSecErrorsDefaultCallback;
  // The engine's Base64 line size before the start, set back at finalisation while the
  // library's own size is still set.
  int previousLineSize = 0;
  int requiredMajor = 1;
  int requiredMinor = 2;
  int requiredSubminor = 22;
};

LibraryState& State() {
  static LibraryState* state = new LibraryState;  // read by callbacks until exit
  return *state;
}

// Per-thread record of engine crypto failures and of nested engine call scopes.
thread_local bool tCryptoFailed = false;
thread_local int tScopeDepth = 0;

std::wstring Widen(const char* text) {
  return text == nullptr ? std::wstring(L"unknown") : qorstd::ConvertToWide(text, 0, "char");
}

void RegisterEngineCallback() { xmlSecErrorsSetCallback(&XmlSecErrorCallback); }

// The engine's reports go back to a reporter of xmlsec1's own when the engine stops or does
// not start: the library may be unloaded while the host goes on using xmlsec1, which would
// then call into unmapped code. xmlsec1 cannot say which reporter was set before the start:
// a host's engine gets the one its OpenSSL back end sets when it starts, when it has it.
xmlSecErrorsCallback EngineReporter(bool owned) {
  return !owned && OpenSslBackEndRegistered() ? &xmlSecOpenSSLErrorsDefaultCallback
                                              : &xmlSecErrorsDefaultCallback;
}

// The build's own headers are checked too: the additions rely on this engine's layout.
bool EngineVersionAccepted(const LibraryState& state) {
  return xmlSecCheckVersionExt(state.requiredMajor, state.requiredMinor, state.requiredSubminor,
                               xmlSecCheckVersionABICompatible) == 1 &&
         xmlSecCheckVersion() == 1;
}

// Starts the engine with its OpenSSL back end; false when a step fails (the engine is
// stopped again then). The engine's lists are rebuilt at every start: the RSA-PSS
// transform joins them each time.
bool StartOwnEngine() {
  if (xmlSecInit() < 0) return false;
  if (xmlSecOpenSSLAppInit(nullptr) < 0 || xmlSecOpenSSLInit() < 0 ||
      xmlSecTransformIdsRegister(mrvXmlSecOpenSSLTransformRsaPssSha256Id) < 0) {
    xmlSecShutdown();
    return false;
  }
  return true;
}

// Joins the engine the host started, whose lists stay as they are but for the RSA-PSS
// transform (added once, taken out at finalisation). Starting it again would empty the
// host's lists; the library signs through the OpenSSL back end, which the host's engine
// must have registered.
bool JoinHostEngine(LibraryState& state) {
  if (!OpenSslBackEndRegistered()) {
    LibraryLogError(L"Startup: xmlsec1 runs in the process without its OpenSSL back end.");
    return false;
  }
  const int added = RegisterTransformOnce(mrvXmlSecOpenSSLTransformRsaPssSha256Id);
  state.pssAdded = added == 1;
  return added >= 0;
}

// What became of the engine the library started or joined. xmlSecInit, called again by the
// host, makes the lists anew (without the library's RSA-PSS transform, which every start
// leaves listed unless the host's engine listed it already); xmlSecShutdown takes them down.
enum class EngineFound { kAsLeft, kStartedAgain, kStopped };

EngineFound FindEngine(const LibraryState& state) {
  if (!XmlSecRunning()) return EngineFound::kStopped;
  const bool transformListed = ListsTransform(mrvXmlSecOpenSSLTransformRsaPssSha256Id);
  return (state.engineOwned || state.pssAdded) && !transformListed ? EngineFound::kStartedAgain
                                                                   : EngineFound::kAsLeft;
}

// Takes back what the start set. An engine the host started again or shut down is the
// host's: it holds nothing of the library's and keeps running (or stays down); its reporter
// is one of xmlsec1's own again.
void StopEngine(LibraryState& state, EngineFound found) {
  if (found == EngineFound::kAsLeft && state.engineOwned) {
    xmlSecOpenSSLShutdown();
    xmlSecOpenSSLAppShutdown();
    xmlSecShutdown();
  } else if (found == EngineFound::kAsLeft && state.pssAdded) {
    UnregisterTransform(mrvXmlSecOpenSSLTransformRsaPssSha256Id);
  }
  if (xmlSecBase64GetDefaultLineSize() == kBase64OneLine) {
    xmlSecBase64SetDefaultLineSize(state.previousLineSize);
  }
  xmlSecErrorsSetCallback(found == EngineFound::kAsLeft ? state.engineReporter : EngineReporter(false));
  state.pssAdded = false;
  state.engineStarted = false;
}

}  // namespace

namespace testing {
void SetRequiredEngineVersion(int major, int minor, int subminor) {
  LibraryState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.requiredMajor = major;
  state.requiredMinor = minor;
  state.requiredSubminor = subminor;
}
}  // namespace testing

EngineCallScope::EngineCallScope()
    : previousHandler_(reinterpret_cast<void*>(xmlStructuredError)),
      previousContext_(xmlStructuredErrorContext) {
  if (tScopeDepth++ == 0) tCryptoFailed = false;
  xmlSetStructuredErrorFunc(nullptr, &LibXmlErrorCallback);
}

EngineCallScope::~EngineCallScope() {
  xmlSetStructuredErrorFunc(previousContext_, reinterpret_cast<xmlStructuredErrorFunc>(previousHandler_));
  --tScopeDepth;
}

bool EngineCallScope::CryptoFailed() const { return tCryptoFailed; }

void EngineCallScope::ThrowIfCryptoFailed() const {
  if (!tCryptoFailed) return;
  tCryptoFailed = false;
  ThrowXmlException(323, nullptr);
}

int Initialize(int /*startupArgument*/, const wchar_t* schemaFolder, int flags) {
  if ((flags & kXmlStartParser) != 0) xmlInitParser();
  if ((flags & kXmlStartThreads) != 0) xmlInitThreads();
  {
    EngineCallScope scope;
    xmlCheckVersion(kLibXmlVersionChecked);
  }
  if ((flags & kXmlStartCryptoCore) != 0 && !QORCrypt2Lib::Startup()) return 0;
  if ((flags & kXmlStartEngine) != 0 && InitializeXmlSec() == 0) return 0;

  LibraryState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.schemaFolder = schemaFolder != nullptr ? schemaFolder : L"";
  return 1;
}

int InitializeXmlSec() {
  LibraryState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  EngineCallScope scope;
  if (state.engineStarted) {
    const EngineFound found = FindEngine(state);
    if (found == EngineFound::kAsLeft) return 1;
    // The host started the engine again or shut it down since: start over with what runs.
    StopEngine(state, found);
  }

  const bool owned = !XmlSecRunning();
  const xmlSecErrorsCallback reporter = EngineReporter(owned);
  const int lineSize = xmlSecBase64GetDefaultLineSize();
  RegisterEngineCallback();
  if (!EngineVersionAccepted(state) || !(owned ? StartOwnEngine() : JoinHostEngine(state))) {
    xmlSecErrorsSetCallback(reporter);
    return 0;
  }
  RegisterEngineCallback();  // the OpenSSL back end sets its own reporter when it starts
  state.previousLineSize = lineSize;
  xmlSecBase64SetDefaultLineSize(kBase64OneLine);
  state.engineReporter = reporter;
  state.engineOwned = owned;
  state.engineStarted = true;
  return 1;
}

bool InitializeLogging(const LogCallbackTable* table) {
  if (!QORCrypt2Lib::StartupLogging(table, true)) return false;
  InitLibraryLogging(XmlLogging(), table, L"XmlLogger");
  ReplaceLibraryLogger(std::make_unique<CallbackLogger>(XmlLogging(), L".QORCryptXML"));
  std::wstring version;
  if (GetVersion(version) && !version.empty()) LibraryLogDebug(version);
  return true;
}

void FinalizeLogging() {
  QORCrypt2Lib::CleanupLogging();
  ReplaceLibraryLogger(nullptr);
}

int Finalize(int flags) {
  if ((flags & kXmlStartEngine) != 0) {
    LibraryState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (state.engineStarted) {
      EngineCallScope scope;
      StopEngine(state, FindEngine(state));
    }
  }
  if ((flags & kXmlStartCryptoCore) != 0 && !QORCrypt2Lib::Cleanup()) return 0;
  return 1;
}

bool GetVersion(std::wstring& text) {
  text = L"Version:" + qorstd::ConvertToWide(kVersion, 0, "char") + L",Revision:" +
         qorstd::ConvertToWide(MRV_XML_REVISION, 0, "char") + L",Build date:" +
         qorstd::ConvertToWide(__DATE__, 0, "char") + L",Build time:" +
         qorstd::ConvertToWide(__TIME__, 0, "char");
  return !text.empty();
}

std::wstring GetSchemaFolder() {
  LibraryState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  return state.schemaFolder;
}

bool IsEngineStarted() {
  LibraryState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  return state.engineStarted && OpenSslBackEndRegistered();
}

void XmlSecErrorCallback(const char* /*file*/, int /*line*/, const char* func, const char* errorObject,
                         const char* errorSubject, int reason, const char* message) {
  try {
    std::wstring text = L"Chyba v knihovně xmlSec: funkce " + Widen(func) + L" (Error: " +
                        std::to_wstring(reason) + L", Object: " + Widen(errorObject) + L", Subject: " +
                        Widen(errorSubject) + L", Message: " + Widen(message) + L")";
    LibraryLogError(text);
  } catch (...) {
    // Logging never fails the engine call; the failure itself is reported by its result.
  }
  if (reason == XMLSEC_ERRORS_R_CRYPTO_FAILED) tCryptoFailed = true;
}

void LibXmlErrorCallback(void* /*userData*/, _xmlError* error) {
  if (error == nullptr || error->code == XML_SCHEMAV_CVC_DATATYPE_VALID_1_2_1) return;
  try {
    std::string message = error->message != nullptr ? error->message : "";
    while (!message.empty() && message.back() == '\n') message.pop_back();
    std::wstring wide = qorstd::ConvertToWide(message.c_str(), 0, "UTF-8");
    wchar_t buffer[1024];
    int written =
        std::swprintf(buffer, sizeof buffer / sizeof buffer[0],
                      L"Chyba v knihovně libxml (Error code: %d, Message: %ls)", error->code, wide.c_str());
    std::wstring text = written < 0 ? std::wstring(L"Message too long.") : std::wstring(buffer);
    if (error->code == XML_NS_ERR_UNDEFINED_NAMESPACE) {
      LibraryLogDebug(text);
    } else {
      LibraryLogError(text);
    }
  } catch (...) {
    // Never throw into libxml2.
  }
}

}  // namespace QORCryptXmlLib
