#pragma once

#include <memory>
#include <string>

#include "foundation/logging/CallbackLogger.h"
#include "foundation/logging/LoggingState.h"

namespace QORCryptXmlLib {

// The XML library's logging state (root name "XmlLogger", records of at most 1024
// wide characters); every class logger of the library is made over it.
LoggingState& XmlLogging();

// A class logger named like its class ("SignedXml" writes as "XmlLogger.SignedXml").
std::unique_ptr<CallbackLogger> MakeXmlLogger(const wchar_t* className);

// The library logger (".QORCryptXML"): none until InitializeLogging, none again after
// FinalizeLogging. Writes to it do nothing while there is none.
void ReplaceLibraryLogger(std::unique_ptr<CallbackLogger> logger);
void LibraryLogError(const std::wstring& text);
void LibraryLogWarn(const std::wstring& text);
void LibraryLogInfo(const std::wstring& text);
void LibraryLogDebug(const std::wstring& text);
bool LibraryLogDebugEnabled();

}  // namespace QORCryptXmlLib
