/*
 * Builds a certification path and gathers its revocation evidence with the help of proofs of
 * existence (POE), the times at which a certificate, CRL or OCSP response is taken to have
 * existed. BuildWithPOE prepares the context, then BuildSolveWithPOE alternates between
 * BuildPathWithPOE, which looks for a path whose validity periods hold, and
 * CheckRevocationWithPOE, which climbs that path by recursion from the end certificate. A
 * certificate that fails may be taken out of the candidates in buildCtx_ before the path is built
 * again, so the shrinking candidate count bounds the repetition. Proofs assigned on the way go
 * into the ValidationDataStore and are read by later lookups.
 */
#include <openssl/err.h>

#include "QORCrypt2/src/internal/OpenSslOwners.h"
#include "QORCrypt2/src/pkcs/X509Store.h"
#include "QORCrypt2/src/x509/Asn1Time.h"
#include "QORCrypt2/src/x509/ChainTime.h"
#include "QORCrypt2/src/x509/RevocationClients.h"
#include "QORCrypt2/src/x509/ValidationDataStore.h"
#include "QORCrypt2/src/x509/X509Chain.h"
#include "QORCrypt2/src/x509/X509ChainBuildCtx.h"
#include "QORCrypt2/src/x509/X509ChainLog.h"
#include "foundation/qorstd/Convert.h"

namespace QORCrypt2Lib {

namespace {

std::wstring Subject(const X509Certificate& certificate) {
  return certificate.GetSubjectString(X509Certificate::kNameFlags);
}

// sk_X509_num gives -1 for a null stack, so a missing stack is counted as 0 here: 2 trusted
// certificates and no untrusted stack give 2, not 1. The retry loops compare this sum before and
// after a removal to learn whether another round can differ.
int CandidateCount(const STACK_OF(X509) * trusted, const STACK_OF(X509) * untrusted) {
  return (trusted != nullptr ? sk_X509_num(trusted) : 0) +
         (untrusted != nullptr ? sk_X509_num(untrusted) : 0);
}

// False for a missing or unreadable time. Callers treat that as a failed check, not as an
// open-ended period.
bool Seconds(const ASN1_TIME* time, std::int64_t& seconds) {
  return time != nullptr && Asn1TimeToSeconds(time, seconds);
}

}  // namespace

// The order is fixed: the solve step pushes into buildCtx_->pCrls and compares against
// verifyTime_, so both must be set first. BuildSolveWithPOE cleans up by itself when it throws;
// the BuildCleanup here serves the successful path. The handler records the error and passes the
// same exception on.
void X509Chain::BuildWithPOE(const X509Certificate& certificate, const std::int64_t& verifyTime,
                             ValidationDataStore* store) {
  try {
    RequirePolicy(L"BuildWithPOE");
    // The serial text is computed outside CHAIN_INFO, so the macro's own level test would not
    // spare that work.
    if (logger_->IsInfoEnabled()) {
      const std::wstring serial = qorstd::ConvertStringToWide(certificate.GetSerialNumberStringDec(), "char");
      CHAIN_INFO(L"BuildWithPOE(Cert:%ls CertSN:%ls CertIssuer:%ls)", Subject(certificate).c_str(),
                 serial.c_str(), certificate.GetIssuerString(X509Certificate::kNameFlags).c_str());
    }
    LogPolicy();
    // A verifyTime of 0 stands for the present moment.
    verifyTime_ = verifyTime != 0 ? verifyTime : GetValidationTimeNow();
    BuildCheckParams(certificate);
    BuildInitializeCtx(certificate);
    // Without a store the proofs of existence are kept in a temporary one.
    ValidationDataStore temporary;
    // Proofs added to a caller's store stay there after the call, even when the build fails later
    // on; those in the temporary store end with this call.
    BuildSolveWithPOE(certificate, store != nullptr ? store : &temporary);
    BuildCleanup();
  } catch (...) {
    RecordBuildError();
    throw;
  }
}

// Repeats two steps, find a path and check its revocation, until a pass ends without error 164 or
// no further change is possible. A revocation time above 0 after the last pass means the path
// counts as revoked and ends in error 149.
void X509Chain::BuildSolveWithPOE(const X509Certificate& certificate, ValidationDataStore* store) {
  try {
    CHAIN_DEBUG(L"BuildSolveWithPOE");
    if (store == nullptr) CHAIN_FAIL(102, L"pPOEStore=NULL", L"BuildSolveWithPOE: pPOEStore is NULL");
    const std::int32_t mode = policy_->RevocationMode;
    // Supplied CRLs are loaded once, before the loop, because FindCrlWithPOE searches
    // buildCtx_->pCrls and not the store. The default ChainBuildMode 5 passes this test, since 5 &
    // 6 is 4.
    if ((mode == revCrl || mode == revOcspOrCrl) &&
        (policy_->ChainBuildMode & X509ChainPolicy::cptChainBuildSuppliedValData)) {
      for (const ValidationDataPOEItem& item : store->Items[poeCrl]) {
        const X509Crl* crl = item.GetCrl();
        if (crl == nullptr || crl->GetX509Crl() == nullptr) {
          CHAIN_FAIL(
              101, L"crlNext.GetX509Crl()=NULL",
              L"BuildSolveWithPOE: crlNext.GetX509Crl()=NULL or crlNext.GetX509Crl()->GetX509Crl()=NULL");
        }
        X509_CRL* reference = crl->GetX509CrlRef();
        // A successful push hands the extra reference to the stack. After a failed push nobody
        // else owns it, so it is released before the error is raised.
        if (sk_X509_CRL_push(buildCtx_->pCrls.get(), reference) <= 0) {
          X509_CRL_free(reference);
          CHAIN_FAIL(101, L"sk_X509_CRL_push()", L"BuildSolveWithPOE: sk_X509_CRL_push() failed.");
        }
      }
    }
    ExceptionHolder kept;
    std::int64_t revocationTime = 0;
    for (;;) {
      // Elements of an abandoned path must go, or the indexes of the new path would no longer
      // match elements_.
      elements_.clear();
      STACK_OF(X509)* path = nullptr;
      try {
        path = BuildPathWithPOE(certificate, store);
      } catch (const CryptException& e) {
        // After a 164 the search may run out of paths simply because a certificate was removed.
        // The first 164 is then reported, as it tells why the path was given up. Error 101 keeps
        // its own number, and in the first round nothing is kept, so the exception passes as it
        // is.
        if (e.GetErrorNumber() != 101) kept.RethrowIfSet();
        throw;
      }
      if (path == nullptr) CHAIN_FAIL(117, L"", L"BuildSolveWithPOE: X509_STORE_CTX_get_chain() failed.");
      // The elements must exist before the revocation check, which writes its evidence through
      // elements_.At(index).
      for (int i = 0; i < sk_X509_num(path); ++i) AddChainElement(sk_X509_value(path, i), nullptr, nullptr);
      const int before = CandidateCount(buildCtx_->trusted.get(), buildCtx_->untrusted.get());
      // CheckRevocationWithPOE leaves this variable alone when it finds no revocation, so a value
      // from an earlier pass has to be cleared.
      revocationTime = 0;
      try {
        CheckRevocationWithPOE(certificate, path, 0, verifyTime_, store, revocationTime);
        break;
      } catch (const CryptException& e) {
        // 164 is raised when a certificate's POE lies after the revocation of its issuer. It is
        // the one failure another path may avoid; other numbers end the build.
        if (e.GetErrorNumber() != 164) throw;
        if (!kept.IsSet()) kept.Set(e);
        // A pass that could take nothing away would meet the same failure again.
        if (CandidateCount(buildCtx_->trusted.get(), buildCtx_->untrusted.get()) == before)
          kept.RethrowIfSet();
        RebuildTrustStore();
      }
    }
    if (revocationTime > 0) CHAIN_FAIL(149, L"", L"BuildSolveWithPOE: CRL certificate status revoked.");
    kept.RethrowIfSet();
  } catch (...) {
    BuildCleanup();
    throw;
  }
}

// Returns a path in which every certificate is valid both at verifyTime_ and at its own POE. The
// first certificate that breaks this is removed from the candidates and the path is built anew.
// Each round either returns, throws or lowers the candidate count, so the loop ends. A null path
// has no entries to fail and is returned as null, which the caller turns into error 117.
STACK_OF(X509) * X509Chain::BuildPathWithPOE(const X509Certificate& certificate, ValidationDataStore* store) {
  for (;;) {
    STACK_OF(X509)* path = BuildPath(certificate);
    X509* failing = nullptr;
    int failingIndex = -1;
    for (int i = 0; i < sk_X509_num(path) && failing == nullptr; ++i) {
      X509* entry = sk_X509_value(path, i);
      std::int64_t notBefore = 0;
      std::int64_t notAfter = 0;
      if (!Seconds(X509_get0_notBefore(entry), notBefore) || !Seconds(X509_get0_notAfter(entry), notAfter)) {
        failing = entry;
      } else if (!(notBefore <= verifyTime_ && verifyTime_ <= notAfter)) {
        failing = entry;
      } else {
        std::int64_t poe = 0;
        if (store == nullptr || !store->FindCertificatePOE(entry, poe)) {
          // A certificate with no recorded proof is taken to exist from the verify time. Recording
          // that makes the revocation check find the same time for it.
          poe = verifyTime_;
          if (store != nullptr) store->AddCertificatePOE(X509Certificate(entry, cptActionAddReference), poe);
        }
        // Both ends are included. For a certificate valid from 100 to 200 and a verify time of
        // 150, a POE of 90 fails although 150 itself is fine.
        if (!(notBefore <= poe && poe <= notAfter)) failing = entry;
      }
      if (failing != nullptr) failingIndex = i;
    }
    if (failing == nullptr) return path;
    if (failingIndex == 0) {
      // The end certificate itself cannot be replaced by another path.
      CHAIN_FAIL(118, L"",
                 L"BuildPathWithPOE: End certificate is not time valid at the verify time or at its POE.");
    }
    // The path may hold the last reference to this certificate, so one more is taken to keep it
    // alive through its own removal.
    X509Owner kept(failing);
    X509_up_ref(failing);
    const int before = CandidateCount(buildCtx_->trusted.get(), buildCtx_->untrusted.get());
    RemoveFromCandidates(kept.get());
    // An unchanged count means the certificate was not among the candidates. BuildPath would have
    // the same input again, so the search stops with 118.
    if (CandidateCount(buildCtx_->trusted.get(), buildCtx_->untrusted.get()) == before) {
      CHAIN_FAIL(118, L"", L"BuildPathWithPOE: No other path with certificates valid at the verify time.");
    }
    RebuildTrustStore();
  }
}

// Finds evidence for the certificate at index, then calls itself for the issuer, and only then
// settles the result, because an issuer's revocation limits which evidence may be used.
// revocationTime is written when a revocation applies, or set to 0 when no data is needed;
// otherwise it is untouched, so callers must start it at 0. Evidence is stored in the element of
// the same index.
void X509Chain::CheckRevocationWithPOE(const X509Certificate& certificate, STACK_OF(X509) * path, int index,
                                       const std::int64_t& checkTime, ValidationDataStore* store,
                                       std::int64_t& revocationTime) {
  if (certificate.GetX509() == nullptr)
    CHAIN_FAIL(102, L"pCert=NULL", L"CheckRevocationWithPOE: pCert is NULL");
  // The same rule as path validation without proofs: options 3 and 4 included.
  if (!NeedsRevocationData(certificate, index)) {
    revocationTime = 0;
    return;
  }
  if (path == nullptr || index >= sk_X509_num(path)) {
    CHAIN_FAIL(103, L"sk_X509_num(pChain) <= index", L"CheckRevocationWithPOE: Index out of bounds");
  }
  // A self-signed last element is its own issuer; above it there is nothing to check.
  const bool last = index + 1 == sk_X509_num(path);
  X509* issuerX509 = !last                        ? sk_X509_value(path, index + 1)
                     : certificate.IsSelfSigned() ? certificate.GetX509()
                                                  : nullptr;
  if (issuerX509 == nullptr) CHAIN_FAIL(102, L"pCert=NULL", L"CheckRevocationWithPOE: pIssuer is NULL.");
  const X509Certificate issuer(issuerX509, cptActionDuplicate);
  CHAIN_DEBUG(L"CheckRevocationWithPOE: [%i] Certificate issuer: %ls.", index, Subject(issuer).c_str());
  std::int64_t certificatePoe = 0;
  if (store != nullptr) store->FindCertificatePOE(certificate, certificatePoe);

  const std::int32_t mode = policy_->RevocationMode;
  const bool online = policy_->ChainBuildMode & X509ChainPolicy::cptChainBuildOnline;
  const std::int64_t now = GetValidationTimeNow();
  // For an expired certificate, or when the policy insists, the clients are asked for data issued
  // after the check time instead of the current data.
  const bool afterTime = policy_->CheckRevocationThisUpdate || policy_->ForceGetCrlAfterTimeUsage ||
                         certificate.GetNotAfter() < now;
  const std::wstring timeText = FormatChainTime(checkTime);

  const QOROcsp2Lib::OcspResponse* response = nullptr;
  std::unique_ptr<QOROcsp2Lib::OcspResponse> fetched;
  std::int64_t responsePoe = 0;
  int singleIndex = 0;
  // The issuer is checked at a time derived from this certificate's POE and the check time; the
  // POE of the chosen evidence is worked in below.
  std::int64_t issuerCheckTime = LaterTime(certificatePoe, checkTime);

  // Asks the online OCSP client; the response counts only when it fits the certificate.
  auto fetchResponse = [&](OcspRequest request) {
    fetched = AskOcspClient(certificate, issuer, request, checkTime, "CheckRevocationWithPOE");
    int found = 0;
    // A fresh answer has no entry in the store yet, so null is passed to skip the POE test, and
    // the present becomes its POE. found is the position of the matching single response, and the
    // same one is tested for its dates.
    if (fetched && IsValidOcspResponseForCert(fetched.get(), certificate, issuer, &found) &&
        IsSuitableOcspResponseWithPOE(*fetched, found, certificate, issuer, checkTime, nullptr, nullptr)) {
      response = fetched.get();
      responsePoe = now;
      singleIndex = found;
    } else {
      fetched.reset();
    }
  };

  if (mode == revOcsp || mode == revOcspOrCrl) {
    response = FindOcspResponseWithPOE(certificate, issuer, checkTime, store, &responsePoe);
    if (online && response == nullptr && policy_->OcspClient != nullptr) {
      CHAIN_DEBUG(L"CheckRevocationWithPOE: Try to find OCSP response by client ...");
      fetchResponse(afterTime ? OcspRequest::AfterTime : OcspRequest::Current);
    }
    if (response != nullptr) issuerCheckTime = LaterTime(issuerCheckTime, responsePoe);
    if (response == nullptr && mode == revOcsp) {
      CHAIN_FAIL(
          147, L"pOcspResponse=NULL",
          L"CheckRevocationWithPOE: Unable to obtain OCSP response. Certificate: %ls. Issuer: %ls. Time: %ls",
          Subject(certificate).c_str(), Subject(issuer).c_str(), timeText.c_str());
    }
  }

  X509Crl crl;
  std::int64_t crlPoe = 0;
  auto fetchCrl = [&](bool current) {
    X509Crl candidate;
    if (current) {
      candidate = policy_->CrlClient->GetCrl(certificate);
    } else {
      CHAIN_DEBUG(L"CheckRevocationWithPOE: after time %ls", timeText.c_str());
      candidate = policy_->CrlClient->GetCrlAfterTime(certificate, checkTime, issuer);
    }
    if (candidate.GetX509Crl() != nullptr &&
        IsSuitableCrlWithPOE(candidate.GetX509Crl(), certificate, issuer, checkTime, nullptr, nullptr)) {
      crl = std::move(candidate);
      crlPoe = now;
    }
  };
  // With revOcspOrCrl a CRL is sought when no response was found, or when PreferCrl asks for it
  // despite a response.
  if (mode == revCrl || (mode == revOcspOrCrl && (response == nullptr || policy_->PreferCrl))) {
    crl = FindCrlWithPOE(certificate, &issuer, checkTime, store, &crlPoe);
    if (online && crl.GetX509Crl() == nullptr && policy_->CrlClient != nullptr) {
      CHAIN_DEBUG(L"CheckRevocationWithPOE: Try to find CRL by client ...");
      fetchCrl(!afterTime);
    }
    if (crl.GetX509Crl() != nullptr) {
      // The CRL replaces the response, so the issuer's check time is worked out again without the
      // POE of the dropped response. From here on exactly one kind of evidence is held.
      response = nullptr;
      fetched.reset();
      issuerCheckTime = LaterTime(LaterTime(certificatePoe, checkTime), crlPoe);
    } else if (response == nullptr) {
      // With PreferCrl a response already held still answers when no CRL is found.
      CHAIN_FAIL(147, L"GetCrl()=NULL or GetCrl()->GetX509Crl()=NULL",
                 L"CheckRevocationWithPOE: Unable to obtain CRL. Certificate: %ls. Issuer: %ls. Time: %ls",
                 Subject(certificate).c_str(), Subject(issuer).c_str(), timeText.c_str());
    }
  }

  std::int64_t issuerRevocationTime = 0;
  // The issuer comes before this certificate's verdict: its revocation time decides below whether
  // the evidence held is early enough. The last element has no one above it and ends the
  // recursion.
  if (!last) CheckRevocationWithPOE(issuer, path, index + 1, issuerCheckTime, store, issuerRevocationTime);

  if (issuerRevocationTime > 0) {
    // A certificate first proven after its issuer was revoked cannot be shown to have been issued
    // in time. With the issuer revoked at 100, a POE of 150 leads to 164 and a POE of 80 goes on.
    // The removal comes before the throw, because BuildSolveWithPOE compares the candidate count
    // to see whether a retry makes sense.
    if (issuerRevocationTime < certificatePoe) {
      CHAIN_ERROR(
          L"CheckRevocationWithPOE: Certificate POE is higher than issuer revocation time. Certificate: %ls. "
          L"Certificate POE: %ls Issuer: %ls. Issuer revocation time: %ls. Time: %ls",
          Subject(certificate).c_str(), FormatChainTime(certificatePoe).c_str(), Subject(issuer).c_str(),
          FormatChainTime(issuerRevocationTime).c_str(), timeText.c_str());
      RemoveFromCandidates(certificate.GetX509());
      ThrowCryptException(164, L"issuerRevocationTime < currCertPOE");
    }
    const std::wstring irtText = FormatChainTime(issuerRevocationTime);
    // Evidence proven only after the issuer's revocation cannot be relied on, so earlier evidence
    // is looked for.
    if (response != nullptr && responsePoe > issuerRevocationTime) {
      // The client is asked only when the store had no suitable response, so after a fetched one
      // there is nothing in the store to continue from.
      const QOROcsp2Lib::OcspResponse* previous = fetched ? nullptr : response;
      response = nullptr;
      fetched.reset();
      // Continues through the store behind the rejected response. With the issuer revoked at 100
      // and POEs of 150, 130 and 90, the third response is taken.
      while (previous != nullptr) {
        std::int64_t poe = 0;
        const QOROcsp2Lib::OcspResponse* next =
            FindOcspResponseWithPOE(certificate, issuer, checkTime, store, &poe, previous);
        if (next == nullptr) break;
        if (poe <= issuerRevocationTime) {
          response = next;
          responsePoe = poe;
          singleIndex = 0;
          break;
        }
        previous = next;
      }
      if (response == nullptr && online && policy_->OcspClient != nullptr) {
        fetchResponse(OcspRequest::AfterTime);
        // A fetched response has the present as its POE, so it passes only if the issuer's
        // revocation time is not before now.
        if (response != nullptr && responsePoe > issuerRevocationTime) {
          response = nullptr;
          fetched.reset();
        }
      }
      if (response == nullptr) {
        CHAIN_FAIL(
            147, L"pOcspResponse=NULL",
            L"CheckRevocationWithPOE: Unable to obtain OCSP response before issuer revocation time: %ls. "
            L"Certificate: %ls. Issuer: %ls. Time: %ls",
            irtText.c_str(), Subject(certificate).c_str(), Subject(issuer).c_str(), timeText.c_str());
      }
    } else if (crl.GetX509Crl() != nullptr && crlPoe > issuerRevocationTime) {
      // FindCrlWithPOE starts from the front each time, so the rejected CRL must leave the stack
      // or it would be found again. A CRL that came from the client is not in the stack; then the
      // search ends with an empty CRL.
      while (crl.GetX509Crl() != nullptr && crlPoe > issuerRevocationTime) {
        STACK_OF(X509_CRL)* crls = buildCtx_->pCrls.get();
        bool removed = false;
        for (int i = 0; i < sk_X509_CRL_num(crls); ++i) {
          if (sk_X509_CRL_value(crls, i) == crl.GetX509Crl()) {
            // This frees the stack's reference; crl still holds its own until it is assigned
            // below.
            X509_CRL_free(sk_X509_CRL_delete(crls, i));
            removed = true;
            break;
          }
        }
        crl = removed ? FindCrlWithPOE(certificate, &issuer, checkTime, store, &crlPoe) : X509Crl();
      }
      if (crl.GetX509Crl() == nullptr && online && policy_->CrlClient != nullptr) {
        fetchCrl(false);
        if (crl.GetX509Crl() != nullptr && crlPoe > issuerRevocationTime) crl = X509Crl();
      }
      if (crl.GetX509Crl() == nullptr) {
        CHAIN_FAIL(
            147, L"GetCrl()=NULL or GetCrl()->GetX509Crl()=NULL",
            L"CheckRevocationWithPOE: Unable to obtain CRL before issuer revocation time: %ls. Certificate: "
            L"%ls. Issuer: %ls. Time: %ls",
            irtText.c_str(), Subject(certificate).c_str(), Subject(issuer).c_str(), timeText.c_str());
      }
    }
  }

  X509ChainElement& element = elements_.At(static_cast<std::uint32_t>(index));
  if (response != nullptr && responsePoe > 0) {
    element.SetOcspResponse(response);
    if (store != nullptr) store->AddOcspResponsePOE(*element.GetOcspResponse(), responsePoe);
    const auto& singles = element.GetOcspResponse()->GetSingleResponses();
    // Responses from the store were tested at position 0, fetched ones at the position that
    // matched the certificate.
    const std::size_t at = fetched ? static_cast<std::size_t>(singleIndex) : 0;
    // Status 1 is revoked. A revocation after the check time does not count: revoked at 120 and
    // checked at 100 is still good.
    if (at < singles.size() && singles[at].GetCertificateStatus() == 1 &&
        singles[at].GetRevocationTime() <= checkTime) {
      revocationTime = singles[at].GetRevocationTime();
      return;
    }
  } else if (crl.GetX509Crl() != nullptr && crlPoe > 0) {
    if (store != nullptr) store->AddCrlPOE(crl, crlPoe);
    element.SetCrl(crl);
    X509CrlEntry entry;
    if (crl.FindRevoked(certificate, entry) && entry.revocationTime <= checkTime) {
      revocationTime = entry.revocationTime;
      return;
    }
  }
  // With no revocation of its own, the certificate takes over the issuer's earlier one. This is
  // how a revocation high in the path reaches index 0 and the test in BuildSolveWithPOE.
  if (issuerRevocationTime > 0 && issuerRevocationTime < checkTime) revocationTime = issuerRevocationTime;
}

// Returns the first fitting response in store order. With after set, everything up to and
// including that response is skipped; it is matched by address, so it must come from an earlier
// search of the same store. poe is written only for the response returned.
const QOROcsp2Lib::OcspResponse* X509Chain::FindOcspResponseWithPOE(
    const X509Certificate& certificate, const X509Certificate& issuer, const std::int64_t& checkTime,
    ValidationDataStore* store, std::int64_t* poe, const QOROcsp2Lib::OcspResponse* after) {
  if (certificate.GetX509() == nullptr) {
    CHAIN_FAIL(102, L"cert.GetX509()=NULL",
               L"FindOcspResponseWithPOE: Bad parameter - cert.GetX509() is null");
  }
  if (issuer.GetX509() == nullptr) {
    CHAIN_FAIL(102, L"issuer.GetX509()=NULL",
               L"FindOcspResponseWithPOE: Bad parameter - issuer.GetX509() is null");
  }
  if (store == nullptr) CHAIN_FAIL(102, L"pPOEStore=NULL", L"FindOcspResponseWithPOE: pPOEStore is NULL");
  bool searching = after == nullptr;
  // A copy of the list: recording a POE may add items while the caller holds the result.
  const qorstd::QORVector<ValidationDataPOEItem> items = store->Items[poeOcspResponse];
  for (const ValidationDataPOEItem& item : items) {
    const QOROcsp2Lib::OcspResponse* response = item.GetOcspResponse();
    // IsValidOcspResponseForCert throws on null, so an item without a response is passed over
    // here.
    if (response == nullptr) continue;
    if (!searching) {
      searching = response == after;
      continue;
    }
    if (IsValidOcspResponseForCert(response, certificate, issuer, nullptr) &&
        IsSuitableOcspResponseWithPOE(*response, 0, certificate, issuer, checkTime, store, poe)) {
      return response;
    }
  }
  return nullptr;
}

// Returns the first suitable CRL of the build context, or an empty one when there is none. An
// empty stack is a normal outcome and gives a warning, while a null entry raises 101.
X509Crl X509Chain::FindCrlWithPOE(const X509Certificate& certificate, const X509Certificate* issuer,
                                  const std::int64_t& checkTime, ValidationDataStore* store,
                                  std::int64_t* poe) {
  if (store == nullptr) CHAIN_FAIL(102, L"pPOEStore=NULL", L"FindCrlWithPOE: pPOEStore is NULL");
  if (issuer == nullptr || issuer->GetX509() == nullptr) {
    CHAIN_FAIL(102, L"pIssuer=NULL", L"FindCrlWithPOE: pIssuer is NULL or pIssuer->GetX509() is NULL");
  }
  STACK_OF(X509_CRL)* crls = buildCtx_ ? buildCtx_->pCrls.get() : nullptr;
  if (crls == nullptr || sk_X509_CRL_num(crls) == 0) {
    CHAIN_WARN(L"FindCrlWithPOE: No CRLs in extra store.");
    return X509Crl();
  }
  for (int i = 0; i < sk_X509_CRL_num(crls); ++i) {
    X509_CRL* crl = sk_X509_CRL_value(crls, i);
    if (crl == nullptr) CHAIN_FAIL(101, L"pCrlX509=NULL", L"FindCrlWithPOE: pCrlX509 is NULL.");
    // The name comparison sorts out CRLs of other issuers before the signature check, which costs
    // far more.
    if (X509_NAME_cmp(X509_CRL_get_issuer(crl), X509_get_subject_name(issuer->GetX509())) != 0) continue;
    if (IsSuitableCrlWithPOE(crl, certificate, *issuer, checkTime, store, poe))
      return X509Crl(crl, cptActionAddReference);
  }
  return X509Crl();
}

// Tests dates, proof and signature of one CRL, with the signature last. Without a store the POE
// test is left out, as for CRLs just fetched.
bool X509Chain::IsSuitableCrlWithPOE(X509_CRL* crl, const X509Certificate& certificate,
                                     const X509Certificate& issuer, std::int64_t checkTime,
                                     ValidationDataStore* store, std::int64_t* poe) {
  if (crl == nullptr || issuer.GetX509() == nullptr) return false;
  const ASN1_TIME* reference =
      policy_->CheckRevocationThisUpdate ? X509_CRL_get0_lastUpdate(crl) : X509_CRL_get0_nextUpdate(crl);
  // A CRL without nextUpdate has nothing to compare and does not qualify.
  time_t check = static_cast<time_t>(checkTime);
  // X509_cmp_time gives 1 only for a strictly later time, -1 for an earlier or equal one and 0 for
  // an unreadable one, so the last two cases are refused together.
  if (reference == nullptr || X509_cmp_time(reference, &check) != 1) return false;
  std::int64_t thisUpdate = 0;
  if (!Seconds(X509_CRL_get0_lastUpdate(crl), thisUpdate)) return false;
  // For a certificate valid from 100 to 200, a thisUpdate of 101 to 200 is accepted and 100 is
  // not.
  if (!(certificate.GetNotBefore() < thisUpdate && thisUpdate <= certificate.GetNotAfter())) return false;
  std::int64_t found = 0;
  if (store != nullptr) {
    store->FindCrlPOE(crl, found);
    // The CRL must have existed while the issuer was valid. Here the start is included and the end
    // is not.
    if (!(issuer.GetNotBefore() <= found && found < issuer.GetNotAfter())) return false;
  }
  EvpPkeyOwner key(X509_get_pubkey(issuer.GetX509()));
  if (!key || X509_CRL_verify(crl, key.get()) <= 0) {
    // A failed check is an ordinary answer here, so OpenSSL's error queue is emptied to keep it
    // from being blamed on a later call.
    ERR_clear_error();
    return false;
  }
  // Written after the last test, so a refused candidate leaves the caller's value alone.
  if (poe != nullptr) *poe = found;
  return true;
}

// Tests the single response at index together with the response's production time, its POE and its
// signature. A null store leaves out the POE test.
bool X509Chain::IsSuitableOcspResponseWithPOE(const QOROcsp2Lib::OcspResponse& response, int index,
                                              const X509Certificate& certificate,
                                              const X509Certificate& issuer, std::int64_t checkTime,
                                              ValidationDataStore* store, std::int64_t* poe) {
  if (response.GetProducedAt() < certificate.GetNotBefore()) return false;
  const auto& singles = response.GetSingleResponses();
  if (index < 0 || static_cast<std::size_t>(index) >= singles.size()) return false;
  const QOROcsp2Lib::OcspSingleResponse& single = singles[static_cast<std::size_t>(index)];
  if (!(certificate.GetNotBefore() < single.GetThisUpdate() &&
        single.GetThisUpdate() <= certificate.GetNotAfter())) {
    return false;
  }
  // The default OcspMaxAge of -1 switches this test off. With a limit of 300 and a check time of
  // 1000, a thisUpdate of 700 passes and 699 does not.
  if (policy_->OcspMaxAge > 0 && single.GetThisUpdate() < checkTime - policy_->OcspMaxAge) return false;
  // A nextUpdate of 0 is not compared, and the whole test is dropped when the policy goes by
  // thisUpdate.
  if (!policy_->CheckRevocationThisUpdate && single.GetNextUpdate() != 0 &&
      single.GetNextUpdate() < checkTime - policy_->OcspMaxAge) {
    return false;
  }
  std::int64_t found = 0;
  if (store != nullptr) {
    store->FindOcspResponsePOE(response, found);
    if (!(issuer.GetNotBefore() <= found && found < issuer.GetNotAfter())) return false;
  }
  // Any exception, also one from loading the trust store, makes this response unsuitable and lets
  // the search go on.
  try {
    std::vector<QOROcsp2Lib::OcspCertificate> trusted;
    LoadCertificatesFromTrustStore(trusted);
    response.Verify(&trusted, false);
  } catch (...) {
    ERR_clear_error();
    return false;
  }
  if (poe != nullptr) *poe = found;
  return true;
}

}  // namespace QORCrypt2Lib
