/*
 * Gives the engine tests their shared groundwork: a running library, parsed and serialized
 * documents, key managers, scratch files and shell commands. StartEngine comes first, since the
 * key managers depend on the initialized library. One manager holds a private key with its
 * certificate for signing, the other only certificates for verifying.
 */
#include "tests/xmlsecext/engine_support.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>
#include <xmlsec/openssl/app.h>
#include <xmlsec/openssl/crypto.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "QORCryptXML/src/xml/XmlDocumentParser.h"
#include "QORCryptXML/src/xml/XmlLibrary.h"
#include "tests/support/Fixtures.h"

namespace enginetest {

// ASSERT_EQ needs a void function, and on failure it leaves only this helper, not the calling
// test.
void StartEngine() {
  // Other tests of the same process may have stopped it.
  if (!QORCryptXmlLib::IsEngineStarted()) {
    ASSERT_EQ(1, QORCryptXmlLib::Initialize(1, L"", 5));
  }
}

QORCryptXmlLib::XmlDocPtr Parse(const std::string& xml) {
  return QORCryptXmlLib::ParseDocumentSafely(xml.data(), xml.size());
}

std::string Dump(xmlDocPtr document) {
  xmlChar* text = nullptr;
  int size = 0;
  xmlDocDumpMemoryEnc(document, &text, &size, "UTF-8");
  // The bytes are copied by length before libxml2's buffer is freed.
  std::string dumped(reinterpret_cast<char*>(text), size);
  xmlFree(text);
  return dumped;
}

QORCryptXmlLib::XmlSecKeysMngrPtr SigningKeys() {
  QORCryptXmlLib::XmlSecKeysMngrPtr manager(xmlSecKeysMngrCreate());
  EXPECT_EQ(0, xmlSecOpenSSLAppDefaultKeysMngrInit(manager.get()));
  xmlSecKeyPtr key = xmlSecOpenSSLAppKeyLoad(mrvtest::FixturePath("ee-rsa.key").c_str(),
                                             xmlSecKeyDataFormatPem, nullptr, nullptr, nullptr);
  EXPECT_NE(nullptr, key);
  EXPECT_EQ(0, xmlSecOpenSSLAppKeyCertLoad(key, mrvtest::FixturePath("ee-rsa.pem").c_str(),
                                           xmlSecKeyDataFormatPem));
  // On success the manager owns the key, so it is not freed here. The certificate is attached
  // beforehand.
  EXPECT_EQ(0, xmlSecOpenSSLAppDefaultKeysMngrAdoptKey(manager.get(), key));
  return manager;
}

QORCryptXmlLib::XmlSecKeysMngrPtr TrustingKeys() {
  QORCryptXmlLib::XmlSecKeysMngrPtr manager(xmlSecKeysMngrCreate());
  EXPECT_EQ(0, xmlSecOpenSSLAppDefaultKeysMngrInit(manager.get()));
  EXPECT_EQ(0, xmlSecOpenSSLAppKeysMngrCertLoad(manager.get(), mrvtest::FixturePath("root.pem").c_str(),
                                                xmlSecKeyDataFormatPem, xmlSecKeyDataTypeTrusted));
  // Only the root is a trust anchor; the intermediate merely helps build a chain to it.
  EXPECT_EQ(0, xmlSecOpenSSLAppKeysMngrCertLoad(manager.get(), mrvtest::FixturePath("int.pem").c_str(),
                                                xmlSecKeyDataFormatPem, xmlSecKeyDataTypeNone));
  return manager;
}

std::string ScratchDir::Write(const std::string& name, const std::string& content) const {
  std::string file = Path(name);
  // The temporary stream closes at the end of this statement, so the content is flushed before the
  // path is returned.
  std::ofstream(file, std::ios::binary) << content;
  return file;
}

std::string Run(const std::string& command, int* status) {
  // Merging stderr into the output lets failed expectations print the tool's error messages.
  return mrvtest::RunCommand(command + " 2>&1", status);
}

}  // namespace enginetest
