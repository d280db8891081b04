#pragma once

#include <vector>

#include "QORCrypt2/src/x509/CryptHash.h"

namespace QORPDFCoreLib {
class PDFSignatureInfo;
}

namespace QORPades2Lib {

// The digest of a signature's covered ranges, read where they lie in the file's buffer.
std::vector<unsigned char> HashSignedRanges(QORPDFCoreLib::PDFSignatureInfo& info,
                                            QORCrypt2Lib::CryptHash::HashAlgorithm algorithm);

}  // namespace QORPades2Lib
