/*
 * Supplies the transport for TspClient by posting the encoded request to the configured address
 * and returning the reply unread.
 */
#include "QORTsp2/src/TspClientHttp.h"

#include "QORTsp2/src/TspException.h"
#include "QORTsp2/src/TspLogging.h"

namespace QORTsp2Lib {

TspClientHttp::TspClientHttp() : logger_(std::make_unique<CallbackLogger>(TspLogging(), L"TspClientHttp")) {}

TspClientHttp::~TspClientHttp() = default;

// After this GetResponse throws 102 until both the client and the address are set again.
void TspClientHttp::Reset() {
  TspClient::Reset();
  m_pClient = nullptr;
  m_wszTsaAddress.clear();
}

std::vector<unsigned char> TspClientHttp::GetResponse(const std::vector<unsigned char>& request) {
  if (m_pClient == nullptr) {
    logger_->LogError(L"GetResponse: HTTP client not set");
    ThrowTspException(102, L"m_pClient=NULL");
  }
  if (m_wszTsaAddress.empty()) {
    logger_->LogError(L"GetResponse: TSA address not set");
    ThrowTspException(102, L"m_wszTsaAddress is empty");
  }
  // Set on each call, because the borrowed client may have been used with other content types in
  // between.
  m_pClient->QueryContentType = L"application/timestamp-query";
  m_pClient->ReplyContentType = L"application/timestamp-reply";
  return m_pClient->Post(m_wszTsaAddress, request);
}

}  // namespace QORTsp2Lib
