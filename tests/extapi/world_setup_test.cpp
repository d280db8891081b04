// The scratch world of these tests refuses a build whose XML schemas are missing, naming
// the schema, instead of letting every XAdES test fail later as a schema failure.
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "tests/extapi/ExtapiTestSupport.h"
#include "tests/support/Fixtures.h"
#include "tests/support/ScratchDir.h"

using namespace extapitest;
namespace fs = std::filesystem;

TEST(WorldSetupTest, MissingSchemasAreNamedAtOnce) {
  const char* const schemas[] = {"XAdESv141.xsd", "XAdES.xsd", "xmldsig-core-schema.xsd"};
  for (const std::string missing : schemas) {
    SCOPED_TRACE(missing);
    // A build folder with its fixture folder and every schema but one.
    mrvtest::ScratchDir build("mrvx-world");
    const fs::path fixtures = fs::path(build.Path()) / "fixtures";
    fs::create_directories(fixtures);
    fs::copy_file(mrvtest::FixturePath("root.pem"), fixtures / "root.pem");
    fs::create_directories(fs::path(build.Path()) / "schemas");
    for (const std::string present : schemas) {
      if (present != missing) {
        fs::copy_file(mrvtest::SourcePath("schemas/" + present),
                      fs::path(build.Path()) / "schemas" / present);
      }
    }
    const EnvVar fixtureFolder("MRV_TEST_FIXTURES", fixtures.string());
    try {
      ExtWorld world;
      ADD_FAILURE() << "the world was made without " << missing;
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find("lacks the XML schema " + build.Path() + "/schemas/" + missing),
                std::string::npos)
          << e.what();
    }
    // Complete again: the world is made.
    fs::copy_file(mrvtest::SourcePath("schemas/" + missing), fs::path(build.Path()) / "schemas" / missing);
    EXPECT_NO_THROW(ExtWorld());
  }
}
