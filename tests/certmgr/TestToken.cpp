/*
 * Supplies the tests with SoftHSM2 tokens, a handle on the proxy module and small conversion and
 * file helpers. Keys and tokens are built once in a cache with the openssl, softhsm2-util and
 * pkcs11-tool programs; each test process then copies the token files to a scratch folder and sets
 * SOFTHSM2_CONF to it. That must happen before a module is initialised, so LoadModule asks for the
 * environment first. ProxyControl looks up the proxy's control functions by name, and tests use
 * them to read the call log and to inject answers.
 */
#include "TestToken.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "certmgr/TextConversion.h"
#include "platform/common/Files.h"
#include "tests/support/Fixtures.h"
#include "tests/support/Process.h"
#include "tests/support/ScratchDir.h"

namespace certmgrtest {

namespace fs = std::filesystem;

namespace {

// Keys, certificate and the initialised token files are made once per build tree and
// copied by every test process into a private folder. The cache counts only with this marker,
// written after every step succeeded; a cache without it (a failed or killed run, or one from
// before the marker) is made anew.
constexpr const char* kCacheMarker = ".every-step-succeeded";

// Runs one step of the cache (no shell); a step that fails fails the test, naming the step
// with the tool's output.
bool Step(const char* what, const std::vector<std::string>& command) {
  // Starts at -1 so that a program which never sets a status counts as failed.
  int status = -1;
  const std::string output = mrvtest::RunProgram(command, &status);
  if (status == 0) return true;
  std::string line;
  for (const std::string& argument : command) line += (line.empty() ? "" : " ") + argument;
  ADD_FAILURE() << "token cache: " << what << " failed (exit status " << status << ")\n"
                << line << "\n"
                << output;
  return false;
}

// The steps are chained with &&, so the first failure stops the rest. The order matters: the
// public key and the certificate are derived from the private key file written before them. The
// certificate is written as DER, the form in which it is later stored on the token.
bool MakeKeys(const std::string& work) {
  return Step("RSA key", {"openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048",
                          "-out", work + "/rsa.pem"}) &&
         Step("RSA public key",
              {"openssl", "pkey", "-in", work + "/rsa.pem", "-pubout", "-out", work + "/rsa-pub.pem"}) &&
         Step("RSA certificate", {"openssl", "req", "-x509", "-new", "-key", work + "/rsa.pem", "-subj",
                                  "/O=Morvane Test/CN=Morvane Token Test", "-days", "3650", "-sha256",
                                  "-outform", "DER", "-out", work + "/rsa-cert.der"}) &&
         Step("EC key", {"openssl", "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256",
                         "-out", work + "/ec.pem"}) &&
         Step("EC public key",
              {"openssl", "pkey", "-in", work + "/ec.pem", "-pubout", "-out", work + "/ec-pub.pem"});
}

// Expects the key and certificate files from MakeKeys in the same folder. The token has to be
// initialised before anything can be imported into it.
bool MakeTokens(const std::string& folder, const std::string& module) {
  fs::create_directories(folder + "/tokens");
  std::ofstream(folder + "/softhsm2.conf") << "directories.tokendir = " << folder << "/tokens\n"
                                           << "objectstore.backend = file\nlog.level = ERROR\n";
  // Only the tools see this configuration: the test process keeps its own.
  const std::vector<std::string> hsm = {"env", "SOFTHSM2_CONF=" + folder + "/softhsm2.conf"};
  // Puts env and the SOFTHSM2_CONF setting in front of a command, so the variable exists only for
  // that child process.
  const auto with = [&hsm](std::vector<std::string> command) {
    command.insert(command.begin(), hsm.begin(), hsm.end());
    return command;
  };
  // Adds the module, the token label and a user login to a pkcs11-tool call, because storing the
  // certificate and generating the key pair are done in a logged-in session.
  const auto tool = [&](std::vector<std::string> arguments) {
    std::vector<std::string> command = {"pkcs11-tool", "--module", module,  "--token-label",
                                        kTokenLabel,   "--login",  "--pin", kUserPin};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return with(command);
  };
  // The tests rely on these ids and numbers: key and certificate share id 01, the EC key is 02,
  // and the generated pair 03 brings the private keys to three beside one certificate. The second
  // token's PIN is passed as UTF-8 bytes.
  return Step("token mrv-test", with({"softhsm2-util", "--init-token", "--free", "--label", kTokenLabel,
                                      "--so-pin", kSoPin, "--pin", kUserPin})) &&
         Step("RSA key import", with({"softhsm2-util", "--import", folder + "/rsa.pem", "--token",
                                      kTokenLabel, "--id", "01", "--label", "rsa-key", "--pin", kUserPin})) &&
         Step("EC key import", with({"softhsm2-util", "--import", folder + "/ec.pem", "--token", kTokenLabel,
                                     "--id", "02", "--label", "ec-key", "--pin", kUserPin})) &&
         Step("RSA certificate object", tool({"--write-object", folder + "/rsa-cert.der", "--type", "cert",
                                              "--id", "01", "--label", "rsa-cert"})) &&
         Step("EC key pair that needs a login for every use",
              tool({"--keypairgen", "--key-type", "EC:prime256v1", "--id", "03", "--label", "ec-auth",
                    "--always-auth"})) &&
         Step("token mrv-utf8", with({"softhsm2-util", "--init-token", "--free", "--label", kUtf8TokenLabel,
                                      "--so-pin", kSoPin, "--pin", Narrow(kUtf8Pin)}));
}

// Prepares one process's private copy. It is constructed once, inside TokenEnvironment::Get, and
// lives until the process exits, so the scratch folder outlasts the tests.
struct Environment : TokenEnvironment {
  Environment() {
    keyFolder = MRV_CERTMGR_KEY_CACHE;
    // Throwing leaves the static in Get() unconstructed, so a later call tries again instead of
    // handing out a half-made environment.
    if (!PrepareTokenCache(keyFolder, MRV_SOFTHSM2_MODULE))
      throw std::runtime_error("the token cache " + keyFolder + " could not be made (see the failure above)");
    folder = scratch.Path();
    fs::copy(keyFolder + "/tokens", folder + "/tokens", fs::copy_options::recursive);
    // A new configuration is needed because the one in the cache names the folder in which the
    // cache was built, not this copy.
    std::ofstream(folder + "/softhsm2.conf") << "directories.tokendir = " << folder << "/tokens\n"
                                             << "objectstore.backend = file\nlog.level = ERROR\n";
    setenv("SOFTHSM2_CONF", (folder + "/softhsm2.conf").c_str(), 1);
  }
  // Member initialisers run before the constructor body, so the folder already exists when the
  // body asks for its path.
  mrvtest::ScratchDir scratch{"mrv-certmgr"};
};

}  // namespace

// Returns true once a complete cache stands at folder. A finished cache is reused as it is;
// otherwise a new one is built beside it and moved into place. A failure is reported to the
// running test and leaves no half-built folder under the final name.
bool PrepareTokenCache(const std::string& folder, const std::string& module) {
  // The test processes of a build tree take turns: the first makes the cache, the others wait.
  const platform::FileLock lock(folder + ".lock", std::chrono::minutes(5));
  if (!lock.Held()) {
    ADD_FAILURE() << "token cache: " << folder << ".lock not taken within 5 minutes";
    return false;
  }
  if (fs::exists(folder + "/" + kCacheMarker)) return true;
  std::error_code ignored;
  // The old folder has to go first, because the rename at the end cannot replace a directory that
  // still has content.
  fs::remove_all(folder, ignored);
  const std::string work = folder + ".tmp";
  fs::remove_all(work, ignored);
  fs::create_directories(work);
  if (!MakeKeys(work) || !MakeTokens(work, module)) {
    fs::remove_all(work, ignored);
    return false;
  }
  // Written before the rename, so the folder appears under its final name with the marker already
  // in it.
  std::ofstream(work + "/" + kCacheMarker).put('\n');
  fs::rename(work, folder);
  return true;
}

const TokenEnvironment& TokenEnvironment::Get() {
  // A local static is built at the first call, and exactly once even if several threads arrive
  // together.
  static Environment environment;
  return environment;
}

std::wstring Wide(const std::string& text) {
  return QORCertMgrc::Utf8ToWide(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

std::string Narrow(const std::wstring& text) { return QORCertMgrc::WideToUtf8(text); }

std::string Hex(const std::vector<unsigned char>& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char byte : bytes) {
    // The high half of the byte comes first, so 0x2f becomes 2f.
    out += digits[byte >> 4];
    out += digits[byte & 15];
  }
  return out;
}

std::string TempFile(const std::string& name) { return TokenEnvironment::Get().folder + "/" + name; }

void WriteFile(const std::string& path, const std::vector<unsigned char>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Reports a failing command together with its output but does not stop the test; the caller gets
// the output either way.
std::string Run(const std::string& command) {
  int status = -1;
  std::string output = mrvtest::RunCommand(command, &status);
  EXPECT_EQ(status, 0) << command << "\n" << output;
  return output;
}

// Loading a library that is already in the process yields the same instance, so the controls act
// on the state of the very module the tests call. A failed load is only reported here; the first
// use of a control function then throws.
ProxyControl::ProxyControl(const char* path) : handle_(dlopen(path, RTLD_NOW | RTLD_LOCAL)) {
  if (handle_ == nullptr) ADD_FAILURE() << "cannot load " << path << ": " << dlerror();
}

ProxyControl::~ProxyControl() {
  if (handle_ != nullptr) dlclose(handle_);
}

// F must match the exported function's real signature, since dlsym returns an untyped address and
// nothing checks the cast. The template is defined here ahead of the functions that use it.
template <typename F>
F ProxyControl::Symbol(const char* name) {
  void* symbol = handle_ != nullptr ? dlsym(handle_, name) : nullptr;
  if (symbol == nullptr) throw std::runtime_error(std::string("test module lacks ") + name);
  return reinterpret_cast<F>(symbol);
}

void ProxyControl::Reset() { Symbol<void (*)()>("mrvtest_reset")(); }
void ProxyControl::ClearCalls() { Symbol<void (*)()>("mrvtest_clear_calls")(); }
std::string ProxyControl::Calls() { return Symbol<const char* (*)()>("mrvtest_calls")(); }

// Returns the logged lines that begin with prefix, in call order. The comparison is by plain text,
// so C_Sign also brings C_SignInit and C_SignFinal; a trailing space narrows it to one function.
std::vector<std::string> ProxyControl::CallLines(const std::string& prefix) {
  std::vector<std::string> lines;
  std::string calls = Calls();
  std::size_t start = 0;
  while (start < calls.size()) {
    std::size_t end = calls.find('\n', start);
    std::string line = calls.substr(start, end - start);
    if (line.compare(0, prefix.size(), prefix) == 0) lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

int ProxyControl::Count(const std::string& prefix) { return static_cast<int>(CallLines(prefix).size()); }

// Lets skip calls of the function pass and answers the next one with rv: 0 hits the first call, 1
// the second, such as the buffer call after a length query.
void ProxyControl::Inject(const char* function, int skip, CK_RV rv) {
  Symbol<void (*)(const char*, int, CK_RV)>("mrvtest_inject")(function, skip, rv);
}
void ProxyControl::SetIdentity(int identity) { Symbol<void (*)(int)>("mrvtest_set_identity")(identity); }
void ProxyControl::SetPinPad(bool on, const char* padPin) {
  // The flag crosses the C interface as an int, hence the conversion to 1 or 0.
  Symbol<void (*)(int, const char*)>("mrvtest_set_pin_pad")(on ? 1 : 0, padPin);
}
void ProxyControl::SetPinTries(int tries) { Symbol<void (*)(int)>("mrvtest_set_pin_tries")(tries); }
void ProxyControl::HideAttribute(CK_ATTRIBUTE_TYPE type) {
  Symbol<void (*)(CK_ATTRIBUTE_TYPE)>("mrvtest_hide_attribute")(type);
}
void ProxyControl::SetAlwaysAuthenticate(int value) {
  Symbol<void (*)(int)>("mrvtest_set_always_authenticate")(value);
}
void ProxyControl::SetSerial(const char* serial) {
  Symbol<void (*)(const char*)>("mrvtest_set_serial")(serial);
}
int ProxyControl::CoreDialogShow(int kind) { return Symbol<int (*)(int)>("mrvtest_core_dialog_show")(kind); }
int ProxyControl::CoreDialogHide() { return Symbol<int (*)()>("mrvtest_core_dialog_hide")(); }

// One control object serves the whole process and keeps the proxy loaded between tests, even when
// no test holds a module.
ProxyControl& Vendor() {
  static ProxyControl control(MRV_TEST_VENDOR_MODULE);
  return control;
}

std::unique_ptr<QORCertMgrc::PKCS11Module> LoadModule(const char* path) {
  TokenEnvironment::Get();
  auto module = std::make_unique<QORCertMgrc::PKCS11Module>(Wide(path));
  module->Initialize();
  module->GetSlotList(true, false);
  return module;
}

// Returns the first reader whose token has this label, or null after recording a failure. The
// pointer is borrowed from the module and must not outlive it. The check for a present token comes
// first, so that token information is not requested from an empty slot.
QORCertMgrc::Reader* FindReader(QORCertMgrc::PKCS11Module& module, const char* label) {
  for (auto& reader : module.GetSlotList(false, false)) {
    if (reader->GetSlotInfo().IsTokenPresent() && reader->GetTokenInfo().label == Wide(label)) {
      return reader.get();
    }
  }
  ADD_FAILURE() << "no token " << label;
  return nullptr;
}

// Notes each request and hands out the prepared answers in order. Once they run out, or when an
// answer is empty, the PIN is empty and the result is false; with one answer, the second call
// returns false.
bool ScriptedPinDialog::Show(int operation, int pinKind) {
  requests.emplace_back(operation, pinKind);
  pin_ = next_ < answers_.size() ? answers_[next_++] : std::wstring();
  return !pin_.empty();
}

}  // namespace certmgrtest
