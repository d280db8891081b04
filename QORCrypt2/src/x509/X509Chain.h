/*
 * Declares the object that takes one end certificate through path building and revocation checking
 * and then answers queries about the result. The build steps are virtual, so a derived class can
 * replace one of them and leave the rest alone. buildCtx_ serves a build in progress, while
 * elements_, verifyTime_ and buildError_ keep the outcome until Reset clears them. The policy is
 * shared with the caller, and Reset acts on it too.
 */
#pragma once

#include <openssl/x509_vfy.h>

#include <cstdint>
#include <memory>
#include <string>

#include "QORCrypt2/src/cms/ExceptionHolder.h"
#include "QORCrypt2/src/x509/QORVerifyData.h"
#include "QORCrypt2/src/x509/X509ChainElement.h"
#include "QORCrypt2/src/x509/X509ChainPolicy.h"
#include "foundation/logging/CallbackLogger.h"
#include "foundation/qorstd/QORVector.h"

namespace QORCrypt2Lib {

// Used here only through pointers, so a declaration is enough.
class ValidationDataStore;
class X509Store;

// Builds and validates the certification path of one end certificate under a policy
// (borrowed, never copied) and keeps the path with the revocation data used for each
// element. Path construction and the X.509 checks are OpenSSL's; the chain chooses
// anchors and intermediates, collects revocation data and judges it.
class X509Chain {
 public:
  // The policy has to stay alive while the chain is built or reset, since only its address is
  // kept.
  explicit X509Chain(X509ChainPolicy* policy);
  X509Chain(const X509Chain& other);
  // With a copy constructor and destructor declared there is no implicit move either, so chains
  // are handed around in unique_ptr.
  X509Chain& operator=(const X509Chain&) = delete;
  virtual ~X509Chain();

  virtual std::unique_ptr<X509Chain> Clone() const;
  virtual void Reset();
  virtual void Build(const X509Certificate& certificate, const std::int64_t& verifyTime);
  // VerifyCertificate passes a null store when the policy does not ask for supplied data and none
  // was given, so an override has to allow for it.
  virtual void BuildWithPOE(const X509Certificate& certificate, const std::int64_t& verifyTime,
                            ValidationDataStore* store);
  virtual void BuildPathOnly(const X509Certificate& certificate, const std::int64_t& verifyTime);
  virtual void BuildCheckParams(const X509Certificate& certificate);
  virtual void BuildCleanup();
  virtual void BuildSelectChain(const X509Certificate& certificate);
  virtual void BuildSolve(const X509Certificate& certificate);
  virtual void BuildSolveWithPOE(const X509Certificate& certificate, ValidationDataStore* store);
  virtual STACK_OF(X509) * BuildPathWithPOE(const X509Certificate& certificate, ValidationDataStore* store);
  virtual void FindRevocationElementsCheckParams(const X509Certificate& certificate, CrlClient* crlClient,
                                                 OcspClient* ocspClient);
  virtual void FindRevocationElements(const X509Certificate& certificate);
  virtual void CheckRevocationWithPOE(const X509Certificate& certificate, STACK_OF(X509) * path, int index,
                                      const std::int64_t& checkTime, ValidationDataStore* store,
                                      std::int64_t& revocationTime);
  virtual void VerifyCertCrl(const X509Certificate& certificate, const X509Crl& crl, std::int64_t checkTime,
                             const CautionPeriod* cautionPeriod);
  virtual void VerifyCertOcspResponse(const X509Certificate& certificate,
                                      const QOROcsp2Lib::OcspResponse& response, std::int64_t checkTime,
                                      const CautionPeriod* cautionPeriod);
  virtual void UpdateChainElemens(X509_STORE_CTX* context);

  // Element queries: new vectors in path order.
  qorstd::QORVector<X509Certificate> GetElementCertificates() const;
  qorstd::QORVector<X509Crl> GetElementCrls() const;
  qorstd::QORVector<QOROcsp2Lib::OcspResponse> GetElementOcspResponses() const;
  // Refers to the live list: Reset empties it, and adding an element can invalidate references
  // into it.
  const qorstd::QORVector<X509ChainElement>& GetElements() const { return elements_; }

  // Appends without looking for an equal certificate, so the order of calls becomes the path
  // order; UpdateChainElement searches first.
  void AddChainElement(X509* certificate, X509_CRL* crl, const QOROcsp2Lib::OcspResponse* response);
  void UpdateChainElement(X509* certificate, X509_CRL* crl, const QOROcsp2Lib::OcspResponse* response);

  // A new stack with one reference per certificate of the store; null when it has none.
  STACK_OF(X509) * GetCertificates(X509Store* store);

  // The pointer given at construction, shared by copies; holding the chain does not keep the
  // policy alive.
  X509ChainPolicy* GetPolicy() const { return policy_; }
  // Zero after construction and after Reset, so 0 alone does not tell whether a build for 1970
  // took place.
  std::int64_t GetVerifyTime() const { return verifyTime_; }
  const ExceptionHolder& GetBuildError() const { return buildError_; }

  // Revocation data searches.
  X509Crl FindCrl(const X509Certificate& certificate, const X509Certificate& issuer,
                  const std::int64_t& checkTime, X509Store* store);
  std::unique_ptr<QOROcsp2Lib::OcspResponse> FindOcspResponse(const X509Certificate& certificate,
                                                              const X509Certificate& issuer,
                                                              X509Store* store);
  bool IsValidOcspResponseForCert(const QOROcsp2Lib::OcspResponse* response,
                                  const X509Certificate& certificate, const X509Certificate& issuer,
                                  int* index);
  void LoadCertificatesFromTrustStore(std::vector<QOROcsp2Lib::OcspCertificate>& out);

  // Proof-of-existence helpers.
  X509Crl FindCrlWithPOE(const X509Certificate& certificate, const X509Certificate* issuer,
                         const std::int64_t& checkTime, ValidationDataStore* store, std::int64_t* poe);
  const QOROcsp2Lib::OcspResponse* FindOcspResponseWithPOE(const X509Certificate& certificate,
                                                           const X509Certificate& issuer,
                                                           const std::int64_t& checkTime,
                                                           ValidationDataStore* store, std::int64_t* poe,
                                                           const QOROcsp2Lib::OcspResponse* after = nullptr);
  bool IsSuitableCrlWithPOE(X509_CRL* crl, const X509Certificate& certificate, const X509Certificate& issuer,
                            std::int64_t checkTime, ValidationDataStore* store, std::int64_t* poe);
  bool IsSuitableOcspResponseWithPOE(const QOROcsp2Lib::OcspResponse& response, int index,
                                     const X509Certificate& certificate, const X509Certificate& issuer,
                                     std::int64_t checkTime, ValidationDataStore* store, std::int64_t* poe);
  // LaterTime(1000, 2000) gives 2000. Zero loses to any positive time, so it can serve as a
  // neutral start when several times are combined.
  static std::int64_t LaterTime(std::int64_t first, std::int64_t second) {
    return first > second ? first : second;
  }

  // OpenSSL hooks and the error mapping.
  static int VerifyCallback(int ok, X509_STORE_CTX* context);
  // Static because OpenSSL takes plain function pointers, which carry no this; a hook has to find
  // its chain through the context.
  static int CheckCertAgainstCrl(X509_STORE_CTX* context, X509_CRL* crl, X509* certificate);
  // OpenSSL frees the returned stack together with its CRLs, so each one needs a reference of its
  // own.
  static STACK_OF(X509_CRL) * LookupCrls(const X509_STORE_CTX* context, const X509_NAME* issuerName);
  static bool HasUnhandledCriticalCrlExtension(const X509_CRL* crl);
  bool UsePurpose(const X509Certificate* certificate) const;
  static int MapVerifyError(int code, std::wstring& text);

 protected:
  // Only declared here, which keeps its definition out of this header. unique_ptr needs the
  // complete type to delete it, so the destructor is defined in the source file.
  struct BuildCtx;
  // Which question an OCSP client is asked.
  enum class OcspRequest { Current, Latest, AfterTime };

  void BuildInitializeCtx(const X509Certificate& certificate);
  STACK_OF(X509) * BuildPath(const X509Certificate& certificate);
  void VerifyChainElements(X509_STORE_CTX* context, std::int64_t verifyTime);
  // Reads policy_ without a null check, so a policy must be set.
  bool NeedsRevocationData(const X509Certificate& certificate, int index) const;
  void RemoveFromCandidates(X509* certificate);
  void RebuildTrustStore();
  void RecordBuildError();
  void LogPolicy() const;
  // A chain made without a policy cannot be built: 102 instead of a null dereference.
  void RequirePolicy(const wchar_t* method) const;
  void SetPathPurpose(X509_STORE_CTX* context, const X509Certificate& certificate) const;
  std::unique_ptr<QOROcsp2Lib::OcspResponse> AskOcspClient(const X509Certificate& certificate,
                                                           const X509Certificate& issuer, OcspRequest request,
                                                           std::int64_t time, const char* caller);

  // Must start as null: the constructor calls Reset before it stores the policy, and Reset would
  // otherwise follow a stray pointer.
  X509ChainPolicy* policy_ = nullptr;
  qorstd::QORVector<X509ChainElement> elements_;
  std::int64_t verifyTime_ = 0;
  ExceptionHolder buildError_;
  // Null in a new, copied or reset chain; RemoveFromCandidates tests for that, while
  // RebuildTrustStore relies on it being set.
  std::unique_ptr<BuildCtx> buildCtx_;
  // Each chain makes its own, copies included.
  std::unique_ptr<CallbackLogger> logger_;
};

}  // namespace QORCrypt2Lib
