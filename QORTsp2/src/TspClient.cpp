/*
 * Builds an RFC 3161 request around a hash the caller supplies, sends it through the virtual
 * GetResponse and returns a token once it has been checked against that same request. The public
 * fields are read at call time, so they must be set before TimeStamp. Checks run from arguments to
 * response status, token presence, imprint and nonce, then signature. A failed check throws, so
 * the caller gets a checked time stamp or an exception.
 */
#include "QORTsp2/src/TspClient.h"

#include <openssl/rand.h>

#include <climits>

#include "QORTsp2/src/TimeStampResponse.h"
#include "QORTsp2/src/TspException.h"
#include "QORTsp2/src/TspLogging.h"
#include "QORTsp2/src/TspUtils.h"

namespace QORTsp2Lib {
namespace {

// Copies each char to one wchar_t without decoding, which is exact for ASCII such as hex digits,
// dotted OIDs and hash names.
std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

}  // namespace

TspClient::TspClient() : logger_(std::make_unique<CallbackLogger>(TspLogging(), L"TspClient")) {}

TspClient::~TspClient() = default;

void TspClient::Reset() {
  Policy.clear();
  m_eHashAlg = tspHashNone;
  UseNonce = true;
  VerificationCertificates = nullptr;
}

void TspClient::SetExplicitNonce(const std::vector<unsigned char>& nonce) {
  // Tested before the assignment, so a rejected nonce leaves the earlier one in place.
  if (nonce.size() > TimeStampRequest::kMaxNonceBytes) ThrowTspException(103, L"nonce > 512 bytes");
  explicitNonce_ = nonce;
}

std::vector<unsigned char> TspClient::RandomNonce() const {
  std::vector<unsigned char> nonce(kRandomNonceBytes);
  for (int attempt = 0; attempt < kRandomNonceAttempts; ++attempt) {
    // Only 1 is success: 0 and -1 both mean no random bytes.
    if (RAND_bytes(nonce.data(), static_cast<int>(nonce.size())) == 1) {
      // The nonce is a big-endian number, and a leading 00 would cost it significant bytes: 00 5C
      // ... becomes 01 5C ..., which keeps all eight.
      if (nonce[0] == 0) nonce[0] = 1;
      return nonce;
    }
  }
  logger_->LogError(L"TimeStamp: no random nonce");
  ThrowTspException(101, L"RAND_bytes");
}

std::unique_ptr<TspTimeStamp> TspClient::TimeStamp(const std::vector<unsigned char>& hash, bool verify) {
  // The other overload takes an int length; without this test the cast below could wrap a larger
  // size.
  if (hash.size() > static_cast<std::size_t>(INT_MAX)) ThrowTspException(102, L"hash size > INT_MAX");
  // data() of an empty vector may be non-null, so null is passed explicitly and an empty hash
  // fails as 102, not as a wrong length.
  return TimeStamp(hash.empty() ? nullptr : hash.data(), static_cast<int>(hash.size()), verify);
}

std::unique_ptr<TspTimeStamp> TspClient::TimeStamp(const unsigned char* hash, int length, bool verify) {
  logger_->LogInfoF(L"TimeStamp(verify:%ls)", verify ? L"true" : L"false");
  if (hash == nullptr) {
    logger_->LogError(L"TimeStamp: Hashed data not set");
    ThrowTspException(102, L"pHashedData=NULL");
  }
  if (m_eHashAlg == tspHashNone) {
    logger_->LogError(L"TimeStamp: Hash algorithm not set");
    ThrowTspException(102, L"m_eHashAlg is none");
  }
  const EVP_MD* digest = TspHash::GetMessageDigest(m_eHashAlg);
  if (digest == nullptr) ThrowTspException(112, L"");
  // The length must match the algorithm exactly: SHA-256 needs 32 bytes, so a 20-byte hash gives
  // 138 before anything is sent.
  if (length != EVP_MD_get_size(digest)) ThrowTspException(138, L"");

  TimeStampRequest request;
  request.imprint.algorithm = m_eHashAlg;
  request.imprint.hashedMessage.assign(hash, hash + length);
  request.policy = Policy;
  request.certReq = true;
  // An explicit nonce wins over a random one, whatever UseNonce says.
  if (!explicitNonce_.empty())
    request.nonce = explicitNonce_;
  else if (UseNonce)
    request.nonce = RandomNonce();

  if (logger_->IsDebugEnabled()) {
    const std::string nonceHex =
        UseNonce ? BytesToHex(request.nonce.data(), request.nonce.size(), 0, nullptr) : std::string("None");
    logger_->LogDebugF(
        L"Encode timestamp request (HashAlg:%ls CertReq:%d UseNonce:%d Nonce:%ls PolicyId:%ls)",
        Wide(TspHash::GetHashAlgName(m_eHashAlg)).c_str(), 1, UseNonce ? 1 : 0, Wide(nonceHex).c_str(),
        Policy.empty() ? L"None" : Wide(Policy).c_str());
  }
  const std::vector<unsigned char> reply = GetResponse(request.Encode());

  TimeStampResponse response;
  response.Decode(reply);
  // RFC 3161 status 0 is granted and 1 is granted with modifications; any other value carries no
  // usable token and ends in 118.
  if (response.status != 0 && response.status != 1) {
    logger_->LogErrorF(L"ResponseStatus: invalid (%ls)", Wide(response.summary).c_str());
    ThrowTspException(118, L"");
  }
  logger_->LogInfoF(L"ResponseStatus: %ls", response.status == 0 ? L"granted" : L"granted with mods");
  if (!response.hasToken) ThrowTspException(107, L"");
  const std::vector<unsigned char> tokenDer = response.token.Export(false);

  if (verify) {
    response.token.Verify(request);
  } else {
    // Without verify the policy and the clock are the caller's business; a token that does
    // not answer this request is still never handed out.
    response.token.VerifyImprintAndNonce(request);
  }
  // Every token is signed by a time-stamping certificate (and, with verification
  // certificates, one that chains to them) before anyone embeds it.
  response.token.VerifySignature(VerificationCertificates);
  // The result is decoded from the exported DER, so it holds a token of its own and does not
  // depend on the local response.
  auto timeStamp = std::make_unique<TspTimeStamp>();
  timeStamp->Decode(tokenDer);
  return timeStamp;
}

}  // namespace QORTsp2Lib
