// Signing operations of SignedCades: the CMS signing with the CAdES signed attributes,
// then the upgrade of the new signer to a time-stamped or higher level.

#include <openssl/cms.h>

#include <cwctype>
#include <string>

#include "QORCrypt2/src/cms/CmsFailure.h"
#include "QORCrypt2/src/cms/SignedCades.h"
#include "QORCrypt2/src/cms/SignerParameters.h"
#include "QORCrypt2/src/internal/CryptException.h"

namespace QORCrypt2Lib {

namespace {

// Room for a signature time stamp in a level-3 estimate.
constexpr std::int32_t kTimeStampReserve = 6000;

// A stack that borrows its attributes.
void FreeStackOnly(STACK_OF(X509_ATTRIBUTE) * stack) { sk_X509_ATTRIBUTE_free(stack); }
using BorrowingAttributeStack = OpenSslGuard<STACK_OF(X509_ATTRIBUTE), FreeStackOnly>;

// Widens char by char without decoding, which suits the decimal digits of a serial number.
std::wstring Widen(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// Runs before the operations check their parameters, so it must accept a signer without a
// certificate and logs empty names for it. Nothing is built when debug logging is off.
void LogOperation(const CallbackLogger& log, const wchar_t* operation, const SignerCades& signer,
                  std::int32_t level, const wchar_t* detached) {
  if (!log.IsDebugEnabled()) return;
  const X509Certificate& certificate = signer.GetCertificate();
  std::wstring subject, serial, issuer;
  if (certificate.GetX509() != nullptr) {
    subject = certificate.GetSubjectString(X509Certificate::kNameFlags);
    serial = Widen(certificate.GetSerialNumberStringDec());
    issuer = certificate.GetIssuerString(X509Certificate::kNameFlags);
  }
  log.LogDebugF(L"%ls(Signer:%ls CertSN:%ls CertIssuer:%ls Type:%ld Detached:%ls)", operation,
                subject.c_str(), serial.c_str(), issuer.c_str(), static_cast<long>(level), detached);
}

// Marks the CAdES signing in progress for AddSignerCms, until the scope ends.
class SigningScope {
 public:
  // Holds references to two members of the container and sets them for the time of one base class
  // call. The destructor clears them on an exception too, so a later plain CMS signing is not
  // taken for a CAdES one. It resets to null rather than to former values, so scopes must not be
  // nested.
  SigningScope(const SignerCades*& signer, std::int32_t& level, const SignerCades& current,
               std::int32_t currentLevel)
      : signer_(signer), level_(level) {
    signer_ = &current;
    level_ = currentLevel;
  }
  ~SigningScope() {
    signer_ = nullptr;
    level_ = 0;
  }
  SigningScope(const SigningScope&) = delete;
  SigningScope& operator=(const SigningScope&) = delete;

 private:
  const SignerCades*& signer_;
  std::int32_t& level_;
};

}  // namespace

// Builds the attributes for both signing and estimating, so the two count the same set. The
// signing certificate is a must, while policy and mime type are added if present. A missing policy
// is no error here, as the callers reject it where the level demands one.
std::vector<SignedCades::NamedAttribute> SignedCades::CadesSignedAttributes(const CallbackLogger& log,
                                                                            const SignerCades& signer,
                                                                            bool withPolicy,
                                                                            bool forEstimate) const {
  const std::wstring prefix = forEstimate ? L"EstimateSize: " : L"AddSignerCades: ";
  std::vector<NamedAttribute> attributes;
  const auto add = [&](X509_ATTRIBUTE* attribute, const std::string& name) {
    if (attribute == nullptr) {
      std::wstring text(name.begin(), name.end());
      // The wording differs by use: "EstimateSize: Signing certificate attribute" against
      // "AddSignerCades: Cannot create signing certificate attribute", each followed by the same
      // ending.
      if (forEstimate)
        text[0] = static_cast<wchar_t>(std::towupper(text[0]));
      else
        text = L"Cannot create " + text;
      FailCms(log, (prefix + text + L" attribute - GetX509Attr()=NULL").c_str(), 108);
    }
    // The attribute comes from a temporary object that is gone once the add statement ends, so a
    // copy of its own goes into the list.
    X509AttributeOwner copy(X509_ATTRIBUTE_dup(attribute));
    if (!copy) FailCms(log, (prefix + L"X509_ATTRIBUTE_dup() failed - pCertAttr=NULL").c_str(), 101);
    attributes.push_back(NamedAttribute{std::move(copy), name});
  };
  add(SigningCertificateAttribute(signer.GetCertificate(), signer.GetHashAlgorithm()).GetX509Attr(),
      "signing certificate");
  if (withPolicy && signer.GetSignaturePolicy() != nullptr)
    add(SignaturePolicyAttribute(*signer.GetSignaturePolicy()).GetX509Attr(), "signature policy");
  if (!signer.GetMimeType().empty())
    add(MimeTypeAttribute(signer.GetMimeType().c_str()).GetX509Attr(), "mime type");
  return attributes;
}

// The base signing code comes back here to add its signer. The address is compared, so CAdES
// attributes go to the very signer that SigningScope has marked, and any other gets the plain CMS
// treatment.
CMS_SignerInfo* SignedCades::AddSignerCms(CMS_ContentInfo* cms, const SignerCms& signer, unsigned int flags) {
  if (m_pSigningCades != nullptr && &signer == m_pSigningCades)
    return AddSignerCades(cms, *m_pSigningCades, m_nSigningLevel, flags);
  return SignedCms::AddSignerCms(cms, signer, flags);
}

// Turns the level into two conditions: cptCadesEpes requires a policy, cptCadesBes leaves out even
// one that is set, and other levels include it if there is one.
CMS_SignerInfo* SignedCades::AddSignerCades(CMS_ContentInfo* cms, const SignerCades& signer,
                                            std::int32_t level, unsigned int flags) {
  return AddCadesSigner(CadesLog(), cms, signer, level == cptCadesEpes, level != cptCadesBes, flags);
}

// Checks everything it needs before touching the container, from the certificate and its private
// key to the policy.
CMS_SignerInfo* SignedCades::AddCadesSigner(const CallbackLogger& log, CMS_ContentInfo* cms,
                                            const SignerCades& signer, bool policyRequired, bool withPolicy,
                                            unsigned int flags) {
  if (cms == nullptr)
    FailCms(log, L"AddSignerCades: Bad parameter - pCms is null", 102, L"SignedCades - pCms=NULL");
  if (signer.GetCertificate().GetX509() == nullptr)
    FailCms(log, L"AddSignerCades: Signer certificate is null.", 105);
  if (!signer.GetCertificate().HasPrivateKey())
    FailCms(log, L"AddSignerCades: Signer private key is not set.", 106);
  if (policyRequired && signer.GetSignaturePolicy() == nullptr)
    FailCms(log, L"AddSignerCades: Signer signature policy is null.", 153);
  // The attributes are made first: a failure leaves no half-made signer behind.
  const std::vector<NamedAttribute> attributes = CadesSignedAttributes(log, signer, withPolicy, false);
  // The base version is named explicitly. An unqualified call would come back through the override
  // and recurse while the scope is active.
  CMS_SignerInfo* info = SignedCms::AddSignerCms(cms, signer, flags);
  // Signed attributes are covered by the signature, so they must be on the signer before it is
  // computed. OpenSSL adds its own copies, and the list still frees these.
  for (const NamedAttribute& each : attributes)
    if (!CMS_signed_add1_attr(info, each.attribute.get()))
      FailCmsWithQueue(
          log,
          ("AddSignerCades: Cannot add " + each.name + " attribute - CMS_signed_add1_attr() failed.").c_str(),
          108);
  return info;
}

// Signs in two steps. The base class makes a basic signature, with the CAdES attributes slipped in
// through AddSignerCms, and levels above cptCadesEpes are then reached by Upgrade with the
// signer's time stamp client. The inner block ends the scope before the upgrade starts.
void SignedCades::Sign(const SignerCades& signer, std::int32_t level, bool detached) {
  LogOperation(CadesLog(), L"Sign", signer, level, detached ? L"true" : L"false");
  {
    SigningScope scope(m_pSigningCades, m_nSigningLevel, signer, level);
    SignedCms::Sign(signer, cptSignatureBasic, detached);
  }
  if (GetSignerCount() == 0)
    FailCms(CadesLog(), L"Sign: Signer is not present.", 138, L"SignedCades - no signer");
  // BES and EPES differ in signed attributes alone, so they are complete at this point.
  if (level > cptCadesEpes) GetSigner(0)->Upgrade(level, signer.GetTspClient(), nullptr);
}

// Same two steps as Sign, but from a given hash, which is why the log entry states a detached
// signature.
void SignedCades::SignDigest(const SignerCades& signer, std::int32_t level,
                             const std::vector<unsigned char>& hash) {
  LogOperation(CadesLog(), L"SignDigest", signer, level, L"true");
  {
    SigningScope scope(m_pSigningCades, m_nSigningLevel, signer, level);
    SignedCms::SignDigest(signer, cptSignatureBasic, hash);
  }
  if (GetSignerCount() == 0)
    FailCms(CadesLog(), L"SignDigest: Signer is not present.", 138, L"SignedCades - no signer");
  if (level > cptCadesEpes) GetSigner(0)->Upgrade(level, signer.GetTspClient(), nullptr);
}

// Adds a signer to an existing signature and upgrades just that one. The new signer is taken to be
// the last: with two signers before, the count is 3 and index 2 is upgraded.
void SignedCades::CoSign(const SignerCades& signer, std::int32_t level) {
  LogOperation(CadesLog(), L"CoSign", signer, level, IsDetached() ? L"true" : L"false");
  {
    SigningScope scope(m_pSigningCades, m_nSigningLevel, signer, level);
    SignedCms::CoSign(signer, cptSignatureBasic);
  }
  if (GetSignerCount() == 0)
    FailCms(CadesLog(), L"CoSign: Signer is not present.", 138, L"SignedCades - no signer");
  if (level > cptCadesEpes) GetSigner(GetSignerCount() - 1)->Upgrade(level, signer.GetTspClient(), nullptr);
}

// Repeats the checks made when signing, so an estimate fails for the same missing certificate, key
// or policy. Nothing is signed or added to the container.
std::int32_t SignedCades::EstimateSize(const SignerCades& signer, std::int32_t level, bool detached) {
  LogOperation(CadesLog(), L"EstimateSize", signer, level, detached ? L"true" : L"false");
  if (!detached && m_aContent.empty())
    FailCms(CadesLog(), L"EstimateSize: Signed content not set - m_aContent is empty", 121);
  if (signer.GetCertificate().GetX509() == nullptr)
    FailCms(CadesLog(), L"EstimateSize: Signer certificate is null.", 105);
  if (!signer.GetCertificate().HasPrivateKey())
    FailCms(CadesLog(), L"EstimateSize: Signer private key is not set.", 106);
  if (level == cptCadesEpes && signer.GetSignaturePolicy() == nullptr)
    FailCms(CadesLog(), L"EstimateSize: Signer signature policy is null.", 153);
  // The mime type is counted too: an estimate is never below the signature.
  const std::vector<NamedAttribute> attributes =
      CadesSignedAttributes(CadesLog(), signer, level != cptCadesBes, true);
  // The stack borrows the attributes while the list owns them, so the list must live until the
  // estimate is done.
  BorrowingAttributeStack stack(sk_X509_ATTRIBUTE_new_null());
  // The list holds at least the signing certificate attribute, so the loop runs and also catches a
  // stack that could not be allocated.
  for (const NamedAttribute& each : attributes)
    if (!stack || !sk_X509_ATTRIBUTE_push(stack.get(), each.attribute.get()))
      FailCms(CadesLog(), L"EstimateSize: X509_ATTRIBUTE_dup() failed - pCertAttr=NULL", 101);
  // For cptCadesT the reserve of 6000 is passed on as extra room for the token; for cptCadesBes,
  // for instance, it is 0.
  return EstimateSignatureSize(signer, detached, stack.get(), level == cptCadesT ? kTimeStampReserve : 0);
}

}  // namespace QORCrypt2Lib
