/*
 * Checks parsed certificates against the openssl program and against fixed expectations. The
 * helpers run openssl on a generated file, cut single values out of its text and reshape them to
 * the form that X509Certificate returns, so that a table-driven test can compare field by field.
 * Further tests cover decoded extensions, rejected input, reference ownership, copying, swapping
 * and moving, and attached keys. The files come from cvtest::PkiFile, which creates the material
 * on first use.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <map>
#include <sstream>

#include "QORCrypt2/src/x509/CryptKeyRSA.h"
#include "QORCrypt2/src/x509/X509Certificate.h"
#include "tests/QORCrypt2/x509cert_test_support.h"

using QORCrypt2Lib::X509Certificate;
using qorstd::QORByteArray;

namespace {

// What `openssl x509 -serial -subject -issuer -dates -fingerprint -text` shows.
struct OpensslView {
  std::string serial, subject, issuer, notBefore, notAfter, fingerprint, text;
};

// Returns the rest of the line after the first match of key, or an empty string without a match.
// With the key "serial=" the line "serial=01AB" gives "01AB". If no newline follows, substr clips
// the oversized count.
std::string After(const std::string& text, const std::string& key) {
  const auto at = text.find(key);
  if (at == std::string::npos) return std::string();
  const auto end = text.find('\n', at);
  return text.substr(at + key.size(), end - at - key.size());
}

// The line that follows a heading line of the -text output, trimmed.
std::string LineAfter(const std::string& text, const std::string& heading) {
  // A missing heading gives an empty string, which the field test uses as the expected value for
  // an absent extension.
  const auto at = text.find(heading);
  if (at == std::string::npos) return std::string();
  const auto start = text.find('\n', at) + 1;
  return cvtest::Trim(text.substr(start, text.find('\n', start) - start));
}

OpensslView View(const std::string& path) {
  OpensslView view;
  const std::string out = cvtest::Run("openssl x509 -in '" + path +
                                      "' -noout -serial -subject -issuer -dates -fingerprint -text "
                                      "-nameopt sep_comma_plus,utf8");
  view.serial = After(out, "serial=");
  view.subject = After(out, "subject=");
  view.issuer = After(out, "issuer=");
  view.notBefore = After(out, "notBefore=");
  view.notAfter = After(out, "notAfter=");
  view.fingerprint = After(out, "SHA1 Fingerprint=");
  view.text = out;
  return view;
}

// Lets the date program turn openssl's date text into seconds since 1970. Output that does not
// start with a number makes stoll throw.
std::int64_t Epoch(const std::string& dateText) {
  return std::stoll(cvtest::Trim(cvtest::Run("date -u -d '" + dateText + "' +%s")));
}

// Drops the colons and lowers the letters, so "AB:0C" becomes "ab0c". The cast to unsigned char is
// needed because tolower is undefined for most negative values.
std::string FingerprintToHex(std::string text) {
  std::string hex;
  for (char c : text) {
    if (c != ':') hex += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return hex;
}

// Writes two upper-case digits per byte with colons between: the bytes 0x0A and 0xFF give "0A:FF".
// Empty input gives an empty string, the same as LineAfter for an absent extension.
std::string ColonHex(const QORByteArray& bytes) {
  std::string text;
  char part[4];
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(part, sizeof(part), "%02X", bytes[i]);
    if (i) text += ':';
    text += part;
  }
  return text;
}

// Combines the printed purposes into the bit mask that GetKeyUsage returns: "Digital Signature,
// Key Agreement" gives 0x80 | 0x08 = 0x88. Decipher Only is the ninth purpose and no longer fits
// the first byte, hence 0x8000. An unknown purpose makes at() throw.
std::uint32_t KeyUsageFromText(const std::string& line) {
  static const std::map<std::string, std::uint32_t> names = {
      {"Digital Signature", 0x80}, {"Non Repudiation", 0x40}, {"Key Encipherment", 0x20},
      {"Data Encipherment", 0x10}, {"Key Agreement", 0x08},   {"Certificate Sign", 0x04},
      {"CRL Sign", 0x02},          {"Encipher Only", 0x01},   {"Decipher Only", 0x8000}};
  std::uint32_t mask = 0;
  std::stringstream parts(line);
  std::string part;
  while (std::getline(parts, part, ',')) mask |= names.at(cvtest::Trim(part));
  return mask;
}

// openssl prints IPv6 addresses as eight upper-case groups without compression.
std::string OpensslIp(const std::string& address) {
  unsigned char bytes[16];
  if (inet_pton(AF_INET6, address.c_str(), bytes) != 1) return address;
  std::string text;
  char group[8];
  for (int i = 0; i < 16; i += 2) {
    // Joins two bytes, high byte first, without leading zeros: 2001:db8::1 becomes
    // 2001:DB8:0:0:0:0:0:1.
    std::snprintf(group, sizeof(group), "%X", (bytes[i] << 8) | bytes[i + 1]);
    text += (i ? ":" : "") + std::string(group);
  }
  return text;
}

// The algorithm is the one that signed the certificate, while keyLength is the size in bits of the
// certificate's own key. That is why ee_p384.pem pairs an RSA signature with 384.
struct Table {
  const char* file;
  const char* signatureAlgorithm;
  int keyLength;
};

const Table kCertificates[] = {
    {"root.pem", "sha256WithRSAEncryption", 2048},
    {"ee_rsa.pem", "sha256WithRSAEncryption", 2048},
    {"ee_p384.pem", "sha384WithRSAEncryption", 384},
    {"ec_self.pem", "ecdsa-with-SHA384", 384},
    {"ee_pss.pem", "rsassaPss", 2048},
    {"v1.pem", "ecdsa-with-SHA256", 256},
    {"twin.pem", "sha256WithRSAEncryption", 256},
    {"ee_dsa.pem", "sha256WithRSAEncryption", 1024},
};

}  // namespace

TEST(X509Certificate, FieldsEqualWhatOpensslShows) {
  for (const Table& row : kCertificates) {
    SCOPED_TRACE(row.file);
    const std::string path = cvtest::PkiFile(row.file);
    const OpensslView view = View(path);
    const X509Certificate cert(cvtest::ReadText(path).c_str());

    EXPECT_EQ(cert.GetSerialNumberStringHex(), view.serial);
    EXPECT_EQ(cvtest::Narrow(cert.GetSubjectString(0)), view.subject);
    EXPECT_EQ(cvtest::Narrow(cert.GetIssuerString(0)), view.issuer);
    EXPECT_EQ(cert.GetNotBefore(), Epoch(view.notBefore));
    EXPECT_EQ(cert.GetNotAfter(), Epoch(view.notAfter));
    EXPECT_EQ(cert.GetThumbprintString(), FingerprintToHex(view.fingerprint));
    // GetVersion returns the encoded number, one less than the printed one: a value of 2 has to
    // match "Version: 3 (".
    EXPECT_NE(view.text.find("Version: " + std::to_string(cert.GetVersion() + 1) + " ("), std::string::npos);
    EXPECT_EQ(cert.GetSignatureAlgName(), row.signatureAlgorithm);
    EXPECT_NE(view.text.find("Signature Algorithm: " + cert.GetSignatureAlgName()), std::string::npos);
    EXPECT_EQ(cert.GetKeyLength(), row.keyLength);
    EXPECT_NE(view.text.find("Public-Key: (" + std::to_string(cert.GetKeyLength()) + " bit)"),
              std::string::npos);

    const std::string keyUsage = LineAfter(view.text, "X509v3 Key Usage:");
    // LineAfter reads the line below the heading, so it works with or without the word critical
    // behind the heading.
    EXPECT_EQ(cert.GetKeyUsage(), keyUsage.empty() ? 0u : KeyUsageFromText(keyUsage));
    EXPECT_EQ(cert.IsKeyUsageCritical(), view.text.find("X509v3 Key Usage: critical") != std::string::npos);

    // Extended key usage: our list runs from the extension's last purpose to its first.
    std::string purposes;
    const auto& usage = cert.GetExtendedKeyUsage();
    // Walking the list backwards restores the certificate's order. Each OID becomes OpenSSL's long
    // name, for instance 1.3.6.1.5.5.7.3.1 turns into "TLS Web Server Authentication", to match
    // the -text line.
    for (auto it = usage.rbegin(); it != usage.rend(); ++it) {
      purposes += (purposes.empty() ? "" : ", ") + std::string(OBJ_nid2ln(OBJ_txt2nid(it->c_str())));
    }
    EXPECT_EQ(purposes, LineAfter(view.text, "X509v3 Extended Key Usage:"));

    EXPECT_EQ(ColonHex(cert.GetSubjectKeyIdentifier()),
              LineAfter(view.text, "X509v3 Subject Key Identifier:"));
    std::string authority = LineAfter(view.text, "X509v3 Authority Key Identifier:");
    // Some OpenSSL releases print "keyid:" before the identifier; these six characters are cut so
    // that both forms compare equal.
    if (authority.rfind("keyid:", 0) == 0) authority.erase(0, 6);
    EXPECT_EQ(ColonHex(cert.GetAuthorityKeyIdentifier()), authority);

    const std::string names = LineAfter(view.text, "X509v3 Subject Alternative Name:");
    const auto& san = cert.GetSubjectAltName();
    for (const auto& email : san.GetEmails()) EXPECT_NE(names.find("email:" + email), std::string::npos);
    for (const auto& dns : san.GetDnsNames()) EXPECT_NE(names.find("DNS:" + dns), std::string::npos);
    for (const auto& uri : san.GetUris()) EXPECT_NE(names.find("URI:" + uri), std::string::npos);
    for (const auto& ip : san.GetIpAddresses())
      EXPECT_NE(names.find("IP Address:" + OpensslIp(ip)), std::string::npos);
    for (const auto& id : san.GetRegisteredIds())
      EXPECT_NE(names.find("Registered ID:" + id), std::string::npos);

    std::string lastOcsp;
    // GetOcspUrl is expected to return the last OCSP address, so the loop keeps overwriting until
    // no match is left. The 11 is the length of "OCSP - URI:". Without such an address the
    // expected value stays empty.
    for (auto at = view.text.find("OCSP - URI:"); at != std::string::npos;
         at = view.text.find("OCSP - URI:", at + 1)) {
      lastOcsp = view.text.substr(at + 11, view.text.find('\n', at) - at - 11);
    }
    EXPECT_EQ(cert.GetOcspUrl(), lastOcsp);
    for (const auto& policy : cert.GetCertificatePolicies()) {
      EXPECT_NE(view.text.find("Policy: " + policy), std::string::npos);
    }
    EXPECT_EQ(cert.GetComment(), LineAfter(view.text, "Netscape Comment:"));
  }
}

TEST(X509Certificate, DecodedExtensionsOfTheSigner) {
  const X509Certificate cert(cvtest::ReadText(cvtest::PkiFile("ee_rsa.pem")).c_str());
  // 0x80 | 0x40: Digital Signature and Non Repudiation.
  EXPECT_EQ(cert.GetKeyUsage(), 0xC0u);
  EXPECT_TRUE(cert.IsKeyUsageCritical());
  // serverAuth then clientAuth in the certificate.
  const std::vector<std::string> usage(cert.GetExtendedKeyUsage().begin(), cert.GetExtendedKeyUsage().end());
  EXPECT_EQ(usage, (std::vector<std::string>{"1.3.6.1.5.5.7.3.2", "1.3.6.1.5.5.7.3.1"}));
  EXPECT_FALSE(cert.IsExtendedKeyUsageCritical());
  EXPECT_EQ(cert.GetOcspUrl(), "http://ocsp2.example.test/");
  const std::vector<std::string> policies(cert.GetCertificatePolicies().begin(),
                                          cert.GetCertificatePolicies().end());
  EXPECT_EQ(policies, (std::vector<std::string>{"1.2.203.7064.1.1.369", "2.23.140.1.2.2"}));
  EXPECT_EQ(cert.GetComment(), "Test comment");
  EXPECT_EQ(cert.GetVersion(), 2);
  ASSERT_EQ(cert.GetQcStatements().size(), 3u);
  EXPECT_TRUE(cert.HasQualifiedQcStatement());
  EXPECT_TRUE(cert.HasQcSSCD());
  EXPECT_FALSE(cert.HasTwinId());

  const X509Certificate ec(cvtest::ReadText(cvtest::PkiFile("ee_p384.pem")).c_str());
  // 0x8000 | 0x80 | 0x40 | 0x08: Decipher Only, Digital Signature, Non Repudiation and Key
  // Agreement. The value shows that the second byte of the bit string is read as well.
  EXPECT_EQ(ec.GetKeyUsage(), 0x80C8u);
  EXPECT_EQ(std::string(ec.GetTwinId().begin(), ec.GetTwinId().end()), "TWIN-1");
  EXPECT_EQ(ec.GetInterconnection().id, "LINK-7");
  EXPECT_EQ(ec.GetInterconnection().certCount, 2);
  EXPECT_EQ(ec.GetInterconnection().masterCert, 1);
  EXPECT_EQ(ec.GetInterconnection().productName, "Product X");
  EXPECT_TRUE(ec.GetQcStatements().empty());

  const X509Certificate v1(cvtest::ReadBytes(cvtest::PkiFile("v1.der")).data(),
                           static_cast<int>(cvtest::ReadBytes(cvtest::PkiFile("v1.der")).size()));
  // A version 1 certificate has no extensions, so the getters for them must give zero or empty
  // values.
  EXPECT_EQ(v1.GetVersion(), 0);
  EXPECT_EQ(v1.GetKeyUsage(), 0u);
  EXPECT_TRUE(v1.GetExtendedKeyUsage().empty());
  EXPECT_TRUE(v1.GetSubjectKeyIdentifier().empty());
  EXPECT_TRUE(v1.GetSubjectAltName().GetEmails().empty());
}

TEST(X509Certificate, ImportChecksItsInput) {
  QORByteArray der = cvtest::ReadBytes(cvtest::PkiFile("ee_rsa.der"));
  X509Certificate cert;
  EXPECT_CRYPT_ERROR(cert.Import(nullptr, 5), 102, L"pCert=NULL");
  EXPECT_CRYPT_ERROR(cert.Import(der.data(), 0), 102, L"nSize<=0");
  // The first 20 bytes are only the start of the encoding, so the parser runs out of data.
  EXPECT_CRYPT_ERROR(cert.Import(der.data(), 20), 109, L"");
  EXPECT_EQ(cert.GetX509(), nullptr);
  EXPECT_CRYPT_ERROR(cert.ImportPEM(nullptr), 102, L"pszCert=NULL");
  EXPECT_CRYPT_ERROR(cert.ImportPEM(""), 102, L"nCertSize=0");
  // The PEM frame is well formed, but AAAA decodes to three zero bytes, which are no certificate.
  EXPECT_CRYPT_ERROR(cert.ImportPEM("-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n"), 111,
                     L"");

  // Bytes after the certificate are ignored.
  const std::size_t size = der.size();
  der.insert(der.end(), {0x30, 0x03, 0x02, 0x01, 0x05});
  cert.Import(der.data(), static_cast<int>(der.size()));
  // The size was taken before the extra bytes were appended, so equality shows that they were left
  // out.
  EXPECT_EQ(cert.Export().size(), size);

  const X509Certificate fromPem(cvtest::ReadText(cvtest::PkiFile("ee_rsa.pem")).c_str());
  EXPECT_EQ(fromPem.Export(), cvtest::ReadBytes(cvtest::PkiFile("ee_rsa.der")));
  EXPECT_EQ(X509Certificate(fromPem.ExportPEM().c_str()).Export(), fromPem.Export());
  EXPECT_TRUE(X509Certificate().Export().empty());
  EXPECT_TRUE(X509Certificate().ExportPEM().empty());
}

// The test owns the one reference in raw until the last line hands it to owner. Each earlier step
// must leave the count as it found it; one release too many would make raw dangle.
TEST(X509Certificate, OwnershipActions) {
  const QORByteArray der = cvtest::ReadBytes(cvtest::PkiFile("ee_rsa.der"));
  // d2i_X509 moves the pointer past the parsed bytes, so it gets a separate variable.
  const unsigned char* p = der.data();
  X509* raw = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  ASSERT_NE(raw, nullptr);
  {
    const X509Certificate shared(raw, QORCrypt2Lib::cptActionAddReference);
    EXPECT_EQ(shared.GetX509(), raw);
    // GetX509Ref hands out a reference of its own, which the caller has to free.
    X509* ref = shared.GetX509Ref();
    EXPECT_EQ(ref, raw);
    X509_free(ref);
  }
  {
    const X509Certificate copy(raw, QORCrypt2Lib::cptActionDuplicate);
    EXPECT_NE(copy.GetX509(), raw);
    EXPECT_EQ(X509_cmp(copy.GetX509(), raw), 0);
  }
  // The value 3 is not accepted as an action; the constructor throws and leaves raw with its
  // caller.
  EXPECT_CRYPT_ERROR(X509Certificate(raw, static_cast<QORCrypt2Lib::Action>(3)), 102, L"Unexpected action");
  EXPECT_CRYPT_ERROR(X509Certificate(static_cast<X509*>(nullptr), QORCrypt2Lib::cptActionDuplicate), 102,
                     L"pCert=NULL");
  // Still ours: the failed constructions and the destroyed values left the one reference.
  { const X509Certificate owner(raw, QORCrypt2Lib::cptActionTakeOwnership); }
}

TEST(X509Certificate, CopiesShareOrDuplicateAndSwapKeepsFillers) {
  const X509Certificate signer(cvtest::ReadText(cvtest::PkiFile("ee_rsa.pem")).c_str());
  const X509Certificate shared(signer);
  // The plain copy shares the X509 object, while the second argument true makes a separate X509
  // with equal content.
  const X509Certificate duplicate(signer, true);
  EXPECT_EQ(shared.GetX509(), signer.GetX509());
  EXPECT_NE(duplicate.GetX509(), signer.GetX509());
  EXPECT_EQ(duplicate.Export(), signer.Export());
  EXPECT_EQ(duplicate.GetSerialNumberStringDec(), signer.GetSerialNumberStringDec());

  X509Certificate a(cvtest::ReadText(cvtest::PkiFile("ee_rsa.pem")).c_str());
  X509Certificate b(cvtest::ReadText(cvtest::PkiFile("root.pem")).c_str());
  EXPECT_EQ(a.GetSubjectName().GetCommonName(), L"Example Signer \u010d\u0159");  // a's subject is filled
  // The subject of a was already read and that of b was not, so the swap meets both states.
  // Afterwards each object must answer from the certificate it now holds.
  a.Swap(b);
  EXPECT_EQ(a.GetSubjectName().GetCommonName(), L"Values Root CA");
  EXPECT_EQ(b.GetSubjectName().GetCommonName(), L"Example Signer \u010d\u0159");
  a.Swap(a);
  EXPECT_EQ(a.GetSubjectName().GetCommonName(), L"Values Root CA");

  X509Certificate moved(std::move(a));
  EXPECT_EQ(a.GetX509(), nullptr);
  EXPECT_EQ(moved.GetIssuerName().GetCommonName(), L"Values Root CA");
  moved.Clear();
  EXPECT_EQ(moved.GetX509(), nullptr);
  EXPECT_TRUE(moved.GetSubjectRaw().empty());
  EXPECT_EQ(moved.GetSubjectName().GetX509Name(), nullptr);
  EXPECT_EQ(moved.GetSerialNumberStringHex(), "");
}

TEST(X509Certificate, PublicKeyInfoAndPrivateKey) {
  for (const char* file : {"ee_rsa.pem", "ee_p384.pem"}) {
    const std::string path = cvtest::PkiFile(file);
    const X509Certificate cert(cvtest::ReadText(path).c_str());
    cvtest::TempDir dir;
    // The openssl program extracts the same public key as DER, which ExportPublicKeyInfo has to
    // match byte for byte.
    cvtest::Run("openssl x509 -in '" + path + "' -noout -pubkey | openssl pkey -pubin -outform DER -out '" +
                dir.File("spki") + "'");
    EXPECT_EQ(cert.ExportPublicKeyInfo(), cvtest::ReadBytes(dir.File("spki"))) << file;
    ASSERT_NE(cert.GetPublicKey(), nullptr);
  }
  const X509Certificate dsa(cvtest::ReadText(cvtest::PkiFile("ee_dsa.pem")).c_str());
  EXPECT_CRYPT_ERROR(dsa.ExportPublicKeyInfo(), 180,
                     L"Exporting PublicKeyInfo is only supported for RSA and ECC");
  EXPECT_EQ(dsa.GetPublicKey(), nullptr);
  EXPECT_CRYPT_ERROR(X509Certificate().ExportPublicKeyInfo(), 101, L"X509_get_pubkey failed");

  X509Certificate signer(cvtest::ReadText(cvtest::PkiFile("ee_rsa.pem")).c_str());
  EXPECT_FALSE(signer.HasPrivateKey());
  EXPECT_TRUE(signer.ExportPrivateKey().empty());
  QORCrypt2Lib::CryptKeyRSA own;
  own.ImportPEM(cvtest::ReadText(cvtest::PkiFile("rsa2_plain.pem")).c_str(),
                static_cast<const char*>(nullptr));
  signer.SetPrivateKey(&own);
  EXPECT_TRUE(signer.HasPrivateKey());
  // SetPrivateKey stores a clone, so own remains the caller's object.
  EXPECT_NE(signer.GetPrivateKey(), &own);
  cvtest::TempDir dir;
  // The -traditional option writes the bare RSA key structure without the PKCS#8 wrapper, the form
  // that ExportPrivateKey returns.
  cvtest::Run("openssl pkey -in '" + cvtest::PkiFile("rsa2.key") + "' -traditional -outform DER -out '" +
              dir.File("key") + "'");
  EXPECT_EQ(signer.ExportPrivateKey(), cvtest::ReadBytes(dir.File("key")));
  // The copy carries its own clone of the key.
  const X509Certificate copy(signer);
  EXPECT_TRUE(copy.HasPrivateKey());
  EXPECT_NE(copy.GetPrivateKey(), signer.GetPrivateKey());
  // Attaching the key the certificate already carries keeps a working clone of it.
  signer.SetPrivateKey(signer.GetPrivateKey());
  // The argument was the very object being replaced, so the clone has to exist before the old key
  // is released.
  EXPECT_TRUE(signer.HasPrivateKey());
  EXPECT_EQ(signer.ExportPrivateKey(), cvtest::ReadBytes(dir.File("key")));

  QORCrypt2Lib::CryptKeyRSA other;
  other.ImportPEM(cvtest::ReadText(cvtest::PkiFile("rsa.key")).c_str(), static_cast<const char*>(nullptr));
  // The key in rsa.key does not belong to this certificate. Setting it leaves no usable private
  // key, not even the one attached before.
  signer.SetPrivateKey(&other);
  EXPECT_FALSE(signer.HasPrivateKey());
  EXPECT_TRUE(signer.ExportPrivateKey().empty());
  signer.SetPrivateKey(nullptr);
  EXPECT_EQ(signer.GetPrivateKey(), nullptr);
}
