// The encryption-session exports and MrvxDecryptSecretKey.
#include <openssl/crypto.h>

#include <cstring>

#include "Mrvx.h"
#include "extapi/EncryptionSessions.h"
#include "extapi/ExportFrame.h"
#include "extapi/MorvaneLib.h"
#include "extapi/TextHelpers.h"
#include "platform/common/SecretBytes.h"

using namespace MrvxApi;

namespace {

// Copies a text result; on failure logs `failure` and returns its code.
std::int32_t CopyOut(const ExportFrame& frame, const char* text, char** out, const wchar_t* failure,
                     bool secret = false) {
  // The copy's own code is returned unchanged; failure is only the text for the log. The secret
  // flag is passed on for results that hold an unwrapped key.
  const std::int32_t result = CopyResultText(text, out, secret);
  if (result != kOk) frame.Error(failure);
  return result;
}

}  // namespace

// Opens a session for a cipher spec and hands its id to the caller, who passes it to the other
// session calls. No key is set here; it comes from MrvxEncryptGenerateSecretKey or
// MrvxEncryptImportSecretKey.
MRVX_API int32_t MrvxEncryptCreateSession(const char* algorithm, char** sessionId) {
  ExportFrame frame("MrvxEncryptCreateSession");
  frame.Entry(L"%ls: algorithm=%ls", ShowText(algorithm).c_str());
  if (sessionId == nullptr || algorithm == nullptr || *algorithm == '\0')
    return frame.Finish(frame.InvalidArgument(L"sessionId or algorithm is null or empty"), {},
                        ExitLog::kNoResponse);
  const std::int32_t rc = frame.Run([&]() -> std::int32_t {
    std::string name;
    std::int32_t mode = 0;
    std::int32_t noPadding = 0;
    // Parsing comes before the store is touched, so an unsupported spec leaves no session behind.
    if (!ParseCipherSpec(algorithm, name, mode, &noPadding)) {
      frame.Error(L"unsupported cipher algorithm or mode");
      return kUnsupportedCipher;
    }
    const std::string id = EncryptionSessionStore::Instance().Create(name, mode, noPadding);
    return CopyOut(frame, id.c_str(), sessionId, L"copy sessionId string error");
  });
  return frame.Finish(rc, {}, ExitLog::kNoResponse);
}

// Makes a random AES key and a cipher handle to match, and swaps both into the session only after
// every step has succeeded.
MRVX_API int32_t MrvxEncryptGenerateSecretKey(const char* sessionId, int32_t keyLength) {
  ExportFrame frame("MrvxEncryptGenerateSecretKey");
  frame.Entry(L"%ls: sessionId=%ls keyLength=%d", ShowText(sessionId).c_str(), keyLength);
  if (sessionId == nullptr)
    return frame.Finish(frame.InvalidArgument(L"sessionId is null"), {}, ExitLog::kNoResponse);
  const std::int32_t rc = frame.Run([&] {
    return EncryptionSessionStore::Instance().With(
        sessionId, [&](EncryptionSession& session) -> std::int32_t {
          // Only AES keys are made; the session keeps its key and cipher.
          if (keyLength != 128 && keyLength != 192 && keyLength != 256)
            return frame.InvalidArgument(L"keyLength is not 128, 192 or 256");
          MorvaneLib& lib = MorvaneLib::Instance();
          MrvCipherHandle* cipher = nullptr;
          // The key length picks the AES variant, while the mode stays the one chosen when the
          // session was created. The new handle is kept local for now, so the session's current
          // cipher is untouched on failure.
          std::int32_t result = lib.CreateCipher(AesAlgorithmFromKeyLength(session.algorithm, keyLength),
                                                 session.mode, &cipher);
          if (result != kOk) return result;
          qorstd::WipedText key;
          result = lib.GenerateSecretKey(cipher, key);
          if (result != kOk) {
            lib.FreeCipher(cipher);  // the session keeps its key and cipher
            return result;
          }
          // Hands the cipher and the key over to the session; neither may be used or freed here
          // afterwards.
          ReplaceSessionKey(session, cipher, std::move(key));
          return kOk;
        });
  });
  return frame.Finish(rc, {}, ExitLog::kNoResponse);
}

// Takes a Base64 AES key from the caller. The key is left out of the entry log, which shows the
// session id alone.
MRVX_API int32_t MrvxEncryptImportSecretKey(const char* sessionId, const char* key) {
  ExportFrame frame("MrvxEncryptImportSecretKey");
  frame.Entry(L"%ls: sessionId=%ls", ShowText(sessionId).c_str());
  if (sessionId == nullptr || key == nullptr)
    return frame.Finish(frame.InvalidArgument(L"sessionId or key is null"), {}, ExitLog::kNoResponse);
  const std::int32_t rc = frame.Run([&] {
    return EncryptionSessionStore::Instance().With(
        sessionId, [&](EncryptionSession& session) -> std::int32_t {
          // The decoded bytes serve only to check the length and choose the AES variant; what the
          // session stores is the Base64 text as given.
          platform::SecretBytes decoded;
          {
            std::vector<std::uint8_t> bytes;
            // Wipes the plain vector on every way out of the block, an exception from the decoding
            // included. It is declared after the vector, so it runs before that memory is
            // released.
            struct Wipe {
              std::vector<std::uint8_t>& bytes;
              ~Wipe() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
            } wipe{bytes};
            DecodeBase64Text(key, bytes);
            decoded.assign(bytes.begin(), bytes.end());
          }
          // Only AES keys are taken; the session keeps its key and cipher.
          if (decoded.size() != 16 && decoded.size() != 24 && decoded.size() != 32)
            return frame.InvalidArgument(L"key is not 16, 24 or 32 bytes long");
          // Turns bytes into the bit length that selects the algorithm: 16 gives 128, 24 gives 192
          // and 32 gives 256.
          const auto bits = static_cast<std::int32_t>(decoded.size() > 0x10000000 ? 0 : decoded.size() * 8);
          MrvCipherHandle* cipher = nullptr;
          const std::int32_t result = MorvaneLib::Instance().CreateCipher(
              AesAlgorithmFromKeyLength(session.algorithm, bits), session.mode, &cipher);
          if (result != kOk) return result;  // the session keeps its key and cipher
          ReplaceSessionKey(session, cipher, qorstd::WipedText(key));
          return kOk;
        });
  });
  return frame.Finish(rc, {}, ExitLog::kNoResponse);
}

// The IV is read only when MrvxEncryptUpdate initialises the cipher. Set between two updates of
// one message, it takes effect with the next message, after MrvxEncryptFinal.
MRVX_API int32_t MrvxEncryptSetIV(const char* sessionId, const char* iv) {
  ExportFrame frame("MrvxEncryptSetIV");
  frame.Entry(L"%ls: sessionId=%ls", ShowText(sessionId).c_str());
  if (sessionId == nullptr)
    return frame.Finish(frame.InvalidArgument(L"sessionId is null"), {}, ExitLog::kNoResponse);
  const std::int32_t rc = frame.Run([&] {
    return EncryptionSessionStore::Instance().With(sessionId, [&](EncryptionSession& session) {
      session.iv = iv;  // null: none
      return kOk;
    });
  });
  return frame.Finish(rc, {}, ExitLog::kNoResponse);
}

// Encrypts one piece of a message. A message is any number of these calls followed by
// MrvxEncryptFinal, and the caller joins the pieces of output in order.
MRVX_API int32_t MrvxEncryptUpdate(const char* sessionId, const char* plainContent, char** cipherContent) {
  ExportFrame frame("MrvxEncryptUpdate");
  frame.Entry(L"%ls: sessionId=%ls", ShowText(sessionId).c_str());
  if (sessionId == nullptr || plainContent == nullptr || cipherContent == nullptr)
    return frame.InvalidArgument(L"sessionId, plainContent or cipherContent is null");
  return frame.Run([&] {
    return EncryptionSessionStore::Instance().With(
        sessionId, [&](EncryptionSession& session) -> std::int32_t {
          MorvaneLib& lib = MorvaneLib::Instance();
          // The cipher is set up on the first update of a message, not when the key or IV is set,
          // so those two may be given in either order beforehand.
          if (!session.initialised) {
            const std::int32_t result =
                lib.EncryptInit(session.cipher, session.key, session.iv, session.noPadding);
            if (result != kOk) return result;
            // Set only after success, so the next update tries again if the setup failed.
            session.initialised = true;
          }
          // A block cipher may hold back an incomplete block, so the output can be shorter than
          // the input, or empty; the rest comes with a later update or the final call.
          std::string blocks;
          std::int32_t result = lib.EncryptUpdate(session.cipher, plainContent, blocks);
          if (result == kOk) result = CopyResultText(blocks, cipherContent);
          if (result != kOk) frame.Error(L"copy cipherContent string error");
          return result;
        });
  });
}

// Ends the message and returns whatever the cipher still holds. The session stays open with its
// key and IV for another message.
MRVX_API int32_t MrvxEncryptFinal(const char* sessionId, char** cipherContent) {
  ExportFrame frame("MrvxEncryptFinal");
  frame.Entry(L"%ls: sessionId=%ls", ShowText(sessionId).c_str());
  if (sessionId == nullptr || cipherContent == nullptr)
    return frame.Finish(frame.InvalidArgument(L"sessionId or cipherContent is null"), {},
                        ExitLog::kNoResponse);
  const std::int32_t rc = frame.Run([&] {
    return EncryptionSessionStore::Instance().With(
        sessionId, [&](EncryptionSession& session) -> std::int32_t {
          std::string block;
          std::int32_t result = MorvaneLib::Instance().EncryptFinal(session.cipher, block);
          // Cleared whether or not the final step succeeded, so a failed message can't run on into
          // the next one.
          session.initialised = false;  // the next update starts again with the key and IV
          if (result == kOk) result = CopyResultText(block, cipherContent);
          if (result != kOk) frame.Error(L"copy string error");
          return result;
        });
  });
  return frame.Finish(rc, {}, ExitLog::kNoResponse);
}

// Encrypts the session key with the public key of the given certificate, so that only the holder
// of its private key can recover it. The session isn't changed and can go on encrypting.
MRVX_API int32_t MrvxEncryptExportSecretKey(const char* sessionId, const char* exportCertificate,
                                            char** encryptedKey) {
  ExportFrame frame("MrvxEncryptExportSecretKey");
  frame.Entry(L"%ls: sessionId=%ls", ShowText(sessionId).c_str());
  if (sessionId == nullptr || exportCertificate == nullptr || encryptedKey == nullptr)
    return frame.Finish(frame.InvalidArgument(L"sessionId, exportCertificate or encryptedKey is null"), {},
                        ExitLog::kNoResponse);
  const std::int32_t rc = frame.Run([&] {
    return EncryptionSessionStore::Instance().With(
        sessionId, [&](EncryptionSession& session) -> std::int32_t {
          std::string wrapped;
          std::int32_t result =
              MorvaneLib::Instance().CertificatePublicEncrypt(exportCertificate, session.key, wrapped);
          if (result == kOk) result = CopyResultText(wrapped, encryptedKey);
          if (result != kOk) frame.Error(L"copy encryptedKey string error");
          return result;
        });
  });
  return frame.Finish(rc, {}, ExitLog::kNoResponse);
}

MRVX_API int32_t MrvxEncryptCloseSession(const char* sessionId) {
  ExportFrame frame("MrvxEncryptCloseSession");
  frame.Entry(L"%ls: sessionId=%ls", ShowText(sessionId).c_str());
  if (sessionId == nullptr)
    return frame.Finish(frame.InvalidArgument(L"sessionId is null"), {}, ExitLog::kNoResponse);
  // The store's own result code is passed on to the caller.
  const std::int32_t rc = frame.Run([&] { return EncryptionSessionStore::Instance().Close(sessionId); });
  return frame.Finish(rc, {}, ExitLog::kNoResponse);
}

// Works without a session: recovers a key that was encrypted for the given certificate, then
// returns it either wrapped again for exportCertificate or in the clear.
MRVX_API int32_t MrvxDecryptSecretKey(const char* encryptedKey, const char* certificate,
                                      const char* exportCertificate, char** decryptedKey) {
  ExportFrame frame("MrvxDecryptSecretKey");
  // No argument is passed to the entry log here, unlike in the session calls.
  frame.EntryName();
  if (encryptedKey == nullptr || certificate == nullptr || decryptedKey == nullptr)
    return frame.Finish(frame.InvalidArgument(L"encryptedKey, certificate or decryptedKey is null"), {},
                        ExitLog::kNoResponse);
  const std::int32_t rc = frame.Run([&]() -> std::int32_t {
    MorvaneLib& lib = MorvaneLib::Instance();
    // Holds the key in the clear, hence a type that wipes itself on each return path. The wrapped
    // form below is encrypted and uses a plain string.
    qorstd::WipedText recovered;
    std::int32_t result = lib.CertificatePrivateDecrypt(certificate, encryptedKey, recovered);
    if (result != kOk) return result;
    // Null and empty both mean no export certificate and select the clear result. If wrapping
    // fails, the error is returned and the code doesn't fall back to the clear key.
    if (exportCertificate != nullptr && *exportCertificate != '\0') {
      std::string wrapped;
      result = lib.CertificatePublicEncrypt(exportCertificate, recovered, wrapped);
      if (result != kOk) return result;
      return CopyOut(frame, wrapped.c_str(), decryptedKey, L"copy decryptedKey string error");
    }
    // The last argument marks the text as secret for CopyResultText, because this is the unwrapped
    // key.
    return CopyOut(frame, recovered.c_str(), decryptedKey, L"copy decryptedKey string error", true);
  });
  return frame.Finish(rc, {}, ExitLog::kNoResponse);
}
