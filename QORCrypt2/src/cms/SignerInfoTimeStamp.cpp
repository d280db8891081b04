/*
 * Obtains a time stamp token over the signer's signature value and stores it as an unsigned
 * attribute. AddTimeStamp settles the hash algorithm with the client, hashes the signature,
 * requests the token, attaches it and re-reads the stamps. The signer is changed only after a
 * token has arrived.
 */
#include <memory>

#include "QORCrypt2/src/cms/CmsFailure.h"
#include "QORCrypt2/src/cms/SignerInfo.h"
#include "QORCrypt2/src/internal/CryptException.h"
#include "QORTsp2/src/TspClient.h"

namespace QORCrypt2Lib {

std::int32_t SignedCms::SignerInfo::ClientHashAlgorithm(QORTsp2Lib::TspClient& client,
                                                        const wchar_t* record) const {
  // A hash already chosen in the client wins. Otherwise a signer with a SHA-256 digest sets the
  // client to SHA-256, and the next call skips this block.
  if (client.GetHashAlgorithm() == QORTsp2Lib::tspHashNone) {
    // The two libraries number the hashes alike.
    QORTsp2Lib::TspHashAlgorithm algorithm = QORTsp2Lib::tspHashNone;
    try {
      if (m_nHashAlgorithm != NID_undef)
        algorithm = static_cast<QORTsp2Lib::TspHashAlgorithm>(CryptHash::GetHashAlgFromNid(m_nHashAlgorithm));
    } catch (const CryptException&) {
      // A digest without a counterpart is treated like a missing one, so both end in the same 102
      // below.
      algorithm = QORTsp2Lib::tspHashNone;
    }
    if (algorithm == QORTsp2Lib::tspHashNone)
      FailCms(Log(), record, 102, L"SignedCms::SignerInfo - pTspClient->GetHashAlgorithm()=tspHashNone");
    // Kept in the lent client for its later requests.
    client.m_eHashAlg = algorithm;
  }
  return client.GetHashAlgorithm();
}

void SignedCms::SignerInfo::AddTimeStamp(QORTsp2Lib::TspClient* client) {
  if (Log().IsDebugEnabled()) Log().LogDebug(L"Adding timestamp...");
  if (client == nullptr)
    FailCms(Log(), L"AddTimeStamp: Bad parameter - pTspClient is null", 102,
            L"SignedCms::SignerInfo - pTspClient=NULL");
  RequireSigner(L"AddTimeStamp");
  const std::int32_t algorithm =
      ClientHashAlgorithm(*client, L"AddTimeStamp: Bad parameter - Hash algorithm not set");
  // Hashed with the number the client now holds, so digest and request name the same algorithm.
  const qorstd::QORByteArray hash = ComputeSignatureHash(m_pSigner, algorithm);
  const std::unique_ptr<QORTsp2Lib::TspTimeStamp> token = client->TimeStamp(hash, false);
  if (!token) FailCms(Log(), L"AddTimeStamp: No time stamp returned.", 122);
  const std::unique_ptr<TimeStampAttribute> attribute =
      TimeStampAttribute::CreateFromTimeStamp(TimeStampAttribute::cptSignatureTimeStamp, *token);
  AddUnsignedAttribute(*attribute);
  // Brings m_vTimeStamps and the level in line with the new attribute; without it GetLevel would
  // still report the state before the stamp.
  ParseTimeStamps();
}

}  // namespace QORCrypt2Lib
