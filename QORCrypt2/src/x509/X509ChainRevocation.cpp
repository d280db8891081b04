/*
 * Collects revocation data for a path checked without proofs of existence, and supplies the OCSP
 * helpers that the POE check also uses. FindRevocationElements builds the path, then for each
 * certificate that needs data tries the extra store before the online clients, and finally stores
 * either a CRL or an OCSP response in the matching chain element. CRLs found are also pushed into
 * buildCtx_->pCrls, so the build context must exist beforehand. The revocation status itself is
 * not judged here, apart from setting aside a response that does not know the certificate.
 */
#include <openssl/err.h>
#include <openssl/ocsp.h>

#include <map>

#include "QORCrypt2/src/pkcs/X509Store.h"
#include "QORCrypt2/src/x509/ChainTime.h"
#include "QORCrypt2/src/x509/RevocationClients.h"
#include "QORCrypt2/src/x509/X509Chain.h"
#include "QORCrypt2/src/x509/X509ChainBuildCtx.h"
#include "QORCrypt2/src/x509/X509ChainLog.h"
#include "QOROcsp2/src/OcspException.h"
#include "foundation/qorstd/Convert.h"
#include "httpclient/HttpClientException.h"

namespace QORCrypt2Lib {

namespace {

using OcspBasicOwner = OpenSslGuard<OCSP_BASICRESP, OCSP_BASICRESP_free>;
using OcspCertIdOwner = OpenSslGuard<OCSP_CERTID, OCSP_CERTID_free>;

const wchar_t* Bool(bool value) { return value ? L"true" : L"false"; }

std::wstring Subject(const X509Certificate& certificate) {
  return certificate.GetSubjectString(X509Certificate::kNameFlags);
}

// The result may point into text, so it must be used while text lives. Temporaries passed in a log
// call last until that call has finished.
const wchar_t* OrPlaceholder(const std::wstring& text, const wchar_t* placeholder) {
  return text.empty() ? placeholder : text.c_str();
}

// The stores the chain lends an OCSP client for one request, taken back afterwards.
class LentStores {
 public:
  // A store the client already has is left in place; only an empty slot is filled from the policy.
  // The flags remember which slots were filled, so the destructor clears just those, also when the
  // request throws. The client must not be null and must outlive this object.
  LentStores(OcspClient* client, const X509ChainPolicy& policy) : client_(client) {
    if (client_->GetTrustStore() == nullptr) {
      client_->SetTrustStore(policy.GetTrustStore());
      lentTrust_ = true;
    }
    if (client_->GetExtraStore() == nullptr) {
      client_->SetExtraStore(policy.GetExtraStore());
      lentExtra_ = true;
    }
  }
  ~LentStores() {
    if (lentTrust_) client_->SetTrustStore(nullptr);
    if (lentExtra_) client_->SetExtraStore(nullptr);
  }
  // A copy would clear the client's stores a second time, possibly in the middle of another
  // request.
  LentStores(const LentStores&) = delete;
  LentStores& operator=(const LentStores&) = delete;

 private:
  OcspClient* client_;
  bool lentTrust_ = false;
  bool lentExtra_ = false;
};

}  // namespace

// Sends one request of the given kind to the policy's OCSP client, which must be set: callers test
// it first. Null covers both a client without an answer and a client that failed, so callers go on
// to other sources or report the missing data themselves. time matters for the AfterTime kind
// alone, and caller merely labels the log records.
std::unique_ptr<QOROcsp2Lib::OcspResponse> X509Chain::AskOcspClient(const X509Certificate& certificate,
                                                                    const X509Certificate& issuer,
                                                                    OcspRequest request, std::int64_t time,
                                                                    const char* caller) {
  OcspClient* client = policy_->OcspClient;
  // Declared before the try block, so the stores stay lent for the whole request and are taken
  // back on every way out.
  LentStores lent(client, *policy_);
  const std::wstring name = qorstd::ConvertToWide(caller, "char");
  // The three kinds a client may raise are logged and mean "no response"; anything
  // else is not the client's answer and passes on.
  auto logFailure = [&](const wchar_t* kind, const qorstd::QORException& e) {
    CHAIN_ERROR(
        L"%ls: Error while obtaining OCSP response (%ls caught: ErrorNumber = %d, Description = %ls, "
        L"Message = %ls).",
        name.c_str(), kind, e.GetErrorNumber(), OrPlaceholder(e.GetDescription(), L"<no description>"),
        OrPlaceholder(e.GetMessage(), L"<no message>"));
  };
  try {
    if (request == OcspRequest::Current) return client->GetOcspResponse(certificate, issuer);
    if (request == OcspRequest::Latest) {
      CHAIN_DEBUG(L"%ls: get latest OCSP response", name.c_str());
      return client->GetLatestOcspResponse(certificate, issuer);
    }
    CHAIN_DEBUG(L"%ls: after time %ls", name.c_str(), FormatChainTime(time).c_str());
    return client->GetOcspResponseAfterTime(certificate, issuer, time);
  } catch (const QOROcsp2Lib::OcspException& e) {
    logFailure(L"OcspException", e);
  } catch (const QORHttpClientLib::HttpClientException& e) {
    logFailure(L"HttpException", e);
  } catch (const CryptException& e) {
    logFailure(L"CryptException", e);
  }
  return nullptr;
}

// Checks the setup before any path is built, so a missing client or store is reported as 102 and
// not as missing revocation data. With revOcspOrCrl and online mode the first branch applies: the
// CRL client is required, while a missing OCSP client is accepted and the OCSP step then skips the
// online request.
void X509Chain::FindRevocationElementsCheckParams(const X509Certificate& certificate, CrlClient* crlClient,
                                                  OcspClient* ocspClient) {
  const bool online = policy_->ChainBuildMode & X509ChainPolicy::cptChainBuildOnline;
  const std::int32_t mode = policy_->RevocationMode;
  if ((mode == revCrl || mode == revOcspOrCrl) && online) {
    if (!buildCtx_ || !buildCtx_->pCrls) {
      CHAIN_FAIL(102, L"m_pBuildCtx->pCrls=NULL",
                 L"FindRevocationElementsCheckParams: m_pBuildCtx->pCrls is NULL");
    }
    if (crlClient == nullptr)
      CHAIN_FAIL(102, L"pCrlClient=NULL", L"FindRevocationElementsCheckParams: CRL client not set.");
  } else if ((mode == revOcsp || mode == revOcspOrCrl) && online && ocspClient == nullptr) {
    CHAIN_FAIL(102, L"pOcspClient=NULL", L"FindRevocationElementsCheckParams: OCSP client not set.");
  }
  if (certificate.GetX509() == nullptr) {
    CHAIN_FAIL(102, L"pCert->GetX509()=NULL", L"FindRevocationElementsCheckParams: pCert->GetX509() is NULL");
  }
  // The default mode 5 contains bit 4, so the trust store of the build context is required unless
  // the mode was changed.
  if ((policy_->ChainBuildMode & X509ChainPolicy::cptChainBuildSuppliedValData) &&
      (!buildCtx_ || !buildCtx_->pTrustStore)) {
    CHAIN_FAIL(102, L"m_pBuildCtx->pTrustStore=NULL",
               L"FindRevocationElementsCheckParams: Trusted store not set.");
  }
}

// Fills elements_ with the path and one piece of evidence for each certificate that needs it.
// elements_ must be empty on entry, since the loop addresses it by path position. Evidence that
// cannot be obtained ends the method with 147, leaving the elements added so far.
void X509Chain::FindRevocationElements(const X509Certificate& endCertificate) {
  CHAIN_DEBUG(L"FindRevocationElements");
  if (policy_->RevocationOption == revOptionNone) return;
  CHAIN_DEBUG(
      L"FindRevocationElements: PreferCrl=%ls, NoCheckTimeValidity=%ls, CheckRevocationThisUpdate=%ls, "
      L"ForceGetCrlAfterTimeUsage=%ls",
      Bool(policy_->PreferCrl), Bool(policy_->NoCheckTimeValidity), Bool(policy_->CheckRevocationThisUpdate),
      Bool(policy_->ForceGetCrlAfterTimeUsage));
  FindRevocationElementsCheckParams(endCertificate, policy_->CrlClient, policy_->OcspClient);

  STACK_OF(X509)* path = BuildPath(endCertificate);
  // The path belongs to the store context; keep our own references while we work.
  std::vector<X509Certificate> certificates;
  for (int i = 0; i < sk_X509_num(path); ++i) {
    AddChainElement(sk_X509_value(path, i), nullptr, nullptr);
    certificates.emplace_back(sk_X509_value(path, i), cptActionDuplicate);
  }

  const bool supplied = policy_->ChainBuildMode & X509ChainPolicy::cptChainBuildSuppliedValData;
  const bool online = policy_->ChainBuildMode & X509ChainPolicy::cptChainBuildOnline;
  const std::int32_t mode = policy_->RevocationMode;
  const std::int64_t now = GetValidationTimeNow();
  for (std::size_t i = 0; i < certificates.size(); ++i) {
    const X509Certificate& cert = certificates[i];
    const int index = static_cast<int>(i);
    if (!NeedsRevocationData(cert, index)) continue;
    CHAIN_DEBUG(L"FindRevocationElements: [%i] Certificate: %ls.", index, Subject(cert).c_str());
    const X509Certificate* issuer = nullptr;
    // The issuer is the next certificate of the path. The last one must be self-signed and serves
    // as its own issuer; otherwise the path is incomplete and cannot be checked.
    if (i + 1 < certificates.size()) {
      issuer = &certificates[i + 1];
    } else if (cert.IsSelfSigned()) {
      issuer = &cert;
    } else {
      CHAIN_FAIL(101, L"pIssuer=NULL", L"FindRevocationElements: pIssuer is NULL.");
    }
    CHAIN_DEBUG(L"FindRevocationElements: [%i] Certificate issuer: %ls.", index, Subject(*issuer).c_str());
    const bool expired = cert.GetNotAfter() < now;
    // An expired certificate is treated as if the policy had asked for data after the check time.
    const bool afterTime =
        policy_->CheckRevocationThisUpdate || policy_->ForceGetCrlAfterTimeUsage || expired;

    X509Crl crl;
    // Set when the CRL is only a stopgap in revOcspOrCrl mode. It makes the OCSP step run even
    // with PreferCrl, and lets the response win whatever the dates say.
    bool confirmation = false;
    if (mode == revCrl || mode == revOcspOrCrl) {
      const CautionPeriod period = policy_->GetCautionPeriod(cert.GetThumbprintString());
      // The caution period moves the check time forward: a verify time of 1000 and a period of one
      // hour ask for CRLs as of 4600. The OCSP request further down uses verifyTime_ without it.
      const std::int64_t crlCheckTime = verifyTime_ + static_cast<std::int64_t>(period.GetLength());
      if (period.IsSet()) {
        CHAIN_DEBUG(L"FindRevocationElements: Applying caution period Days:%d Hours:%d Minutes:%d Seconds:%d",
                    period.Days, period.Hours, period.Minutes, period.Seconds);
      }
      if (supplied && policy_->GetExtraStore() != nullptr) {
        CHAIN_DEBUG(L"FindRevocationElements: Try to find CRL in extra store ...");
        // A failure in the extra store counts as "not found", so the online client still gets its
        // turn.
        try {
          crl = FindCrl(cert, *issuer, crlCheckTime, policy_->GetExtraStore());
        } catch (...) {
          CHAIN_ERROR(L"FindRevocationElements: Error while finding CRL in extra store.");
          crl = X509Crl();
        }
      }
      if (online && crl.GetX509Crl() == nullptr && policy_->CrlClient != nullptr) {
        CHAIN_DEBUG(L"FindRevocationElements: Try to find CRL by client ...");
        if (!policy_->CheckRevocationThisUpdate && !policy_->ForceGetCrlAfterTimeUsage && !expired) {
          crl = policy_->CrlClient->GetCrl(cert);
          if (mode == revOcspOrCrl) {
            // The client's current CRL settles the matter only if PreferCrl is set and the CRL is
            // still valid after the check time. With a check time of 4600, a nextUpdate of 4600 is
            // not enough and OCSP is asked to confirm.
            const bool freshPreferred =
                crl.GetX509Crl() != nullptr && policy_->PreferCrl && crl.GetNextUpdate() > crlCheckTime;
            confirmation = !freshPreferred;
          }
        } else {
          // NoCheckTimeValidity asks for the newest CRL whatever its date; otherwise the CRL must
          // fit the check time including the caution period.
          if (policy_->NoCheckTimeValidity) {
            CHAIN_DEBUG(L"FindRevocationElements: get latest CRL");
            crl = policy_->CrlClient->GetLatestCrl(cert);
          } else {
            CHAIN_DEBUG(L"FindRevocationElements: after time %ls", FormatChainTime(crlCheckTime).c_str());
            crl = policy_->CrlClient->GetCrlAfterTime(cert, crlCheckTime, *issuer);
          }
          // No CRL was available for the later time, so the current one is accepted for now,
          // subject to confirmation by OCSP.
          if (crl.GetX509Crl() == nullptr && mode == revOcspOrCrl) {
            crl = policy_->CrlClient->GetCrl(cert);
            confirmation = true;
          }
        }
      }
      if (crl.GetX509Crl() != nullptr) {
        // The stack receives a reference of its own, while crl keeps another for the chain
        // element. If the push fails, the extra one is released here.
        X509_CRL* reference = crl.GetX509CrlRef();
        if (sk_X509_CRL_push(buildCtx_->pCrls.get(), reference) <= 0) {
          X509_CRL_free(reference);
          CHAIN_FAIL(101, L"sk_X509_CRL_push()", L"FindRevocationElements: sk_X509_CRL_push() failed.");
        }
        if (logger_->IsDebugEnabled()) {
          const std::wstring number = qorstd::ConvertStringToWide(crl.GetCrlNumberStringDec(), "char");
          CHAIN_DEBUG(
              L"FindRevocationElements: Suitable CRL was found - Number:%ls ThisUpdate:%ls NextUpdate:%ls "
              L"Issuer:%ls.",
              number.c_str(), FormatChainTime(crl.GetThisUpdate()).c_str(),
              FormatChainTime(crl.GetNextUpdate()).c_str(), crl.GetIssuerString().c_str());
        }
      } else if (mode == revCrl) {
        CHAIN_WARN(L"FindRevocationElements: Unable to obtain CRL. Certificate: %ls. Issuer: %ls. Time: %ls",
                   Subject(cert).c_str(), Subject(*issuer).c_str(), FormatChainTime(crlCheckTime).c_str());
        // Thrown directly, because CHAIN_FAIL would add an Error record to the warning just
        // written.
        ThrowCryptException(147, L"GetCrl()=NULL or GetCrl()->GetX509Crl()=NULL");
      } else {
        CHAIN_DEBUG(L"FindRevocationElements: Suitable CRL was not found. Certificate: %ls.",
                    Subject(cert).c_str());
      }
    }

    std::unique_ptr<QOROcsp2Lib::OcspResponse> response;
    const bool haveCrl = crl.GetX509Crl() != nullptr;
    // In revOcspOrCrl mode the OCSP step is left out in one case: a CRL is held, PreferCrl is set
    // and no confirmation is wanted.
    if (mode == revOcsp || (mode == revOcspOrCrl && !(haveCrl && policy_->PreferCrl && !confirmation))) {
      if (supplied && policy_->GetExtraStore() != nullptr) {
        CHAIN_DEBUG(L"FindRevocationElements: Try to find OCSP response in extra store ...");
        // As with CRLs, a failed search or verification here falls back to the online client.
        try {
          response = FindOcspResponse(cert, *issuer, policy_->GetExtraStore());
        } catch (...) {
          CHAIN_ERROR(L"FindRevocationElements: Error while finding OCSP response in extra store.");
          response.reset();
        }
      }
      if (online && !response && policy_->OcspClient != nullptr) {
        CHAIN_DEBUG(L"FindRevocationElements: Try to find OCSP response by client ...");
        // Mirrors the choice made for CRLs: current data for a plain check, the latest when time
        // validity is ignored, otherwise data after the verify time.
        const OcspRequest request = !afterTime                     ? OcspRequest::Current
                                    : policy_->NoCheckTimeValidity ? OcspRequest::Latest
                                                                   : OcspRequest::AfterTime;
        response = AskOcspClient(cert, *issuer, request, verifyTime_, "FindRevocationElements");
      }
      if (response && logger_->IsDebugEnabled()) {
        const std::wstring status = qorstd::ConvertStringToWide(response->GetStatusString(), "char");
        CHAIN_DEBUG(
            L"FindRevocationElements: Suitable OCSP response was found - ProducedAt:%ls Status:%ls "
            L"ResponderName:%ls",
            FormatChainTime(response->GetProducedAt()).c_str(), status.c_str(),
            response->GetResponderName().c_str());
      }
    }

    bool useOcsp = false;
    // Without a CRL the response is the only evidence left, so its absence is an error in both
    // modes.
    if (mode == revOcsp || (mode == revOcspOrCrl && !haveCrl)) {
      if (!response) {
        CHAIN_WARN(L"FindRevocationElements: Unable to obtain OCSP. Certificate: %ls", Subject(cert).c_str());
        ThrowCryptException(147, mode == revOcsp ? L"RevocationMode == revOcsp && pCurrOcsp == NULL"
                                                 : L"RevocationMode == revOcspOrCrl && pCurrOcsp == NULL");
      }
      useOcsp = true;
    } else if (mode == revOcspOrCrl && response) {
      // A response may cover several certificates, so the serial number is compared too. Status 2
      // means the responder does not know the certificate; such a response proves nothing about
      // it, and the CRL is used.
      bool unknownForCert = false;
      const std::string serial = cert.GetSerialNumberStringDec();
      for (const QOROcsp2Lib::OcspSingleResponse& single : response->GetSingleResponses()) {
        if (single.GetCertificateStatus() == 2 && single.GetCertificateSerialNumberDec() == serial) {
          unknownForCert = true;
          break;
        }
      }
      useOcsp = !unknownForCert && (response->GetProducedAt() < crl.GetThisUpdate() || confirmation);
    } else if (mode != revOcspOrCrl && !haveCrl) {
      CHAIN_WARN(L"FindRevocationElements: Unable to obtain CRL. Certificate: %ls", Subject(cert).c_str());
      ThrowCryptException(147, L"pCurrCrl == NULL");
    }

    // Path and elements were filled in the same loop, so position i denotes the same certificate
    // in both.
    X509ChainElement& element = elements_[i];
    if (useOcsp) {
      element.SetOcspResponse(response.get());
      CHAIN_DEBUG(L"FindRevocationElements: For certificate %ls will be used OCSP for revocation.",
                  Subject(cert).c_str());
    } else {
      element.SetCrl(crl);
      CHAIN_DEBUG(L"FindRevocationElements: For certificate %ls will be used CRL for revocation.",
                  Subject(cert).c_str());
    }
  }
}

// Returns the first CRL in the store that bears the issuer's name and fits the dates, or an empty
// one. A null entry in the store is an error, not something to skip.
X509Crl X509Chain::FindCrl(const X509Certificate& certificate, const X509Certificate& issuer,
                           const std::int64_t& checkTime, X509Store* store) {
  if (store == nullptr) CHAIN_FAIL(102, L"pStore=NULL", L"FindCrl: pStore is NULL");
  const qorstd::QORVector<X509Crl> crls = store->GetCrls();
  if (crls.empty()) {
    CHAIN_WARN(L"FindCrl: No CRLs in extra store.");
    return X509Crl();
  }
  if (issuer.GetX509() == nullptr) CHAIN_FAIL(102, L"pIssuer=NULL", L"FindCrl: pIssuer is NULL");
  for (const X509Crl& crl : crls) {
    if (crl.GetX509Crl() == nullptr)
      CHAIN_FAIL(101, L"crlNext.GetX509Crl()=NULL", L"FindCrl: crlNext.GetX509Crl() is NULL");
    const std::int64_t reference =
        policy_->CheckRevocationThisUpdate ? crl.GetThisUpdate() : crl.GetNextUpdate();
    // Equality is accepted: for a check time of 100 a reference of 100 passes and 99 does not. The
    // reference is thisUpdate when the policy wants a CRL issued after the check time, else
    // nextUpdate.
    if (reference < checkTime) continue;
    if (X509_NAME_cmp(X509_CRL_get_issuer(crl.GetX509Crl()), X509_get_subject_name(issuer.GetX509())) != 0)
      continue;
    // Both ends are excluded: a certificate valid from 100 to 200 accepts a thisUpdate of 101 to
    // 199.
    if (!(certificate.GetNotBefore() < crl.GetThisUpdate() &&
          crl.GetThisUpdate() < certificate.GetNotAfter()))
      continue;
    return crl;
  }
  return X509Crl();
}

// Looks for the first response that names the certificate and verifies it. An exception from
// Verify leaves the method, so later responses are not tried; FindRevocationElements catches it
// and turns to the client. The result is a new object, because the list searched ends with this
// call.
std::unique_ptr<QOROcsp2Lib::OcspResponse> X509Chain::FindOcspResponse(const X509Certificate& certificate,
                                                                       const X509Certificate& issuer,
                                                                       X509Store* store) {
  if (certificate.GetX509() == nullptr) {
    CHAIN_FAIL(102, L"cert.GetX509()=NULL", L"FindOcspResponse: Bad parameter - cert.GetX509() is null");
  }
  if (issuer.GetX509() == nullptr) {
    CHAIN_FAIL(102, L"issuer.GetX509()=NULL", L"FindOcspResponse: Bad parameter - issuer.GetX509() is null");
  }
  if (store == nullptr) CHAIN_FAIL(102, L"pStore=NULL", L"FindOcspResponse: Bad parameter - pStore is null");
  const qorstd::QORVector<QOROcsp2Lib::OcspResponse> responses = store->GetOcspResponses();
  if (responses.empty()) {
    CHAIN_WARN(L"FindOcspResponse: No OCSP response in extra store.");
    return nullptr;
  }
  for (const QOROcsp2Lib::OcspResponse& response : responses) {
    if (!IsValidOcspResponseForCert(&response, certificate, issuer, nullptr)) continue;
    std::vector<QOROcsp2Lib::OcspCertificate> trusted;
    LoadCertificatesFromTrustStore(trusted);
    // The responder's chain may run through the store's certificates, as the signer's does.
    std::vector<QOROcsp2Lib::OcspCertificate> untrusted;
    for (const X509Certificate& held : store->GetCertificates()) {
      if (held.GetX509() != nullptr) untrusted.emplace_back(held.GetX509());
    }
    response.Verify(&trusted, false, &untrusted);
    return std::make_unique<QOROcsp2Lib::OcspResponse>(response);
  }
  return nullptr;
}

// Tells whether one of the single responses names this certificate and issuer, and stores its
// position in index, which is left alone without a match. A null response throws 102, since that
// test stands before the try block; every failure after it gives false. Dates, status and
// signature are not looked at here.
bool X509Chain::IsValidOcspResponseForCert(const QOROcsp2Lib::OcspResponse* response,
                                           const X509Certificate& certificate, const X509Certificate& issuer,
                                           int* index) {
  if (response == nullptr)
    CHAIN_FAIL(102, L"pOcspResp=NULL", L"IsValidOcspResponseForCert: pOcspResp is NULL.");
  try {
    const std::vector<unsigned char> der = response->GetBasicResponse();
    // d2i_OCSP_BASICRESP moves the pointer it is given, so it works on a separate cursor.
    const unsigned char* cursor = der.data();
    OcspBasicOwner basic(d2i_OCSP_BASICRESP(nullptr, &cursor, static_cast<long>(der.size())));
    if (!basic) {
      CHAIN_ERROR(L"IsValidOcspResponseForCert: Error d2i_OCSP_BASICRESP");
      ERR_clear_error();
      return false;
    }
    // A certificate ID depends on the hash algorithm, and single responses may differ in it. The
    // ID is therefore computed once per algorithm and reused: ten SHA-1 entries cost one
    // computation.
    std::map<const EVP_MD*, OcspCertIdOwner> ids;
    for (int i = 0; i < OCSP_resp_count(basic.get()); ++i) {
      OCSP_SINGLERESP* single = OCSP_resp_get0(basic.get(), i);
      if (single == nullptr) {
        CHAIN_ERROR(L"IsValidOcspResponseForCert: Error OCSP_resp_get0");
        return false;
      }
      const OCSP_CERTID* id = OCSP_SINGLERESP_get0_id(single);
      ASN1_OBJECT* algorithm = nullptr;
      OCSP_id_get0_info(nullptr, &algorithm, nullptr, nullptr, const_cast<OCSP_CERTID*>(id));
      const EVP_MD* digest = algorithm != nullptr ? EVP_get_digestbyobj(algorithm) : nullptr;
      // An unknown algorithm ends the search with false, even if a later entry might have matched.
      if (digest == nullptr) {
        CHAIN_ERROR(L"IsValidOcspResponseForCert: Error in EVP_get_digestbyobj");
        ERR_clear_error();
        return false;
      }
      auto found = ids.find(digest);
      if (found == ids.end()) {
        OcspCertIdOwner made(OCSP_cert_to_id(digest, certificate.GetX509(), issuer.GetX509()));
        if (!made) {
          CHAIN_ERROR(L"IsValidOcspResponseForCert: Error in OCSP_cert_to_id");
          ERR_clear_error();
          return false;
        }
        found = ids.emplace(digest, std::move(made)).first;
      }
      // OCSP_id_cmp gives 0 for equal IDs, which covers the issuer's name and key hashes and the
      // serial number.
      if (OCSP_id_cmp(found->second.get(), id) == 0) {
        if (index != nullptr) *index = i;
        return true;
      }
    }
  } catch (...) {
    // The exception is dropped and the method falls through to false, with OpenSSL's error queue
    // emptied for later calls.
    ERR_clear_error();
  }
  return false;
}

// Appends to out without clearing it. A policy without a trust store adds nothing and is no error,
// so verification then runs with whatever out already held.
void X509Chain::LoadCertificatesFromTrustStore(std::vector<QOROcsp2Lib::OcspCertificate>& out) {
  X509Store* trustStore = policy_->GetTrustStore();
  if (trustStore == nullptr) return;
  for (const X509Certificate& certificate : trustStore->GetCertificates()) {
    if (certificate.GetX509() == nullptr) {
      CHAIN_FAIL(101, L"px509=NULL", L"LoadCertificatesFromTrustStore: px509 is null");
    }
    out.emplace_back(certificate.GetX509());
  }
}

}  // namespace QORCrypt2Lib
