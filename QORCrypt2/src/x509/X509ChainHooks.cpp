/*
 * Supplies the hooks that OpenSSL calls during the run in BuildSolve, with helpers for purposes
 * and error codes. LookupCrls offers CRLs for a certificate, CheckCertAgainstCrl notes the ones
 * used and looks for a revocation, and VerifyCallback decides which errors end the run. They share
 * a QORVerifyData record in the context's ex-data, with CRLs and errors kept by depth, so that the
 * chain can judge them after the run.
 */
#include <openssl/err.h>
#include <openssl/x509v3.h>

#include "QORCrypt2/src/x509/Asn1Time.h"
#include "QORCrypt2/src/x509/X509Chain.h"
#include "QORCrypt2/src/x509/X509ChainBuildCtx.h"
#include "foundation/qorstd/Convert.h"

namespace QORCrypt2Lib {

namespace {

QORVerifyData* VerifyDataOf(const X509_STORE_CTX* context) {
  return static_cast<QORVerifyData*>(X509_STORE_CTX_get_ex_data(context, kVerifyDataSlot));
}

// Sets the error and lets the verification callback judge it; its result.
int Report(X509_STORE_CTX* context, int error) {
  X509_STORE_CTX_set_error(context, error);
  X509_STORE_CTX_verify_cb callback = X509_STORE_CTX_get_verify_cb(context);
  return callback != nullptr ? callback(0, context) : 0;
}

}  // namespace

int X509Chain::VerifyCallback(int ok, X509_STORE_CTX* context) {
  const int error = X509_STORE_CTX_get_error(context);
  switch (error) {
    case X509_V_ERR_UNABLE_TO_GET_CRL:
    case X509_V_ERR_CERT_REVOKED:
      // Missing CRLs and revocations are judged by the chain itself.
      X509_STORE_CTX_set_error(context, X509_V_OK);
      return 1;
    // These two are accepted without an entry in crlErrors, so VerifyChainElements does not fail
    // on them from that list.
    case X509_V_ERR_CRL_NOT_YET_VALID:
    case X509_V_ERR_CRL_HAS_EXPIRED:
      return 1;
    default:
      break;
  }
  // An error with no CRL at hand keeps its 0 and ends the run. One tied to a CRL is noted under
  // its depth and the run goes on.
  if (X509_STORE_CTX_get0_current_crl(context) == nullptr || ok != 0) return ok;
  QORVerifyData* verifyData = VerifyDataOf(context);
  if (verifyData == nullptr) return ok;
  verifyData->crlErrors[X509_STORE_CTX_get_error_depth(context)].push_back(error);
  return 1;
}

// Returns 0 to end the run, 1 to go on, and 2 to make OpenSSL skip the base CRL when a delta CRL
// has removed the entry.
int X509Chain::CheckCertAgainstCrl(X509_STORE_CTX* context, X509_CRL* crl, X509* certificate) {
  QORVerifyData* verifyData = VerifyDataOf(context);
  if (verifyData != nullptr) {
    verifyData->crlsUsed[X509_STORE_CTX_get_error_depth(context)].push_back(crl);
  } else if (Report(context, X509_V_ERR_APPLICATION_VERIFICATION) == 0) {
    return 0;
  }
  const X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(context);
  const unsigned long flags = X509_VERIFY_PARAM_get_flags(param);
  if (!(flags & X509_V_FLAG_IGNORE_CRITICAL) && HasUnhandledCriticalCrlExtension(crl)) {
    if (Report(context, X509_V_ERR_UNHANDLED_CRITICAL_CRL_EXTENSION) == 0) return 0;
  }
  X509_REVOKED* entry = nullptr;
  if (X509_CRL_get0_by_cert(crl, &entry, certificate) <= 0 || entry == nullptr) return 1;
  ASN1_ENUMERATED* reason =
      static_cast<ASN1_ENUMERATED*>(X509_REVOKED_get_ext_d2i(entry, NID_crl_reason, nullptr, nullptr));
  const long reasonCode = reason != nullptr ? ASN1_ENUMERATED_get(reason) : -1;
  ASN1_ENUMERATED_free(reason);
  if (reasonCode == CRL_REASON_REMOVE_FROM_CRL) return 2;
  // X509_cmp_time returns 0 for an unreadable date, 1 for a later one and -1 otherwise. With a
  // check time of 1000, a revocation at 1001 is ignored and one at 1000 counts.
  if (flags & X509_V_FLAG_USE_CHECK_TIME) {
    time_t checkTime = X509_VERIFY_PARAM_get_time(param);
    const int compared = X509_cmp_time(X509_REVOKED_get0_revocationDate(entry), &checkTime);
    if (compared == 0) {
      if (Report(context, X509_V_ERR_APPLICATION_VERIFICATION) == 0) return 0;
    } else if (compared == 1) {
      return 1;  // revoked only after the check time
    }
  }
  // With VerifyCallback installed the report returns 1, so the run goes on and the revocation is
  // left to the chain.
  return Report(context, X509_V_ERR_CERT_REVOKED) == 0 ? 0 : 1;
}

// OpenSSL frees the returned stack together with its entries, hence the extra reference taken for
// each CRL. Null means that no CRLs are offered.
STACK_OF(X509_CRL) * X509Chain::LookupCrls(const X509_STORE_CTX* context, const X509_NAME* issuerName) {
  X509* certificate = X509_STORE_CTX_get_current_cert(context);
  QORVerifyData* verifyData = VerifyDataOf(context);
  if (verifyData == nullptr || certificate == nullptr) return nullptr;
  std::int64_t notBefore = 0;
  std::int64_t notAfter = 0;
  if (!Asn1TimeToSeconds(X509_get0_notBefore(certificate), notBefore) ||
      !Asn1TimeToSeconds(X509_get0_notAfter(certificate), notAfter)) {
    return nullptr;
  }
  CrlStackOwner found(sk_X509_CRL_new_null());
  if (!found) return nullptr;
  STACK_OF(X509_CRL)* crls = verifyData->crls;
  time_t from = static_cast<time_t>(notBefore);
  time_t to = static_cast<time_t>(notAfter);
  for (int i = 0; crls != nullptr && i < sk_X509_CRL_num(crls); ++i) {
    X509_CRL* crl = sk_X509_CRL_value(crls, i);
    if (crl == nullptr || X509_NAME_cmp(X509_CRL_get_issuer(crl), issuerName) != 0) continue;
    const ASN1_TIME* thisUpdate = X509_CRL_get0_lastUpdate(crl);
    // thisUpdate must lie after notBefore and no later than notAfter. For a certificate valid from
    // 1000 to 2000, a CRL of 1000 is skipped, while 1001 and 2000 are taken.
    if (X509_cmp_time(thisUpdate, &from) != 1 || X509_cmp_time(thisUpdate, &to) != -1) continue;
    X509_CRL_up_ref(crl);
    if (sk_X509_CRL_push(found.get(), crl) <= 0) {
      X509_CRL_free(crl);
      return nullptr;
    }
  }
  return found.release();
}

// A critical extension with an unknown OID counts as unhandled. The entries are searched too; a
// CRL without entries gives a null stack, whose count of -1 skips the loop.
bool X509Chain::HasUnhandledCriticalCrlExtension(const X509_CRL* crl) {
  for (int i = 0; i < X509_CRL_get_ext_count(crl); ++i) {
    X509_EXTENSION* extension = X509_CRL_get_ext(crl, i);
    if (!X509_EXTENSION_get_critical(extension)) continue;
    const int nid = OBJ_obj2nid(X509_EXTENSION_get_object(extension));
    if (nid != NID_authority_key_identifier && nid != NID_delta_crl &&
        nid != NID_issuing_distribution_point) {
      return true;
    }
  }
  const STACK_OF(X509_REVOKED)* revoked = X509_CRL_get_REVOKED(const_cast<X509_CRL*>(crl));
  for (int i = 0; i < sk_X509_REVOKED_num(revoked); ++i) {
    const X509_REVOKED* entry = sk_X509_REVOKED_value(revoked, i);
    for (int j = 0; j < X509_REVOKED_get_ext_count(entry); ++j) {
      X509_EXTENSION* extension = X509_REVOKED_get_ext(entry, j);
      if (X509_EXTENSION_get_critical(extension) &&
          OBJ_obj2nid(X509_EXTENSION_get_object(extension)) != NID_certificate_issuer) {
        return true;
      }
    }
  }
  return false;
}

// Usages are tested in their listed order and a decisive one ends the search: 2.5.29.37.0, which
// stands for any usage, gives false, and 1.3.6.1.5.5.7.3.4 gives true for S/MIME signing.
bool X509Chain::UsePurpose(const X509Certificate* certificate) const {
  if (certificate == nullptr) return false;
  bool documentSigning = false;
  for (const std::string& usage : certificate->GetExtendedKeyUsage()) {
    if (usage == "2.5.29.37.0") return false;
    if (policy_->Purpose == X509_PURPOSE_SMIME_SIGN) {
      if (usage == "1.3.6.1.5.5.7.3.4") return true;
      if (usage == "1.3.6.1.4.1.311.10.3.12") documentSigning = true;
    }
  }
  // OpenSSL's S/MIME test would refuse a certificate that has the document signing usage without
  // the e-mail one. The test is therefore kept only when key usage is present and allows neither
  // digital signature nor non-repudiation.
  if (!documentSigning) return true;
  X509* cert = certificate->GetX509();
  if (cert == nullptr || (X509_get_extension_flags(cert) & EXFLAG_KUSAGE) == 0) return false;
  return (X509_get_key_usage(cert) & (KU_DIGITAL_SIGNATURE | KU_NON_REPUDIATION)) == 0;
}

// Fills text with OpenSSL's message and returns the chain's own code: X509_V_ERR_CERT_HAS_EXPIRED
// gives 118, X509_V_ERR_CRL_HAS_EXPIRED gives 504, and codes not listed give 117.
int X509Chain::MapVerifyError(int code, std::wstring& text) {
  const char* message = X509_verify_cert_error_string(code);
  if (message != nullptr) text = qorstd::ConvertToWide(message, "char");
  switch (code) {
    case X509_V_OK:
      return 0;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
      return 146;
    case X509_V_ERR_UNABLE_TO_GET_CRL:
    case X509_V_ERR_UNABLE_TO_GET_CRL_ISSUER:
    case X509_V_ERR_KEYUSAGE_NO_CRL_SIGN:
    case X509_V_ERR_DIFFERENT_CRL_SCOPE:
      return 147;
    case X509_V_ERR_CERT_SIGNATURE_FAILURE:
      return 119;
    case X509_V_ERR_CRL_SIGNATURE_FAILURE:
      return 505;
    case X509_V_ERR_CERT_NOT_YET_VALID:
    case X509_V_ERR_CERT_HAS_EXPIRED:
      return 118;
    case X509_V_ERR_CRL_NOT_YET_VALID:
    case X509_V_ERR_CRL_HAS_EXPIRED:
      return 504;
    case X509_V_ERR_OUT_OF_MEM:
      return 104;
    case X509_V_ERR_CERT_REVOKED:
      return 149;
    case X509_V_ERR_INVALID_PURPOSE:
    case X509_V_ERR_KEYUSAGE_NO_CERTSIGN:
    case X509_V_ERR_KEYUSAGE_NO_DIGITAL_SIGNATURE:
      return 145;
    case X509_V_ERR_CERT_UNTRUSTED:
      return 148;
    case X509_V_ERR_CERT_REJECTED:
      return 150;
    default:
      return 117;
  }
}

}  // namespace QORCrypt2Lib
