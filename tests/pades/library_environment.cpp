// Every test of this program runs with the PAdES library started (PDF core, crypto core
// and the typed classes of PAdES).
#include <gtest/gtest.h>

#include "pades/PadesLibrary.h"

namespace {

class PadesLibraryEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_EQ(1, QORPades2Lib::InitializeLibrary(1)); }
  void TearDown() override { QORPades2Lib::FinalizeLibrary(); }
};

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new PadesLibraryEnvironment);

}  // namespace
