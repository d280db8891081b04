#pragma once

// A scratch world for the extended family: HOME, XDG_RUNTIME_DIR and the certificate
// stores in a private folder, a home folder holding FreeSans.ttf, the library started on
// request and finalised at the end.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/ScratchDir.h"

namespace extapitest {

class EnvVar {
 public:
  EnvVar(const char* name, const std::optional<std::string>& value);
  ~EnvVar();
  EnvVar(const EnvVar&) = delete;
  EnvVar& operator=(const EnvVar&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

class ExtWorld {
 public:
  ExtWorld();
  ~ExtWorld();

  const std::string& Root() const { return dir_.Path(); }
  std::string HomeFolder() const { return dir_.Path("home") + "/"; }  // with FreeSans.ttf
  std::string UserHome() const { return dir_.Path("user"); }          // $HOME
  std::string RuntimeFolder() const { return dir_.Path("run"); }      // $XDG_RUNTIME_DIR
  std::string TempFolder() const { return RuntimeFolder() + "/morvaneext"; }
  std::string PropertiesFile() const { return UserHome() + "/morvaneext.properties"; }
  std::string LogFile() const { return dir_.Path("home") + "/morvaneext.log"; }

  // MrvxInitializeLibrary with the home folder; asserts 0.
  void Initialize();
  // A fixture certificate (DER file name) into the personal store, with its key file.
  void InstallInMy(const std::string& name, bool withKey = true);
  void InstallDerInMy(const std::vector<std::uint8_t>& der);

  // Prepends a folder of fake programs to PATH and sets DISPLAY.
  std::string FakeProgramFolder();

 private:
  mrvtest::ScratchDir dir_;
  std::vector<std::unique_ptr<EnvVar>> env_;
};

// The text of an Mrvx result buffer, released.
std::string Take(char* text);
std::string Base64OfFile(const std::string& path);
std::string Base64Of(const std::string& bytes);
std::string FixtureText(const std::string& name);
std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);

}  // namespace extapitest
