#pragma once

// Test support of the card manager tests: a SoftHSM2 token set up once per test
// process under a private SOFTHSM2_CONF, and the controls of the forwarding test module.
#include <memory>
#include <string>
#include <vector>

#include "certmgr/Card.h"
#include "certmgr/PINDialogs.h"
#include "certmgr/PKCS11Module.h"
#include "certmgr/Pkcs11.h"

namespace certmgrtest {

// Token "mrv-test" (user PIN kUserPin, SO PIN kSoPin) holding an RSA 2048 key pair
// with its certificate (id 01), an EC P-256 key pair (id 02) and an EC key pair that
// needs a login for every use (id 03). Token "mrv-utf8" has the user PIN kUtf8Pin.
struct TokenEnvironment {
  static const TokenEnvironment& Get();

  std::string folder;
  std::string keyFolder;
  std::string rsaPublicPem() const { return keyFolder + "/rsa-pub.pem"; }
  std::string ecPublicPem() const { return keyFolder + "/ec-pub.pem"; }
  std::string rsaCertificateDer() const { return keyFolder + "/rsa-cert.der"; }
};

// Makes the keys, the certificate and the token files of TokenEnvironment in `folder` with
// the PKCS#11 module `module`, unless a cache made there before is complete. Every step must
// succeed: one that fails fails the test (naming the step, with the tool's output), leaves no
// cache and gives false, so the next run starts again.
bool PrepareTokenCache(const std::string& folder, const std::string& module);

inline constexpr const char* kUserPin = "123456";
inline constexpr const char* kSoPin = "12345678";
inline constexpr const char* kTokenLabel = "mrv-test";
inline constexpr const char* kUtf8TokenLabel = "mrv-utf8";
inline constexpr const wchar_t* kUtf8Pin = L"\u011b\u0161\u010d\u01591234";

std::wstring Wide(const std::string& text);
std::string Narrow(const std::wstring& text);
std::string Hex(const std::vector<unsigned char>& bytes);
std::string TempFile(const std::string& name);
void WriteFile(const std::string& path, const std::vector<unsigned char>& bytes);
// Runs a command (test tool invocations only) and returns its output; fails the test on a non-zero exit.
std::string Run(const std::string& command);

// The controls exported by the forwarding test module at `path`.
class ProxyControl {
 public:
  explicit ProxyControl(const char* path);
  ~ProxyControl();

  void Reset();
  void ClearCalls();
  std::string Calls();
  std::vector<std::string> CallLines(const std::string& prefix);
  int Count(const std::string& prefix);
  void Inject(const char* function, int skip, CK_RV rv);
  void SetIdentity(int identity);
  void SetPinPad(bool on, const char* padPin);
  void SetPinTries(int tries);
  void HideAttribute(CK_ATTRIBUTE_TYPE type);
  void SetAlwaysAuthenticate(int value);
  void SetSerial(const char* serial);
  int CoreDialogShow(int kind);
  int CoreDialogHide();

 private:
  void* handle_;
  template <typename F>
  F Symbol(const char* name);
};

ProxyControl& Vendor();  // the full vendor module

// Injected as a C_GetSlotList result: an empty slot list.
inline constexpr CK_RV kNoSlots = 0xFFFF0000;

// A loaded and initialised module with its refreshed slot list.
std::unique_ptr<QORCertMgrc::PKCS11Module> LoadModule(const char* path);
// The reader whose token has the given label.
QORCertMgrc::Reader* FindReader(QORCertMgrc::PKCS11Module& module, const char* label = kTokenLabel);

// A PIN dialog that answers from a script and records its requests.
class ScriptedPinDialog : public QORCertMgrc::PINDialog {
 public:
  explicit ScriptedPinDialog(std::vector<std::wstring> answers) : answers_(std::move(answers)) {}
  bool Show(int operation, int pinKind) override;
  const qorstd::WipedWideText& GetPin() override { return pin_; }
  const qorstd::WipedWideText& GetNewPin() override { return newPin_; }
  void ClearPin() override {
    pin_.clear();
    ++clears;
  }

  std::vector<std::pair<int, int>> requests;
  int clears = 0;

 private:
  std::vector<std::wstring> answers_;  // an empty answer cancels
  std::size_t next_ = 0;
  qorstd::WipedWideText pin_;
  qorstd::WipedWideText newPin_;
};

class RecordingPinPadDialog : public QORCertMgrc::PINPadDialog {
 public:
  void Show(int operation, int pinKind) override {
    events.push_back("show " + std::to_string(operation) + " " + std::to_string(pinKind));
  }
  void Hide() override { events.push_back("hide"); }
  std::vector<std::string> events;
};

}  // namespace certmgrtest
