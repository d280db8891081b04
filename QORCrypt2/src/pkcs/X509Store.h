#pragma once

#include <openssl/x509_vfy.h>

#include "QORCrypt2/src/x509/X509Certificate.h"
#include "QORCrypt2/src/x509/X509Crl.h"
#include "QOROcsp2/src/OcspResponse.h"
#include "foundation/qorstd/QORVector.h"

namespace QORCrypt2Lib {

class CryptKey;
class X509Name;

// The one interface through which the crypto core reads certificates, CRLs and OCSP
// responses and finds the private key of a signing certificate. A certificate or key
// that is not there is a false result, never an exception.
class X509Store {
 public:
  X509Store() = default;
  X509Store(const X509Store&) = delete;
  X509Store& operator=(const X509Store&) = delete;
  virtual ~X509Store();

  // The first certificate whose subject equals subject; out is replaced only when found.
  virtual bool FindCertificate(const X509Name& subject, X509Certificate& out);
  // The first certificate whose public key equals key.
  virtual bool FindCertificate(const CryptKey& key, X509Certificate& out);
  // True when the store holds certificate; with attach the store also attaches its key.
  virtual bool FindPrivateKey(X509Certificate& certificate, bool attach) = 0;
  // The first certificate that can have issued certificate (signature not checked).
  virtual bool FindIssuer(const X509Certificate& certificate, X509Certificate& out);
  virtual qorstd::QORVector<X509Certificate> GetCertificates() = 0;
  virtual qorstd::QORVector<X509Crl> GetCrls();
  virtual qorstd::QORVector<QOROcsp2Lib::OcspResponse> GetOcspResponses();
  // An OpenSSL store of every certificate, owned here and valid until the next call,
  // Release or destruction. CryptException 101 when it cannot be built.
  virtual X509_STORE* GetX509Store();
  virtual void Release();

 protected:
  // The shared search rules over a given list, in list order.
  static bool FindBySubject(const qorstd::QORVector<X509Certificate>& certificates, const X509Name& subject,
                            X509Certificate& out);
  static bool FindByKey(const qorstd::QORVector<X509Certificate>& certificates, const CryptKey& key,
                        X509Certificate& out);
  static bool FindIssuerIn(const qorstd::QORVector<X509Certificate>& certificates,
                           const X509Certificate& certificate, X509Certificate& out);
  // out becomes a copy with a duplicated OpenSSL certificate and a clone of its key.
  static void CopyFound(const X509Certificate& found, X509Certificate& out);

  X509_STORE* m_pX509Store = nullptr;
};

}  // namespace QORCrypt2Lib
