/*
 * Packs mechanism parameters for Cryptoki and runs one-shot sign and decrypt operations on a
 * session. The operation must already be started on the token. Sign and Decrypt ask for the output
 * length, fetch the output and then drop the session pointer, so an object delivers one result. If
 * the operation is still active when the object dies, the destructor calls End, which finishes it
 * through C_SignFinal or C_DecryptFinal and discards the output.
 */
#include "certmgr/Operations.h"

#include <openssl/crypto.h>

#include <cstring>

#include "certmgr/Exceptions.h"
#include "certmgr/Session.h"

namespace QORCertMgrc {

using Exceptions::InternalError;

namespace {

// Copies the struct's own bytes, so a pointer inside it is copied as an address. For OAEP,
// pSourceData still points into the parameter object's sourceData, which must stay alive and
// unchanged until the mechanism has been used.
template <typename Params>
std::vector<unsigned char> BlockOf(const Params& params) {
  std::vector<unsigned char> block(sizeof(Params));
  std::memcpy(block.data(), &params, sizeof(Params));
  return block;
}

unsigned char* DataPointer(const std::vector<unsigned char>& data) {
  // Cryptoki takes non-const input pointers but does not write through them.
  return data.empty() ? nullptr : const_cast<unsigned char*>(data.data());
}

}  // namespace

std::vector<unsigned char> MechanismParameterRsaOaep::Encode() const {
  CK_RSA_PKCS_OAEP_PARAMS params{};
  params.hashAlg = hashAlgorithm;
  params.mgf = maskGeneration;
  params.source = CKZ_DATA_SPECIFIED;
  params.pSourceData = DataPointer(sourceData);
  params.ulSourceDataLen = sourceData.size();
  return BlockOf(params);
}

std::vector<unsigned char> MechanismParameterRsaPss::Encode() const {
  CK_RSA_PKCS_PSS_PARAMS params{};
  params.hashAlg = hashAlgorithm;
  params.mgf = maskGeneration;
  params.sLen = saltLength;
  return BlockOf(params);
}

// block_ has to be declared before mechanism_ in the class: members are initialized in declaration
// order, and mechanism_ takes the address and size of block_. A null parameter gives an empty
// block, hence a null pointer with length 0.
Mechanism::Mechanism(CK_MECHANISM_TYPE type, const MechanismParameter* parameter)
    : block_(parameter != nullptr ? parameter->Encode() : std::vector<unsigned char>()),
      mechanism_{type, block_.empty() ? nullptr : block_.data(), static_cast<CK_ULONG>(block_.size())} {}

CryptoOperation::CryptoOperation(CryptoOperation&& other) noexcept
    : session_(other.session_), finished_(other.finished_) {
  // The source loses the session, so two objects never try to end the same operation.
  other.session_ = nullptr;
}

Session* CryptoOperation::RequireActive() const {
  if (!IsActive()) throw Exceptions::InvalidOperation(L"Operation is not active");
  return session_;
}

qorstd::QORArray<unsigned char> SignOperation::Sign(const std::vector<unsigned char>& data) {
  if (data.empty()) throw Exceptions::InvalidArgument(0, L"data is empty", L"data");
  Session* session = RequireActive();
  CK_FUNCTION_LIST* functions = session->Functions();
  const wchar_t* message = L"Unhandled return value of C_Sign";
  auto check = [&](CK_RV rv) {
    if (rv == CKR_OK) return;
    // Every answer but CKR_BUFFER_TOO_SMALL ends the operation on the token.
    if (rv != CKR_BUFFER_TOO_SMALL) finished_ = true;
    session->Check(rv, message);
  };

  // With a null output the token just tells the length it needs and keeps the operation active. If
  // it says 72 and the signature takes 70 bytes, the second call sets length to 70 and the array
  // is cut to that.
  CK_ULONG length = 0;
  check(functions->C_Sign(session->GetHandle(), DataPointer(data), data.size(), nullptr, &length));
  if (length > kMaxOutputLength) throw InternalError(0, message);
  qorstd::QORArray<unsigned char> signature(length);
  check(
      functions->C_Sign(session->GetHandle(), DataPointer(data), data.size(), signature.GetData(), &length));
  // With a larger length, resize would add bytes the token never wrote.
  if (length > signature.size()) throw InternalError(0, message);
  signature.resize(length);
  session_ = nullptr;
  return signature;
}

void SignOperation::End() {
  Session* session = session_;
  // Set before the token is called, so a throw below does not leave the operation marked as
  // unfinished.
  finished_ = true;
  const wchar_t* message = L"Unhandled return value of C_SignFinal";
  auto ended = [](CK_RV rv) { return rv == CKR_OK || rv == CKR_DATA_INVALID || rv == CKR_DATA_LEN_RANGE; };
  CK_FUNCTION_LIST* functions = session->Functions();
  CK_ULONG length = 0;
  CK_RV rv = functions->C_SignFinal(session->GetHandle(), nullptr, &length);
  // Either code means the token has already ended the operation and there is no signature to
  // fetch.
  if (rv == CKR_DATA_INVALID || rv == CKR_DATA_LEN_RANGE) return;
  session->Check(rv, message);
  if (length > kMaxOutputLength) throw InternalError(0, message);
  std::vector<unsigned char> buffer(length);
  rv = functions->C_SignFinal(session->GetHandle(), buffer.empty() ? nullptr : buffer.data(), &length);
  if (!ended(rv)) session->Check(rv, message);
}

SignOperation::~SignOperation() {
  // IsActive is tested first because session_ is null after a successful Sign or a move. The
  // session object has to outlive an active operation.
  if (!IsActive() || !session_->IsOpen()) return;
  try {
    End();
  } catch (...) {
    // Ending is best effort; the token ends the operation with the session anyway.
  }
}

qorstd::QORArray<unsigned char> DecryptOperation::Decrypt(const std::vector<unsigned char>& data) {
  Session* session = RequireActive();
  CK_FUNCTION_LIST* functions = session->Functions();
  const wchar_t* message = L"Unhandled rv of C_Decrypt";

  CK_ULONG length = 0;
  session->Check(functions->C_Decrypt(session->GetHandle(), DataPointer(data), data.size(), nullptr, &length),
                 message);
  if (length > kMaxOutputLength) throw InternalError(0, message);
  qorstd::QORArray<unsigned char> output(length);
  // The next call overwrites length, so the allocated size is kept for the checks and the wipe.
  CK_ULONG capacity = length;
  CK_RV rv =
      functions->C_Decrypt(session->GetHandle(), DataPointer(data), data.size(), output.GetData(), &length);
  if (rv != CKR_OK) {
    if (rv != CKR_BUFFER_TOO_SMALL) finished_ = true;
    session->Check(rv, message);
  }
  if (length > capacity) throw InternalError(0, message);
  // The plaintext beyond the reported length is not the caller's: wipe it.
  if (length < capacity) OPENSSL_cleanse(output.data() + length, capacity - length);
  // Has to follow the wipe: with 256 bytes allocated and 32 of plaintext, bytes 32 to 255 are
  // cleared while they still belong to the array.
  output.resize(length);
  finished_ = true;
  session_ = nullptr;
  return output;
}

// Collects leftover plaintext only to wipe it. A first try uses 512 bytes; if the token answers
// that it needs 1000, a second try offers exactly 1000.
void DecryptOperation::End() {
  Session* session = session_;
  finished_ = true;
  CK_FUNCTION_LIST* functions = session->Functions();
  std::vector<unsigned char> buffer(512);
  CK_ULONG length = buffer.size();
  CK_RV rv = functions->C_DecryptFinal(session->GetHandle(), buffer.data(), &length);
  if (rv == CKR_BUFFER_TOO_SMALL && length <= kMaxOutputLength) {
    // Wiped first, because assign may free the old storage without clearing it. A reported length
    // of 0 still gets one byte, as a null output pointer would be a length query that leaves the
    // operation active.
    OPENSSL_cleanse(buffer.data(), buffer.size());
    buffer.assign(length > 0 ? length : 1, 0);
    length = buffer.size();
    rv = functions->C_DecryptFinal(session->GetHandle(), buffer.data(), &length);
  }
  // Comes before the statements that can throw, so the plaintext is cleared on those paths too.
  OPENSSL_cleanse(buffer.data(), buffer.size());
  // Other answers are ignored, but a removed token still closes the session.
  if (IsRemovedTokenCode(rv)) session->CheckRv(rv, 1);
  // Reached when the second try was too small as well, or when the token asked for more than
  // kMaxOutputLength and no second try was made.
  if (rv == CKR_BUFFER_TOO_SMALL) {
    throw InternalError(0, L"Failed to finalize decrypt operation even with expanded buffer");
  }
}

DecryptOperation::~DecryptOperation() {
  if (!IsActive() || !session_->IsOpen()) return;
  try {
    End();
  } catch (...) {
    // Ending is best effort.
  }
}

}  // namespace QORCertMgrc
