/*
 * Turns the PC/SC calls into ones that fill standard containers and hand back the PC/SC result
 * code. A Context supplies the handle that ListReaders and GetStatusChange take. ListReaders cuts
 * the service's name buffer into strings through SplitMultiString, and such names can fill the
 * ReaderState entries that GetStatusChange queries. The functions share no state apart from what
 * the caller passes in.
 */
#include "platform/pcsc/Pcsc.h"

#include <algorithm>
#include <cstring>

namespace platform::pcsc {

Context::Context(DWORD scope) : result_(SCardEstablishContext(scope, nullptr, nullptr, &context_)) {
  // The destructor and IsValid() go by zero, so a failed call must not leave a value here that
  // would later be released.
  if (result_ != SCARD_S_SUCCESS) context_ = 0;
}

Context::~Context() {
  if (context_ != 0) SCardReleaseContext(context_);
}

std::vector<std::string> SplitMultiString(const char* data, std::size_t size) {
  std::vector<std::string> names;
  if (data == nullptr) return names;
  std::size_t position = 0;
  while (position < size && data[position] != '\0') {
    const void* end = std::memchr(data + position, '\0', size - position);
    const std::size_t length =
        end != nullptr ? static_cast<std::size_t>(static_cast<const char*>(end) - (data + position))
                       : size - position;
    names.emplace_back(data + position, length);
    // Steps over the name and its NUL. For "a\0b\0\0" (5 bytes) the position goes 0, 2, 4, and the
    // empty name at 4 ends the loop.
    position += length + 1;
  }
  return names;
}

LONG ListReaders(SCARDCONTEXT context, std::vector<std::string>& names) {
  // The list may grow between the size query and the read: a few attempts.
  LONG result = SCARD_E_INVALID_HANDLE;
  for (int attempt = 0; attempt < 4; ++attempt) {
    DWORD size = 0;
    result = SCardListReaders(context, nullptr, nullptr, &size);
    if (result != SCARD_S_SUCCESS) return result;
    if (size == 0 || size > kMaxReaderListBytes) return SCARD_E_NO_MEMORY;
    std::vector<char> buffer(size);
    result = SCardListReaders(context, nullptr, buffer.data(), &size);
    // If the list outgrows the buffer in all four attempts, the caller gets this code from the
    // return after the loop.
    if (result == SCARD_E_INSUFFICIENT_BUFFER) continue;
    if (result != SCARD_S_SUCCESS) return result;
    auto found = SplitMultiString(buffer.data(), std::min<std::size_t>(size, buffer.size()));
    names.insert(names.end(), found.begin(), found.end());
    return result;
  }
  return result;
}

LONG GetStatusChange(SCARDCONTEXT context, std::vector<ReaderState>& states, DWORD timeoutMs) {
  if (states.empty()) return SCARD_E_INVALID_PARAMETER;
  std::vector<SCARD_READERSTATE> entries(states.size());
  for (std::size_t i = 0; i < states.size(); ++i) {
    std::memset(&entries[i], 0, sizeof(SCARD_READERSTATE));
    // Only the pointer is stored, so the names in states must stay unchanged until
    // SCardGetStatusChange returns.
    entries[i].szReader = states[i].name.c_str();
    entries[i].dwCurrentState = states[i].currentState;
  }
  const LONG result =
      SCardGetStatusChange(context, timeoutMs, entries.data(), static_cast<DWORD>(entries.size()));
  if (result != SCARD_S_SUCCESS) return result;
  for (std::size_t i = 0; i < states.size(); ++i) {
    states[i].eventState = entries[i].dwEventState;
    states[i].reportedAtrLength = entries[i].cbAtr;
    if (entries[i].cbAtr <= sizeof(entries[i].rgbAtr))
      states[i].atr.assign(entries[i].rgbAtr, entries[i].rgbAtr + entries[i].cbAtr);
    else
      states[i].atr.clear();
  }
  return result;
}

}  // namespace platform::pcsc
