#pragma once

#include <string>

namespace MrvApi {

// libxml2 and the signature engine are started by the first export that uses them, not by
// MrvInitializeLibrary: most hosts never touch XML, and starting the stack costs each of
// them the load of its libraries. The setup mutex serialises the start with set-up and
// shutdown.

// MrvInitializeLibrary, under the setup mutex: the stack is wanted, with this schema
// folder; the next export that uses it makes the start (once per MrvInitializeLibrary; on a
// running engine it only sets the folder).
void RequestXmlStart(const std::wstring& schemaFolder);

// Every export that uses the stack, before it does: makes the start that is due, if any.
// An export called without MrvInitializeLibrary starts nothing. A failed start throws
// XmlException 190 (kXmlStartFailed) and stays due: the next call tries again.
void EnsureXmlStarted();

// MrvFinalizeLibrary, under the setup mutex: drops a start not yet made and stops the
// engine if it runs; false when stopping failed.
bool StopXmlStack();

}  // namespace MrvApi
