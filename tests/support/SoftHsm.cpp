/*
 * Runs a software PKCS#11 token through the command-line tools softhsm2-util and pkcs11-tool, and
 * turns a failed run into an exception. The constructor makes the folder, writes the configuration
 * and sets SOFTHSM2_CONF before it initialises the token, because softhsm2-util finds the token
 * folder through that variable. The later methods address the token by its label and log in with
 * the user PIN.
 */
#include "SoftHsm.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "Process.h"
#include "StdRegex.h"

namespace mrvtest {

namespace {

// The status starts at -1, so a run that never sets it counts as failed.
std::string Run(const std::vector<std::string>& argv) {
  int status = -1;
  std::string out = RunProgram(argv, &status);
  if (status != 0) {
    std::string command;
    for (const auto& a : argv) command += (command.empty() ? "" : " ") + a;
    throw std::runtime_error("SoftHsm: `" + command + "` failed (" + std::to_string(status) + "): " + out);
  }
  return out;
}

std::string MakeTempFolder() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/mrv-softhsm-XXXXXX";
  // mkdtemp writes the final name over the X's, so it needs a writable, null-terminated copy.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (!mkdtemp(buffer.data())) throw std::runtime_error("SoftHsm: cannot make a folder from " + pattern);
  return buffer.data();
}

}  // namespace

SoftHsm::SoftHsm() : SoftHsm(Options{}) {}

SoftHsm::SoftHsm(Options options) : options_(std::move(options)) {
  folder_ = MakeTempFolder();
  try {
    std::filesystem::create_directory(folder_ + "/tokens");
    config_ = folder_ + "/softhsm2.conf";
    std::ofstream conf(config_);
    conf << "directories.tokendir = " << folder_ << "/tokens\n"
         << "objectstore.backend = file\n"
         << "log.level = ERROR\n"
         << "slots.removable = false\n";
    // Closing flushes the stream, so the check after it also catches a late write error, as well
    // as a file that never opened.
    conf.close();
    if (!conf) throw std::runtime_error("SoftHsm: cannot write " + config_);

    // The flag keeps a variable that was set but empty apart from one that was not set.
    if (const char* previous = std::getenv("SOFTHSM2_CONF")) {
      hadConfig_ = true;
      savedConfig_ = previous;
    }
    setenv("SOFTHSM2_CONF", config_.c_str(), 1);

    std::string out = Run({"softhsm2-util", "--init-token", "--free", "--label", options_.label, "--so-pin",
                           options_.soPin, "--pin", options_.userPin});
    std::smatch match;
    // Output with "reassigned to slot 42" gives "42" as the first group, and slot_ becomes 42.
    if (!std::regex_search(out, match, std::regex("reassigned to slot ([0-9]+)")))
      throw std::runtime_error("SoftHsm: no slot in: " + out);
    slot_ = std::stoul(match[1].str());
  } catch (...) {
    // The destructor does not run for an object whose constructor threw, so the clean-up is done
    // here too.
    if (hadConfig_)
      setenv("SOFTHSM2_CONF", savedConfig_.c_str(), 1);
    else
      unsetenv("SOFTHSM2_CONF");
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
    throw;
  }
}

SoftHsm::~SoftHsm() {
  if (hadConfig_)
    setenv("SOFTHSM2_CONF", savedConfig_.c_str(), 1);
  else
    unsetenv("SOFTHSM2_CONF");
  // The error_code form does not throw on a failed removal; an exception leaving a destructor
  // would end the program.
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

void SoftHsm::ImportKey(const std::string& pkcs8PemPath, const std::string& idHex,
                        const std::string& label) const {
  Run({"softhsm2-util", "--import", pkcs8PemPath, "--token", options_.label, "--label", label, "--id", idHex,
       "--pin", options_.userPin});
}

void SoftHsm::ImportCertificate(const std::string& derPath, const std::string& idHex,
                                const std::string& label) const {
  Run({"pkcs11-tool", "--module", ModulePath(), "--token-label", options_.label, "--login", "--pin",
       options_.userPin, "--write-object", derPath, "--type", "cert", "--id", idHex, "--label", label});
}

// When the certificate step throws, the key imported before it stays in the token.
void SoftHsm::ImportKeyAndCertificate(const std::string& pkcs8PemPath, const std::string& certDerPath,
                                      const std::string& idHex, const std::string& label) const {
  ImportKey(pkcs8PemPath, idHex, label);
  ImportCertificate(certDerPath, idHex, label);
}

std::string SoftHsm::ListObjects() const {
  return Run({"pkcs11-tool", "--module", ModulePath(), "--token-label", options_.label, "-O", "--login",
              "--pin", options_.userPin});
}

}  // namespace mrvtest
