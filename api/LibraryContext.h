#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "MorvaneExt.h"
#include "QORTsp2/src/TspClientHttp.h"
#include "foundation/qorstd/QORArray.h"
#include "httpclient/HttpClient.h"
#include "httpclient/X509Certificate.h"

namespace QORPades2Lib {
class SignedPades;
}

namespace MrvApi {

class StoreRecord;

// The signing profile of plain CMS (the largest int32); 2 is CAdES-T, others CAdES-BES.
inline constexpr std::int32_t kProfileCms = 0x7fffffff;
inline constexpr std::int32_t kProfileCadesT = 2;

// The time-stamp client built by MrvSetTimeStampOptions with the HTTP client under it
// and that client's authentication certificate. A borrower keeps the bundle alive for
// its call and holds the bundle's mutex while it attaches the authentication key and
// signs, so one client serves one signature at a time.
struct TimeStampBundle {
  TimeStampBundle() = default;
  TimeStampBundle(const TimeStampBundle&) = delete;
  TimeStampBundle& operator=(const TimeStampBundle&) = delete;
  ~TimeStampBundle();  // certificate, then HTTP client, then time-stamp client

  std::mutex mutex;
  std::unique_ptr<QORTsp2Lib::TspClientHttp> client;
  std::unique_ptr<QORHttpClientLib::HttpClient> http;
  std::unique_ptr<QORHttpClientLib::X509Certificate> authCertificate;
};

// The library-wide state of the first export family. Fields are guarded by one mutex,
// set-up and shutdown are serialised by another. Never destroyed: what it holds would be
// freed through OpenSSL, whose own exit clean-up may already have run.
class MrvLibraryContext {
 public:
  static MrvLibraryContext& Instance();

  std::mutex& SetupMutex() { return setupMutex_; }

  std::wstring GetLibraryPath() const;
  void SetLibraryPath(const std::wstring& path);

  // Whether the last MrvInitializeLibrary succeeded and no MrvFinalizeLibrary followed it;
  // a failed start only undoes its steps when the library was not started before.
  bool IsStarted() const;
  void SetStarted(bool started);

  // The current time-stamp bundle (null without options) and the kinds of the last call.
  std::shared_ptr<TimeStampBundle> GetTimeStampBundle() const;
  void SetTimeStampBundle(std::shared_ptr<TimeStampBundle> bundle, std::int32_t authKind,
                          std::int32_t transportKind);
  void ResetTimeStampClient() { SetTimeStampBundle(nullptr, 0, 0); }
  std::int32_t GetLastAuthKind() const;
  std::int32_t GetLastTransportKind() const;
  // MrvSetTimeStampOptions: builds the new client, then swaps it in; a failure leaves
  // the library without a client.
  std::int32_t SetTimeStampOptions(const MrvTimeStampOptions& options);

  // Signing (the store is locked by the caller). profile: kProfileCms for plain CMS, 2 for
  // CAdES-T, any other value CAdES-BES. The signature is its DER, which the exports hand over as
  // Base64 text.
  qorstd::QORByteArray Sign(std::int32_t profile, StoreRecord& store, const char* certificatePem,
                            const char* content, bool detached);
  qorstd::QORByteArray CoSign(std::int32_t profile, StoreRecord& store, const char* certificatePem,
                              const char* signedData, bool detached, const char* content);
  // Raises every signer of a CAdES signature to the profile's level; no store takes part.
  qorstd::QORByteArray Upgrade(std::int32_t profile, const char* signedData, bool detached,
                               const char* content);

  // Borrowed store handles (their values; the caller keeps them open).
  void SetCaStore(MrvStoreHandle* store);
  void SetRootStore(MrvStoreHandle* store);
  MrvStoreHandle* GetCaStore() const;
  MrvStoreHandle* GetRootStore() const;

  std::wstring GetPadesFontPath() const;
  void SetPadesFontPath(const std::wstring& path);

  // PAdES (the store is locked by the caller; store may be null for the time stamp). Each
  // answers a result code and, on 0, the signed document in output (its bytes are written
  // from there: no copy of the whole document is made for the answer).
  std::int32_t SignPades(const MrvPdfSignOptions& options, StoreRecord& store, const char* certificatePem,
                         const char* pdf, std::unique_ptr<QORPades2Lib::SignedPades>& output);
  std::int32_t TimeStampPades(const char* pdf, StoreRecord* store,
                              std::unique_ptr<QORPades2Lib::SignedPades>& output);
  std::int32_t SetPadesFont(const wchar_t* fontPath);

 private:
  MrvLibraryContext() = default;

  mutable std::mutex fieldsMutex_;
  std::mutex setupMutex_;
  std::wstring libraryPath_;
  bool started_ = false;
  std::int32_t lastAuthKind_ = 0;
  std::int32_t lastTransportKind_ = 0;
  std::shared_ptr<TimeStampBundle> timeStamp_;
  MrvStoreHandle* rootStore_ = nullptr;
  MrvStoreHandle* caStore_ = nullptr;
  std::wstring padesFontPath_;
};

// The folder of the XML schemas: the library path cut before its last '/' or '\' (whole
// when it has none), then "/schemas/".
std::wstring SchemaFolderOf(const wchar_t* libraryPath);

}  // namespace MrvApi
