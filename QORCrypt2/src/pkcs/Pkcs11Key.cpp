/*
 * Carries out RSA and EC private-key operations on the selected PKCS#11 card. Each Token function
 * hands WithLogin a lambda that picks the mechanism and its parameters. WithLogin logs in, finds
 * the private key that belongs to the key object, runs the lambda and logs out again, whether it
 * succeeded or threw. Failures leave as exceptions. Pkcs11Key itself only keeps the context, with
 * a copy of the key object and the holder of the last failure.
 */
#include "QORCrypt2/src/pkcs/Pkcs11Key.h"

#include <functional>

#include "QORCrypt2/src/internal/CryptException.h"
#include "QORCrypt2/src/pkcs/Pkcs11KeyObjectCopy.h"
#include "QORCrypt2/src/pkcs/Pkcs11Manager.h"
#include "certmgr/Operations.h"
#include "foundation/QORLog/QORLog.h"
#include "foundation/qorstd/Convert.h"

namespace QORCrypt2Lib {
namespace {

using QORCertMgrc::Card;
using QORCertMgrc::KeyObject;
using QORCertMgrc::PrivateKey;
using Bytes = qorstd::QORArray<unsigned char>;

// Ties a hash to MGF1 with the same hash, so PSS on the token always uses one algorithm for both.
struct PssPair {
  const char* name;
  CK_MECHANISM_TYPE hash;
  CK_RSA_PKCS_MGF_TYPE mgf;
};

// MD4 and MD5 are missing although DigestInfoPrefix knows them; asking for PSS with either ends in
// ThrowUnsupportedHash.
constexpr PssPair kPssPairs[] = {{"SHA1", CKM_SHA_1, CKG_MGF1_SHA1},
                                 {"SHA224", CKM_SHA224, CKG_MGF1_SHA224},
                                 {"SHA256", CKM_SHA256, CKG_MGF1_SHA256},
                                 {"SHA384", CKM_SHA384, CKG_MGF1_SHA384},
                                 {"SHA512", CKM_SHA512, CKG_MGF1_SHA512}};

[[noreturn]] void ThrowUnsupportedHash(const std::string& hashName) {
  const std::wstring name = qorstd::ConvertToWide(hashName.c_str(), "UTF-8");
  ThrowCryptException(113, L"Unsupported hash algorithm '" + name + L"'");
}

// The key object itself when it is a private key of the selected card's session;
// otherwise the first private key with its CKA_ID there (null when none).
struct PrivateKeyRef {
  // Set only when the key had to be looked up; key then points to this object, so the struct must
  // outlive each use of key. In the other case key is borrowed from the caller's key object.
  std::unique_ptr<PrivateKey> owned;
  PrivateKey* key = nullptr;
};

PrivateKeyRef ResolvePrivateKey(const KeyObject* keyObject) {
  Pkcs11Manager& manager = Pkcs11Manager::GetInstance();
  PrivateKeyRef ref;
  auto* privateKey = dynamic_cast<PrivateKey*>(const_cast<KeyObject*>(keyObject));
  // An object handle means something only within its session, so a key of another session cannot
  // be used directly even if its handle is set. Zero is PKCS#11's invalid handle.
  if (privateKey != nullptr && privateKey->GetHandle() != 0 &&
      privateKey->GetSession() == &manager.GetSelectedCard().GetSession()) {
    ref.key = privateKey;
    return ref;
  }
  ref.owned = manager.FindPrivateKeyById(keyObject);
  ref.key = ref.owned.get();
  return ref;
}

Bytes WithLogin(const KeyObject* keyObject, const std::function<Bytes(Card&, PrivateKey*)>& operation) {
  Card& card = Pkcs11Manager::GetInstance().GetSelectedCard();
  // The login stands outside the try block, so a failed login leaves at once and no logout is
  // attempted.
  card.Login(CKU_USER);
  // Exceptions are swallowed here because this also runs inside the catch block below, where a new
  // one would replace the operation's own.
  auto logout = [&card] {
    try {
      card.Logout();
    } catch (const qorstd::QORException& exception) {
      QORLog::LogWarning() << "Pkcs11Key: logout after the token operation failed - "
                           << qorstd::WideToUtf8(exception.GetDescription());
    } catch (...) {
      QORLog::LogWarning() << "Pkcs11Key: logout after the token operation failed.";
    }
  };
  try {
    // The lookup has to follow the login, since a token shows private objects only to a logged-in
    // user.
    PrivateKeyRef key = ResolvePrivateKey(keyObject);
    Bytes result = operation(card, key.key);
    logout();
    return result;
  } catch (...) {
    logout();
    throw;
  }
}

}  // namespace

// Names are compared exactly, including case: "sha256" gives an empty vector, which TokenSignRsa
// reports as an unsupported hash.
std::vector<unsigned char> DigestInfoPrefix(const std::string& hashName) {
  static const struct {
    const char* name;
    std::vector<unsigned char> prefix;
  } kPrefixes[] = {
      {"MD4",
       {0x30, 0x20, 0x30, 0x0c, 0x06, 0x08, 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x02, 0x04, 0x05, 0x00, 0x04,
        0x10}},
      {"MD5",
       {0x30, 0x20, 0x30, 0x0c, 0x06, 0x08, 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x02, 0x05, 0x05, 0x00, 0x04,
        0x10}},
      {"SHA1", {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2b, 0x0e, 0x03, 0x02, 0x1a, 0x05, 0x00, 0x04, 0x14}},
      {"SHA224",
       {0x30, 0x2d, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x04, 0x05, 0x00,
        0x04, 0x1c}},
      {"SHA256",
       {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00,
        0x04, 0x20}},
      {"SHA384",
       {0x30, 0x41, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x02, 0x05, 0x00,
        0x04, 0x30}},
      {"SHA512",
       {0x30, 0x51, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x03, 0x05, 0x00,
        0x04, 0x40}},
  };
  for (const auto& entry : kPrefixes) {
    if (hashName == entry.name) return entry.prefix;
  }
  return {};
}

// During construction the call runs this class's CloneKeyObject, even if a derived class overrides
// it. A null object leaves the context without a key object, and the OpenSSL callbacks then refuse
// to work with it.
Pkcs11Key::Pkcs11Key(const KeyObject* object) : context_(std::make_shared<Pkcs11KeyContext>()) {
  context_->keyObject = CloneKeyObject(object);
}

Pkcs11Key::~Pkcs11Key() = default;

std::unique_ptr<KeyObject> Pkcs11Key::CloneKeyObject(const QORCertMgrc::Object* object) const {
  const auto* keyObject = dynamic_cast<const KeyObject*>(object);
  return keyObject != nullptr ? CopyKeyObject(*keyObject) : nullptr;
}

void Pkcs11Key::RethrowIfSet() const { context_->holder.RethrowIfSet(); }

Bytes TokenSignRsa(const KeyObject* keyObject, const std::string& hashName,
                   const std::vector<unsigned char>& digest, int padding) {
  // Capturing by reference is sound because WithLogin runs the lambda before it returns.
  return WithLogin(keyObject, [&](Card& card, PrivateKey* key) {
    // CKM_RSA_PKCS adds the padding but no DigestInfo, so that is put together here. For SHA-256
    // the card gets 19 + 32 = 51 bytes.
    if (padding == RSA_PKCS1_PADDING) {
      std::vector<unsigned char> data = DigestInfoPrefix(hashName);
      if (data.empty()) ThrowUnsupportedHash(hashName);
      // The prefix ends with the digest's length (OCTET STRING header).
      if (digest.size() != data.back())
        ThrowCryptException(102, L"digest length does not fit the hash algorithm");
      data.insert(data.end(), digest.begin(), digest.end());
      return card.Sign(CKM_RSA_PKCS, key, data, nullptr);
    }
    if (padding == RSA_PKCS1_PSS_PADDING) {
      // For PSS the card gets the bare digest and builds the encoding itself. The salt is as long
      // as the digest: SHA-256 leads to CKM_SHA256, CKG_MGF1_SHA256 and 32 bytes.
      for (const PssPair& pair : kPssPairs) {
        if (hashName != pair.name) continue;
        QORCertMgrc::MechanismParameterRsaPss parameter(pair.hash, pair.mgf, digest.size());
        return card.Sign(CKM_RSA_PKCS_PSS, key, digest, &parameter);
      }
      ThrowUnsupportedHash(hashName);
    }
    // This is thrown after the login, and WithLogin still logs out.
    ThrowCryptException(113, L"PKCS11 provider doesn't support this padding");
  });
}

Bytes TokenSignRsaRaw(const KeyObject* keyObject, const std::vector<unsigned char>& block) {
  // The card adds no padding here, so the block should be as long as the modulus.
  // RSAPrivateEncryptCallback checks this before it calls.
  return WithLogin(
      keyObject, [&](Card& card, PrivateKey* key) { return card.Sign(CKM_RSA_X_509, key, block, nullptr); });
}

Bytes TokenDecryptRsa(const KeyObject* keyObject, const std::vector<unsigned char>& input, int padding) {
  return WithLogin(keyObject, [&](Card& card, PrivateKey* key) {
    // The card removes the padding, so the result is the plain data and usually shorter than the
    // modulus.
    if (padding == RSA_PKCS1_PADDING) return card.Decrypt(CKM_RSA_PKCS, key, input, nullptr);
    if (padding == RSA_PKCS1_OAEP_PADDING) {
      // OpenSSL's OAEP padding: SHA-1, MGF1 with SHA-1, empty label.
      QORCertMgrc::MechanismParameterRsaOaep parameter(CKM_SHA_1, CKG_MGF1_SHA1);
      return card.Decrypt(CKM_RSA_PKCS_OAEP, key, input, &parameter);
    }
    ThrowCryptException(113, L"PKCS11 provider doesn't support this padding");
  });
}

Bytes TokenSignEc(const KeyObject* keyObject, const std::vector<unsigned char>& digest) {
  // CKM_ECDSA signs the digest as it is, without a DigestInfo. It returns r and s joined in equal
  // halves, not as DER; ECDSASignCallback splits them.
  return WithLogin(keyObject,
                   [&](Card& card, PrivateKey* key) { return card.Sign(CKM_ECDSA, key, digest, nullptr); });
}

}  // namespace QORCrypt2Lib
