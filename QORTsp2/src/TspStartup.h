#pragma once

namespace QORTsp2Lib {

// Start-up and clean-up of the time-stamp library, called by the crypto core's own.
// Both always succeed.
bool Startup();
bool Cleanup();

}  // namespace QORTsp2Lib
