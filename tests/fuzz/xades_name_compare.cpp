// Distinguished-name texts over arbitrary bytes, compared with both names of a fixed
// certificate. CompareNames never throws.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "QORCrypt2/src/x509/X509Certificate.h"
#include "QORCryptXML/src/xmlSignatureElements/XmlX509Certificate.h"
#include "foundation/qorstd/Convert.h"
#include "tests/fuzz/exact_input.h"

namespace {

// A self-signed certificate with a multi-valued RDN (C=CZ, O=Org+OU=Unit, CN=Multi ...).
const char kCertificate[] =
    "-----BEGIN CERTIFICATE-----\n"
    "MIIBzzCCAXWgAwIBAgIUFm92o3Lj69VUWbQ283igZUu2sLkwCgYIKoZIzj0EAwIw\n"
    "PTELMAkGA1UEBhMCQ1oxGTAKBgNVBAoMA09yZzALBgNVBAsMBFVuaXQxEzARBgNV\n"
    "BAMMCk11bHRpIEM1OTkwHhcNMjYxMjE2MTExMDM2WhcNMzYxMjEzMTExMDM2WjA9\n"
    "MQswCQYDVQQGEwJDWjEZMAoGA1UECgwDT3JnMAsGA1UECwwEVW5pdDETMBEGA1UE\n"
    "AwwKTXVsdGkgQzU5OTBZMBMGByqGSM49AgEGCCqGSM49AwEHA0IABJxQ34SfP9v7\n"
    "2LYbYOoZqy97kXEMk95FlZGFDtBvgfAU6YPn3d6buVNLj0QzJV+UyYNGkKWicrG4\n"
    "AdR6aF0MB+SjUzBRMB0GA1UdDgQWBBQ7Nc0hByy1jVReinKUZ4DEfI7AbDAfBgNV\n"
    "HSMEGDAWgBQ7Nc0hByy1jVReinKUZ4DEfI7AbDAPBgNVHRMBAf8EBTADAQH/MAoG\n"
    "CCqGSM49BAMCA0gAMEUCIHElb4bGchKpycoXEOHkPPZIAq4wofwPOuEVbEiCtpOR\n"
    "AiEAq5ePJ7lZ569N7wewQcStUyAYUgvRHopr82iI4Xe50Go=\n"
    "-----END CERTIFICATE-----\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const QORCrypt2Lib::X509Certificate* certificate = [] {
    try {
      return new QORCrypt2Lib::X509Certificate(kCertificate);
    } catch (...) {
      return new QORCrypt2Lib::X509Certificate();
    }
  }();
  // Length 0 asks the converter to read up to a NUL.
  const fuzzing::ExactInput exact = fuzzing::ExactText(data, size);
  const std::wstring wide = qorstd::ConvertToWide(exact.Chars(), size, "UTF-8");
  // The name splitter takes a std::string.
  const std::string text(exact.View());
  (void)QORCryptXmlLib::XmlX509Certificate::CompareIssuer(*certificate, wide);
  (void)QORCryptXmlLib::XmlX509Certificate::CompareSubject(*certificate, wide);
  std::vector<std::string> components;
  if (QORCryptXmlLib::XmlX509Certificate::SplitNameComponents(text, ",", components)) {
    qorstd::QORVector<QORCryptXmlLib::XmlX509Certificate::NamePair> pairs;
    (void)QORCryptXmlLib::XmlX509Certificate::ParseNameComponents(components, pairs);
  }
  return 0;
}
