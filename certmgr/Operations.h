#pragma once

#include <vector>

#include "certmgr/Pkcs11.h"
#include "foundation/qorstd/QORArray.h"

namespace QORCertMgrc {

class Session;

// A mechanism parameter block (CK_RSA_PKCS_PSS_PARAMS, CK_RSA_PKCS_OAEP_PARAMS).
class MechanismParameter {
 public:
  virtual ~MechanismParameter() = default;
  // The parameter block in the module's native layout.
  virtual std::vector<unsigned char> Encode() const = 0;
};

class MechanismParameterRsaOaep : public MechanismParameter {
 public:
  MechanismParameterRsaOaep(CK_MECHANISM_TYPE hashAlgorithm, CK_RSA_PKCS_MGF_TYPE maskGeneration,
                            std::vector<unsigned char> sourceData = {})
      : hashAlgorithm(hashAlgorithm), maskGeneration(maskGeneration), sourceData(std::move(sourceData)) {}
  // The block points at this object's source bytes: the object must outlive the start
  // of the operation.
  std::vector<unsigned char> Encode() const override;

  CK_MECHANISM_TYPE hashAlgorithm;
  CK_RSA_PKCS_MGF_TYPE maskGeneration;
  std::vector<unsigned char> sourceData;
};

class MechanismParameterRsaPss : public MechanismParameter {
 public:
  MechanismParameterRsaPss(CK_MECHANISM_TYPE hashAlgorithm, CK_RSA_PKCS_MGF_TYPE maskGeneration,
                           CK_ULONG saltLength)
      : hashAlgorithm(hashAlgorithm), maskGeneration(maskGeneration), saltLength(saltLength) {}
  std::vector<unsigned char> Encode() const override;

  CK_MECHANISM_TYPE hashAlgorithm;
  CK_RSA_PKCS_MGF_TYPE maskGeneration;
  CK_ULONG saltLength;
};

// A CK_MECHANISM that owns its parameter block.
class Mechanism {
 public:
  explicit Mechanism(CK_MECHANISM_TYPE type, const MechanismParameter* parameter = nullptr);
  CK_MECHANISM* Get() { return &mechanism_; }

 private:
  std::vector<unsigned char> block_;
  CK_MECHANISM mechanism_;
};

// One running Cryptoki operation on a session. Active from a successful start until
// its final call, an error that ends it, or the destructor, which ends it explicitly.
class CryptoOperation {
 public:
  CryptoOperation(const CryptoOperation&) = delete;
  CryptoOperation& operator=(const CryptoOperation&) = delete;

  bool IsActive() const { return session_ != nullptr && !finished_; }

  // Largest output a token may ask for.
  static constexpr CK_ULONG kMaxOutputLength = 1024 * 1024;

 protected:
  explicit CryptoOperation(Session* session) : session_(session) {}
  CryptoOperation(CryptoOperation&& other) noexcept;
  ~CryptoOperation() = default;
  Session* RequireActive() const;

  Session* session_;
  bool finished_ = false;
};

class SignOperation : public CryptoOperation {
 public:
  explicit SignOperation(Session* session) : CryptoOperation(session) {}
  SignOperation(SignOperation&& other) noexcept = default;
  ~SignOperation();

  qorstd::QORArray<unsigned char> Sign(const std::vector<unsigned char>& data);

 private:
  void End();
};

class DecryptOperation : public CryptoOperation {
 public:
  explicit DecryptOperation(Session* session) : CryptoOperation(session) {}
  DecryptOperation(DecryptOperation&& other) noexcept = default;
  ~DecryptOperation();

  qorstd::QORArray<unsigned char> Decrypt(const std::vector<unsigned char>& data);

 private:
  void End();
};

}  // namespace QORCertMgrc
