#pragma once

// Reader access over pcsc-lite: the PC/SC calls the smart-card code needs, with owned
// contexts and bounded reader lists. pcsc-lite's strings are narrow (UTF-8).

#include <winscard.h>

#include <cstddef>
#include <string>
#include <vector>

namespace platform::pcsc {

// One PC/SC context, established by the constructor and released by the destructor.
class Context {
 public:
  explicit Context(DWORD scope = SCARD_SCOPE_USER);
  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  // The answer of SCardEstablishContext.
  LONG Result() const { return result_; }
  // 0 when establishing failed.
  SCARDCONTEXT Get() const { return context_; }
  bool IsValid() const { return result_ == SCARD_S_SUCCESS && context_ != 0; }

 private:
  SCARDCONTEXT context_ = 0;
  LONG result_;
};

// One reader as SCardGetStatusChange sees it. The ATR holds the bytes the service
// reported; a reported length beyond the service's buffer leaves it empty.
struct ReaderState {
  std::string name;
  DWORD currentState = SCARD_STATE_UNAWARE;
  DWORD eventState = 0;
  DWORD reportedAtrLength = 0;
  std::vector<unsigned char> atr;
};

// Upper bound of a reader list the service may report.
inline constexpr std::size_t kMaxReaderListBytes = 64 * 1024;

// The reader names of all groups, in the service's order, appended to names. Returns
// the answer of the last PC/SC call: SCARD_S_SUCCESS, SCARD_E_NO_READERS_AVAILABLE
// (names unchanged) or another error.
LONG ListReaders(SCARDCONTEXT context, std::vector<std::string>& names);

// SCardGetStatusChange over all states with the timeout. On success each state's
// event state and ATR are replaced; on failure the states are unchanged.
LONG GetStatusChange(SCARDCONTEXT context, std::vector<ReaderState>& states, DWORD timeoutMs);

// The names of a NUL-separated multi-string ended by an empty name; reading stops at
// size bytes whatever the content.
std::vector<std::string> SplitMultiString(const char* data, std::size_t size);

}  // namespace platform::pcsc
