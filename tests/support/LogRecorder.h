#pragma once

// A host logging table that records every line written, for tests of log output.
// One recorder at a time; install it with a library's Init...Logging function and
// uninstall it (with null) before the recorder goes.

#include <string>
#include <vector>

#include "foundation/logging/LogCallbackTable.h"

namespace mrvtest {

class LogRecorder {
 public:
  LogRecorder() {
    Lines().clear();
    table_.create = [](const wchar_t*, void** handle) {
      static int token;
      *handle = &token;
      return 1;
    };
    table_.isErrorEnabled = [](void*) { return 1; };
    table_.isInfoEnabled = [](void*) { return 1; };
    table_.isDebugEnabled = [](void*) { return 1; };
    table_.writeError = [](void*, const wchar_t* text) { Lines().push_back(L"ERROR " + std::wstring(text)); };
    table_.writeInfo = [](void*, const wchar_t* text) { Lines().push_back(L"INFO " + std::wstring(text)); };
    table_.writeDebug = [](void*, const wchar_t* text) { Lines().push_back(L"DEBUG " + std::wstring(text)); };
  }
  LogRecorder(const LogRecorder&) = delete;
  LogRecorder& operator=(const LogRecorder&) = delete;

  const LogCallbackTable* Table() const { return &table_; }
  static std::vector<std::wstring>& Lines() {
    static std::vector<std::wstring> lines;
    return lines;
  }
  // True when some line contains the text.
  bool Has(const std::wstring& text) const {
    for (const std::wstring& line : Lines()) {
      if (line.find(text) != std::wstring::npos) return true;
    }
    return false;
  }

 private:
  LogCallbackTable table_{};
};

}  // namespace mrvtest
