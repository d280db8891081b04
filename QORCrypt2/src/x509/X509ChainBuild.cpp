/*
 * Builds the certificate path for an end certificate with OpenSSL and checks the revocation data
 * of the certificates that need it. Build prepares a context, lets an optional callback reject
 * paths until one suits, runs the full verification, then fills elements_ and judges them one by
 * one. BuildPathOnly stops after the path. The steps share buildCtx_, policy_ and verifyTime_, so
 * the policy must be set and the context initialised before a path is sought. Failures leave as
 * exceptions, and Build also records the first one in buildError_.
 */
#include <openssl/err.h>
#include <openssl/objects.h>

#include "QORCrypt2/src/internal/QORExceptionWrapper.h"
#include "QORCrypt2/src/internal/TimeStampOcspException.h"
#include "QORCrypt2/src/pkcs/X509Store.h"
#include "QORCrypt2/src/x509/ChainTime.h"
#include "QORCrypt2/src/x509/X509Chain.h"
#include "QORCrypt2/src/x509/X509ChainBuildCtx.h"
#include "QORCrypt2/src/x509/X509ChainLog.h"
#include "QOROcsp2/src/OcspException.h"
#include "QORTsp2/src/TspException.h"
#include "foundation/qorstd/Convert.h"

namespace QORCrypt2Lib {

namespace {

bool UsesCrls(const X509ChainPolicy& policy) {
  return policy.RevocationMode == revCrl || policy.RevocationMode == revOcspOrCrl;
}

}  // namespace

// Must be called from inside a catch handler, because the bare throw needs an active exception and
// would otherwise terminate the program. It rethrows that exception to find its type and stores
// it, wrapped unless it is already a QORException. An exception that fits none of the handlers
// leaves buildError_ unset.
void X509Chain::RecordBuildError() {
  if (buildError_.IsSet()) return;
  try {
    try {
      // The handlers are tried in order, so std::exception stands last; placed earlier it would
      // take the types derived from it and their exact type would be lost.
      throw;
    } catch (const TimeStampOcspException& e) {
      buildError_.Set(QORExceptionWrapper<TimeStampOcspException>(e));
    } catch (const QOROcsp2Lib::OcspException& e) {
      buildError_.Set(QORExceptionWrapper<QOROcsp2Lib::OcspException>(e));
    } catch (const QORTsp2Lib::TspException& e) {
      buildError_.Set(QORExceptionWrapper<QORTsp2Lib::TspException>(e));
    } catch (const qorstd::QORException& e) {
      buildError_.Set(e);
    } catch (const std::exception& e) {
      buildError_.Set(QORExceptionWrapper<std::exception>(e));
    }
  } catch (...) {
    // Recording must not replace the failure being passed on.
  }
}

// The later steps read policy_ without testing it, so Build and BuildPathOnly call this before
// anything else.
void X509Chain::RequirePolicy(const wchar_t* method) const {
  if (policy_ == nullptr) CHAIN_FAIL(102, L"m_policy=NULL", L"%ls: Chain policy not set.", method);
}

void X509Chain::LogPolicy() const {
  if (!logger_->IsDebugEnabled()) return;
  CHAIN_DEBUG(L"X509ChainPolicy: RevocationOption=%d", policy_->RevocationOption);
  CHAIN_DEBUG(L"X509ChainPolicy: RevocationMode=%d", policy_->RevocationMode);
  const CautionPeriod& period = policy_->DefaultCautionPeriod;
  CHAIN_DEBUG(L"X509ChainPolicy: DefaultCautionPeriod(Days:Hours:Minutes:Seconds)=%d:%d:%d:%d", period.Days,
              period.Hours, period.Minutes, period.Seconds);
  for (const CautionPeriodIssuer& entry : policy_->CautionPeriodIssuers) {
    const std::wstring key = qorstd::ConvertStringToWide(entry.Issuer, "char");
    CHAIN_DEBUG(L"X509ChainPolicy: CautionPeriod for issuer %ls (Days:Hours:Minutes:Seconds)=%d:%d:%d:%d",
                key.c_str(), entry.Period.Days, entry.Period.Hours, entry.Period.Minutes,
                entry.Period.Seconds);
  }
}

// A verifyTime of 0 means the current validation time; other values are used as given. The order
// of the steps is fixed: BuildSelectChain and BuildSolve need the context made by
// BuildInitializeCtx, and BuildCleanup comes last because the path and the verification record
// live there.
void X509Chain::Build(const X509Certificate& certificate, const std::int64_t& verifyTime) {
  try {
    RequirePolicy(L"Build");
    if (logger_->IsInfoEnabled()) {
      const std::wstring serial = qorstd::ConvertStringToWide(certificate.GetSerialNumberStringDec(), "char");
      CHAIN_INFO(L"Build(Cert:%ls CertSN:%ls CertIssuer:%ls)",
                 certificate.GetSubjectString(X509Certificate::kNameFlags).c_str(), serial.c_str(),
                 certificate.GetIssuerString(X509Certificate::kNameFlags).c_str());
    }
    LogPolicy();
    verifyTime_ = verifyTime != 0 ? verifyTime : GetValidationTimeNow();
    BuildCheckParams(certificate);
    BuildInitializeCtx(certificate);
    BuildSelectChain(certificate);
    BuildSolve(certificate);
    BuildCleanup();
  } catch (...) {
    RecordBuildError();
    throw;
  }
}

// A missing CRL or OCSP client is only logged. If a certificate that needs revocation data ends up
// without it, UpdateChainElemens fails later with 147.
void X509Chain::BuildCheckParams(const X509Certificate& certificate) {
  if (certificate.GetX509() == nullptr) {
    CHAIN_FAIL(102, L"cert.GetX509()=NULL", L"BuildCheckParams: cert.GetX509() is NULL");
  }
  if (policy_->RevocationOption != revOptionNone &&
      (policy_->ChainBuildMode & X509ChainPolicy::cptChainBuildOnline)) {
    if (UsesCrls(*policy_) && policy_->CrlClient == nullptr)
      CHAIN_WARN(L"BuildCheckParams: CRL client not set.");
    if ((policy_->RevocationMode == revOcsp || policy_->RevocationMode == revOcspOrCrl) &&
        policy_->OcspClient == nullptr) {
      CHAIN_WARN(L"BuildCheckParams: Ocsp client not set.");
    }
  }
}

// With supplied validation data the trusted certificates are held twice: in the OpenSSL store,
// which path building reads, and in the trusted stack, which BuildSelectChain counts to see
// whether a rejected path took anything away.
void X509Chain::BuildInitializeCtx(const X509Certificate& certificate) {
  // A context left by an earlier build is released before it is replaced.
  BuildCleanup();
  buildCtx_ = std::make_unique<BuildCtx>();
  if (policy_->ChainBuildMode & X509ChainPolicy::cptChainBuildSuppliedValData) {
    X509Store* trustStore = policy_->GetTrustStore();
    if (trustStore == nullptr) {
      CHAIN_FAIL(102, L"m_policy->GetTrustStore()=NULL", L"BuildInitializeCtx: Trusted store not set.");
    }
    if (certificate.GetX509() == nullptr)
      CHAIN_FAIL(102, L"pCert=NULL", L"BuildInitializeCtx: pCert is NULL.");
    // Filled as a local and moved into the context only when complete, so a throw in the loop
    // frees it and leaves no half-filled trust store.
    X509StoreOwner store(X509_STORE_new());
    if (!store) CHAIN_FAIL(101, L"pX509Store=NULL", L"BuildInitializeCtx: X509_STORE_new() failed.");
    for (const X509Certificate& trusted : trustStore->GetCertificates()) {
      if (trusted.GetX509() == nullptr) {
        CHAIN_FAIL(101, L"certNext.GetX509()=NULL", L"BuildInitializeCtx: certNext.GetX509() is NULL");
      }
      // A certificate the store refuses does not stop the build. The error queue is cleared so
      // that this refusal is not mistaken for the cause of a later failure.
      if (X509_STORE_add_cert(store.get(), trusted.GetX509()) != 1) ERR_clear_error();
    }
    buildCtx_->pTrustStore = std::move(store);
    buildCtx_->trusted.reset(GetCertificates(trustStore));
    if (policy_->GetExtraStore() != nullptr)
      buildCtx_->untrusted.reset(GetCertificates(policy_->GetExtraStore()));
  } else {
    // Without supplied validation data the build has no trust anchors.
    buildCtx_->pTrustStore.reset(X509_STORE_new());
  }
  if (!buildCtx_->pTrustStore) {
    CHAIN_FAIL(101, L"m_pBuildCtx->pTrustStore=NULL", L"BuildInitializeCtx: TrustStore is null.");
  }
  buildCtx_->pStoreCtx.reset(X509_STORE_CTX_new());
  if (!buildCtx_->pStoreCtx) {
    buildCtx_->pTrustStore.reset();
    CHAIN_FAIL(101, L"pStoreCtx=NULL", L"BuildInitializeCtx: Unable to create store context.");
  }
  buildCtx_->pCrls.reset(sk_X509_CRL_new_null());
  if (!buildCtx_->pCrls)
    CHAIN_FAIL(101, L"pCrls=NULL", L"BuildInitializeCtx: sk_X509_CRL_new_null() failed.");
}

void X509Chain::SetPathPurpose(X509_STORE_CTX* context, const X509Certificate& certificate) const {
  // UsePurpose may find that OpenSSL's purpose test does not suit the certificate's extended key
  // usages; the run then goes on without that test.
  if (policy_->Purpose == 0 || !UsePurpose(&certificate)) return;
  if (X509_STORE_CTX_set_purpose(context, policy_->Purpose) != 1) ERR_clear_error();
}

// Runs OpenSSL's path building and verification without adding a revocation flag, so revocation is
// not judged here. The returned stack belongs to the store context: it is valid only until the
// context is next cleaned up or initialised, and the caller must not free it.
STACK_OF(X509) * X509Chain::BuildPath(const X509Certificate& certificate) {
  if (!buildCtx_) CHAIN_FAIL(101, L"m_pBuildCtx=NULL", L"BuildPath: m_pBuildCtx is NULL.");
  X509_STORE_CTX* context = buildCtx_->pStoreCtx.get();
  // BuildSelectChain may call this repeatedly on one context, so the remains of the last run are
  // freed before the next initialisation.
  X509_STORE_CTX_cleanup(context);
  if (X509_STORE_CTX_init(context, buildCtx_->pTrustStore.get(), certificate.GetX509(),
                          buildCtx_->untrusted.get()) != 1) {
    CHAIN_FAIL(101, L"X509_STORE_CTX_init() failed", L"BuildPath: Unable to initialize store context.");
  }
  unsigned long flags = 0;
  if (policy_->ChainBuildMode & X509ChainPolicy::cptChainBuildPartialChain)
    flags |= X509_V_FLAG_PARTIAL_CHAIN;
  if (policy_->NoCheckTimeValidity) {
    flags |= X509_V_FLAG_NO_CHECK_TIME;
  } else {
    X509_STORE_CTX_set_time(context, 0, static_cast<time_t>(verifyTime_));
  }
  X509_STORE_CTX_set_flags(context, flags);
  SetPathPurpose(context, certificate);
  if (X509_verify_cert(context) < 1) {
    std::wstring text;
    int code = MapVerifyError(X509_STORE_CTX_get_error(context), text);
    if (code == 0) code = 117;  // a failed run never reads as success
    ERR_clear_error();
    CHAIN_ERROR(L"BuildPath: X509_verify_cert() failed. %ls", text.c_str());
    ThrowCryptException(code, text);
  }
  STACK_OF(X509)* path = X509_STORE_CTX_get0_chain(context);
  if (path == nullptr) CHAIN_FAIL(117, L"", L"BuildPath: X509_STORE_CTX_get_chain() failed.");
  CHAIN_DEBUG(L"BuildPath: Chain length: %i.", sk_X509_num(path));
  return path;
}

// Offers the callback one path after another until it accepts. With no callback nothing is built
// here and BuildSolve takes the path OpenSSL finds. The accepted path itself is not kept; what
// carries over is the state of the store and stacks in buildCtx_.
void X509Chain::BuildSelectChain(const X509Certificate& certificate) {
  if (policy_->ChainSelectionCallback == nullptr) return;
  for (;;) {
    CHAIN_DEBUG(L"BuildSelectChain: building chain");
    STACK_OF(X509)* path = BuildPath(certificate);
    qorstd::QORVector<X509Certificate> candidate;
    for (int i = 0; i < sk_X509_num(path); ++i)
      candidate.emplace_back(sk_X509_value(path, i), cptActionDuplicate);
    if (policy_->ChainSelectionCallback(candidate, policy_->ChainSelectionUserData)) {
      CHAIN_DEBUG(L"BuildSelectChain: chain accepted");
      return;
    }
    CHAIN_DEBUG(L"BuildSelectChain: chain rejected");
    auto count = [](const STACK_OF(X509) * stack) { return stack == nullptr ? 0 : sk_X509_num(stack); };
    // The total is taken before and after the removal. With 5 trusted and 2 untrusted certificates
    // it is 7; if it is still 7 afterwards, the loop ends with 117.
    const int before = count(buildCtx_->trusted.get()) + count(buildCtx_->untrusted.get());
    // A rejected path of the end certificate alone is taken out through its anchor.
    const int first = candidate.size() == 1 ? 0 : 1;
    // Index 0 is the end certificate and is normally left alone: a path of 3 removes entries 1 and
    // 2. A path of 1 starts at 0, since otherwise nothing would be removed.
    for (std::size_t i = first; i < candidate.size(); ++i) RemoveFromCandidates(candidate[i].GetX509());
    if (count(buildCtx_->trusted.get()) + count(buildCtx_->untrusted.get()) == before) {
      // Nothing left to take away: the same path would come back for ever.
      CHAIN_FAIL(117, L"", L"BuildSelectChain: No other chain available.");
    }
    // The next BuildPath reads pTrustStore, not the trusted stack, so the store has to be brought
    // in line first.
    RebuildTrustStore();
  }
}

// Gathers revocation data, lets OpenSSL verify the path with the chain's own CRL hooks, then fills
// and judges the elements. The hooks put aside missing CRLs and revocations, so success from
// X509_verify_cert does not yet settle revocation; VerifyChainElements does that.
void X509Chain::BuildSolve(const X509Certificate& certificate) {
  CHAIN_DEBUG(L"BuildSolve");
  elements_.clear();
  FindRevocationElements(certificate);

  X509_STORE_CTX* context = buildCtx_->pStoreCtx.get();
  X509_STORE_CTX_cleanup(context);
  // The hooks must be in the store before X509_STORE_CTX_init, which copies them into the context.
  // Set later, they would not affect this run.
  X509_STORE_set_cert_crl(buildCtx_->pTrustStore.get(), &X509Chain::CheckCertAgainstCrl);
  X509_STORE_set_lookup_crls(buildCtx_->pTrustStore.get(), &X509Chain::LookupCrls);
  if (X509_STORE_CTX_init(context, buildCtx_->pTrustStore.get(), certificate.GetX509(),
                          buildCtx_->untrusted.get()) != 1) {
    CHAIN_FAIL(101, L"X509_STORE_CTX_init() failed", L"BuildSolve: Unable to initialize store context.");
  }
  // Attached only after initialisation, because X509_STORE_CTX_init resets the ex-data. The hooks
  // have no chain object at hand and reach the build through this record.
  buildCtx_->verifyData = std::make_unique<QORVerifyData>();
  X509_STORE_CTX_set_ex_data(context, kVerifyDataSlot, buildCtx_->verifyData.get());

  unsigned long flags = 0;
  if (policy_->ChainBuildMode & X509ChainPolicy::cptChainBuildPartialChain)
    flags |= X509_V_FLAG_PARTIAL_CHAIN;
  // CRL_CHECK alone makes OpenSSL look at the end certificate only. CRL_CHECK_ALL extends this to
  // the whole path and has an effect only together with CRL_CHECK.
  if (UsesCrls(*policy_)) {
    if (policy_->RevocationOption == revOptionEndCertificate) {
      flags |= X509_V_FLAG_CRL_CHECK;
    } else if (policy_->RevocationOption != revOptionNone) {
      // Options 2 to 4, and unknown values, which act as 3.
      flags |= X509_V_FLAG_CRL_CHECK | X509_V_FLAG_CRL_CHECK_ALL;
    }
  }
  X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(context);
  if (policy_->CheckPolicy || policy_->RequireExplicitPolicy || policy_->InhibitAnyPolicy)
    flags |= X509_V_FLAG_POLICY_CHECK;
  if (policy_->RequireExplicitPolicy) flags |= X509_V_FLAG_EXPLICIT_POLICY;
  if (policy_->InhibitPolicyMapping) flags |= X509_V_FLAG_INHIBIT_MAP;
  if (policy_->InhibitAnyPolicy) flags |= X509_V_FLAG_INHIBIT_ANY;
  for (const std::string& oid : policy_->PolicyOids) {
    ASN1_OBJECT* object = OBJ_txt2obj(oid.c_str(), 0);
    // On success the parameter set takes over the object. On failure it is still owned here and
    // must be freed; for an unreadable OID it is null, which ASN1_OBJECT_free accepts.
    if (object == nullptr || X509_VERIFY_PARAM_add0_policy(param, object) != 1) {
      ASN1_OBJECT_free(object);
      ERR_clear_error();
      CHAIN_FAIL(101, L"X509_VERIFY_PARAM_add0_policy()",
                 L"BuildSolve: X509_VERIFY_PARAM_add0_policy failed.");
    }
  }
  // A negative depth leaves OpenSSL's own limit in place, while 0 is a real limit.
  if (policy_->MaxDepth >= 0) X509_VERIFY_PARAM_set_depth(param, policy_->MaxDepth);
  if (policy_->NoCheckTimeValidity) {
    flags |= X509_V_FLAG_NO_CHECK_TIME;
  } else {
    // This also sets X509_V_FLAG_USE_CHECK_TIME, which CheckCertAgainstCrl needs before it
    // compares revocation dates with the time.
    X509_VERIFY_PARAM_set_time(param, static_cast<time_t>(verifyTime_));
  }
  X509_VERIFY_PARAM_set_flags(param, flags);
  if (UsesCrls(*policy_)) buildCtx_->verifyData->crls = buildCtx_->pCrls.get();
  SetPathPurpose(context, certificate);
  // Without this callback a missing CRL would end the run. In mode revOcspOrCrl a certificate with
  // only an OCSP response can raise X509_V_ERR_UNABLE_TO_GET_CRL; the callback clears it, and
  // UpdateChainElemens then accepts the response.
  X509_STORE_CTX_set_verify_cb(context, &X509Chain::VerifyCallback);

  CHAIN_DEBUG(L"BuildSolve: X509_verify_cert(VerifyTime(UTC)=%ls Flags:%d)",
              FormatChainTime(verifyTime_).c_str(), static_cast<int>(flags));
  if (X509_verify_cert(context) != 1) {
    std::wstring text;
    int code = MapVerifyError(X509_STORE_CTX_get_error(context), text);
    if (code == 0) code = 117;  // a failed run never reads as success
    ERR_clear_error();
    CHAIN_ERROR(L"BuildSolve: X509_verify_cert() failed. %ls", text.c_str());
    ThrowCryptException(code, text);
  }
  UpdateChainElemens(context);
  VerifyChainElements(context, verifyTime_);
}

// Gives the certificates of the verified path the CRL or OCSP response found for them. The index
// is OpenSSL's depth, 0 for the end certificate, and is also the key under which the hooks store
// entries in crlsUsed.
void X509Chain::UpdateChainElemens(X509_STORE_CTX* context) {
  STACK_OF(X509)* path = X509_STORE_CTX_get0_chain(context);
  if (path == nullptr) CHAIN_FAIL(117, L"", L"UpdateChainElemens: X509_STORE_CTX_get_chain() failed.");
  auto* verifyData = static_cast<QORVerifyData*>(X509_STORE_CTX_get_ex_data(context, kVerifyDataSlot));
  if (verifyData == nullptr) {
    CHAIN_FAIL(101, L"verifyData=NULL",
               L"UpdateChainElemens: Can't get QORVerifyData structure from X509_STORE_CTX.");
  }
  const std::int32_t mode = policy_->RevocationMode;
  for (int i = 0; i < sk_X509_num(path); ++i) {
    X509* entry = sk_X509_value(path, i);
    if (entry == nullptr) CHAIN_FAIL(101, L"pX509=NULL", L"UpdateChainElemens: pX509 is NULL.");
    X509_CRL* crl = nullptr;
    const QOROcsp2Lib::OcspResponse* response = nullptr;
    const X509Certificate certificate(entry, cptActionAddReference);
    if (NeedsRevocationData(certificate, i)) {
      if (mode == revCrl || mode == revOcspOrCrl) {
        auto used = verifyData->crlsUsed.find(i);
        if (used != verifyData->crlsUsed.end() && !used->second.empty()) crl = used->second.front();
      }
      if (mode == revOcsp || mode == revOcspOrCrl) {
        // Responses are matched by certificate, not by position, so the order of elements_ does
        // not matter here.
        for (const X509ChainElement& element : elements_) {
          if (element.GetOcspResponse() != nullptr && element.GetCertificate().GetX509() != nullptr &&
              X509_cmp(element.GetCertificate().GetX509(), entry) == 0) {
            response = element.GetOcspResponse();
            break;
          }
        }
      }
      // What counts as missing depends on the mode. With revOcspOrCrl one of the two is enough: a
      // CRL without a response passes, and only the lack of both fails.
      if (mode == revOcsp && response == nullptr) {
        CHAIN_FAIL(147, L"pOcspResp=NULL", L"UpdateChainElemens: Unable to obtain OCSP.");
      }
      if (mode == revOcspOrCrl && response == nullptr && crl == nullptr) {
        CHAIN_FAIL(147, L"pOcspResp=NULL && pX509Crl=NULL",
                   L"UpdateChainElemens: Unable to obtain OCSP or CRL.");
      }
      if (mode == revCrl && crl == nullptr)
        CHAIN_FAIL(147, L"pX509Crl=NULL", L"UpdateChainElemens: Unable to obtain CRL.");
    }
    // The response is copied before the element that holds it may be changed.
    std::unique_ptr<QOROcsp2Lib::OcspResponse> responseCopy;
    if (response != nullptr) responseCopy = std::make_unique<QOROcsp2Lib::OcspResponse>(*response);
    UpdateChainElement(entry, crl, responseCopy.get());
  }
}

void X509Chain::VerifyChainElements(X509_STORE_CTX* context, std::int64_t verifyTime) {
  STACK_OF(X509)* path = X509_STORE_CTX_get0_chain(context);
  if (path == nullptr)
    CHAIN_FAIL(101, L"pChain=NULL", L"VerifyChainElements: X509_STORE_CTX_get_chain() failed.");
  auto* verifyData = static_cast<QORVerifyData*>(X509_STORE_CTX_get_ex_data(context, kVerifyDataSlot));
  if (verifyData == nullptr) {
    CHAIN_FAIL(101, L"verifyData=NULL",
               L"VerifyChainElements: Can't get QORVerifyData structure from X509_STORE_CTX.");
  }
  // Equal counts make index i valid in elements_ and rule out leftover or missing entries before
  // the comparison one by one.
  if (static_cast<int>(elements_.size()) != sk_X509_num(path)) {
    CHAIN_FAIL(117, L"elements.size!=chain.size", L"VerifyChainElements: Counting chain elements failed.");
  }
  const std::int32_t mode = policy_->RevocationMode;
  for (int i = 0; i < sk_X509_num(path); ++i) {
    X509* entry = sk_X509_value(path, i);
    if (entry == nullptr) CHAIN_FAIL(101, L"pX509=NULL", L"VerifyChainElements: pX509 is NULL.");
    const X509ChainElement& element = elements_[static_cast<std::size_t>(i)];
    X509* held = element.GetCertificate().GetX509();
    if (held == nullptr) CHAIN_FAIL(101, L"pX509Elem=NULL", L"VerifyChainElements: pX509Elem is NULL.");
    if (X509_cmp(entry, held) != 0)
      CHAIN_FAIL(117, L"pX509!=pX509Elem", L"VerifyChainElements: X509_cmp() failed.");
    if (!NeedsRevocationData(element.GetCertificate(), i)) continue;

    const bool hasCrl = element.GetCrl().GetX509Crl() != nullptr;
    const QOROcsp2Lib::OcspResponse* response = element.GetOcspResponse();
    if (mode == revOcsp && response == nullptr) {
      CHAIN_FAIL(147, L"", L"VerifyChainElements: OCSP response not present.");
    }
    if (mode == revCrl && !hasCrl) CHAIN_FAIL(147, L"", L"VerifyChainElements: CRL response not present.");
    if (mode == revOcspOrCrl && !hasCrl && response == nullptr) {
      CHAIN_FAIL(147, L"", L"VerifyChainElements: OCSP response neither CRL not present.");
    }
    const CautionPeriod period = policy_->GetCautionPeriod(element.GetCertificate().GetThumbprintString());
    if ((mode == revOcsp || mode == revOcspOrCrl) && response != nullptr) {
      // A callback in the policy replaces the built-in check. Nothing is read back from it, so it
      // can stop the build only by throwing.
      if (policy_->VerifyCertOcspResponseCallback != nullptr) {
        policy_->VerifyCertOcspResponseCallback(element.GetCertificate(), *response, verifyTime, period);
      } else {
        VerifyCertOcspResponse(element.GetCertificate(), *response, verifyTime, &period);
      }
      // Once a response has been judged, a CRL held for the same certificate and its recorded
      // errors are not looked at.
      continue;
    }
    // Also catches a mode that none of the tests above name: UsesCrls is then false, and the build
    // fails instead of passing the certificate unchecked.
    if (!UsesCrls(*policy_) || !hasCrl) {
      CHAIN_FAIL(147, L"", L"VerifyChainElements: OCSP response neither CRL not present.");
    }
    // VerifyCallback let these errors pass and noted them by depth. A bad CRL signature at depth 1
    // does not stop X509_verify_cert but stops the build here, with 147 and not the 505 that
    // MapVerifyError returns; only its text is used.
    auto errors = verifyData->crlErrors.find(i);
    if (errors != verifyData->crlErrors.end() && !errors->second.empty()) {
      std::wstring text;
      MapVerifyError(errors->second.front(), text);
      CHAIN_ERROR(L"VerifyChainElements: CRL verification failed (error occured in OpenSSL). %ls",
                  text.c_str());
      ThrowCryptException(147, text);
    }
    if (policy_->VerifyCertCrlCallback != nullptr) {
      policy_->VerifyCertCrlCallback(element.GetCertificate(), element.GetCrl(), verifyTime, period);
    } else {
      VerifyCertCrl(element.GetCertificate(), element.GetCrl(), verifyTime, &period);
    }
  }
}

// Fills elements_ with the path alone, without revocation data or the checks of
// VerifyChainElements. Unlike Build, it does not write to buildError_.
void X509Chain::BuildPathOnly(const X509Certificate& certificate, const std::int64_t& verifyTime) {
  try {
    RequirePolicy(L"BuildPathOnly");
    verifyTime_ = verifyTime != 0 ? verifyTime : GetValidationTimeNow();
    elements_.clear();
    BuildInitializeCtx(certificate);
    STACK_OF(X509)* path = BuildPath(certificate);
    for (int i = 0; i < sk_X509_num(path); ++i) AddChainElement(sk_X509_value(path, i), nullptr, nullptr);
  } catch (...) {
    BuildCleanup();
    throw;
  }
}

}  // namespace QORCrypt2Lib
