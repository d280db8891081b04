/*
 * Defines the virtual destructors of the policy classes out of line, so their member cleanup is
 * generated here and the header only declares them.
 */
#include "QORCrypt2/src/cms/SignaturePolicy.h"

namespace QORCrypt2Lib {

AlgAndLength::~AlgAndLength() = default;
CertificateTrustPoint::~CertificateTrustPoint() = default;
TrustCondition::~TrustCondition() = default;
SigningCertTrustCondition::~SigningCertTrustCondition() = default;
TimeStampTrustCondition::~TimeStampTrustCondition() = default;
SignerRules::~SignerRules() = default;
CommonRules::~CommonRules() = default;
CommitmentRule::~CommitmentRule() = default;

}  // namespace QORCrypt2Lib
