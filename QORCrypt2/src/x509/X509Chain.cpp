/*
 * Manages what a chain holds before, during and after a build: the element list with its
 * revocation data, and the stacks of candidate certificates with the OpenSSL trust store made from
 * them. Elements stay available for queries after the build context has been released.
 * RemoveFromCandidates changes only the stacks, so RebuildTrustStore has to follow before a
 * removed anchor also disappears from OpenSSL's store. NeedsRevocationData tells which path
 * elements the policy wants checked.
 */
#include "QORCrypt2/src/x509/X509Chain.h"

#include <openssl/err.h>

#include "QORCrypt2/src/internal/CryptLogging.h"
#include "QORCrypt2/src/pkcs/X509Store.h"
#include "QORCrypt2/src/x509/X509ChainBuildCtx.h"
#include "QORCrypt2/src/x509/X509ChainLog.h"
#include "foundation/QORLog/QORLog.h"

namespace QORCrypt2Lib {

X509Chain::X509Chain(X509ChainPolicy* policy)
    : logger_(std::make_unique<CallbackLogger>(CryptLogging(), L"X509Chain")) {
  X509Chain::Reset();
  // Stored only after the reset: making a chain leaves the policy as it is.
  policy_ = policy;
}

// The copy shares the borrowed policy but gets no build context, so it can answer queries but not
// continue a build in progress.
X509Chain::X509Chain(const X509Chain& other)
    : policy_(other.policy_),
      elements_(other.elements_),
      verifyTime_(other.verifyTime_),
      buildError_(other.buildError_),
      logger_(std::make_unique<CallbackLogger>(CryptLogging(), L"X509Chain")) {}

// Members are destroyed in reverse order of declaration, so logger_ would go first; this releases
// the context while the other members still exist.
X509Chain::~X509Chain() { buildCtx_.reset(); }

std::unique_ptr<X509Chain> X509Chain::Clone() const { return std::make_unique<X509Chain>(*this); }

void X509Chain::Reset() {
  // Reaches the caller's policy object, and so also other chains that share it.
  if (policy_ != nullptr) policy_->Reset();
  elements_.clear();
  verifyTime_ = 0;
  buildError_.Reset();
  BuildCleanup();
}

void X509Chain::BuildCleanup() { buildCtx_.reset(); }

qorstd::QORVector<X509Certificate> X509Chain::GetElementCertificates() const {
  qorstd::QORVector<X509Certificate> certificates;
  for (const X509ChainElement& element : elements_) certificates.emplace_back(element.GetCertificate(), true);
  return certificates;
}

qorstd::QORVector<X509Crl> X509Chain::GetElementCrls() const {
  qorstd::QORVector<X509Crl> crls;
  for (const X509ChainElement& element : elements_) {
    // Elements without a CRL are left out, so positions do not match GetElements: with CRLs on
    // elements 0 and 2, the second result belongs to element 2.
    if (element.GetCrl().GetX509Crl() != nullptr)
      crls.emplace_back(element.GetCrl().GetX509Crl(), cptActionAddReference);
  }
  return crls;
}

qorstd::QORVector<QOROcsp2Lib::OcspResponse> X509Chain::GetElementOcspResponses() const {
  qorstd::QORVector<QOROcsp2Lib::OcspResponse> responses;
  for (const X509ChainElement& element : elements_) {
    if (element.GetOcspResponse() != nullptr) responses.push_back(*element.GetOcspResponse());
  }
  return responses;
}

void X509Chain::AddChainElement(X509* certificate, X509_CRL* crl, const QOROcsp2Lib::OcspResponse* response) {
  if (certificate == nullptr) CHAIN_FAIL(102, L"pCert=NULL", L"AddChainElement: pCert is NULL.");
  X509ChainElement element(X509Certificate(certificate, cptActionDuplicate));
  if (crl != nullptr) element.SetCrl(X509Crl(crl, cptActionAddReference));
  element.SetOcspResponse(response);
  elements_.push_back(std::move(element));
}

// Only the first equal element is changed, and a null crl or response leaves what it has. A
// certificate not yet in the list is appended.
void X509Chain::UpdateChainElement(X509* certificate, X509_CRL* crl,
                                   const QOROcsp2Lib::OcspResponse* response) {
  if (certificate == nullptr) CHAIN_FAIL(102, L"pCert=NULL", L"UpdateChainElement: pCert is NULL.");
  for (X509ChainElement& element : elements_) {
    X509* held = element.GetCertificate().GetX509();
    if (held == nullptr || X509_cmp(held, certificate) != 0) continue;
    if (crl != nullptr) element.SetCrl(X509Crl(crl, cptActionAddReference));
    if (response != nullptr) element.SetOcspResponse(response);
    return;
  }
  AddChainElement(certificate, crl, response);
}

STACK_OF(X509) * X509Chain::GetCertificates(X509Store* store) {
  auto scope = QORLog::CreateFuncScope("QORCrypt2/src/x509/X509Chain", 653,
                                       "QORCrypt2Lib::X509Chain::GetCertificates", QORLog::LogLevel::Debug);
  if (store == nullptr) CHAIN_FAIL(102, L"pStore=NULL", L"GetCertificates: pStore is NULL");
  const qorstd::QORVector<X509Certificate> certificates = store->GetCertificates();
  if (certificates.empty()) {
    CHAIN_WARN(L"GetCertificates: No certificates.");
    return nullptr;
  }
  X509StackOwner stack(sk_X509_new_null());
  if (!stack) CHAIN_FAIL(101, L"pCerts=NULL", L"GetCertificates: pCerts is NULL");
  for (const X509Certificate& certificate : certificates) {
    if (certificate.GetX509() == nullptr) {
      CHAIN_FAIL(101, L"certNext.GetX509()=NULL", L"GetCertificates: certNext.GetX509() is NULL");
    }
    X509* reference = certificate.GetX509Ref();
    if (sk_X509_push(stack.get(), reference) <= 0) {
      // The failed push did not take the reference, so the stack's owner would not free it.
      X509_free(reference);
      CHAIN_FAIL(101, L"sk_X509_push()", L"GetCertificates: sk_X509_push() failed.");
    }
  }
  return stack.release();
}

void X509Chain::RemoveFromCandidates(X509* certificate) {
  if (!buildCtx_ || certificate == nullptr) return;
  for (STACK_OF(X509) * stack : {buildCtx_->trusted.get(), buildCtx_->untrusted.get()}) {
    if (stack == nullptr) continue;
    // Goes backwards because a deletion shifts later entries down; with matches at 1 and 2, a
    // forward loop would remove the first and step over the second. The stack's reference is
    // freed, so the caller needs its own for as long as certificate is compared.
    for (int i = sk_X509_num(stack) - 1; i >= 0; --i) {
      if (X509_cmp(sk_X509_value(stack, i), certificate) == 0) X509_free(sk_X509_delete(stack, i));
    }
  }
}

// Needs an existing build context, which it does not check. A missing trusted stack gives an empty
// store.
void X509Chain::RebuildTrustStore() {
  X509StoreOwner store(X509_STORE_new());
  if (!store) CHAIN_FAIL(101, L"pX509Store=NULL", L"CreateX509StoreFromStack: X509_STORE_new() failed.");
  STACK_OF(X509)* trusted = buildCtx_->trusted.get();
  for (int i = 0; trusted != nullptr && i < sk_X509_num(trusted); ++i) {
    X509* certificate = sk_X509_value(trusted, i);
    if (certificate == nullptr) {
      CHAIN_FAIL(101, L"certNext.GetX509()=NULL", L"CreateX509StoreFromStack: certNext.GetX509() is NULL");
    }
    // The store takes its own reference. A certificate it refuses is left out, and the error queue
    // is cleared so that the refusal is not taken for a later failure.
    if (X509_STORE_add_cert(store.get(), certificate) != 1) ERR_clear_error();
  }
  // The store context refers to the old store until it is initialised again.
  if (buildCtx_->pStoreCtx) X509_STORE_CTX_cleanup(buildCtx_->pStoreCtx.get());
  buildCtx_->pTrustStore = std::move(store);
}

bool X509Chain::NeedsRevocationData(const X509Certificate& certificate, int index) const {
  switch (policy_->RevocationOption) {
    case revOptionNone:
      return false;
    case revOptionEndCertificate:
      return index == 0;
    case revOptionNotSelfSigned:
      return !certificate.IsSelfSigned();
    case revOptionNotInTrustStore: {
      X509Store* trustStore = policy_->GetTrustStore();
      // Without a trust store no certificate can be a member of it, so data is needed.
      if (trustStore == nullptr) return true;
      // Membership of the trust store, whether or not it holds a key for the certificate.
      for (const X509Certificate& trusted : trustStore->GetCertificates()) {
        if (trusted == certificate) return false;
      }
      return true;
    }
    default:
      return true;
  }
}

}  // namespace QORCrypt2Lib
