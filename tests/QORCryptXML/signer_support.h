#pragma once

// Helpers of the signer and signature tests: signing certificates with their keys, a
// chain policy over the test PKI, xmlsec1 as the outside judge.

#include <libxml/tree.h>

#include <functional>
#include <memory>
#include <string>

#include "QORCrypt2/src/cms/SignerParameters.h"
#include "QORCrypt2/src/pkcs/X509MemoryStore.h"
#include "QORCrypt2/src/x509/X509Certificate.h"
#include "QORCrypt2/src/x509/X509ChainPolicy.h"
#include "QORCryptXML/src/xml/XmlOwners.h"
#include "tests/support/ScratchDir.h"

namespace signertest {

// Starts the engine with the schema folder of the build.
void StartEngineWithSchemas();

// The fixture certificate name.pem with the private key name.key attached.
QORCrypt2Lib::X509Certificate WithKey(const std::string& name);
QORCrypt2Lib::X509Certificate Certificate(const std::string& name);

// Trust in root.pem, int.pem as the extra store, no revocation unless crlFile is given.
struct ChainPolicy {
  explicit ChainPolicy(int verifyOption = 2, const std::string& crlFile = "");
  std::unique_ptr<QORCrypt2Lib::X509MemoryStore> trust = std::make_unique<QORCrypt2Lib::X509MemoryStore>();
  std::unique_ptr<QORCrypt2Lib::X509MemoryStore> extra = std::make_unique<QORCrypt2Lib::X509MemoryStore>();
  QORCrypt2Lib::X509ChainPolicy policy;
  QORCrypt2Lib::VerifierCades verifier;
};

std::string Dump(xmlDocPtr document);
QORCryptXmlLib::XmlDocPtr Parse(const std::string& xml);

// xmlsec1 --verify over the file in dir trusting root.pem (with int.pem untrusted);
// extra arguments go before the file. True when it says OK.
bool Xmlsec1Verifies(const mrvtest::ScratchDir& dir, const std::string& file, const std::string& extra,
                     std::string* output = nullptr);

// The XmlException code of the action (0 when it does not throw); message receives its text.
int ErrorCode(const std::function<void()>& action, std::wstring* message = nullptr);

std::string Replace(std::string text, const std::string& from, const std::string& to);

}  // namespace signertest
