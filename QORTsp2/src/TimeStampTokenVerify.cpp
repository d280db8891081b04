// The checks of a freshly received token: against the request that produced it and by
// its CMS signature.
#include <openssl/err.h>
#include <openssl/pkcs7.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <climits>
#include <cmath>

#include "QORTsp2/src/TimeStampRequest.h"
#include "QORTsp2/src/TimeStampToken.h"
#include "QORTsp2/src/TspException.h"
#include "QORTsp2/src/TspUtils.h"
#include "foundation/cutil/qor_time.h"
#include "foundation/qorstd/Convert.h"
#include "opensslext/qor_param.h"
#include "platform/common/OsslPtr.h"

namespace QORTsp2Lib {
namespace {

// A token's time may differ from the system clock by this many seconds either way.
constexpr double kMaxClockDifferenceSeconds = 300.0;

std::wstring Cp1250(const std::string& text) { return qorstd::ConvertToWide(text.c_str(), "CP1250"); }

// An empty value is logged as "None", so it cannot be mistaken for a missing argument.
std::wstring HexOrNone(const std::vector<unsigned char>& bytes) {
  return bytes.empty() ? L"None" : Cp1250(BytesToHex(bytes.data(), bytes.size(), 0, nullptr));
}

// Serves the nonce log line only. A failed conversion therefore gives "?" instead of an exception,
// which would replace the 109 that the caller is about to throw.
std::string Decimal(const std::vector<unsigned char>& bytes) {
  if (bytes.empty()) return "None";
  platform::BignumPtr number(BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr));
  platform::OsslBuffer<char> text(number ? BN_bn2dec(number.get()) : nullptr);
  return text ? std::string(text.get()) : std::string("?");
}

using platform::X509StorePtr;
using Pkcs7Ptr = std::unique_ptr<PKCS7, platform::OsslDeleter<PKCS7_free>>;
// Stacks that hold borrowed certificates: only the stack is freed.
void FreeStackOnly(STACK_OF(X509) * stack) { sk_X509_free(stack); }
using X509HolderStack = std::unique_ptr<STACK_OF(X509), platform::OsslDeleter<FreeStackOnly>>;

}  // namespace

void TimeStampToken::VerifyImprintAndNonce(const TimeStampRequest& request) const {
  if (token_.empty()) {
    logger_->LogError(L"Verify: No token present.");
    ThrowTspException(107, L"");
  }
  // The algorithm is compared as well as the bytes, since digests of equal length can come from
  // different algorithms.
  if (imprint_.algorithm != request.imprint.algorithm ||
      imprint_.hashedMessage != request.imprint.hashedMessage) {
    logger_->LogErrorF(L"Verify: Hash not correct (req:%ls resp:%ls).",
                       HexOrNone(request.imprint.hashedMessage).c_str(),
                       HexOrNone(imprint_.hashedMessage).c_str());
    ThrowTspException(108, L"");
  }
  // Both nonces without leading zero bytes: a request nonce with them still matches.
  std::vector<unsigned char> requested = request.nonce;
  // 00 00 1F is compared as 1F, the form TspBigInteger::Assign produces. A nonce of zeros only
  // becomes empty and equals an absent or zero one in the token. A request without a nonce also
  // needs an empty one here, so a token with a non-zero nonce nobody asked for fails with 109.
  requested.erase(requested.begin(),
                  std::find_if(requested.begin(), requested.end(), [](unsigned char b) { return b != 0; }));
  if (requested != nonce_.Bytes()) {
    logger_->LogErrorF(L"Verify: Nonce not correct (req:%ls resp:%ls).",
                       Cp1250(Decimal(request.nonce)).c_str(), Cp1250(Decimal(nonce_.Bytes())).c_str());
    ThrowTspException(109, L"");
  }
}

// The checks run in a fixed order and the first failure decides the code: a token with both a
// wrong hash and an old time gives 108. The signature is not part of this; VerifySignature has to
// be called separately.
void TimeStampToken::Verify(const TimeStampRequest& request) const {
  logger_->LogDebug(L"Verify");
  VerifyImprintAndNonce(request);
  // The policy counts only when the request named one. The dotted texts must be identical.
  if (!request.policy.empty() && request.policy != policy_) {
    logger_->LogErrorF(L"Verify: Policy not correct (req:%ls resp:%ls).", Cp1250(request.policy).c_str(),
                       Cp1250(policy_).c_str());
    ThrowTspException(110, L"");
  }
  const std::int64_t now = QOR_Time_Now();
  const double difference = QOR_Time_DiffTime(time_, now);
  // Exactly 300 seconds in either direction still pass, 301 do not. Written as a negated "<=" so
  // that a NaN difference fails as well.
  if (!(std::fabs(difference) <= kMaxClockDifferenceSeconds)) {
    logger_->LogErrorF(L"Verify: Time difference is over 5 minutes (tokentime(UTC):%ls systime(UTC):%ls).",
                       TimeToText(time_, "%d.%m.%Y %H:%M:%S", false).c_str(),
                       TimeToText(now, "%d.%m.%Y %H:%M:%S", false).c_str());
    ThrowTspException(111, L"");
  }
  // The request's certReq is not consulted: a token without a certificate fails here even when
  // none was asked for. VerifyImprintAndNonce is the check without this demand.
  if (GetTsaCertificate() == nullptr) {
    logger_->LogError(L"Verify: TSA certificate not present.");
    ThrowTspException(120, L"");
  }
}

void TimeStampToken::VerifySignature(const std::vector<TspCertificate>* certificates) const {
  if (token_.empty()) ThrowTspException(107, L"");
  // Attribute certificates are taken out because OpenSSL's PKCS7 type, used below, holds plain
  // X.509 certificates only. The signature covers the content and the signed attributes, not the
  // certificate set, so it still verifies after the removal.
  std::vector<unsigned char> der = Export(true);
  // Export may return an empty vector, and the size must fit the 32-bit length in param.
  if (der.empty() || der.size() > static_cast<std::size_t>(INT32_MAX)) ThrowTspException(119, L"");

  // Borrows the certificates from the caller's list, which must stay unchanged during the call.
  // The holder frees only the stack; freeing its entries too would release certificates still
  // owned by TspCertificate.
  X509HolderStack stack(sk_X509_new_null());
  if (!stack) ThrowTspException(104, L"");
  if (certificates != nullptr) {
    for (const TspCertificate& certificate : *certificates) {
      // An entry without a certificate ends the check instead of being skipped, so a list that was
      // filled wrongly is noticed.
      if (certificate.GetX509() == nullptr) {
        logger_->LogError(L"CA certificate is NULL.");
        ThrowTspException(101, L"pX509=NULL");
      }
      if (sk_X509_push(stack.get(), certificate.GetX509()) <= 0) ThrowTspException(104, L"");
    }
  }

  // Logs the queued OpenSSL errors and then throws. The code after each failed test relies on this
  // not returning.
  auto fail = [this](const char* step) {
    logger_->LogOpenSslErrors(std::string(step));
    ThrowTspException(122, L"");
  };
  // param only points at der, which must stay alive while it is read.
  QOR_PARAM param{der.data(), static_cast<std::int32_t>(der.size()), QOR_PARAM_MEMORY | QOR_PARAM_DER};
  Pkcs7Ptr pkcs7(QOR_Param_Pkcs7Open(&param, QOR_PARAM_READ));
  if (!pkcs7) fail("Error QOR_Param_Pkcs7Open");

  // An empty list is treated like a null one. PKCS7_NOVERIFY leaves out the certificate path, so
  // this branch proves that the content matches the carried certificate, not who issued it.
  if (sk_X509_num(stack.get()) == 0) {
    // Without trusted certificates the signature is checked with the certificate the token
    // carries, which must still be a time-stamping certificate.
    if (PKCS7_verify(pkcs7.get(), nullptr, nullptr, nullptr, nullptr,
                     PKCS7_NOCRL | PKCS7_BINARY | PKCS7_NOVERIFY) != 1)
      fail("PKCS7_verify");
    // The signers are lent by pkcs7, so again only the stack is freed. Exactly one signer is
    // accepted, and only the result 1 of X509_check_purpose counts as a pass.
    X509HolderStack signers(PKCS7_get0_signers(pkcs7.get(), nullptr, 0));
    if (!signers || sk_X509_num(signers.get()) != 1 ||
        X509_check_purpose(sk_X509_value(signers.get(), 0), X509_PURPOSE_TIMESTAMP_SIGN, 0) != 1) {
      logger_->LogError(L"Verify: the signer is not a time-stamping certificate");
      ERR_clear_error();
      ThrowTspException(122, L"");
    }
    return;
  }

  X509StorePtr store(X509_STORE_new());
  if (!store) fail("Error X509_STORE_new");
  for (int i = 0; i < sk_X509_num(stack.get()); ++i) {
    X509* certificate = sk_X509_value(stack.get(), i);
    if (certificate == nullptr) fail("Error sk_X509_value");
    // Converting the serial number and the subject is work for the log alone, so it is done only
    // when debug logging is on.
    if (logger_->IsDebugEnabled()) {
      platform::BignumPtr serial(ASN1_INTEGER_to_BN(X509_get0_serialNumber(certificate), nullptr));
      platform::OsslBuffer<char> serialText(serial ? BN_bn2dec(serial.get()) : nullptr);
      char subject[512] = {0};
      X509_NAME_oneline(X509_get_subject_name(certificate), subject, sizeof(subject));
      logger_->LogDebugF(L"certificate CA: SN=%ls '%ls'", Cp1250(serialText ? serialText.get() : "").c_str(),
                         Cp1250(subject).c_str());
    }
    // The store takes its own reference, so freeing it later leaves the caller's certificate
    // alone.
    if (X509_STORE_add_cert(store.get(), certificate) != 1) fail("X509_STORE_add_cert");
  }
  // Without this, PKCS7_verify would check the path for S/MIME signing, which a certificate
  // limited to time-stamping does not pass.
  if (X509_STORE_set_purpose(store.get(), X509_PURPOSE_TIMESTAMP_SIGN) != 1) fail("X509_STORE_set_purpose");
  // The trusted certificates also name the signer of a token that carries no certificate.
  if (PKCS7_verify(pkcs7.get(), stack.get(), store.get(), nullptr, nullptr, PKCS7_NOCRL | PKCS7_BINARY) != 1)
    fail("PKCS7_verify");
}

}  // namespace QORTsp2Lib
