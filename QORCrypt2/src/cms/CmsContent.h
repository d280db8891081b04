#pragma once

#include <openssl/bio.h>

namespace QORCrypt2Lib {

// Reads source to its end in blocks and writes each block to sink (a null sink when
// none is given); with CMS_TEXT the text filter writes to the sink at the end. 1 or 0.
int CmsCopyContent(BIO* sink, BIO* source, unsigned int flags);

}  // namespace QORCrypt2Lib
