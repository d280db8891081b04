/*
 * Searches certificate lists by subject, public key or issuer and builds an OpenSSL store from
 * them. The public finders check their argument, fetch a fresh list through the derived class's
 * GetCertificates and pass it to a static helper, which copies the first match into out.
 * m_pX509Store is the only state kept between calls.
 */
#include "QORCrypt2/src/pkcs/X509Store.h"

#include <openssl/err.h>

#include "QORCrypt2/src/internal/CryptException.h"
#include "QORCrypt2/src/internal/OpenSslOwners.h"
#include "QORCrypt2/src/x509/CryptKey.h"
#include "QORCrypt2/src/x509/X509Name.h"
#include "foundation/QORLog/QORLog.h"

namespace QORCrypt2Lib {

// Frees the store directly: a virtual Release called from a base destructor would reach only this
// class's version, so derived classes close their own resources in their destructors.
X509Store::~X509Store() {
  X509_STORE_free(m_pX509Store);
  m_pX509Store = nullptr;
}

// The finders search a temporary list, so out needs a certificate of its own that outlives it.
void X509Store::CopyFound(const X509Certificate& found, X509Certificate& out) {
  out = X509Certificate(found, true);
}

bool X509Store::FindBySubject(const qorstd::QORVector<X509Certificate>& certificates, const X509Name& subject,
                              X509Certificate& out) {
  if (subject.GetX509Name() == nullptr) return false;
  for (const X509Certificate& certificate : certificates) {
    if (certificate.GetX509() == nullptr) continue;
    if (certificate.GetSubjectName() == subject) {
      CopyFound(certificate, out);
      return true;
    }
  }
  return false;
}

bool X509Store::FindByKey(const qorstd::QORVector<X509Certificate>& certificates, const CryptKey& key,
                          X509Certificate& out) {
  if (key.GetEvpPKey() == nullptr) return false;
  for (const X509Certificate& certificate : certificates) {
    if (certificate.GetX509() == nullptr) continue;
    // X509_get_pubkey hands over a reference that must be freed in each round; it is null for a
    // key that cannot be decoded.
    EvpPkeyOwner publicKey(X509_get_pubkey(certificate.GetX509()));
    // EVP_PKEY_eq also returns negative values, for example for different key types, so only 1
    // counts as equal.
    if (publicKey && EVP_PKEY_eq(publicKey.get(), key.GetEvpPKey()) == 1) {
      CopyFound(certificate, out);
      return true;
    }
  }
  return false;
}

bool X509Store::FindIssuerIn(const qorstd::QORVector<X509Certificate>& certificates,
                             const X509Certificate& certificate, X509Certificate& out) {
  if (certificate.GetX509() == nullptr) return false;
  for (const X509Certificate& candidate : certificates) {
    if (candidate.GetX509() == nullptr) continue;
    // A self-signed certificate in the list can be found as its own issuer.
    if (X509_check_issued(candidate.GetX509(), certificate.GetX509()) == X509_V_OK) {
      CopyFound(candidate, out);
      return true;
    }
  }
  return false;
}

bool X509Store::FindCertificate(const X509Name& subject, X509Certificate& out) {
  if (subject.GetX509Name() == nullptr) return false;
  return FindBySubject(GetCertificates(), subject, out);
}

bool X509Store::FindCertificate(const CryptKey& key, X509Certificate& out) {
  if (key.GetEvpPKey() == nullptr) return false;
  return FindByKey(GetCertificates(), key, out);
}

bool X509Store::FindIssuer(const X509Certificate& certificate, X509Certificate& out) {
  if (certificate.GetX509() == nullptr) return false;
  return FindIssuerIn(GetCertificates(), certificate, out);
}

qorstd::QORVector<X509Crl> X509Store::GetCrls() { return {}; }

qorstd::QORVector<QOROcsp2Lib::OcspResponse> X509Store::GetOcspResponses() { return {}; }

X509_STORE* X509Store::GetX509Store() {
  // The pointer returned by an earlier call becomes invalid here.
  X509_STORE_free(m_pX509Store);
  m_pX509Store = X509_STORE_new();
  if (m_pX509Store == nullptr) {
    QORLog::LogError() << "GetX509Store: X509_STORE_new() failed.";
    ThrowCryptException(101, L"m_pX509Store=NULL");
  }
  for (const X509Certificate& certificate : GetCertificates()) {
    const X509Certificate copy(certificate, true);
    if (copy.GetX509() == nullptr) {
      QORLog::LogError() << "GetX509Store: cert.GetX509() is NULL.";
      // The partly filled store stays in the member, so the next call, Release or the destructor
      // frees it.
      ThrowCryptException(101, L"cert.GetX509()=NULL");
    }
    // The store takes its own reference; a refused addition (a duplicate) is ignored.
    if (X509_STORE_add_cert(m_pX509Store, copy.GetX509()) != 1) ERR_clear_error();
  }
  return m_pX509Store;
}

void X509Store::Release() {
  X509_STORE_free(m_pX509Store);
  m_pX509Store = nullptr;
}

}  // namespace QORCrypt2Lib
