// The time-stamp option exports.
#include <mutex>

#include "Mrvx.h"
#include "extapi/ExportFrame.h"
#include "extapi/TextHelpers.h"
#include "extapi/TimeStampOptions.h"
#include "foundation/qorstd/Convert.h"

using namespace MrvxApi;

namespace {

// The two overloads let SetText pick the conversion from the field's type: plain text goes through
// FromUtf8, user names and passwords through the wiped conversion.
void Store(std::wstring& field, const char* text) { field = FromUtf8(text); }
void Store(qorstd::WipedWideText& field, const char* text) { field = qorstd::ToWideWiped(text, "UTF-8"); }

// A text setter: null and text that is not UTF-8 Unicode text refused, else the text stored
// (in a wiped string for user names and passwords).
template <typename Text>
std::int32_t SetText(const char* exportName, const wchar_t* entryFormat, const char* text,
                     Text TimeStampOptions::*field, const wchar_t* nullText) {
  ExportFrame frame(exportName);
  // ShowText copes with null and malformed text, so the entry can be logged before the checks. A
  // null format marks a password, for which only the export's name is logged.
  if (entryFormat != nullptr)
    frame.Entry(entryFormat, ShowText(text).c_str());
  else
    frame.EntryName();
  if (text == nullptr) return frame.Finish(frame.InvalidArgument(nullText), {}, ExitLog::kNoResponse);
  // Checked before the store, so refused text leaves the old value in place. FromUtf8 would throw
  // on such text, and Store runs outside frame.Run.
  if (!qorstd::IsUnicodeText(text))
    return frame.Finish(frame.InvalidArgument(L"text is not UTF-8 text"), {}, ExitLog::kNoResponse);
  TimeStampOptions& options = TimeStampOptions::Instance();
  std::lock_guard<std::recursive_mutex> lock(options.mutex);
  Store(options.*field, text);
  return kOk;
}

// How a getter hands its text out: logged, or as a password (never logged, converted through
// wiped buffers into a result buffer that MrvxFreeBuffer wipes).
enum class Answer { kLogged, kSecret };

// A text getter: the record's text as UTF-8; nothing written for a text the record leaves out.
std::int32_t GetText(const char* exportName, char** out, const wchar_t* nullText,
                     const wchar_t* MrvTimeStampOptions::*field, Answer answer) {
  ExportFrame frame(exportName);
  frame.EntryName();
  if (out == nullptr) return frame.Finish(frame.InvalidArgument(nullText), {}, ExitLog::kNoResponse);
  TimeStampOptions& options = TimeStampOptions::Instance();
  std::lock_guard<std::recursive_mutex> lock(options.mutex);
  // Even a read rebuilds the shared record, and value points into a string of the options object.
  // The lock therefore has to last until the text is copied and logged.
  const wchar_t* value = options.BuildRecord().*field;
  // A text left out counts as success with *out untouched, so a caller can tell only if it preset
  // its pointer. The user name and password are left out when a certificate is set or the user
  // name is empty; the URL and proxy texts are at least an empty string.
  if (value == nullptr) return kOk;
  const std::int32_t rc =
      frame.Run([&] { return CopyResultTextUtf8(value, out, answer == Answer::kSecret); });
  if (rc != kOk) {
    frame.Error(L"utf8 encode error");
    return frame.Finish(rc, {}, ExitLog::kNoResponse);
  }
  if (answer == Answer::kLogged && frame.Log().IsInfoEnabled())
    frame.Log().LogInfoF(L"%ls: response %ls", frame.Name(), value);
  return kOk;
}

}  // namespace

MRVX_API int32_t MrvxTimeStampOptionsSetUrl(const char* url) {
  return SetText("MrvxTimeStampOptionsSetUrl", L"%ls: url=%ls ", url, &TimeStampOptions::url, L"url is null");
}

MRVX_API int32_t MrvxTimeStampOptionsSetAuthUser(const char* user) {
  return SetText("MrvxTimeStampOptionsSetAuthUser", L"%ls: user=%ls ", user, &TimeStampOptions::authUser,
                 L"user is null");
}

MRVX_API int32_t MrvxTimeStampOptionsSetAuthPassword(const char* password) {
  return SetText("MrvxTimeStampOptionsSetAuthPassword", nullptr, password, &TimeStampOptions::authPassword,
                 L"password is null");
}

MRVX_API int32_t MrvxTimeStampOptionsSetProxyAddress(const char* address) {
  return SetText("MrvxTimeStampOptionsSetProxyAddress", L"%ls: address=%ls ", address,
                 &TimeStampOptions::proxyAddress, L"address is null");
}

MRVX_API int32_t MrvxTimeStampOptionsSetProxyUser(const char* user) {
  return SetText("MrvxTimeStampOptionsSetProxyUser", L"%ls: user=%ls ", user, &TimeStampOptions::proxyUser,
                 L"user is null");
}

MRVX_API int32_t MrvxTimeStampOptionsSetProxyPassword(const char* password) {
  return SetText("MrvxTimeStampOptionsSetProxyPassword", nullptr, password, &TimeStampOptions::proxyPassword,
                 L"password is null");
}

MRVX_API int32_t MrvxTimeStampOptionsSetUseProxyServer(int32_t useProxyServer) {
  ExportFrame frame("MrvxTimeStampOptionsSetUseProxyServer");
  frame.Entry(L"%ls: useProxyServer=%ls", useProxyServer != 0 ? L"true" : L"false");
  TimeStampOptions& options = TimeStampOptions::Instance();
  std::lock_guard<std::recursive_mutex> lock(options.mutex);
  // Stored as given, since BuildRecord tests only for non-zero. A 5 becomes transportKind 2, and
  // the getter then answers 1.
  options.useProxyServer = useProxyServer;
  return kOk;
}

MRVX_API int32_t MrvxTimeStampOptionsSetHashAlgorithm(const char* hashAlg) {
  ExportFrame frame("MrvxTimeStampOptionsSetHashAlgorithm");
  frame.EntryName();
  if (hashAlg == nullptr)
    return frame.Finish(frame.InvalidArgument(L"hashAlg is null"), {}, ExitLog::kNoResponse);
  // Looked up before the lock is taken: 0 means the name is unknown, and the earlier choice then
  // stays. Since 0 is also the stored value for no choice, this setter cannot return to it;
  // MrvxTimeStampOptionsReset does.
  const std::int32_t number = HashNumberFromTableName(hashAlg);
  if (number == 0) return frame.Finish(kUnknownHash, {}, ExitLog::kNoResponse);
  TimeStampOptions& options = TimeStampOptions::Instance();
  std::lock_guard<std::recursive_mutex> lock(options.mutex);
  options.hashAlgorithm = number;
  return kOk;
}

MRVX_API int32_t MrvxTimeStampOptionsSetAuthCertificate(const char* certificate) {
  ExportFrame frame("MrvxTimeStampOptionsSetAuthCertificate");
  frame.EntryName();
  TimeStampOptions& options = TimeStampOptions::Instance();
  const std::int32_t rc = frame.Run([&]() -> std::int32_t {
    // Null is a valid request here, unlike in the text setters: it removes the certificate, so the
    // next record falls back to the user name, or to kind 1 when that is empty.
    if (certificate == nullptr) {
      std::lock_guard<std::recursive_mutex> lock(options.mutex);
      options.authCertificate.Clear();
      return kOk;
    }
    // Loaded into a local outside the lock, so other threads wait only for the assignment and the
    // log line, not for the loading.
    Certificate loaded;
    loaded.Load(certificate, 0);  // a failure keeps the previous certificate
    std::lock_guard<std::recursive_mutex> lock(options.mutex);
    options.authCertificate = loaded;
    if (frame.Log().IsInfoEnabled())
      frame.Log().LogInfoF(L"%ls: SN:%ls IssuerDN:%ls", frame.Name(),
                           FromUtf8(loaded.GetSerialNumberDec().c_str()).c_str(), loaded.GetIssuer().c_str());
    return kOk;
  });
  return frame.Finish(rc, {}, ExitLog::kNoResponse);
}

MRVX_API int32_t MrvxTimeStampOptionsReset(void) {
  ExportFrame frame("MrvxTimeStampOptionsReset");
  frame.EntryName();
  TimeStampOptions& options = TimeStampOptions::Instance();
  std::lock_guard<std::recursive_mutex> lock(options.mutex);
  options.Reset();
  return kOk;
}

// An unset URL comes back as an empty text, not as an untouched pointer, because the record's url
// is filled on every build.
MRVX_API int32_t MrvxTimeStampOptionsGetUrl(char** url) {
  return GetText("MrvxTimeStampOptionsGetUrl", url, L"url is null", &MrvTimeStampOptions::url,
                 Answer::kLogged);
}

// With a certificate set, a stored name is not returned: the record has kind 3 and no user, so the
// call succeeds and writes nothing. Once the certificate is cleared, the same name can be read
// again.
MRVX_API int32_t MrvxTimeStampOptionsGetAuthUser(char** user) {
  return GetText("MrvxTimeStampOptionsGetAuthUser", user, L"user is null", &MrvTimeStampOptions::authUser,
                 Answer::kLogged);
}

// Needs a non-empty user name as well as no certificate. After setting only a password, the record
// has kind 1 and nothing is written.
MRVX_API int32_t MrvxTimeStampOptionsGetAuthPassword(char** password) {
  return GetText("MrvxTimeStampOptionsGetAuthPassword", password, L"password is null",
                 &MrvTimeStampOptions::authPassword, Answer::kSecret);
}

// Answers the stored address even while the proxy is switched off, since BuildRecord fills in the
// proxy texts regardless of transportKind.
MRVX_API int32_t MrvxTimeStampOptionsGetProxyAddress(char** address) {
  return GetText("MrvxTimeStampOptionsGetProxyAddress", address, L"address is null",
                 &MrvTimeStampOptions::proxyAddress, Answer::kLogged);
}

MRVX_API int32_t MrvxTimeStampOptionsGetProxyUser(char** user) {
  return GetText("MrvxTimeStampOptionsGetProxyUser", user, L"user is null", &MrvTimeStampOptions::proxyUser,
                 Answer::kLogged);
}

MRVX_API int32_t MrvxTimeStampOptionsGetProxyPassword(char** password) {
  return GetText("MrvxTimeStampOptionsGetProxyPassword", password, L"password is null",
                 &MrvTimeStampOptions::proxyPassword, Answer::kSecret);
}

MRVX_API int32_t MrvxTimeStampOptionsGetUseProxyServer(int32_t* useProxyServer) {
  ExportFrame frame("MrvxTimeStampOptionsGetUseProxyServer");
  frame.EntryName();
  if (useProxyServer == nullptr)
    return frame.Finish(frame.InvalidArgument(L"useProxyServer is null"), {}, ExitLog::kNoResponse);
  TimeStampOptions& options = TimeStampOptions::Instance();
  std::lock_guard<std::recursive_mutex> lock(options.mutex);
  *useProxyServer = options.BuildRecord().transportKind == 2 ? 1 : 0;
  if (frame.Log().IsInfoEnabled())
    frame.Log().LogInfoF(L"%ls: response %ls", frame.Name(), *useProxyServer != 0 ? L"true" : L"false");
  return kOk;
}

MRVX_API int32_t MrvxTimeStampOptionsGetHashAlgorithm(char** hashAlg) {
  ExportFrame frame("MrvxTimeStampOptionsGetHashAlgorithm");
  frame.EntryName();
  if (hashAlg == nullptr)
    return frame.Finish(frame.InvalidArgument(L"hashAlg is null"), {}, ExitLog::kNoResponse);
  TimeStampOptions& options = TimeStampOptions::Instance();
  std::lock_guard<std::recursive_mutex> lock(options.mutex);
  const std::int32_t number = options.BuildRecord().hashAlgorithm;
  // No choice is reported as a null name with success. Here the caller's pointer is written,
  // whereas the text getters leave it untouched.
  if (number == 0) {
    *hashAlg = nullptr;
    return kOk;
  }
  const char* name = TimeStampOptions::HashName(number);
  // HashName knows five names; a stored number that matches none of them ends as kUnknownHash with
  // *hashAlg untouched.
  if (name == nullptr) return frame.Finish(kUnknownHash, {}, ExitLog::kNoResponse);
  const std::int32_t rc = CopyResultText(name, hashAlg);
  if (rc != kOk) {
    frame.Error(L"copy string error");
    return frame.Finish(rc, {}, ExitLog::kNoResponse);
  }
  if (frame.Log().IsInfoEnabled()) frame.Log().LogInfoF(L"%ls: response %s", frame.Name(), name);
  return kOk;
}

MRVX_API int32_t MrvxTimeStampOptionsGetAuthCertificate(char** certificate) {
  ExportFrame frame("MrvxTimeStampOptionsGetAuthCertificate");
  frame.EntryName();
  if (certificate == nullptr)
    return frame.Finish(frame.InvalidArgument(L"certificate is null"), {}, ExitLog::kNoResponse);
  TimeStampOptions& options = TimeStampOptions::Instance();
  std::lock_guard<std::recursive_mutex> lock(options.mutex);
  // Only kind 3 carries a certificate. For the others the call succeeds with *certificate
  // untouched.
  if (options.BuildRecord().authKind != 3) return kOk;
  // FromUtf8 may throw while the log line is built, so that work stays inside Run together with
  // the copy. The lock taken above covers both, as the certificate is read in place.
  const std::int32_t rc = frame.Run([&]() -> std::int32_t {
    const std::int32_t result = CopyResultText(options.authCertificate.PemText(), certificate);
    if (result != kOk) {
      frame.Error(L"copy string error");
      return result;
    }
    if (frame.Log().IsInfoEnabled())
      frame.Log().LogInfoF(L"%ls: SN:%ls IssuerDN:%ls", frame.Name(),
                           FromUtf8(options.authCertificate.GetSerialNumberDec().c_str()).c_str(),
                           options.authCertificate.GetIssuer().c_str());
    return kOk;
  });
  return frame.Finish(rc, {}, ExitLog::kNoResponse);
}
