/*
 * Runs one message at a time through an OpenSSL cipher context. An Init call checks the parameters
 * for the mode, records the operation and loads the key; UpdateData then transforms the pieces,
 * and Final gives out the last padded block or the CCM tag. Update and Final rely on the operation
 * recorded by Init and throw when there is none. CCM differs from the block modes: its lengths
 * must be known before any data, and on decryption the tag is checked while the data is processed,
 * not in Final.
 */
#include "QORCrypt2/src/x509/CryptCipher.h"

#include <openssl/crypto.h>

#include <climits>
#include <cstdint>

#include "QORCrypt2/src/internal/CryptException.h"

namespace QORCrypt2Lib {

// A pure virtual destructor still needs a body, because the destructors of derived classes call
// it.
CipherParameters::~CipherParameters() = default;

namespace {

// Gives empty input a non-null address in UpdateData.
const unsigned char kNoInput = 0;

}  // namespace

CryptCipher::CryptCipher(CipherAlgorithm algorithm, CipherMode mode)
    : context_(EVP_CIPHER_CTX_new()), algorithm_(algorithm), mode_(mode) {
  if (!context_) ThrowCryptException(104, L"");
  EVP_CIPHER_CTX_reset(context_.get());
}

CryptCipher::~CryptCipher() = default;

// Null means the pair is not supported, which RequireCipher turns into exception 113. Triple DES
// has no CCM entry because CCM is defined for 128-bit blocks and its blocks have 64.
const EVP_CIPHER* CryptCipher::GetEvpCipher(CipherAlgorithm algorithm, CipherMode mode) {
  switch (algorithm) {
    case cptCipherTripleDes:
      if (mode == cptCipherModeEcb) return EVP_des_ede3_ecb();
      if (mode == cptCipherModeCbc) return EVP_des_ede3_cbc();
      return nullptr;
    case cptCipherAes128:
      if (mode == cptCipherModeEcb) return EVP_aes_128_ecb();
      if (mode == cptCipherModeCbc) return EVP_aes_128_cbc();
      if (mode == cptCipherModeCcm) return EVP_aes_128_ccm();
      return nullptr;
    case cptCipherAes192:
      if (mode == cptCipherModeEcb) return EVP_aes_192_ecb();
      if (mode == cptCipherModeCbc) return EVP_aes_192_cbc();
      if (mode == cptCipherModeCcm) return EVP_aes_192_ccm();
      return nullptr;
    case cptCipherAes256:
      if (mode == cptCipherModeEcb) return EVP_aes_256_ecb();
      if (mode == cptCipherModeCbc) return EVP_aes_256_cbc();
      if (mode == cptCipherModeCcm) return EVP_aes_256_ccm();
      return nullptr;
  }
  return nullptr;
}

const EVP_CIPHER* CryptCipher::RequireCipher() const {
  const EVP_CIPHER* cipher = GetEvpCipher(algorithm_, mode_);
  if (cipher == nullptr) ThrowCryptException(113, L"CryptCipher - unsupported algorithm or mode");
  return cipher;
}

void CryptCipher::Init(int operation, const qorstd::QORByteArray& key, const unsigned char* iv,
                       bool noPadding) {
  // The IV length is unknown here, so InitBlockMode cannot check it: for CBC the pointer must give
  // a full IV, 16 bytes for AES or 8 for triple DES. The parameter object holds the pointer, not a
  // copy.
  const ParametersWithIV parameters(iv);
  InitWithParameters(operation, key.GetData(), key.size(), &parameters, noPadding);
}

void CryptCipher::Init(int operation, const qorstd::QORByteArray& key, const qorstd::QORByteArray& iv,
                       bool noPadding) {
  const ParametersWithIV parameters(iv.GetData(), iv.size());
  InitWithParameters(operation, key.GetData(), key.size(), &parameters, noPadding);
}

void CryptCipher::InitWithParameters(int operation, const unsigned char* key,
                                     const CipherParameters* parameters, bool noPadding) {
  // Without a key length the check is skipped, and OpenSSL reads as many bytes as the cipher's key
  // has, for example 32 for AES-256.
  InitWithParameters(operation, key, kUnknownLength, parameters, noPadding);
}

void CryptCipher::InitWithParameters(int operation, const unsigned char* key, std::size_t keyLength,
                                     const CipherParameters* parameters, bool noPadding) {
  // Set before the mode is set up, because InitContext and InitCcm choose between encryption and
  // decryption by it.
  operation_ = operation;
  if (operation == cptCipherNone) return;
  try {
    if (mode_ == cptCipherModeEcb || mode_ == cptCipherModeCbc) {
      // The cast yields null both for a null argument and for parameters of the other kind, so one
      // test refuses both. ECB needs a ParametersWithIV too, though its iv may be null.
      const auto* withIv = dynamic_cast<const ParametersWithIV*>(parameters);
      if (withIv == nullptr) ThrowCryptException(102, L"CryptCipher - params argument is inappropriate");
      InitBlockMode(key, keyLength, *withIv);
    } else if (mode_ == cptCipherModeCcm) {
      const auto* ccm = dynamic_cast<const CCMParameters*>(parameters);
      if (ccm == nullptr) ThrowCryptException(102, L"CryptCipher - params argument is inappropriate");
      InitCcm(key, keyLength, *ccm);
    } else {
      ThrowCryptException(152, L"CryptCipher - unknown cipher mode");
    }
    // With padding off, the total input must be a whole number of blocks, or Final fails. CCM does
    // not pad, so the setting matters only for ECB and CBC.
    if (noPadding) EVP_CIPHER_CTX_set_padding(context_.get(), 0);
  } catch (...) {
    // A refused start must not leave the previous message's key running.
    operation_ = cptCipherNone;
    EVP_CIPHER_CTX_reset(context_.get());
    throw;
  }
}

// InitCcm calls this twice: first with only the cipher, then with a null cipher to add the key and
// nonce to the one already chosen.
void CryptCipher::InitContext(const EVP_CIPHER* cipher, const unsigned char* key, const unsigned char* iv) {
  if (operation_ == cptCipherEncrypt) {
    if (EVP_EncryptInit_ex(context_.get(), cipher, nullptr, key, iv) != 1) {
      ThrowCryptException(189, L"CryptCipher - cannot initialise encrypt");
    }
  } else if (operation_ == cptCipherDecrypt) {
    if (EVP_DecryptInit_ex(context_.get(), cipher, nullptr, key, iv) != 1) {
      ThrowCryptException(190, L"CryptCipher - cannot initialise decrypt");
    }
  } else {
    ThrowCryptException(152, L"CryptCipher - unknown cipher operation");
  }
}

void CryptCipher::InitBlockMode(const unsigned char* key, std::size_t keyLength,
                                const ParametersWithIV& parameters) {
  if (key == nullptr) ThrowCryptException(102, L"CryptCipher - cannot initialise cipher without key");
  if (mode_ == cptCipherModeCbc && parameters.iv == nullptr) {
    ThrowCryptException(102, L"CryptCipher - cannot initialise CBC mode without IV");
  }
  const EVP_CIPHER* cipher = RequireCipher();
  // OpenSSL gets only a pointer and would read past the end of a short key. A 16-byte key for
  // AES-256 is refused here because 32 bytes are needed.
  if (keyLength != kUnknownLength && keyLength != static_cast<std::size_t>(EVP_CIPHER_key_length(cipher))) {
    ThrowCryptException(102, L"CryptCipher - key length does not match the cipher");
  }
  if (mode_ == cptCipherModeCbc && parameters.ivLength != kUnknownLength &&
      parameters.ivLength != static_cast<std::size_t>(EVP_CIPHER_iv_length(cipher))) {
    ThrowCryptException(102, L"CryptCipher - IV length does not match the cipher");
  }
  // ECB has no IV, so one that was passed is dropped without an error.
  InitContext(cipher, key, mode_ == cptCipherModeCbc ? parameters.iv : nullptr);
}

void CryptCipher::InitCcm(const unsigned char* key, std::size_t keyLength, const CCMParameters& parameters) {
  if (key == nullptr) ThrowCryptException(102, L"CryptCipher - cannot initialise cipher without key");
  // OpenSSL itself narrows this further: CCM nonces have 7 to 13 bytes. A longer nonce leaves less
  // room for the length field; with 12 bytes, 3 remain and a message must be shorter than 2^24
  // bytes.
  if (parameters.nonce == nullptr || parameters.nonceLength <= 0) {
    ThrowCryptException(102, L"CryptCipher - cannot initialise CCM mode without nonce");
  }
  const EVP_CIPHER* cipher = RequireCipher();
  if (keyLength != kUnknownLength && keyLength != static_cast<std::size_t>(EVP_CIPHER_key_length(cipher))) {
    ThrowCryptException(102, L"CryptCipher - key length does not match the cipher");
  }
  // Kept for Final, which needs it to size the output and to fetch the tag after encryption.
  tagLength_ = parameters.tagLength;
  // Chooses the cipher alone. The tag and nonce lengths shape how CCM uses the nonce, so they have
  // to be set before the key and nonce are loaded below.
  InitContext(cipher, nullptr, nullptr);

  // The tag itself is only an input when decrypting.
  auto* tag = operation_ == cptCipherDecrypt ? const_cast<unsigned char*>(parameters.tag) : nullptr;
  // OpenSSL accepts even tag lengths from 4 to 16 bytes; others end in exception 152.
  if (EVP_CIPHER_CTX_ctrl(context_.get(), EVP_CTRL_AEAD_SET_TAG, parameters.tagLength, tag) != 1) {
    ThrowCryptException(152, L"CryptCipher - CCM mode: error setting tag length");
  }
  if (EVP_CIPHER_CTX_ctrl(context_.get(), EVP_CTRL_AEAD_SET_IVLEN, parameters.nonceLength, nullptr) != 1) {
    ThrowCryptException(152, L"CryptCipher - CCM mode: error setting nonce length");
  }
  InitContext(nullptr, key, parameters.nonce);

  int unused = 0;
  int rc = 0;
  // CCM mixes the total length into its first block, so it is announced up front by an update with
  // null input and output. The data given to UpdateData later must have exactly this length. A
  // negative length leaves rc at 0 and fails below.
  if (parameters.messageLength >= 0) {
    if (operation_ == cptCipherEncrypt) {
      rc = EVP_EncryptUpdate(context_.get(), nullptr, &unused, nullptr, parameters.messageLength);
    } else if (operation_ == cptCipherDecrypt) {
      rc = EVP_DecryptUpdate(context_.get(), nullptr, &unused, nullptr, parameters.messageLength);
    } else {
      ThrowCryptException(152, L"CryptCipher - unknown cipher operation");
    }
  }
  if (rc != 1) ThrowCryptException(152, L"CryptCipher - CCM mode: error setting total message length");
}

void CryptCipher::Update(const qorstd::QORByteArray& input, qorstd::QORByteArray& output) {
  // OpenSSL takes lengths as int; a larger size would change value in the cast below.
  if (input.size() > static_cast<std::size_t>(INT_MAX)) {
    ThrowCryptException(102, L"CryptCipher - aInput.GetSize() > INT_MAX");
  }
  UpdateData(input.GetData(), static_cast<int>(input.size()), output);
}

void CryptCipher::UpdateData(const unsigned char* data, int length, qorstd::QORByteArray& output) {
  if (operation_ != cptCipherEncrypt && operation_ != cptCipherDecrypt) {
    ThrowCryptException(152, L"CryptCipher - unknown cipher operation");
  }
  if (length < 0 || (data == nullptr && length > 0))
    ThrowCryptException(102, L"CryptCipher - invalid input data");
  // To OpenSSL a null input pointer is not empty data in CCM mode: InitCcm uses one to announce
  // the message length.
  if (data == nullptr) data = &kNoInput;
  // With 16-byte blocks, encrypting 20 bytes reserves 16 + 16 = 32. That is enough, since at most
  // 15 bytes wait from earlier calls and 35 bytes hold two full blocks. Decrypting 20 bytes
  // reserves 36. CCM reports a block size of 1.
  const auto blockSize = static_cast<std::size_t>(EVP_CIPHER_block_size(RequireCipher()));
  const auto inputSize = static_cast<std::size_t>(length);
  // A decryption may also release the block OpenSSL held back from the previous call.
  const std::size_t room =
      operation_ == cptCipherEncrypt ? blockSize + inputSize / blockSize * blockSize : inputSize + blockSize;
  // The caller's output is reused (resizing it within its capacity touches no fresh memory),
  // unless its storage may hold the input: then a buffer of its own is written and swapped in.
  const auto at = [](const unsigned char* p) { return reinterpret_cast<std::uintptr_t>(p); };
  // Capacity is compared instead of size because the resize below may write into the spare part.
  // With output at 1000 and capacity 64, a 16-byte input at 1032 overlaps: 1032 < 1064 and 1000 <
  // 1048. Addresses are compared as integers, as ordering pointers into unrelated arrays is
  // unspecified.
  const bool overlaps =
      at(data) < at(output.data()) + output.capacity() && at(output.data()) < at(data) + inputSize;
  qorstd::QORByteArray own;
  qorstd::QORByteArray& result = overlaps ? own : output;
  if (result.size() < room) result.resize(room);
  int produced = 0;
  const bool encrypting = operation_ == cptCipherEncrypt;
  if ((encrypting ? EVP_EncryptUpdate(context_.get(), result.data(), &produced, data, length)
                  : EVP_DecryptUpdate(context_.get(), result.data(), &produced, data, length)) != 1) {
    // Nothing of a failed step stays behind in the caller's output.
    OPENSSL_cleanse(result.data(), result.size());
    // On overlap it is the separate buffer that is wiped, and the caller's storage keeps the
    // input. A CCM tag mismatch also arrives here, as exception 190.
    result.clear();
    if (encrypting) ThrowCryptException(189, L"CryptCipher - cannot update encrypted block");
    ThrowCryptException(190, L"CryptCipher - cannot update decrypted block");
  }
  // Cuts the reserved room to what was written, which may be nothing: the first 16 bytes of a
  // padded CBC decryption are held back, as they could be the last block.
  result.resize(static_cast<std::size_t>(produced));
  if (overlaps) output.swap(own);
}

void CryptCipher::Final(qorstd::QORByteArray& output) {
  if (operation_ != cptCipherEncrypt && operation_ != cptCipherDecrypt) {
    ThrowCryptException(152, L"CryptCipher - unknown cipher operation");
  }
  const EVP_CIPHER* cipher = RequireCipher();
  int produced = 0;
  if (operation_ == cptCipherEncrypt) {
    if (mode_ == cptCipherModeCcm) {
      if (tagLength_ <= 0) ThrowCryptException(189, L"CryptCipher - CCM mode: error while getting tag");
      // Output is replaced, not appended to. In CCM the finalization yields no ciphertext, so the
      // buffer carries only the tag, which can be fetched only after that step.
      output.resize(static_cast<std::size_t>(tagLength_));
      if (EVP_EncryptFinal_ex(context_.get(), output.data(), &produced) != 1) {
        ThrowCryptException(189, L"CryptCipher - error during encrypt finalization");
      }
      if (EVP_CIPHER_CTX_ctrl(context_.get(), EVP_CTRL_AEAD_GET_TAG, tagLength_, output.data()) != 1) {
        ThrowCryptException(189, L"CryptCipher - CCM mode: error while getting tag");
      }
      return;
    }
    // With padding on, encryption always adds 1 to 16 bytes for AES: of a 20-byte message Update
    // returns 16 bytes and this step the other 16.
    output.resize(static_cast<std::size_t>(EVP_CIPHER_block_size(cipher)));
    if (EVP_EncryptFinal_ex(context_.get(), output.data(), &produced) != 1) {
      ThrowCryptException(189, L"CryptCipher - error during encrypt finalization");
    }
  } else {
    if (mode_ == cptCipherModeCcm) {
      // The tag was compared when UpdateData processed the message, so there is nothing left to
      // give out.
      output.clear();
      return;
    }
    output.resize(static_cast<std::size_t>(EVP_CIPHER_block_size(cipher)));
    // Fails when the padding is malformed or the total input was not a whole number of blocks.
    if (EVP_DecryptFinal_ex(context_.get(), output.data(), &produced) != 1) {
      ThrowCryptException(190, L"CryptCipher - error during decrypt finalization");
    }
  }
  output.resize(static_cast<std::size_t>(produced));
}

qorstd::QORByteArray CryptCipher::GenerateKey() const {
  const EVP_CIPHER* cipher = RequireCipher();
  // A context of its own leaves a message in progress undisturbed. It needs only the cipher, which
  // tells OpenSSL what kind of key to make: 24 bytes for triple DES, 32 for AES-256.
  std::unique_ptr<EVP_CIPHER_CTX, ContextFree> context(EVP_CIPHER_CTX_new());
  qorstd::QORByteArray key(static_cast<std::size_t>(EVP_CIPHER_key_length(cipher)));
  if (!context || EVP_EncryptInit_ex(context.get(), cipher, nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_rand_key(context.get(), key.data()) != 1) {
    OPENSSL_cleanse(key.data(), key.size());
    ThrowCryptException(101, L"CryptCipher - failed to generate a random key");
  }
  return key;
}

}  // namespace QORCrypt2Lib
