#pragma once

// Helpers of the time-stamp tests: a signed document to stamp and a chain policy that
// trusts the test PKI.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "QORCrypt2/src/cms/SignerParameters.h"
#include "QORCrypt2/src/pkcs/X509MemoryStore.h"
#include "QORCrypt2/src/x509/X509ChainPolicy.h"
#include "QORCryptXML/src/xml/XmlOwners.h"
#include "QORTsp2/src/TspClientHttp.h"
#include "httpclient/CurlHttpClient.h"
#include "tests/peers/PeerProcess.h"
#include "tests/support/ScratchDir.h"

namespace elementtest {

// A signature enveloped in a document that declares one more namespace on its root, with
// empty unsigned signature properties, the canonicalisation method given.
std::string StampTemplate(const char* c14n);

// StampTemplate signed by xmlsec1 with ee-rsa in dir (signed.xml), parsed with its Ids.
QORCryptXmlLib::XmlDocPtr SignStampTemplate(
    const mrvtest::ScratchDir& dir, const char* c14n = "http://www.w3.org/TR/2001/REC-xml-c14n-20010315");

// Base64 of a token of openssl ts -reply (tsa.cnf, SHA-256) over data, made at an
// offset in faketime's form ("-1h"; "" for now); name stems the files in dir.
std::string TokenBase64(const mrvtest::ScratchDir& dir, const std::string& data, const std::string& offset,
                        const std::string& name);

// A CAdES verifier over the test PKI: root trusted, intermediate untrusted, whole chain,
// no revocation data.
struct TestChainPolicy {
  std::unique_ptr<QORCrypt2Lib::X509MemoryStore> trust = std::make_unique<QORCrypt2Lib::X509MemoryStore>();
  std::unique_ptr<QORCrypt2Lib::X509MemoryStore> extra = std::make_unique<QORCrypt2Lib::X509MemoryStore>();
  QORCrypt2Lib::X509ChainPolicy policy;
  QORCrypt2Lib::VerifierCades verifier;

  TestChainPolicy();
};

// A test with the local time-stamp authority (openssl ts -reply behind the HTTP peer, one
// per suite), a SHA-256 client for it and a scratch folder.
class TimeStampAuthorityTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override;

  static mrvtest::HttpPeer* tsa_;
  QORHttpClientLib::CurlHttpClient http_;
  QORTsp2Lib::TspClientHttp client_;
  mrvtest::ScratchDir dir_;
};

}  // namespace elementtest
