#pragma once

#include <openssl/x509.h>

#include "QORCrypt2/src/pkcs/X509Store.h"

namespace QORCrypt2Lib {

// A store held in memory: certificates (possibly with their private keys), CRLs and
// OCSP responses in the order they were added. Not locked.
class X509MemoryStore : public X509Store {
 public:
  X509MemoryStore();
  // PEM text: every certificate block in text order; other blocks are skipped.
  explicit X509MemoryStore(const char* pem);
  // DER PKCS#12 data: the end-entity certificate with its key first, then the others.
  X509MemoryStore(const unsigned char* data, int size, const wchar_t* password);
  ~X509MemoryStore() override;

  bool FindCertificate(const X509Name& subject, X509Certificate& out) override;
  bool FindCertificate(const CryptKey& key, X509Certificate& out) override;
  bool FindPrivateKey(X509Certificate& certificate, bool attach) override;
  bool FindIssuer(const X509Certificate& certificate, X509Certificate& out) override;
  qorstd::QORVector<X509Certificate> GetCertificates() override;
  qorstd::QORVector<X509Crl> GetCrls() override;
  qorstd::QORVector<QOROcsp2Lib::OcspResponse> GetOcspResponses() override;
  void Release() override;

  virtual void AddCertificate(const X509Certificate& certificate);
  virtual void AddCrl(const X509Crl& crl);
  virtual void AddOcspResponse(const QOROcsp2Lib::OcspResponse& response);
  virtual bool RemoveCertificate(const X509Certificate& certificate);
  virtual bool RemoveCrl(const X509Crl& crl);
  virtual void RemoveOcspResponse(const QOROcsp2Lib::OcspResponse& response);

 protected:
  // A copy of the caller's certificate, with the key when its type is supported.
  void AddX509(X509* cert, EVP_PKEY* key);
  void AddX509Stack(const STACK_OF(X509) * certs);

 private:
  // Certificates the store parsed itself are held, not copied: a copy would decode each
  // public key again.
  void AddEntry(X509* cert, EVP_PKEY* key, Action action);
  void AddParsedStack(const STACK_OF(X509) * certs);
  void LoadPem(const char* pem);
  void LoadPkcs12(const unsigned char* data, int size, const wchar_t* password);

  qorstd::QORVector<X509Certificate> certificates_;
  qorstd::QORVector<X509Crl> crls_;
  qorstd::QORVector<QOROcsp2Lib::OcspResponse> ocspResponses_;
};

}  // namespace QORCrypt2Lib
