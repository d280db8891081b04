#include "QORCrypt2/src/internal/CryptStartup.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/provider.h>

#include <ctime>
#include <memory>
#include <mutex>

#include "QORCrypt2/src/internal/CryptLogging.h"
#include "QORCrypt2/src/internal/QORLoggerImplCrypt.h"
#include "QORCrypt2/src/internal/engines/EngineSetup.h"
#include "QOROcsp2/src/OcspLogging.h"
#include "QORTsp2/src/TspLogging.h"
#include "QORTsp2/src/TspStartup.h"
#include "foundation/QORLog/QORLog.h"
#include "foundation/logging/CallbackLogger.h"
#include "foundation/qorstd/Convert.h"
#include "opensslext/qor_obj.h"
#include "opensslext/x509ext_genname.h"
#include "opensslext/x509ext_maker.h"
#include "opensslext/x509ext_qcstat.h"

namespace QORCrypt2Lib {
namespace {

// Build constants of the version text.
constexpr const char* kVersion = "v3.13.0.0+";
constexpr const char* kRevision = "4b036c6af683+ 2022-06-07T14:00:03+02:00 (win32/vs2015;manual)";
constexpr const char* kBuildDate = "Jun  8 2022";
constexpr const char* kBuildTime = "14:02:57";

constexpr std::size_t kTimeBufferSize = 1000;

// The crypto core's main logger: silent until StartupLogging replaces it, none after
// CleanupLogging.
struct MainLogger {
  std::mutex mutex;
  std::unique_ptr<CallbackLogger> logger = std::make_unique<CallbackLogger>(CryptLogging(), nullptr);
};

MainLogger& Main() {
  static MainLogger main;
  return main;
}

// "default" is loaded once per process and kept: unloading it at Cleanup would leave the
// default library context without any provider (an explicit load turns off OpenSSL's
// fallback), so nothing after a finalisation could hash or verify. "legacy" is the
// library's while it is started: Cleanup gives back the library's load, and providers are
// counted, so a host's own load of it stays.
struct Providers {
  std::mutex mutex;
  OSSL_PROVIDER* defaults = nullptr;
  OSSL_PROVIDER* legacy = nullptr;
};

Providers& LoadedProviders() {
  static Providers providers;
  return providers;
}

bool LoadProviders() {
  Providers& providers = LoadedProviders();
  std::lock_guard<std::mutex> lock(providers.mutex);
  if (providers.defaults == nullptr) providers.defaults = OSSL_PROVIDER_load(nullptr, "default");
  if (providers.defaults == nullptr) {
    QORLog::LogError() << "Startup: the OpenSSL provider \"default\" cannot be loaded.";
    return false;
  }
  if (providers.legacy == nullptr) providers.legacy = OSSL_PROVIDER_load(nullptr, "legacy");
  if (providers.legacy == nullptr) {
    // Only old formats (RC4 PDF encryption, RC2-40 PKCS#12) need it; the rest works.
    QORLog::LogWarning() << "Startup: the OpenSSL provider \"legacy\" cannot be loaded.";
    ERR_clear_error();
  }
  return true;
}

void UnloadLegacyProvider() {
  Providers& providers = LoadedProviders();
  std::lock_guard<std::mutex> lock(providers.mutex);
  if (providers.legacy != nullptr) OSSL_PROVIDER_unload(providers.legacy);
  providers.legacy = nullptr;
}

// Each method goes into OpenSSL's extension list once per process and stays there: the
// list is shared with the host, and the only way to empty it (X509V3_EXT_cleanup) would
// free the host's methods too.
void RegisterExtensionMethods() {
  QOR_X509Ext_CommonPkiCertHash_Add();
  QOR_X509Ext_ExpiredCertsOnCRL_Add();
  QOR_X509Ext_QorCertInterconnection_Add();
  QOR_X509Ext_QorStatements_Add();
  QOR_X509Ext_QorMobileSignature_Add();
  QOR_X509Ext_QorTwinId_Add();
  QOR_X509Ext_QcStatements_BadPDS_Add();
  QOR_X509Ext_SubjectAltName_Add();
}

// The most detailed level the logger has enabled (Secret is never enabled).
QORLog::LogLevel MostDetailedLevel(const CallbackLogger& logger) {
  if (logger.IsSecretEnabled()) return QORLog::LogLevel::Secret;
  if (logger.IsDebugEnabled()) return QORLog::LogLevel::Debug;
  if (logger.IsInfoEnabled()) return QORLog::LogLevel::Info;
  if (logger.IsWarnEnabled()) return QORLog::LogLevel::Warning;
  if (logger.IsErrorEnabled()) return QORLog::LogLevel::Error;
  if (logger.IsFatalEnabled()) return QORLog::LogLevel::Fatal;
  return QORLog::LogLevel::None;
}

}  // namespace

bool Startup() {
  QOR_OpenSSL_Crypto_Startup();
  if (OPENSSL_init_crypto(OPENSSL_INIT_ENGINE_DYNAMIC, nullptr) == 0) return false;
  if (!LoadProviders()) return false;
  if (!StartupEngines()) return false;
  RegisterExtensionMethods();
  return QORTsp2Lib::Startup();
}

bool Cleanup() {
  CleanupEngines();
  UnloadLegacyProvider();
  QOR_OpenSSL_Crypto_Cleanup();
  return QORTsp2Lib::Cleanup();
}

bool StartupLogging(const LogCallbackTable* table, bool withComponents) {
  if (!InitCrypt2Logging(table)) return false;

  MainLogger& main = Main();
  {
    auto logger = std::make_unique<CallbackLogger>(CryptLogging(), L".QORCrypt2");
    std::lock_guard<std::mutex> lock(main.mutex);
    main.logger.swap(logger);  // the previous logger goes when this block ends
    std::wstring version;
    if (GetVersionInfo(version)) main.logger->LogDebug(version.c_str());
    if (!QORLog::HasLogger()) {
      QORLog::SetLogger(std::make_unique<QORLoggerImplCrypt>(L"QORCrypt2QORLog").release());
      QORLog::SetLogLevel(MostDetailedLevel(*main.logger));
    }
  }

  if (!withComponents) return true;
  if (!InitCrlLogging(table)) return false;
  if (!InitOcsp2Logging(table)) return false;
  return InitTsp2Logging(table);
}

bool CleanupLogging() {
  MainLogger& main = Main();
  std::unique_ptr<CallbackLogger> previous;
  {
    std::lock_guard<std::mutex> lock(main.mutex);
    previous.swap(main.logger);
  }
  return true;
}

bool GetVersionInfo(std::wstring& out) {
  out = L"Version:" + qorstd::ConvertToWide(kVersion, "char") + L",Revision:" +
        qorstd::ConvertToWide(kRevision, "char") + L",Build date:" +
        qorstd::ConvertToWide(kBuildDate, "char") + L",Build time:" +
        qorstd::ConvertToWide(kBuildTime, "char");
  return !out.empty();
}

std::wstring FormatTime(const char* pattern, const std::int64_t* time, bool local) {
  if (pattern == nullptr || time == nullptr) return std::wstring();
  const std::time_t seconds = static_cast<std::time_t>(*time);
  std::tm parts{};
  if ((local ? localtime_r(&seconds, &parts) : gmtime_r(&seconds, &parts)) == nullptr) return std::wstring();
  char text[kTimeBufferSize] = {};
  if (std::strftime(text, kTimeBufferSize, pattern, &parts) == 0) return std::wstring();
  return qorstd::ConvertToWide(text, "char");
}

}  // namespace QORCrypt2Lib
