// A detached content given by its digests, and the check of a detached content against
// the signers a signature already has.

#include <openssl/cms.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "QORCrypt2/src/cms/CmsFailure.h"
#include "QORCrypt2/src/cms/CmsFinalize.h"
#include "QORCrypt2/src/cms/SignedCms.h"
#include "QORCrypt2/src/internal/CryptException.h"

namespace QORCrypt2Lib {

namespace {

// Keeps digests that stand in for a detached content and compares a detached content with the
// messageDigest attribute of the signers already in m_pCms. Digests arrive through
// SetContentDigests and are looked up by algorithm in ContentDigestFor. CheckDetachedContent
// collects the comparable signers, takes digests from the held bytes or else from the stored
// object, and throws at the first signer that disagrees.
constexpr int kContentNotSet = 121;
constexpr int kContentDoesNotMatch = 136;

// The messageDigest a signer with signed attributes carries; null when it has none.
const ASN1_OCTET_STRING* MessageDigestOf(CMS_SignerInfo* signer) {
  const int position = CMS_signed_get_attr_by_NID(signer, NID_pkcs9_messageDigest, -1);
  if (position < 0) return nullptr;
  return static_cast<const ASN1_OCTET_STRING*>(
      X509_ATTRIBUTE_get0_data(CMS_signed_get_attr(signer, position), 0, V_ASN1_OCTET_STRING, nullptr));
}

struct ComparableSigner {
  // Position in the SignerInfos stack, not in the filtered list, so a log message names the right
  // signer: with signer 0 skipped, the first entry has index 1.
  int index;
  CMS_SignerInfo* info;
  const EVP_MD* md;
};

// The signers present that can be compared with the content, with their digests.
std::vector<ComparableSigner> ComparableSigners(CMS_ContentInfo* cms) {
  std::vector<ComparableSigner> signers;
  STACK_OF(CMS_SignerInfo)* infos = cms != nullptr ? CMS_get0_SignerInfos(cms) : nullptr;
  for (int i = 0; i < sk_CMS_SignerInfo_num(infos); ++i) {
    CMS_SignerInfo* info = sk_CMS_SignerInfo_value(infos, i);
    // CMS_signed_get_attr_count gives -1 for a signer without signed attributes; such a signer has
    // no stored digest to compare.
    if (info == nullptr || CMS_signed_get_attr_count(info) < 0 || MessageDigestOf(info) == nullptr) continue;
    if (const EVP_MD* md = CmsSignerDigest(info)) signers.push_back({i, info, md});
  }
  return signers;
}

}  // namespace

void SignedCms::SetContentDigests(ContentDigests digests) {
  digests.Final();
  m_pContentDigests = std::make_unique<ContentDigests>(std::move(digests));
}

bool SignedCms::HasContentDigests() const {
  // Digests taken over zero bytes count as not set, just as an empty m_aContent does.
  return m_pContentDigests != nullptr && m_pContentDigests->GetContentSize() > 0;
}

const std::vector<unsigned char>& SignedCms::ContentDigestFor(const EVP_MD* md,
                                                              const wchar_t* operation) const {
  const std::vector<unsigned char>* digest = m_pContentDigests ? m_pContentDigests->Find(md) : nullptr;
  if (digest == nullptr)
    FailCms(Log(), (std::wstring(operation) + L": Signed content digest not set").c_str(), kContentNotSet);
  return *digest;
}

void SignedCms::CheckDetachedContent(const CallbackLogger& log, const wchar_t* operation) const {
  const auto signers = ComparableSigners(m_pCms);
  if (signers.empty()) return;
  // Held bytes are digested once for every algorithm the signers use.
  std::unique_ptr<ContentDigests> computed;
  const ContentDigests* digests = m_pContentDigests.get();
  if (!m_aContent.empty()) {
    std::vector<const EVP_MD*> algorithms;
    for (const ComparableSigner& signer : signers) algorithms.push_back(signer.md);
    computed = std::make_unique<ContentDigests>(algorithms);
    computed->Update(m_aContent.data(), m_aContent.size());
    computed->Final();
    // Held bytes win over digests set earlier; computed is declared outside this block because the
    // loop below still reads it through this pointer.
    digests = computed.get();
  }
  for (const ComparableSigner& signer : signers) {
    const std::vector<unsigned char>* digest = digests != nullptr ? digests->Find(signer.md) : nullptr;
    if (digest == nullptr)
      FailCms(log, (std::wstring(operation) + L": Signed content digest not set").c_str(), kContentNotSet);
    const ASN1_OCTET_STRING* stored = MessageDigestOf(signer.info);
    // The lengths are compared first, so memcmp stays within both buffers and a matching prefix,
    // such as 32 of 48 bytes, is rejected.
    if (static_cast<std::size_t>(ASN1_STRING_length(stored)) != digest->size() ||
        std::memcmp(ASN1_STRING_get0_data(stored), digest->data(), digest->size()) != 0) {
      if (log.IsErrorEnabled())
        log.LogErrorF(L"%ls: Detached content does not match the message digest of signer %d.", operation,
                      signer.index);
      ThrowCryptException(kContentDoesNotMatch, L"");
    }
  }
}

}  // namespace QORCrypt2Lib
