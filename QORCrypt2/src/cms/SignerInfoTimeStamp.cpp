#include <memory>

#include "QORCrypt2/src/cms/CmsFailure.h"
#include "QORCrypt2/src/cms/SignerInfo.h"
#include "QORCrypt2/src/internal/CryptException.h"
#include "QORTsp2/src/TspClient.h"

namespace QORCrypt2Lib {

namespace {

// The client's hash number of the signer's digest (the two libraries number alike);
// tspHashNone when the digest has none.
QORTsp2Lib::TspHashAlgorithm ClientHashOf(int digestNid) {
  if (digestNid == NID_undef) return QORTsp2Lib::tspHashNone;
  try {
    return static_cast<QORTsp2Lib::TspHashAlgorithm>(CryptHash::GetHashAlgFromNid(digestNid));
  } catch (const CryptException&) {
    return QORTsp2Lib::tspHashNone;
  }
}

}  // namespace

void SignedCms::SignerInfo::AddTimeStamp(QORTsp2Lib::TspClient* client) {
  if (Log().IsDebugEnabled()) Log().LogDebug(L"Adding timestamp...");
  if (client == nullptr)
    FailCms(Log(), L"AddTimeStamp: Bad parameter - pTspClient is null", 102,
            L"SignedCms::SignerInfo - pTspClient=NULL");
  RequireSigner(L"AddTimeStamp");
  if (client->GetHashAlgorithm() == QORTsp2Lib::tspHashNone) {
    const QORTsp2Lib::TspHashAlgorithm algorithm = ClientHashOf(m_nHashAlgorithm);
    if (algorithm == QORTsp2Lib::tspHashNone)
      FailCms(Log(), L"AddTimeStamp: Bad parameter - Hash algorithm not set", 102,
              L"SignedCms::SignerInfo - pTspClient->GetHashAlgorithm()=tspHashNone");
    // Kept in the lent client for its later requests.
    client->m_eHashAlg = algorithm;
  }
  const qorstd::QORByteArray hash = ComputeSignatureHash(m_pSigner, client->GetHashAlgorithm());
  const std::unique_ptr<QORTsp2Lib::TspTimeStamp> token = client->TimeStamp(hash, false);
  if (!token) FailCms(Log(), L"AddTimeStamp: No time stamp returned.", 122);
  const std::unique_ptr<TimeStampAttribute> attribute =
      TimeStampAttribute::CreateFromTimeStamp(TimeStampAttribute::cptSignatureTimeStamp, *token);
  AddUnsignedAttribute(*attribute);
  ParseTimeStamps();
}

}  // namespace QORCrypt2Lib
