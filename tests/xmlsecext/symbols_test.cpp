// The additions define no symbol that libxmlsec1, libxmlsec1-openssl or libxml2 export:
// on Linux one would replace theirs process-wide.

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>

#include "tests/xmlsecext/engine_support.h"

namespace {

// Runs an nm command and keeps the global definitions from its output. A line such as
// "0000000000000010 T mrvXmlFree" splits into address, type and name; archive member headings and
// blank lines have too few fields and drop out. A failed command is reported, but the names read
// so far are still returned.
std::set<std::string> DefinedGlobals(const std::string& command) {
  int status = -1;
  std::istringstream lines(enginetest::Run(command, &status));
  EXPECT_EQ(0, status) << command;
  std::set<std::string> names;
  std::string address, type, name;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    // nm prints upper-case letters for global symbols, so static functions (a lower-case t) do not
    // count as a clash.
    if (fields >> address >> type >> name && type.size() == 1 &&
        std::string("TDBRVW").find(type) != std::string::npos) {
      names.insert(name);
    }
  }
  return names;
}

TEST(Symbols, NoneSharedWithTheEngineOrLibxml2) {
  MRV_REQUIRE_TOOL("nm");
  // The component archives of the build tree this test program belongs to.
  std::filesystem::path build =
      std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path().parent_path();
  // A set, so a name defined in both archives is held once.
  std::set<std::string> ours;
  for (const char* archive : {"xmlsecext/libxmlsecext.a", "QORCryptXML/libqorcryptxml.a"}) {
    ours.merge(DefinedGlobals("nm --defined-only " + (build / archive).string()));
  }
  // Without this check an empty set would let the loop below pass with nothing compared.
  EXPECT_EQ(1u, ours.count("mrvXmlSecDSigCtxVerify")) << "the additions are in the archives";
  const std::filesystem::path xmlsec = MRV_XMLSEC_LIBDIR;
  const std::filesystem::path libxml2 = MRV_LIBXML2_LIBDIR;
  for (const std::filesystem::path& library :
       {xmlsec / "libxmlsec1.so.1", xmlsec / "libxmlsec1-openssl.so.1", libxml2 / "libxml2.so.2"}) {
    ASSERT_TRUE(std::filesystem::exists(library)) << library;
    for (const std::string& name : DefinedGlobals("nm -D --defined-only " + library.string())) {
      EXPECT_EQ(0u, ours.count(name)) << name << " is also defined by " << library;
    }
  }
}

}  // namespace
