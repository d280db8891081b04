#pragma once

// Test material for the file stores: keys and certificates made once per test program with
// the openssl command in a private temporary folder, plus a scoped store root.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/common/DataFolders.h"
#include "tests/support/Fixtures.h"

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

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "mrv-platform-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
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
// "ca" (RSA CA) and "leaf" (P-256 issued by "ca").
class Pki {
 public:
  static const Pki& Get() {
    static const Pki pki;
    return pki;
  }
  const Material& operator[](const std::string& name) const { return items_.at(name); }
  const std::filesystem::path& Folder() const { return folder_.path(); }

 private:
  Pki() {
    const std::string dir = folder_.path().string();
    Make("rsa", "-newkey rsa:2048", "/CN=Platform RSA Signer/O=Morvane Test");
    Make("rsa3072", "-newkey rsa:3072", "/CN=Platform RSA3072");
    Make("p256", "-newkey ec -pkeyopt ec_paramgen_curve:P-256", "/CN=Platform EC P256");
    Make("p384", "-newkey ec -pkeyopt ec_paramgen_curve:P-384", "/CN=Platform EC P384");
    Make("p521", "-newkey ec -pkeyopt ec_paramgen_curve:P-521", "/CN=Platform EC P521");
    Make("k256", "-newkey ec -pkeyopt ec_paramgen_curve:secp256k1", "/CN=Platform EC K256");
    Run("openssl genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:1024 -out " + dir +
        "/dsa.param");
    Make("dsa", "-newkey param:" + dir + "/dsa.param", "/CN=Platform DSA");
    Make("ca", "-newkey rsa:2048 -addext basicConstraints=critical,CA:TRUE -addext keyUsage=keyCertSign",
         "/CN=Platform Test CA");
    Material& leaf = items_["leaf"];
    leaf = Paths("leaf");
    const std::string base = dir + "/leaf";
    Run("openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " + base + ".key -out " +
        base + ".csr -subj '/CN=Platform Leaf'");
    Run("openssl x509 -req -in " + base + ".csr -CA " + dir + "/ca.pem -CAkey " + dir +
        "/ca.key -set_serial 7 -days 30 -out " + base + ".pem");
    Finish("leaf");
  }

  Material Paths(const std::string& name) const {
    const std::filesystem::path base = folder_.path() / name;
    return {base.string() + ".p8.pem", base.string() + ".der", base.string() + ".pem",
            base.string() + ".pub.pem"};
  }

  void Make(const std::string& name, const std::string& keyArgs, const std::string& subject) {
    items_[name] = Paths(name);
    const std::string base = (folder_.path() / name).string();
    Run("openssl req -x509 " + keyArgs + " -nodes -keyout " + base + ".key -out " + base +
        ".pem -days 30 -sha256 -subj '" + subject + "'");
    Finish(name);
  }

  void Finish(const std::string& name) {
    const std::string base = (folder_.path() / name).string();
    Run("openssl pkcs8 -topk8 -nocrypt -in " + base + ".key -out " + base + ".p8.pem");
    Run("openssl x509 -in " + base + ".pem -outform DER -out " + base + ".der");
    Run("openssl pkey -in " + base + ".key -pubout -out " + base + ".pub.pem");
  }

  TempFolder folder_;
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
