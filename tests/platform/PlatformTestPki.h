#pragma once

// Test material for the file stores: keys and certificates made once per test program with
// the openssl command in a private temporary folder, plus a scoped store root.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/common/DataFolders.h"
#include "tests/support/Fixtures.h"
#include "tests/support/ScratchDir.h"

namespace platformtest {

inline void WriteBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

inline void WriteText(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

inline std::string Run(const std::string& command) {
  int status = -1;
  std::string out = mrvtest::RunCommand(command + " 2>&1", &status);
  EXPECT_EQ(status, 0) << command << "\n" << out;
  return out;
}

class TempFolder : public mrvtest::ScratchDir {
 public:
  TempFolder() : mrvtest::ScratchDir("mrv-platform") {}
  std::filesystem::path path() const { return Path(); }
};

// One key with its self-signed (or CA-issued) certificate.
struct Material {
  std::filesystem::path keyPkcs8;  // openssl pkcs8 -topk8 -nocrypt
  std::filesystem::path certDer;
  std::filesystem::path certPem;
  std::filesystem::path publicPem;
  std::string KeyPem() const { return mrvtest::ReadText(keyPkcs8.string()); }
  std::vector<std::uint8_t> CertDer() const { return mrvtest::ReadFile(certDer.string()); }
};

// Names: "rsa" (RSA-2048), "rsa3072", "p256", "p384", "p521", "k256" (secp256k1), "dsa",
// "ca" (RSA CA) and "leaf" (P-256 issued by "ca"). Made once into the fixture folder and
// shared by every test process (a finished set is moved into place in one rename).
class Pki {
 public:
  static const Pki& Get() {
    static const Pki pki;
    return pki;
  }
  const Material& operator[](const std::string& name) const { return items_.at(name); }
  const std::filesystem::path& Folder() const { return folder_; }

 private:
  Pki() : folder_(std::filesystem::path(mrvtest::FixtureDir()) / "platform-pki") {
    for (const char* name : {"rsa", "rsa3072", "p256", "p384", "p521", "k256", "dsa", "ca", "leaf"}) {
      items_[name] = Paths(folder_, name);
    }
    if (std::filesystem::exists(folder_ / ".complete")) return;
    std::filesystem::create_directories(folder_.parent_path());
    // One generator at a time; the others wait and then find the finished set.
    const std::string lockPath = folder_.string() + ".lock";
    const int lock = ::open(lockPath.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    if (lock >= 0) ::flock(lock, LOCK_EX);
    if (!std::filesystem::exists(folder_ / ".complete")) Build();
    if (lock >= 0) ::close(lock);
  }

  void Build() {
    std::string pattern = (folder_.parent_path() / "platform-pki-XXXXXX").string();
    const std::filesystem::path build = ::mkdtemp(pattern.data());
    Generate(build);
    WriteText(build / ".complete", "");
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);  // an unfinished set left by a killed run
    std::filesystem::rename(build, folder_, ec);
    if (ec) std::filesystem::remove_all(build, ec);
  }

  static Material Paths(const std::filesystem::path& folder, const std::string& name) {
    const std::string base = (folder / name).string();
    return {base + ".p8.pem", base + ".der", base + ".pem", base + ".pub.pem"};
  }

  static void Generate(const std::filesystem::path& dir) {
    const std::string d = dir.string();
    Make(d, "rsa", "-newkey rsa:2048", "/CN=Platform RSA Signer/O=Morvane Test");
    Make(d, "rsa3072", "-newkey rsa:3072", "/CN=Platform RSA3072");
    Make(d, "p256", "-newkey ec -pkeyopt ec_paramgen_curve:P-256", "/CN=Platform EC P256");
    Make(d, "p384", "-newkey ec -pkeyopt ec_paramgen_curve:P-384", "/CN=Platform EC P384");
    Make(d, "p521", "-newkey ec -pkeyopt ec_paramgen_curve:P-521", "/CN=Platform EC P521");
    Make(d, "k256", "-newkey ec -pkeyopt ec_paramgen_curve:secp256k1", "/CN=Platform EC K256");
    Run("openssl genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:1024 -out " + d + "/dsa.param");
    Make(d, "dsa", "-newkey param:" + d + "/dsa.param", "/CN=Platform DSA");
    Make(d, "ca", "-newkey rsa:2048 -addext basicConstraints=critical,CA:TRUE -addext keyUsage=keyCertSign",
         "/CN=Platform Test CA");
    const std::string leaf = d + "/leaf";
    Run("openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " + leaf + ".key -out " +
        leaf + ".csr -subj '/CN=Platform Leaf'");
    Run("openssl x509 -req -in " + leaf + ".csr -CA " + d + "/ca.pem -CAkey " + d +
        "/ca.key -set_serial 7 -days 30 -out " + leaf + ".pem");
    Finish(d, "leaf");
  }

  static void Make(const std::string& dir, const std::string& name, const std::string& keyArgs,
                   const std::string& subject) {
    const std::string base = dir + "/" + name;
    Run("openssl req -x509 " + keyArgs + " -nodes -keyout " + base + ".key -out " + base +
        ".pem -days 30 -sha256 -subj '" + subject + "'");
    Finish(dir, name);
  }

  static void Finish(const std::string& dir, const std::string& name) {
    const std::string base = dir + "/" + name;
    Run("openssl pkcs8 -topk8 -nocrypt -in " + base + ".key -out " + base + ".p8.pem");
    Run("openssl x509 -in " + base + ".pem -outform DER -out " + base + ".der");
    Run("openssl pkey -in " + base + ".key -pubout -out " + base + ".pub.pem");
  }

  std::filesystem::path folder_;
  std::map<std::string, Material> items_;
};

// Points the current user's (and the machine's) store root at fresh temporary folders for
// the lifetime of the object.
class ScopedStoreRoot {
 public:
  ScopedStoreRoot() {
    platform::SetStoresRoot(platform::Scope::CurrentUser, user_.path() / "stores");
    platform::SetStoresRoot(platform::Scope::LocalMachine, machine_.path() / "stores");
  }
  ~ScopedStoreRoot() {
    platform::SetStoresRoot(platform::Scope::CurrentUser, {});
    platform::SetStoresRoot(platform::Scope::LocalMachine, {});
  }
  std::filesystem::path User() const { return user_.path() / "stores"; }
  std::filesystem::path Machine() const { return machine_.path() / "stores"; }

 private:
  TempFolder user_;
  TempFolder machine_;
};

}  // namespace platformtest
