#include "api/XmlStart.h"

#include <atomic>
#include <mutex>

#include "QORCryptXML/src/xml/XmlException.h"
#include "QORCryptXML/src/xml/XmlLibrary.h"
#include "api/LibraryContext.h"
#include "api/ResultCodes.h"

namespace MrvApi {
namespace {

// Parser and signature engine; the crypto core is started through the PAdES side.
constexpr int kXmlStartFlags = QORCryptXmlLib::kXmlStartParser | QORCryptXmlLib::kXmlStartEngine;
constexpr std::int32_t kStartFailed = kXmlStartFailed & 0xFFFF;  // the XML family's own number

// Written under the setup mutex; `due` is also read without it, so that exports pay one
// load once the start is made.
struct XmlStartState {
  std::atomic<bool> due{false};
  bool runningAtRequest = false;
  std::wstring schemaFolder;
};

XmlStartState& State() {
  static XmlStartState* state = new XmlStartState;  // a host may finalise from an exit handler
  return *state;
}

}  // namespace

void RequestXmlStart(const std::wstring& schemaFolder) {
  XmlStartState& state = State();
  state.schemaFolder = schemaFolder;
  state.runningAtRequest = QORCryptXmlLib::IsEngineStarted();
  state.due.store(true, std::memory_order_release);
}

void EnsureXmlStarted() {
  XmlStartState& state = State();
  if (!state.due.load(std::memory_order_acquire)) return;
  std::lock_guard setup(MrvLibraryContext::Instance().SetupMutex());
  if (!state.due.load(std::memory_order_relaxed)) return;
  // An engine started after the request, outside the exports, was started with newer
  // settings than the request's: the start the request stood for is behind it.
  if (state.runningAtRequest || !QORCryptXmlLib::IsEngineStarted()) {
    // A refused or failed start leaves the engine stopped (its own start undoes itself).
    if (QORCryptXmlLib::Initialize(1, state.schemaFolder.c_str(), kXmlStartFlags) != 1)
      QORCryptXmlLib::ThrowXmlException(kStartFailed, L"libxml2 or the XML signature engine did not start.");
  }
  state.due.store(false, std::memory_order_release);
}

bool StopXmlStack() {
  State().due.store(false, std::memory_order_release);
  return !QORCryptXmlLib::IsEngineStarted() || QORCryptXmlLib::Finalize(kXmlStartFlags) == 1;
}

}  // namespace MrvApi
