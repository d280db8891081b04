#pragma once

#include <stdexcept>
#include <string>

#include "tests/support/TempFolder.h"

namespace mrvtest {

// A private temporary folder for one test (<temp>/<prefix>-XXXXXX), removed with everything in
// it at the end; throws when it cannot be made.
class ScratchDir : public TempFolder {
 public:
  explicit ScratchDir(const std::string& prefix = "mrv-test") : TempFolder(prefix + "-") {
    if (Path().empty()) throw std::runtime_error("mkdtemp failed");
  }
};

}  // namespace mrvtest
