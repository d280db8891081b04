/*
 * Keeps certificates, CRLs and OCSP responses in three lists and can fill the first from PEM text
 * or PKCS#12 data. Both loaders check their input, empty the store and hand the parsed
 * certificates to AddEntry, which turns an X509 and an optional key into a stored entry. What the
 * loaders parsed is held by reference, while AddX509 stores a copy of what its caller gives.
 * FindPrivateKey and the removals walk a list in order, so among equal entries the first one
 * counts.
 */
#include "QORCrypt2/src/pkcs/X509MemoryStore.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>

#include <cstring>

#include "QORCrypt2/src/internal/CryptException.h"
#include "QORCrypt2/src/internal/OpenSslOwners.h"
#include "QORCrypt2/src/x509/CryptKey.h"
#include "foundation/QORLog/QORLog.h"
#include "foundation/qorstd/Convert.h"
#include "platform/common/PrivateKeyRead.h"

namespace QORCrypt2Lib {

namespace {

// Frees the stack and drops one reference on each certificate in it, so a stack given to this
// owner must own its entries.
void FreeCertStack(STACK_OF(X509) * certs) { sk_X509_pop_free(certs, X509_free); }
using CertStackOwner = OpenSslGuard<STACK_OF(X509), FreeCertStack>;

[[noreturn]] void Fail(const char* record, int code, const wchar_t* detail) {
  QORLog::LogError() << record;
  ThrowCryptException(code, detail);
}

}  // namespace

X509MemoryStore::X509MemoryStore() = default;

X509MemoryStore::X509MemoryStore(const char* pem) {
  auto scope =
      QORLog::CreateFuncScope("QORCrypt2/src/pkcs/X509MemoryStore", __LINE__,
                              "QORCrypt2Lib::X509MemoryStore::X509MemoryStore", QORLog::LogLevel::Debug);
  LoadPem(pem);
}

X509MemoryStore::X509MemoryStore(const unsigned char* data, int size, const wchar_t* password) {
  auto scope =
      QORLog::CreateFuncScope("QORCrypt2/src/pkcs/X509MemoryStore", __LINE__,
                              "QORCrypt2Lib::X509MemoryStore::X509MemoryStore", QORLog::LogLevel::Debug);
  LoadPkcs12(data, size, password);
}

X509MemoryStore::~X509MemoryStore() { X509MemoryStore::Release(); }

void X509MemoryStore::LoadPem(const char* pem) {
  if (pem == nullptr) Fail("X509MemoryStore: pData is NULL.", 102, L"pData=NULL");
  const std::size_t length = std::strlen(pem);
  if (length == 0) Fail("X509MemoryStore: nDataLength <= 0.", 102, L"nDataLength<=0");
  // Longer texts than an int can address are read up to that length.
  const int bioLength = length > static_cast<std::size_t>(INT32_MAX) ? INT32_MAX : static_cast<int>(length);
  // The BIO reads the caller's text in place, without a copy.
  BioOwner bio(BIO_new_mem_buf(pem, bioLength));
  if (!bio) Fail("X509MemoryStore: BIO_new_mem_buf() failed.", 104, L"pBioKey=NULL");
  Release();

  CertStackOwner certs(sk_X509_new_null());
  if (!certs) Fail("X509MemoryStore: sk_X509_new_null() failed.", 104, L"");
  // Certificates are gathered first and stored after the loop. A damaged block ends the reading
  // but keeps the certificates before it, and a text with none leaves an empty store without an
  // error.
  while (BIO_eof(bio.get()) == 0) {
    X509Owner cert(PEM_read_bio_X509_AUX(bio.get(), nullptr, nullptr, nullptr));
    if (!cert) break;  // end of the certificates, or a damaged block
    if (sk_X509_push(certs.get(), cert.get()) <= 0) Fail("X509MemoryStore: sk_X509_push() failed.", 104, L"");
    // The stack took the pointer without adding a reference, so the owner must let go or the
    // certificate would be freed twice.
    cert.release();
  }
  // The reader's "no start line" at the end of the text is not an error.
  ERR_clear_error();
  AddParsedStack(certs.get());
}

void X509MemoryStore::LoadPkcs12(const unsigned char* data, int size, const wchar_t* password) {
  qorstd::WipedText narrow;
  if (password != nullptr) {
    try {
      narrow = platform::WideToCharsetWiped(password, "ASCII");
    } catch (const qorstd::TextConversionError&) {
      Fail("X509MemoryStore: password is not ASCII.", 131, L"");
    }
  }
  if (data == nullptr) Fail("X509MemoryStore: pData is NULL.", 102, L"pData=NULL");
  if (size <= 0) Fail("X509MemoryStore: nSize <= 0.", 102, L"nSize<=0");

  const unsigned char* cursor = data;
  Pkcs12Owner pkcs12(d2i_PKCS12(nullptr, &cursor, size));
  if (!pkcs12) Fail("X509MemoryStore: d2i_PKCS12() failed.", 112, L"");
  Release();

  EVP_PKEY* rawKey = nullptr;
  X509* rawCert = nullptr;
  STACK_OF(X509)* rawCa = nullptr;
  // Emptied so that an error read after a failed parse comes from this parse and not from an
  // earlier call.
  ERR_clear_error();
  const int parsed =
      PKCS12_parse(pkcs12.get(), password != nullptr ? narrow.c_str() : nullptr, &rawKey, &rawCert, &rawCa);
  // The results are owned before the outcome is tested, so each way out frees them.
  EvpPkeyOwner key(rawKey);
  X509Owner cert(rawCert);
  CertStackOwner ca(rawCa);
  if (parsed != 1) {
    // Must be read before the queue is cleared. Only a failed MAC check is reported as a wrong
    // password (132); other parse failures give 133.
    const bool macFailed = ERR_GET_REASON(ERR_peek_last_error()) == PKCS12_R_MAC_VERIFY_FAILURE;
    ERR_clear_error();
    if (macFailed) Fail("X509MemoryStore: PKCS12_parse() failed, wrong password.", 132, L"");
    Fail("X509MemoryStore: PKCS12_parse() failed.", 133, L"");
  }
  // The certificate with the key goes in ahead of the others. If a later one fails, the store is
  // emptied rather than left half filled.
  try {
    // A key without its certificate is dropped.
    if (cert) AddEntry(cert.get(), key.get(), cptActionAddReference);
    if (ca) AddParsedStack(ca.get());
  } catch (...) {
    Release();
    throw;
  }
}

void X509MemoryStore::AddX509(X509* cert, EVP_PKEY* key) { AddEntry(cert, key, cptActionDuplicate); }

// Does not take over cert or key: the callers keep their own references and free them, as the
// owners in LoadPkcs12 do.
void X509MemoryStore::AddEntry(X509* cert, EVP_PKEY* key, Action action) {
  if (cert == nullptr) Fail("AddX509: pCert is NULL.", 102, L"pCert=NULL");
  X509Certificate certificate(cert, action);
  if (key != nullptr) {
    std::unique_ptr<CryptKey> wrapped = CryptKey::CreateFromPKey(key);
    if (wrapped) {
      // wrapped is destroyed at the end of this block, so the code relies on SetPrivateKey not
      // holding on to the bare pointer.
      certificate.SetPrivateKey(wrapped.get());
    } else {
      // The certificate is still stored (for paths and look-ups), but it cannot sign: say
      // why here, where the key's type is still known.
      const char* type = EVP_PKEY_get0_type_name(key);
      QORLog::LogWarning() << "AddX509: private key of type " << (type != nullptr ? type : "unknown")
                           << " is not supported; the certificate is kept without its key.";
    }
  }
  // The entry made here goes in as it is: a copy would decode its certificate again.
  certificates_.push_back(std::move(certificate));
}

void X509MemoryStore::AddX509Stack(const STACK_OF(X509) * certs) {
  if (certs == nullptr) Fail("AddX509Stack: pCerts is NULL.", 102, L"pCerts=NULL");
  // The certificates go in without keys. An empty stack adds nothing; should one entry fail, those
  // before it stay.
  for (int i = 0; i < sk_X509_num(certs); ++i) AddX509(sk_X509_value(certs, i), nullptr);
}

void X509MemoryStore::AddParsedStack(const STACK_OF(X509) * certs) {
  for (int i = 0; i < sk_X509_num(certs); ++i)
    AddEntry(sk_X509_value(certs, i), nullptr, cptActionAddReference);
}

bool X509MemoryStore::FindCertificate(const X509Name& subject, X509Certificate& out) {
  return FindBySubject(certificates_, subject, out);
}

bool X509MemoryStore::FindCertificate(const CryptKey& key, X509Certificate& out) {
  return FindByKey(certificates_, key, out);
}

bool X509MemoryStore::FindIssuer(const X509Certificate& certificate, X509Certificate& out) {
  return FindIssuerIn(certificates_, certificate, out);
}

bool X509MemoryStore::FindPrivateKey(X509Certificate& certificate, bool attach) {
  for (const X509Certificate& stored : certificates_) {
    // The first equal entry decides. With a certificate stored twice, first without and then with
    // a key, the answer is false.
    if (!(stored == certificate)) continue;
    // Only a key that belongs to the certificate counts: without one the answer is
    // false and the given certificate stays as it was.
    if (!stored.HasPrivateKey()) return false;
    // The same certificate object (one more reference): nothing changes a parsed X509, and
    // a copy would decode its public key again, the dearest step of a small signature.
    X509Certificate copy(stored, false);
    // Without attach the caller learns that a key exists but receives the certificate without it.
    if (!attach) copy.SetPrivateKey(nullptr);
    certificate = std::move(copy);
    return true;
  }
  return false;
}

// Each call builds a new list, so later additions or removals do not show in one already returned.
// The false asks for one more reference to the stored X509, as in FindPrivateKey.
qorstd::QORVector<X509Certificate> X509MemoryStore::GetCertificates() {
  qorstd::QORVector<X509Certificate> copies;
  copies.reserve(certificates_.size());
  for (const X509Certificate& stored : certificates_) copies.emplace_back(stored, false);
  return copies;
}

qorstd::QORVector<X509Crl> X509MemoryStore::GetCrls() { return crls_; }

qorstd::QORVector<QOROcsp2Lib::OcspResponse> X509MemoryStore::GetOcspResponses() { return ocspResponses_; }

void X509MemoryStore::Release() {
  X509Store::Release();
  certificates_.clear();
  crls_.clear();
  ocspResponses_.clear();
}

void X509MemoryStore::AddCertificate(const X509Certificate& certificate) {
  certificates_.emplace_back(certificate, true);
}

void X509MemoryStore::AddCrl(const X509Crl& crl) { crls_.push_back(crl); }

void X509MemoryStore::AddOcspResponse(const QOROcsp2Lib::OcspResponse& response) {
  ocspResponses_.push_back(response);
}

bool X509MemoryStore::RemoveCertificate(const X509Certificate& certificate) {
  for (auto it = certificates_.begin(); it != certificates_.end(); ++it) {
    if (*it == certificate) {
      // Only the first equal certificate goes; a duplicate needs another call. erase invalidates
      // the iterator, so the loop must end here.
      certificates_.erase(it);
      return true;
    }
  }
  return false;
}

bool X509MemoryStore::RemoveCrl(const X509Crl& crl) {
  for (auto it = crls_.begin(); it != crls_.end(); ++it) {
    if (*it == crl) {
      crls_.erase(it);
      return true;
    }
  }
  return false;
}

// Unlike the other two removals, this one does not tell whether something was found.
void X509MemoryStore::RemoveOcspResponse(const QOROcsp2Lib::OcspResponse& response) {
  for (auto it = ocspResponses_.begin(); it != ocspResponses_.end(); ++it) {
    if (*it == response) {
      ocspResponses_.erase(it);
      return;
    }
  }
}

}  // namespace QORCrypt2Lib
