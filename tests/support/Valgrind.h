#pragma once

#include <string>

namespace mrvtest {

// The valgrind command line every valgrind run of the tests starts with: leak checking
// and the suppression file of the tests (tests/valgrind.supp), so that the runs report
// the same on every machine.
std::string ValgrindCommand();

}  // namespace mrvtest
