/*
 * Joins the options into one string without a trailing space; MRV_SOURCE_DIR roots the suppression
 * path.
 */
#include "tests/support/Valgrind.h"

namespace mrvtest {

std::string ValgrindCommand() {
  return std::string("valgrind --suppressions=") + MRV_SOURCE_DIR +
         "/tests/valgrind.supp --leak-check=full --show-leak-kinds=definite,indirect,possible";
}

}  // namespace mrvtest
