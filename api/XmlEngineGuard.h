#pragma once

namespace MrvApi {

// True while the XML signature engine runs. Every export that reaches libxml2 or xmlsec1
// asks this first and answers kXmlStartFailed (the extended family its start-failure code)
// otherwise: before a start, or after a start that failed, xmlsec1 has no transforms and
// would report assertion failures on the host's stderr.
bool XmlEngineStarted();

}  // namespace MrvApi
