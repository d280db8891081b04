/*
 * Carries out X509Certificate::Verify in two stages. The first checks the validity period and, for
 * option 1, the issuer's signature; its failure is held, not thrown at once, so that for option 2
 * the chain can still be built and handed to the caller. The second stage runs only for option 2,
 * on a new X509Chain. The two forms differ in where chain data comes from: the second can gather
 * the contents of a ValidationDataStore into a temporary store attached to a copy of the policy.
 */
#include "QORCrypt2/src/x509/X509CertificateVerify.h"

#include <string>

#include "QORCrypt2/src/cms/ExceptionHolder.h"
#include "QORCrypt2/src/internal/CryptException.h"
#include "QORCrypt2/src/pkcs/X509MemoryStore.h"
#include "QORCrypt2/src/x509/ChainTime.h"
#include "QORCrypt2/src/x509/ValidationDataStore.h"
#include "QORCrypt2/src/x509/X509Certificate.h"
#include "QORCrypt2/src/x509/X509Chain.h"
#include "QORCrypt2/src/x509/X509ChainPolicy.h"
#include "foundation/QORLog/QORLog.h"

namespace QORCrypt2Lib {

namespace {

[[noreturn]] void Fail(const char* record, int code, const wchar_t* detail) {
  QORLog::LogError() << record;
  ThrowCryptException(code, detail);
}

// Time validity and, for option 1, the issuer's signature; a failure is held.
void CheckFirstStage(const X509Certificate& certificate, int option, std::int64_t time,
                     const X509Certificate* issuer, const X509ChainPolicy* policy, ExceptionHolder& held) {
  // Without a policy the dates are checked. A date failure leaves the try block at once, so the
  // signature is then not looked at. For option 2 the issuer argument is not used.
  try {
    if (policy == nullptr || !policy->NoCheckTimeValidity)
      X509Certificate::CheckTimeValidityThrow(certificate.GetX509(), time);
    if (option == cptVerifyIssuer) {
      if (issuer == nullptr) Fail("Verify: Issuer certificate not set.", 102, L"pIssuer=NULL");
      // X509_get_pubkey returns a reference of its own, hence the true that has VerifySignature
      // free it. A null key is passed on and rejected there with 109.
      certificate.VerifySignature(issuer->GetX509() != nullptr ? X509_get_pubkey(issuer->GetX509()) : nullptr,
                                  true);
    }
  } catch (...) {
    HoldFirstCurrentException(held);
  }
}

// Runs build on a new chain; the chain goes to chainOut (or is dropped) either way,
// and a held first-stage failure is thrown in place of a chain failure.
template <typename BuildFunction>
void RunChain(X509ChainPolicy* policy, std::unique_ptr<X509Chain>* chainOut, const ExceptionHolder& held,
              BuildFunction build) {
  // Declared outside the try block so that the handler can still hand over a partly built chain;
  // it is null if the constructor itself threw.
  std::unique_ptr<X509Chain> chain;
  try {
    chain = std::make_unique<X509Chain>(policy);
    build(*chain);
  } catch (...) {
    if (chainOut != nullptr) *chainOut = std::move(chain);
    // Returns when nothing is held, and the bare throw then passes on the chain's own failure.
    held.RethrowIfSet();
    throw;
  }
  if (chainOut != nullptr) *chainOut = std::move(chain);
}

bool Begin(const X509Certificate& certificate, int option, std::unique_ptr<X509Chain>* chainOut) {
  QORLog::LogInfo() << "Verify(VerifyOption:" << option << ")";
  if (certificate.GetX509() == nullptr) {
    QORLog::LogWarning() << "Verify: m_pX509 is NULL";
    return false;
  }
  // Drops a chain left from an earlier call, so options that build none leave the caller with
  // null.
  if (chainOut != nullptr) chainOut->reset();
  return true;
}

}  // namespace

void VerifyCertificate(const X509Certificate& certificate, int option, std::int64_t time,
                       const X509Certificate* issuer, X509ChainPolicy* policy,
                       std::unique_ptr<X509Chain>* chainOut) {
  auto scope = QORLog::CreateFuncScope("QORCrypt2/src/x509/X509Certificate", __LINE__,
                                       "QORCrypt2Lib::X509Certificate::Verify", QORLog::LogLevel::Debug);
  if (!Begin(certificate, option, chainOut)) return;
  // Resolved once so that the dates and the chain are judged at the same instant.
  const std::int64_t verifyTime = time != 0 ? time : GetValidationTimeNow();
  ExceptionHolder held;
  CheckFirstStage(certificate, option, verifyTime, issuer, policy, held);
  if (option == cptVerifyWholeChain) {
    RunYieldingToHeld(held, [&] {
      if (policy == nullptr) Fail("Verify: Chain policy not set.", 102, L"pChainPolicy=NULL");
      RunChain(policy, chainOut, held, [&](X509Chain& chain) { chain.Build(certificate, verifyTime); });
    });
  }
  // Throws the first-stage failure for options 0 and 1, where no chain is run.
  held.RethrowIfSet();
}

void VerifyCertificate(const X509Certificate& certificate, int option, std::int64_t time,
                       X509ChainPolicy* policy, ValidationDataStore* store, const X509Certificate* issuer,
                       std::unique_ptr<X509Chain>* chainOut) {
  auto scope = QORLog::CreateFuncScope("QORCrypt2/src/x509/X509Certificate", __LINE__,
                                       "QORCrypt2Lib::X509Certificate::Verify", QORLog::LogLevel::Debug);
  if (!Begin(certificate, option, chainOut)) return;
  const std::int64_t verifyTime = time;
  ExceptionHolder held;
  CheckFirstStage(certificate, option, verifyTime, issuer, policy, held);
  if (option == cptVerifyWholeChain) {
    RunYieldingToHeld(held, [&] {
      if (policy == nullptr) Fail("Verify: Chain policy not set.", 102, L"pChainPolicy=NULL");
      const bool supplied = policy->GetChainBuildMode() & X509ChainPolicy::cptChainBuildSuppliedValData;
      if (supplied && store == nullptr) {
        Fail("Verify: ChainBuildMode = cptChainBuildSuppliedValData but ValidationStore is not set", 102,
             L"GetChainBuildMode() & X509ChainPolicy::cptChainBuildSuppliedValData && pStore == NULL");
      }
      // The copy takes the temporary store, so the caller's policy does not end up pointing at a
      // local object.
      X509ChainPolicy policyCopy(*policy);
      X509MemoryStore memoryStore;
      if (supplied) {
        // Writes to the caller's store, and comes before the loops that read its items.
        store->AddCertificatePOE(certificate, verifyTime);
        for (const ValidationDataPOEItem& item : store->Items[poeCertificate]) {
          const X509Certificate* next = item.GetCertificate();
          // One unusable item ends the verification with 101; it is not skipped.
          if (next == nullptr || next->GetX509() == nullptr) {
            Fail("Verify: certNext.GetCertificate()=NULL or certNext.GetCertificate()->GetX509()=NULL", 101,
                 L"certNext.GetCertificate()=NULL or certNext.GetCertificate()->GetX509()=NULL");
          }
          memoryStore.AddCertificate(*next);
        }
        // SetExtraStore below puts the temporary store in place of the policy's own extra store,
        // so the certificates of that one are carried over first.
        if (policy->GetExtraStore() != nullptr) {
          for (const X509Certificate& extra : policy->GetExtraStore()->GetCertificates())
            memoryStore.AddCertificate(extra);
        }
        for (const ValidationDataPOEItem& item : store->Items[poeCrl]) {
          const X509Crl* next = item.GetCrl();
          if (next == nullptr || next->GetX509Crl() == nullptr) {
            Fail("Verify: crlNext.GetCrl()->GetX509Crl() is NULL", 101,
                 L"crlNext.GetCrl()=NULL or crlNext.GetCrl()->GetX509Crl()=NULL");
          }
          memoryStore.AddCrl(*next);
        }
        for (const ValidationDataPOEItem& item : store->Items[poeOcspResponse]) {
          const QOROcsp2Lib::OcspResponse* next = item.GetOcspResponse();
          if (next == nullptr) Fail("Verify: ocspNext.GetOcsp() is NULL", 101, L"ocspNext.GetOcsp()=NULL");
          memoryStore.AddOcspResponse(*next);
        }
        policyCopy.SetExtraStore(&memoryStore);
      }
      // store is null here when the policy does not ask for supplied data and the caller gave
      // none.
      RunChain(&policyCopy, chainOut, held,
               [&](X509Chain& chain) { chain.BuildWithPOE(certificate, verifyTime, store); });
    });
  }
  held.RethrowIfSet();
}

void X509Certificate::Verify(int option, std::int64_t time, const X509Certificate* issuer,
                             X509ChainPolicy* policy, std::unique_ptr<X509Chain>* chainOut) const {
  VerifyCertificate(*this, option, time, issuer, policy, chainOut);
}

void X509Certificate::Verify(int option, std::int64_t time, X509ChainPolicy* policy,
                             ValidationDataStore* store, const X509Certificate* issuer,
                             std::unique_ptr<X509Chain>* chainOut) const {
  VerifyCertificate(*this, option, time, policy, store, issuer, chainOut);
}

}  // namespace QORCrypt2Lib
