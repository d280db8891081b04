// Certificates, CRLs and OCSP responses of a SignedCms, and the certificates a signer embeds.

#include <openssl/cms.h>
#include <openssl/err.h>

#include <algorithm>

#include "QORCrypt2/src/cms/CmsDer.h"
#include "QORCrypt2/src/cms/CmsFailure.h"
#include "QORCrypt2/src/cms/SignedCms.h"
#include "QORCrypt2/src/cms/SignerParameters.h"
#include "QORCrypt2/src/internal/CryptException.h"
#include "QORCrypt2/src/x509/X509Chain.h"
#include "QORCrypt2/src/x509/X509ChainPolicy.h"
#include "opensslext/qor_cms.h"

namespace QORCrypt2Lib {

namespace {

// Looks up and adds certificates, CRLs and OCSP responses in the SignedData held by m_pCms, and
// gathers the certificates that go with a new signer. The Add methods for these share one pattern:
// skip what the matching Find method reports, add the rest to m_pCms, and only if something was
// added update the version and reread the structure. EnumSignerCertificates builds a stack of its
// own from the signer's include mode and extra certificates; AddSignerCertificates merges that
// stack into an existing structure. StackHolds backs the certificate comparisons and gives false
// for a null stack, whose count is -1.
bool StackHolds(STACK_OF(X509) * stack, const X509* certificate) {
  for (int i = 0; i < sk_X509_num(stack); ++i) {
    if (X509_cmp(sk_X509_value(stack, i), certificate) == 0) return true;
  }
  return false;
}

}  // namespace

bool SignedCms::FindCertificate(const X509Certificate& certificate) const {
  if (certificate.GetX509() == nullptr)
    FailCms(Log(), L"FindCertificate: Bad parameter - cert.GetX509() is null", 102,
            L"SignedCms - cert.GetX509()=NULL");
  if (m_pCms == nullptr) return false;
  // CMS_get1_certs hands out a new stack with its own references, which the owner must release; it
  // is null when there are no certificates.
  X509StackOwner held(CMS_get1_certs(m_pCms));
  return StackHolds(held.get(), certificate.GetX509());
}

bool SignedCms::FindCrl(const X509Crl& crl) const {
  if (crl.GetX509Crl() == nullptr)
    FailCms(Log(), L"FindCrl: Bad parameter - crl.GetX509Crl() is null", 102,
            L"SignedCms - crl.GetX509Crl()=NULL");
  if (m_pCms == nullptr) return false;
  X509CrlStackOwner held(CMS_get1_crls(m_pCms));
  for (int i = 0; i < sk_X509_CRL_num(held.get()); ++i) {
    // X509_CRL_match compares the whole CRL by fingerprint. X509_CRL_cmp would compare issuer
    // names only and take a newer CRL of the same issuer for one already held.
    if (X509_CRL_match(sk_X509_CRL_value(held.get(), i), crl.GetX509Crl()) == 0) return true;
  }
  return false;
}

bool SignedCms::FindOcspResponse(const QOROcsp2Lib::OcspResponse& response) const {
  // A structure without a crls field holds no response.
  if (m_pCms == nullptr) return false;
  const qorstd::QORByteArray wanted(response.Export());
  SignedDataFields fields;
  const qorstd::QORByteArray der = EncodeWithoutContent(m_pCms);
  if (!ReadSignedDataFields(der, fields))
    FailCmsWithQueue(Log(), "FindOcspResponse: SignedData unreadable.", 109);
  for (const DerSpan& choice : fields.revocationChoices) {
    DerSpan value;
    // The size test has to come before std::equal, which reads wanted.size() bytes from
    // value.data.
    if (GetOcspRevocationInfo(choice, value) && value.size == wanted.size() &&
        std::equal(wanted.begin(), wanted.end(), value.data))
      return true;
  }
  return false;
}

void SignedCms::AddCertificates(const std::vector<X509Certificate>& certificates) {
  if (m_pCms == nullptr) FailCms(Log(), L"AddCertificates: CMS not present - m_pCms is null", 115);
  bool added = false;
  for (const X509Certificate& certificate : certificates) {
    // The lookup reads m_pCms afresh, so a certificate given twice in the input is added on its
    // first turn and skipped on its second.
    if (FindCertificate(certificate)) continue;
    if (!CMS_add1_cert(m_pCms, certificate.GetX509()))
      FailCmsWithQueue(Log(), "AddCertificates: CMS_add1_cert failed", 101, L"CMS_add1_cert");
    added = true;
  }
  if (!added) return;
  UpdateVersion("AddCertificates");
  X509StackOwner held(CMS_get1_certs(m_pCms));
  // The list is rebuilt from the structure rather than appended to, and m_vCertificates is
  // replaced only once the new list is complete.
  qorstd::QORVector<X509Certificate> copies;
  for (int i = 0; i < sk_X509_num(held.get()); ++i)
    copies.emplace_back(sk_X509_value(held.get(), i), cptActionAddReference);
  m_vCertificates = std::move(copies);
}

void SignedCms::AddCrls(const std::vector<X509Crl>& crls) {
  if (m_pCms == nullptr) FailCms(Log(), L"AddCrls: CMS not present - m_pCms is null", 115);
  bool added = false;
  for (const X509Crl& crl : crls) {
    if (FindCrl(crl)) continue;
    if (!CMS_add1_crl(m_pCms, crl.GetX509Crl()))
      FailCmsWithQueue(Log(), "AddCrls: CMS_add1_crl failed", 101, L"CMS_add1_crl");
    added = true;
  }
  if (!added) return;
  UpdateVersion("AddCrls");
  X509CrlStackOwner held(CMS_get1_crls(m_pCms));
  qorstd::QORVector<X509Crl> copies;
  for (int i = 0; i < sk_X509_CRL_num(held.get()); ++i)
    copies.emplace_back(sk_X509_CRL_value(held.get(), i), cptActionDuplicate);
  m_vCrls = std::move(copies);
}

void SignedCms::AddOcspResponses(const std::vector<QOROcsp2Lib::OcspResponse>& responses) {
  if (m_pCms == nullptr) FailCms(Log(), L"AddOcspResponses: CMS not present - m_pCms is null", 115);
  bool added = false;
  for (const QOROcsp2Lib::OcspResponse& response : responses) {
    if (response.GetStatus() != 0 || response.Export().empty())
      FailCms(Log(),
              L"AddOcspResponses: Invalid OCSP response status. The responseStatus field must be successful.",
              152);
    if (FindOcspResponse(response)) continue;
    if (!AddOcspRevocationInfo(m_pCms, qorstd::QORByteArray(response.Export())))
      FailCmsWithQueue(Log(), "AddOcspResponses: CMS_add0_RevocationInfoChoice failed", 101,
                       L"CMS_add0_RevocationInfoChoice");
    added = true;
  }
  if (!added) return;
  UpdateVersion("AddOcspResponses");
  ParseOtherChoices(m_pCms, nullptr);
}

void SignedCms::UpdateVersion(const char* operation) {
  // Zero is the failure value here, so m_nVersion is assigned only after a successful update.
  const int version = QOR_CMS_SignedData_UpdateVersion(m_pCms);
  if (version == 0)
    FailCmsWithQueue(Log(), (std::string(operation) + ": SignedData version not set.").c_str(), 108);
  m_nVersion = version;
}

// The returned stack owns copies of the certificates. skipSigner is true for Sign and SignDigest,
// where CMS_add1_signer puts the signer's certificate in by itself unless CMS_NOCERTS is set, and
// false for AddSignerCertificates, since CoSign sets that flag. With cptIncludeNone the signer and
// its chain are left out, but the extra certificates still go in.
X509StackOwner SignedCms::EnumSignerCertificates(const SignerCms& signer, bool skipSigner) const {
  X509StackOwner stack(sk_X509_new_null());
  if (!stack) throw std::bad_alloc();
  const std::int32_t mode = signer.GetIncludeCertificates();
  const X509Certificate& certificate = signer.GetCertificate();
  if (mode != SignerCms::cptIncludeNone && certificate.GetX509() == nullptr)
    FailCms(Log(), L"EnumSignerCertificates: Signer certificate is null.", 105);

  auto push = [&](const X509* source, const wchar_t* record, const wchar_t* message) {
    X509* copy = X509_dup(source);
    if (copy == nullptr || !sk_X509_push(stack.get(), copy)) {
      // The stack takes ownership only if the push succeeds, so a copy that was not pushed is
      // freed here; X509_free accepts null.
      X509_free(copy);
      FailCms(Log(), record, 101, message);
    }
  };

  if (mode == SignerCms::cptIncludeSigner) {
    if (!skipSigner)
      push(certificate.GetX509(), L"EnumSignerCertificates: X509_dup() failed - pSignerCert=NULL",
           L"pSignerCert==NULL");
  } else if (mode == SignerCms::cptIncludeChainWithoutRoot || mode == SignerCms::cptIncludeWholeChain) {
    if (signer.GetTrustStore() == nullptr)
      FailCms(Log(), L"EnumSignerCertificates: Trust store not set - signer.GetTrustStore()=NULL", 102,
              L"signer.GetTrustStore()==NULL");
    X509ChainPolicy policy;
    policy.SetTrustStore(signer.GetTrustStore());
    if (signer.GetExtraStore() != nullptr) policy.SetExtraStore(signer.GetExtraStore());
    policy.RevocationOption = revOptionNone;
    X509Chain chain(&policy);
    const std::int64_t now = 0;
    chain.Build(certificate, now);
    const auto& elements = chain.GetElements();
    std::size_t end = elements.size();
    if (mode == SignerCms::cptIncludeChainWithoutRoot && end > 0) --end;
    // For a chain of signer, intermediate and root, cptIncludeChainWithoutRoot lowers end from 3
    // to 2 and skipSigner starts at 1, leaving the intermediate alone. A chain of one element
    // yields nothing in that mode.
    for (std::size_t i = skipSigner ? 1 : 0; i < end; ++i) {
      const X509* element = elements[i].GetCertificate().GetX509();
      if (element == nullptr)
        FailCms(Log(), L"EnumSignerCertificates: element.GetCertificate().GetX509()=NULL", 101);
      push(element, L"EnumSignerCertificates: X509_dup() failed - pElementCert=NULL", L"pCert==NULL");
    }
  }
  for (const X509Certificate& extra : signer.GetCertificates()) {
    if (extra.GetX509() == nullptr)
      FailCms(Log(), L"EnumSignerCertificates: cert.GetX509()=NULL", 102,
              L"signer.GetCertificates().GetX509()==NULL");
    push(extra.GetX509(), L"EnumSignerCertificates: X509_dup() failed - pCert=NULL", L"pCert==NULL");
  }
  return stack;
}

void SignedCms::AddSignerCertificates(CMS_ContentInfo* cms, const SignerCms& signer) {
  if (cms == nullptr)
    FailCms(Log(), L"AddSignerCertificates: Bad parameter - pCms is null", 102, L"SignedCms - pCms=NULL");
  X509StackOwner certificates = EnumSignerCertificates(signer, false);
  if (sk_X509_num(certificates.get()) <= 0) {
    if (Log().IsDebugEnabled()) Log().LogDebug(L"AddSignerCertificates: No certificates added.");
    return;
  }
  // This is a snapshot taken before the loop: it does not show certificates added below, so a
  // repeat within the new ones reaches CMS_add1_cert.
  X509StackOwner held(CMS_get1_certs(cms));
  for (int i = 0; i < sk_X509_num(certificates.get()); ++i) {
    X509* certificate = sk_X509_value(certificates.get(), i);
    if (certificate == nullptr) FailCms(Log(), L"AddSignerCertificates: pSignerCert is null", 101);
    if (StackHolds(held.get(), certificate)) continue;
    if (CMS_add1_cert(cms, certificate)) continue;
    // Clearing the queue keeps the refused certificate's error from turning up in the log of a
    // later OpenSSL failure.
    ERR_clear_error();  // a refusal leaves the certificate out
  }
}

}  // namespace QORCrypt2Lib
