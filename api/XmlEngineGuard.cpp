/*
 * Forwards the engine's running state, so callers need not include XmlLibrary.h.
 */
#include "api/XmlEngineGuard.h"

#include "QORCryptXML/src/xml/XmlLibrary.h"

namespace MrvApi {

bool XmlEngineStarted() { return QORCryptXmlLib::IsEngineStarted(); }

}  // namespace MrvApi
