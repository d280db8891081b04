#include "QORCrypt2/src/cms/CmsFailure.h"
#include "QORCrypt2/src/cms/SignerInfo.h"

namespace QORCrypt2Lib {

void SignedCms::SignerInfo::AddTimeStamp(QORTsp2Lib::TspClient* client) {
  if (Log().IsDebugEnabled()) Log().LogDebug(L"Adding timestamp...");
  if (client == nullptr)
    FailCms(Log(), L"AddTimeStamp: Bad parameter - pTspClient is null", 102,
            L"SignedCms::SignerInfo - pTspClient=NULL");
  // The RFC 3161 client is not part of this build yet.
  FailCms(Log(), L"AddTimeStamp: Time-stamp client not available.", 152);
}

}  // namespace QORCrypt2Lib
