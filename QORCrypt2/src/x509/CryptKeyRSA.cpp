/*
 * Runs RSA operations on the held key and can route the two private ones to callbacks. Installing
 * a callback looks up a method table for the pair of callbacks, copies the RSA numbers into a new
 * object that uses this table, and replaces the held key with it. The public and private
 * operations all pass through RunRsa, which checks the input, sizes the output and turns an
 * OpenSSL failure into an exception.
 */
#include "QORCrypt2/src/x509/CryptKeyRSA.h"

#include <climits>
#include <map>
#include <mutex>
#include <new>

#include "QORCrypt2/src/internal/CryptException.h"
#include "QORCrypt2/src/internal/OpenSslOwners.h"

namespace QORCrypt2Lib {

namespace {

// Process-wide method tables, one per pair of callbacks, made on first use and never
// changed afterwards: every key with the same pair shares one, and setting another key's
// callbacks cannot reach it. They are never freed: an RSA object that uses one may live
// until the process ends.
using PrivateCallback = CryptKeyRSA::PrivateCallback;

struct RsaMethodTables {
  std::mutex mutex;
  std::map<std::pair<PrivateCallback, PrivateCallback>, RSA_METHOD*> byCallbacks;
};

// Never destroyed (placement into static storage), so the tables outlive every static
// destructor that may still free a key using one.
RsaMethodTables& Tables() {
  alignas(RsaMethodTables) static unsigned char storage[sizeof(RsaMethodTables)];
  static RsaMethodTables* const tables = ::new (storage) RsaMethodTables();
  return *tables;
}

// A null callback leaves OpenSSL's own function in that entry. TableFor(f, nullptr), for instance,
// gives a table that calls f for private encryption and OpenSSL for private decryption.
RSA_METHOD* TableFor(PrivateCallback encrypt, PrivateCallback decrypt) {
  RsaMethodTables& tables = Tables();
  std::lock_guard<std::mutex> lock(tables.mutex);
  // A reference into the map: it stays null when building the table fails, so the next call with
  // the same pair tries again.
  RSA_METHOD*& table = tables.byCallbacks[{encrypt, decrypt}];
  if (table == nullptr) {
    RSA_METHOD* made = RSA_meth_dup(RSA_get_default_method());
    if (made == nullptr || (encrypt != nullptr && RSA_meth_set_priv_enc(made, encrypt) != 1) ||
        (decrypt != nullptr && RSA_meth_set_priv_dec(made, decrypt) != 1)) {
      RSA_meth_free(made);
      ThrowCryptException(101, L"");
    }
    table = made;
  }
  return table;
}

// A missing number counts as success and leaves target null, which lets a public key without d be
// copied. False means only that the duplication failed.
bool CopyComponent(const BIGNUM* source, BIGNUM*& target) {
  target = nullptr;
  if (source == nullptr) return true;
  target = BN_dup(source);
  return target != nullptr;
}

// A fresh RSA with the source's numbers. Multi-prime extras are not carried.
RSA* CopyRsa(const RSA* source) {
  RsaOwner copy(RSA_new());
  if (!copy) return nullptr;
  const BIGNUM *n = nullptr, *e = nullptr, *d = nullptr, *p = nullptr, *q = nullptr;
  const BIGNUM *dmp1 = nullptr, *dmq1 = nullptr, *iqmp = nullptr;
  RSA_get0_key(source, &n, &e, &d);
  RSA_get0_factors(source, &p, &q);
  RSA_get0_crt_params(source, &dmp1, &dmq1, &iqmp);
  BIGNUM *cn = nullptr, *ce = nullptr, *cd = nullptr;
  // RSA_set0_key owns the numbers only when it succeeds, so on failure they are freed here. Those
  // not reached are still null, and freeing null does nothing. A source without n or e is refused
  // by OpenSSL and ends here too.
  if (!CopyComponent(n, cn) || !CopyComponent(e, ce) || !CopyComponent(d, cd) ||
      RSA_set0_key(copy.get(), cn, ce, cd) != 1) {
    BN_free(cn);
    BN_free(ce);
    BN_clear_free(cd);
    return nullptr;
  }
  // The factors go in only as a pair and the CRT values below only as a set of three. A key that
  // lacks some of them is still copied, with n, e and d alone if need be.
  if (p != nullptr && q != nullptr) {
    BIGNUM *cp = nullptr, *cq = nullptr;
    if (!CopyComponent(p, cp) || !CopyComponent(q, cq) || RSA_set0_factors(copy.get(), cp, cq) != 1) {
      BN_clear_free(cp);
      BN_clear_free(cq);
      return nullptr;
    }
  }
  if (dmp1 != nullptr && dmq1 != nullptr && iqmp != nullptr) {
    BIGNUM *c1 = nullptr, *c2 = nullptr, *c3 = nullptr;
    if (!CopyComponent(dmp1, c1) || !CopyComponent(dmq1, c2) || !CopyComponent(iqmp, c3) ||
        RSA_set0_crt_params(copy.get(), c1, c2, c3) != 1) {
      BN_clear_free(c1);
      BN_clear_free(c2);
      BN_clear_free(c3);
      return nullptr;
    }
  }
  return copy.release();
}

int OpenSslPadding(int padding) {
  switch (padding) {
    case CryptKey::cptPaddingPkcs1:
      return RSA_PKCS1_PADDING;
    case CryptKey::cptPaddingOaep:
      return RSA_PKCS1_OAEP_PADDING;
    default:
      // Without padding OpenSSL wants input exactly as long as the modulus, such as 256 bytes for
      // a 2048-bit key.
      return RSA_NO_PADDING;
  }
}

using RsaOperation = int (*)(int, const unsigned char*, unsigned char*, RSA*, int);

// The buffer starts at the modulus size, the largest possible result, and is then cut to what was
// produced: a 2048-bit key that decrypts to 32 bytes goes from 256 to 32. Zero bytes is a valid
// result; only a negative one is an error. Null data is accepted with length 0 and replaced by a
// pointer to a dummy byte.
qorstd::QORByteArray RunRsa(RSA* rsa, RsaOperation operation, const unsigned char* data, int length,
                            int padding, int errorCode, const wchar_t* errorText) {
  if (rsa == nullptr) ThrowCryptException(107, L"");
  if (length < 0 || (data == nullptr && length > 0))
    ThrowCryptException(102, L"CryptKeyRSA - invalid input data");
  static const unsigned char kEmpty = 0;
  qorstd::QORByteArray out(static_cast<std::size_t>(RSA_size(rsa)));
  const int produced =
      operation(length, data != nullptr ? data : &kEmpty, out.data(), rsa, OpenSslPadding(padding));
  if (produced < 0) {
    // A failed private operation may have left part of the plaintext in the buffer.
    OPENSSL_cleanse(out.data(), out.size());
    ThrowCryptException(errorCode, errorText);
  }
  out.resize(static_cast<std::size_t>(produced));
  return out;
}

int CheckedSize(const qorstd::QORByteArray& data, const wchar_t* detail) {
  if (data.size() > static_cast<std::size_t>(INT_MAX)) ThrowCryptException(102, detail);
  return static_cast<int>(data.size());
}

}  // namespace

CryptKeyRSA::CryptKeyRSA(EVP_PKEY* key) : CryptKey(key, EVP_PKEY_RSA) {}

RSA* CryptKeyRSA::GetRSA() const {
  EVP_PKEY* key = GetEvpPKey();
  // A key put together by this class holds its RSA itself; for a provider key this is
  // OpenSSL's cached copy.
  return key != nullptr ? const_cast<RSA*>(EVP_PKEY_get0_RSA(key)) : nullptr;
}

// Judged by the numbers present, not by callbacks. A key with modulus and exponent but no d
// reports cptKeyRsaPublic even when its private operations go to a callback.
CryptKey::KeyType CryptKeyRSA::GetKeyType() const {
  const RSA* rsa = GetRSA();
  if (rsa == nullptr) return cptKeyNone;
  const BIGNUM* n = nullptr;
  const BIGNUM* d = nullptr;
  RSA_get0_key(rsa, &n, nullptr, &d);
  if (n != nullptr && d != nullptr) return cptKeyRsaPair;
  if (d != nullptr) return cptKeyRsaPrivate;
  if (n != nullptr) return cptKeyRsaPublic;
  return cptKeyNone;
}

// Callers have already made sure that there is an RSA to copy. The work is done on the copy, so a
// 101 leaves the held key untouched. AdoptPKey then frees the old key, and with it any pointer
// obtained earlier from GetRSA unless someone else holds a reference.
void CryptKeyRSA::InstallMethod(RSA_METHOD* method) {
  RsaOwner copy(CopyRsa(GetRSA()));
  if (!copy || RSA_set_method(copy.get(), method) != 1) ThrowCryptException(101, L"");
  EvpPkeyOwner wrapped(EVP_PKEY_new());
  if (!wrapped || EVP_PKEY_assign_RSA(wrapped.get(), copy.get()) != 1) ThrowCryptException(101, L"");
  copy.release();
  AdoptPKey(wrapped.release());
}

void CryptKeyRSA::SetPrivateEncryptCallback(PrivateCallback callback) {
  if (GetRSA() == nullptr) ThrowCryptException(107, L"");
  // The other recorded callback is passed along, otherwise the new table would drop it. The new
  // one is recorded only once the key really carries it.
  InstallMethod(TableFor(callback, privateDecrypt_));
  privateEncrypt_ = callback;
}

void CryptKeyRSA::SetPrivateDecryptCallback(PrivateCallback callback) {
  if (GetRSA() == nullptr) ThrowCryptException(107, L"");
  InstallMethod(TableFor(privateEncrypt_, callback));
  privateDecrypt_ = callback;
}

// With both callbacks set, the target is rewrapped twice: first with the table for (encrypt,
// null), then with the one for (encrypt, decrypt).
void CryptKeyRSA::InstallCallbacksOn(CryptKeyRSA& target) const {
  if (privateEncrypt_ != nullptr) target.SetPrivateEncryptCallback(privateEncrypt_);
  if (privateDecrypt_ != nullptr) target.SetPrivateDecryptCallback(privateDecrypt_);
}

std::unique_ptr<CryptKey> CryptKeyRSA::Clone() const {
  EVP_PKEY* key = GetEvpPKey();
  if (key == nullptr || (EVP_PKEY_id(key) != EVP_PKEY_RSA && EVP_PKEY_id(key) != EVP_PKEY_RSA_PSS))
    return nullptr;
  // Without callbacks the clone shares this EVP_PKEY; installing one gives it an RSA copy of its
  // own.
  auto clone = std::make_unique<CryptKeyRSA>(key);
  InstallCallbacksOn(*clone);
  return clone;
}

// OpenSSL calls the private-decrypt entry of the key's method, so an installed callback receives
// the data, the modulus-sized buffer and the translated padding number. A negative return from it
// becomes 190.
qorstd::QORByteArray CryptKeyRSA::PrivateDecrypt(const unsigned char* data, int length, int padding) {
  return RunRsa(GetRSA(), RSA_private_decrypt, data, length, padding, 190,
                L"CryptKeyRSA - RSA_private_decrypt error");
}

qorstd::QORByteArray CryptKeyRSA::PrivateDecrypt(const qorstd::QORByteArray& data, int padding) {
  return PrivateDecrypt(data.GetData(), CheckedSize(data, L"CryptKeyRSA - aCipherData.GetSize() > INT_MAX"),
                        padding);
}

// Applies the public exponent, as when recovering the content of a signature. OpenSSL has no OAEP
// for this direction, so cptPaddingOaep ends in 190.
qorstd::QORByteArray CryptKeyRSA::PublicDecrypt(const unsigned char* data, int length, int padding) {
  return RunRsa(GetRSA(), RSA_public_decrypt, data, length, padding, 190,
                L"CryptKeyRSA - RSA_public_decrypt error");
}

qorstd::QORByteArray CryptKeyRSA::PublicDecrypt(const qorstd::QORByteArray& data, int padding) {
  return PublicDecrypt(data.GetData(), CheckedSize(data, L"CryptKeyRSA - aCipherData.GetSize() > INT_MAX"),
                       padding);
}

qorstd::QORByteArray CryptKeyRSA::PublicEncrypt(const unsigned char* data, int length, int padding) {
  return RunRsa(GetRSA(), RSA_public_encrypt, data, length, padding, 189,
                L"CryptKeyRSA - RSA_public_encrypt error");
}

qorstd::QORByteArray CryptKeyRSA::PublicEncrypt(const qorstd::QORByteArray& data, int padding) {
  return PublicEncrypt(data.GetData(), CheckedSize(data, L"CryptKeyRSA - aPlainData.GetSize() > INT_MAX"),
                       padding);
}

}  // namespace QORCrypt2Lib
