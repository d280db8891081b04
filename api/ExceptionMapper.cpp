/*
 * Turns the exception being handled into a result code. The catch chain finds the component, and
 * the export's map decides between that family's code and its fallback. An XML failure also leaves
 * its message in a slot of the current thread, from which the error text is later built, so the
 * text must be asked for on the thread that failed.
 */
#include "api/ExceptionMapper.h"

#include <new>

#include "QORCrypt2/src/internal/CryptException.h"
#include "QORCryptXML/src/xml/XmlException.h"
#include "QORTsp2/src/TspException.h"
#include "api/ResultCodes.h"
#include "certmgr/Exceptions.h"
#include "foundation/qorstd/QORException.h"
#include "httpclient/HttpClientException.h"
#include "pades/PadesException.h"
#include "pdfcore/PDFException.h"

namespace MrvApi {
namespace {

// With kCryptOnly a TspException gives 0x80090020 and its own number is lost; with kSigning the
// same exception gives a time-stamp family code.
std::int32_t Mapped(const ExceptionMap& map, std::uint32_t family, Family code, std::int64_t componentCode) {
  return (map.families & family) != 0 ? FamilyCode(code, componentCode) : map.otherwise;
}

struct XmlFailure {
  std::int32_t code = 0;
  std::wstring message;
};

thread_local XmlFailure lastXmlFailure;

// Keeps one failure per thread, the newest replacing the one before.
std::int32_t RememberedXmlFailure(std::int32_t code, const std::wstring& message) noexcept {
  try {
    lastXmlFailure = {code, message};
  } catch (...) {
    lastXmlFailure = {};  // no memory for the message: the code's own text remains
  }
  return code;
}

}  // namespace

// Code 0 matches a slot that was never filled, but the message there is empty too.
std::wstring LastXmlFailureMessage(std::int32_t code) {
  return lastXmlFailure.code == code ? lastXmlFailure.message : std::wstring();
}

std::int32_t MapCurrentException(const ExceptionMap& map) noexcept {
  try {
    // Rethrows the current exception to sort it by type. Outside a catch handler there is none,
    // and the process would terminate.
    throw;
  } catch (const QORCertMgrc::Exceptions::CardError& e) {
    // The card family carries the PKCS#11 return value, not the error number.
    return Mapped(map, ExceptionMap::kCard, Family::kCard, static_cast<std::int64_t>(e.GetCryptokiCode()));
  } catch (const QORCrypt2Lib::CryptException& e) {
    return Mapped(map, ExceptionMap::kCrypt, Family::kCrypt, e.GetErrorNumber());
  } catch (const QORTsp2Lib::TspException& e) {
    return Mapped(map, ExceptionMap::kTimeStamp, Family::kTimeStamp, e.GetErrorNumber());
  } catch (const QORHttpClientLib::HttpClientException& e) {
    return Mapped(map, ExceptionMap::kHttp, Family::kHttp, e.GetErrorNumber());
  } catch (const QORPades2Lib::PadesException& e) {
    return Mapped(map, ExceptionMap::kPades, Family::kPades, e.GetErrorNumber());
  } catch (const QORPDFCoreLib::PDFCoreException& e) {
    return Mapped(map, ExceptionMap::kPdfCore, Family::kPdfCore, e.GetErrorNumber());
  } catch (const QORCryptXmlLib::XmlException& e) {
    const std::int32_t code = Mapped(map, ExceptionMap::kXml, Family::kXml, e.GetErrorNumber());
    // Filed under the mapped code, because that is the value the caller later passes to
    // MrvGetErrorMessage.
    return RememberedXmlFailure(code, e.GetMessage());
  } catch (const qorstd::StdLibException& e) {
    if (e.GetErrorNumber() == qorstd::StdLibException::kOutOfBounds) return kInvalidParameter;
    if (e.GetErrorNumber() == qorstd::StdLibException::kOutOfMemory) return kNoMemory;
    return map.otherwise;
  } catch (const std::bad_alloc&) {
    return kNoMemory;
  } catch (...) {
    return map.otherwise;
  }
}

}  // namespace MrvApi
