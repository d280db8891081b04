#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

#include "tests/support/TempFolder.h"

namespace {

namespace fs = std::filesystem;

TEST(TempFolder, GoesWithItsOwnerAndMovesWithIt) {
  std::string path;
  {
    mrvtest::TempFolder first("mrv-tempfolder-");
    path = first.Path();
    ASSERT_FALSE(path.empty());
    std::ofstream(first.Path("file")) << "x";
    mrvtest::TempFolder second(std::move(first));
    EXPECT_TRUE(first.Path().empty());
    EXPECT_EQ(second.Path(), path);
    EXPECT_TRUE(fs::exists(second.Path("file")));
  }
  EXPECT_FALSE(fs::exists(path));
}

// A child that ends through exit() runs the removal at exit and the destructors of statics;
// neither may take the parent's folder.
TEST(TempFolder, AForkedChildLeavesItsParentsFolder) {
  static const mrvtest::TempFolder kept("mrv-tempfolder-");
  mrvtest::TempFolder local("mrv-tempfolder-");
  ASSERT_FALSE(kept.Path().empty());
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) std::exit(0);
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(fs::is_directory(kept.Path()));
  EXPECT_TRUE(fs::is_directory(local.Path()));
}

}  // namespace
