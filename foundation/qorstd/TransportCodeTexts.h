#pragma once

#include "foundation/qorstd/CodeTable.h"

namespace qorstd {

// Descriptions of codes 101 to 138 that the OCSP and HTTP client libraries' exceptions
// share (the time-stamp library's too, up to 106); each library's own table holds the
// rows where they differ and is searched first.
extern const CodeText kTransportCodeTexts[38];

}  // namespace qorstd
