// Validation data inside a time-stamp token: the token is read as a CAdES container,
// its one signer upgraded, and the token written back over the attribute's value.

#include <openssl/objects.h>

#include "QORCrypt2/src/cms/CmsFailure.h"
#include "QORCrypt2/src/cms/SignedCades.h"
#include "QORCrypt2/src/cms/SignerParameters.h"
#include "QORCrypt2/src/cms/TimeStampAttribute.h"
#include "QORCrypt2/src/internal/CryptException.h"

namespace QORCrypt2Lib {

void TimeStampAttribute::AddValidationData(const X509ChainPolicy* policy, const std::int64_t* verifyTime,
                                           bool refsOnly) {
  if (m_pLogger->IsInfoEnabled())
    m_pLogger->LogInfoF(L"AddValidationData(RefsOnly=%ls)", refsOnly ? L"true" : L"false");
  // Without a held attribute the value counts as empty, so that case ends in the same 152 as an
  // empty value.
  const qorstd::QORByteArray value = m_pAttr != nullptr ? GetValue() : qorstd::QORByteArray();
  if (value.empty())
    FailCms(*m_pLogger, L"AddValidationData: Invalid operation - attribute is empty", 152,
            L"TimeStampAttribute - GetValue().IsEmpty()");
  SignedCades token;
  token.Decode(value.data(), static_cast<std::int32_t>(value.size()));
  if (token.GetSignerCount() == 0)
    FailCms(*m_pLogger, L"AddValidationData: TsaSigners is empty", 139, L"TsaSigners is empty");
  if (token.GetSignerCount() > 1)
    FailCms(*m_pLogger, L"AddValidationData: Multiple TSA signers found.", 114, L"Tsa Signers count > 1");
  // The signer is a reference into token, so what is added to it shows up in token.Encode() below.
  SignedCades::SignerInfo& signer = *token.GetSigner(0);
  // Both attributes must be there to stop early; a signer with certificate values alone is still
  // upgraded.
  if (signer.GetUnsignedAttrCount(NID_id_smime_aa_ets_certValues) > 0 &&
      signer.GetUnsignedAttrCount(NID_id_smime_aa_ets_revocationValues) > 0)
    return;
  signer.AddValidationData(policy, verifyTime, refsOnly);
  // Needs the source attribute: an object from Decode or CreateFromTimeStamp has none and gets 102
  // here. This object's own m_TimeStamp still shows the token as it was before.
  SetValue(token.Encode());
}

// VerifierTimeStamp::VerifyDigest takes its container from here in the overload that reports the
// token time; the caller owns it.
std::unique_ptr<SignedCades> VerifierCades::CreateSignedCades() const {
  return std::make_unique<SignedCades>();
}

}  // namespace QORCrypt2Lib
