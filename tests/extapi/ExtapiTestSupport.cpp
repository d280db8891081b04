/*
 * Gives tests a private world for the Mrvx functions: the folders, the environment variables and
 * the current user's certificate stores all lead into one scratch folder. The constructor lays
 * this out, then Initialize starts the library on the home folder, and the destructor finalises
 * it. Certificates are installed through the platform store and so land under the same scratch
 * root. The free functions move bytes between files, Base64 text and library buffers.
 */
#include "tests/extapi/ExtapiTestSupport.h"

#include <openssl/evp.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "Mrvx.h"
#include "platform/certstore/CertStore.h"
#include "platform/common/DataFolders.h"
#include "platform/keystorage/KeyStorageProvider.h"
#include "tests/support/Fixtures.h"

namespace fs = std::filesystem;

namespace extapitest {

// No value means that the variable is removed, which differs from setting it to an empty string.
EnvVar::EnvVar(const char* name, const std::optional<std::string>& value) : name_(name) {
  if (const char* old = std::getenv(name)) old_ = old;
  if (value)
    ::setenv(name, value->c_str(), 1);
  else
    ::unsetenv(name);
}

EnvVar::~EnvVar() {
  if (old_)
    ::setenv(name_.c_str(), old_->c_str(), 1);
  else
    ::unsetenv(name_.c_str());
}

ExtWorld::ExtWorld() : dir_("mrvx-test") {
  fs::create_directories(dir_.Path("home"));
  fs::create_directories(UserHome());
  // The mode is set explicitly afterwards, because create_directories leaves it to the umask and a
  // runtime folder is meant for its owner alone.
  fs::create_directories(RuntimeFolder());
  ::chmod(RuntimeFolder().c_str(), 0700);
  // Throws if the font is not installed, so the test stops here.
  fs::copy_file("/usr/share/fonts/truetype/freefont/FreeSans.ttf", dir_.Path("home/FreeSans.ttf"));
  // The first family is started with the home folder as its library path: the XML
  // library reads its XSD files from "schemas" there (the build copies them beside the
  // library, next to the fixture folder). Without them every XAdES test would fail later
  // as a schema failure, so a set-up that lacks them stops here.
  const fs::path schemas = fs::path(mrvtest::FixturePath("root.pem")).parent_path().parent_path() / "schemas";
  // The source folder serves as the list of what must be there: each .xsd in it needs a built copy
  // of the same name.
  for (const auto& source : fs::directory_iterator(mrvtest::SourcePath("schemas"))) {
    if (source.path().extension() == ".xsd" && !fs::is_regular_file(schemas / source.path().filename())) {
      throw std::runtime_error("the test set-up lacks the XML schema " +
                               (schemas / source.path().filename()).string() +
                               " (the build copies the schemas beside the library)");
    }
  }
  // Without a recursive option this copies the files directly in the folder and no subfolders.
  fs::copy(schemas, dir_.Path("home/schemas"));
  env_.push_back(std::make_unique<EnvVar>("HOME", UserHome()));
  env_.push_back(std::make_unique<EnvVar>("XDG_RUNTIME_DIR", RuntimeFolder()));
  env_.push_back(std::make_unique<EnvVar>("XDG_CACHE_HOME", std::nullopt));
  env_.push_back(std::make_unique<EnvVar>("DISPLAY", std::nullopt));
  env_.push_back(std::make_unique<EnvVar>("WAYLAND_DISPLAY", std::nullopt));
  platform::SetStoresRoot(platform::Scope::CurrentUser, dir_.Path("stores"));
}

ExtWorld::~ExtWorld() {
  // Runs before the members are destroyed, so the library finishes while its folders and variables
  // are still in place.
  MrvxFinalizeLibrary();
  platform::SetStoresRoot(platform::Scope::CurrentUser, {});
}

// A failed ASSERT returns from this method only; the calling test carries on unless it checks for
// the failure.
void ExtWorld::Initialize() { ASSERT_EQ(MrvxInitializeLibrary(HomeFolder().c_str(), nullptr), 0); }

void ExtWorld::InstallDerInMy(const std::vector<std::uint8_t>& der) {
  auto store = platform::certstore::CertStore::Open("MY", {});
  ASSERT_NE(store, nullptr);
  ASSERT_TRUE(store->Add(der));
}

void ExtWorld::InstallInMy(const std::string& name, bool withKey) {
  auto store = platform::certstore::CertStore::Open("MY", {});
  ASSERT_NE(store, nullptr);
  const std::string der = ReadFile(mrvtest::FixturePath(name + ".der"));
  platform::certstore::Thumbprint thumbprint{};
  // Add hands back the thumbprint, which then ties the private key to this certificate.
  ASSERT_TRUE(store->Add(std::vector<std::uint8_t>(der.begin(), der.end()), &thumbprint));
  if (!withKey) return;
  ASSERT_TRUE(store->ImportPrivateKey(
      thumbprint, ReadFile(mrvtest::FixturePath(name + ".key")),
      {name + "-key", std::string(platform::keystorage::kFileKeyStorageProviderName), 0, 2}));
}

std::string ExtWorld::FakeProgramFolder() {
  const std::string folder = dir_.Path("bin");
  fs::create_directories(folder);
  // The old PATH follows the folder, so programs without a fake are still found.
  env_.push_back(std::make_unique<EnvVar>("PATH", folder + ":" + std::getenv("PATH")));
  env_.push_back(std::make_unique<EnvVar>("DISPLAY", ":99"));
  return folder;
}

// Copies the text before releasing the buffer, so the pointer must not be used afterwards. Null
// gives an empty string.
std::string Take(char* text) {
  std::string result = text ? text : "";
  MrvxFreeBuffer(text);
  return result;
}

std::string ReadFile(const std::string& path) {
  // A file that cannot be opened gives an empty string, not an error.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string Base64Of(const std::string& bytes) {
  // Four characters for each started group of three bytes, plus one for the NUL that
  // EVP_EncodeBlock writes. Four bytes need 8 + 1 = 9, and the resize below then drops the NUL.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                      reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::string Base64OfFile(const std::string& path) { return Base64Of(ReadFile(path)); }

std::string FixtureText(const std::string& name) { return ReadFile(mrvtest::FixturePath(name)); }

}  // namespace extapitest
