#pragma once

// The OpenSSL objects of one build of an X509Chain (private to the chain's sources).

#include <openssl/x509_vfy.h>

#include <memory>

#include "QORCrypt2/src/internal/ScopeGuard.h"
#include "QORCrypt2/src/x509/QORVerifyData.h"
#include "QORCrypt2/src/x509/X509Chain.h"

namespace QORCrypt2Lib {

inline void FreeX509Stack(STACK_OF(X509) * certs) { sk_X509_pop_free(certs, X509_free); }
inline void FreeCrlStack(STACK_OF(X509_CRL) * crls) { sk_X509_CRL_pop_free(crls, X509_CRL_free); }

using X509StackOwner = OpenSslGuard<STACK_OF(X509), FreeX509Stack>;
using CrlStackOwner = OpenSslGuard<STACK_OF(X509_CRL), FreeCrlStack>;
using X509StoreOwner = OpenSslGuard<X509_STORE, X509_STORE_free>;
using X509StoreCtxOwner = OpenSslGuard<X509_STORE_CTX, X509_STORE_CTX_free>;

struct X509Chain::BuildCtx {
  X509StoreOwner pTrustStore;
  X509StoreCtxOwner pStoreCtx;
  X509StackOwner trusted;
  X509StackOwner untrusted;
  CrlStackOwner pCrls;
  // The record in ex-data slot 0 of pStoreCtx during a solving run.
  std::unique_ptr<QORVerifyData> verifyData;

  ~BuildCtx() {
    if (pStoreCtx) X509_STORE_CTX_set_ex_data(pStoreCtx.get(), kVerifyDataSlot, nullptr);
  }
};

}  // namespace QORCrypt2Lib
