// MrvxCertificateGetValue, the user key store exports and the signer exports.
#include "Mrvx.h"
#include "extapi/CertificateUserStore.h"
#include "extapi/ExportFrame.h"
#include "extapi/PropertyStore.h"
#include "extapi/TextHelpers.h"

using namespace MrvxApi;

namespace {

const wchar_t* TrueFalse(bool value) { return value ? L"true" : L"false"; }

// The wide value of one type of MrvxCertificateGetValue; 0x87820011 (integer) for a type
// outside 1-14.
std::wstring CertificateValue(const Certificate& c, unsigned int type) {
  auto wide = [](const std::string& narrow) { return NarrowToWide(narrow.c_str()); };
  switch (type) {
    case 1:
      return wide(c.GetSerialNumberDec());
    case 2:
      return wide(c.GetSerialNumberHex());
    case 3:
      return c.GetCommonName();
    case 4:
      return c.GetSubject();
    case 5:
      return c.GetIssuer();
    case 6:
      // A failed time check shows as "false" here, while types 11 and 12 throw on a library
      // failure.
      return TrueFalse(c.IsTimeValid());
    case 7:
      return wide(c.GetDaysToExpiration());
    case 8:
      return c.GetNotBefore();
    case 9:
      return c.GetNotAfter();
    case 10:
      return wide(c.GetThumbprint());
    case 11:
      return TrueFalse(c.IsQualified());
    case 12:
      return TrueFalse(c.IsQualifiedOnQscd());
    case 13: {
      const auto names = c.GetSubjectAltNames();
      // Just the first otherName is reported. None at all gives an empty text, which the export
      // answers with a null value.
      return names.otherName.empty() ? std::wstring() : names.otherName.front();
    }
    case 14:
      // The flag is whatever was passed to Load, not something read from the certificate, so it
      // means something only for a certificate taken from the store.
      return TrueFalse(c.SupportsSha256() != 0);
    default:
      // Reached only once the certificate has loaded, so for type 15 with unreadable text the
      // caller sees the load error.
      throw kInvalidArgument;
  }
}

// Loads the user key store and reports the count.
std::int32_t LoadStore(const ExportFrame& frame, int cardStore, int flags, const CertificateFilter* filter,
                       int* count) {
  // *count is written only after Load returns, so when Load throws the caller's value stays as it
  // was. A null filter leaves the choice to the flags and the validity rules.
  const std::int32_t rc = frame.Run([&] {
    const std::size_t listed = CertificateUserStore::Instance().Load(cardStore != 0, flags, filter);
    *count = static_cast<int>(listed);
    if (frame.Log().IsInfoEnabled()) frame.Log().LogInfoF(L"%ls: response %d", frame.Name(), *count);
    return kOk;
  });
  return frame.Finish(rc, {}, ExitLog::kNoResponse);
}

// Copies the certificate's PEM out and writes the info record.
std::int32_t ReturnCertificate(const ExportFrame& frame, const Certificate& certificate, char** out) {
  const std::int32_t rc = CopyResultText(certificate.PemText(), out);
  if (rc != kOk) {
    frame.Error(L"copy string error");
    return rc;
  }
  // Serial number and issuer take library calls, so they are read only when the record will be
  // written.
  if (frame.Log().IsInfoEnabled())
    frame.Log().LogInfoF(L"%ls: SN:%ls IssuerDN:%ls", frame.Name(),
                         NarrowToWide(certificate.GetSerialNumberDec().c_str()).c_str(),
                         certificate.GetIssuer().c_str());
  return kOk;
}

}  // namespace

// Picks or loads the certificate, turns the asked type into wide text and hands it out as UTF-8.
// *value can be null on success, when the certificate has no such value.
MRVX_API int32_t MrvxCertificateGetValue(const char* certificate, unsigned int type, char** value) {
  ExportFrame frame("MrvxCertificateGetValue");
  frame.Entry(L"%ls: type=%i", static_cast<int>(type));
  if (value == nullptr) return frame.Finish(frame.InvalidArgument(L"value is null"));
  bool notListed = false;
  std::wstring text;
  const std::int32_t rc = frame.Run([&] {
    Certificate chosen;
    // SHA-256 support is known only for certificates in the user store list, since Load there asks
    // for it by store index. Loading the caller's text directly would carry the flag 0 and so
    // answer "false" each time.
    if (type == 14) {
      std::size_t index = 0;
      if (!CertificateUserStore::Instance().IndexOf(certificate, index)) {
        notListed = true;
        return kSignerNotInStore;
      }
      chosen = CertificateUserStore::Instance().At(index);
    }
    // Types 1 to 13 arrive here unloaded, while type 14 already holds the store's copy. The 0 for
    // SHA-256 support is read by none of types 1 to 13.
    if (!chosen.IsLoaded()) chosen.Load(certificate, 0);
    text = CertificateValue(chosen, type);
    // An empty text is a success with a null pointer: no buffer is made for it, and the caller
    // must accept null.
    if (text.empty()) {
      *value = nullptr;
      return kOk;
    }
    const std::int32_t result = CopyResultTextUtf8(text, value);
    if (result != kOk) frame.Error(L"utf8 encode error");
    return result;
  });
  // Type 14 for a certificate outside the store list returns here directly, without passing
  // frame.Finish.
  if (notListed) return rc;
  return frame.FinishWide(rc, text);
}

// Rebuilds the store list from the certificates that pass flags. *count then gives the range for
// MrvxCertificateEnumerateStore: a count of 3 allows the indexes 0, 1 and 2.
MRVX_API int32_t MrvxCertificateLoadUserKeyStore(int cardStore, int* count, int flags) {
  ExportFrame frame("MrvxCertificateLoadUserKeyStore");
  frame.Entry(L"%ls: cardStore=%ls flags=%d", TrueFalse(cardStore != 0), flags);
  if (count == nullptr) return frame.Finish(frame.InvalidArgument(L"count is null"));
  return LoadStore(frame, cardStore, flags, nullptr, count);
}

MRVX_API int32_t MrvxCertificateLoadUserKeyStoreJSON(int cardStore, const char* jsonFilter, int* count,
                                                     int flags) {
  ExportFrame frame("MrvxCertificateLoadUserKeyStoreJSON");
  frame.Entry(L"%ls: cardStore=%ls jsonFilter=%ls flags=%d", TrueFalse(cardStore != 0),
              ShowText(jsonFilter).c_str(), flags);
  if (count == nullptr || jsonFilter == nullptr)
    return frame.Finish(frame.InvalidArgument(L"count or jsonFilter is null"));
  if (const std::int32_t refused = frame.CheckText(jsonFilter, L"jsonFilter"); refused != kOk)
    return frame.Finish(refused);
  CertificateFilter filter;
  // The filter is parsed before the store is touched, so bad JSON keeps the earlier list and
  // leaves *count alone. Parsing needs its own frame.Run because FromJson throws integer codes.
  if (const std::int32_t rc = frame.Run([&] {
        filter = CertificateFilter::FromJson(jsonFilter);
        return kOk;
      });
      rc != kOk)
    return frame.Finish(rc);
  return LoadStore(frame, cardStore, flags, &filter, count);
}

MRVX_API int32_t MrvxCertificateLoadUserKeyStoreSN(int cardStore, const char* serialNums, int hexadecimal,
                                                   int* count) {
  ExportFrame frame("MrvxCertificateLoadUserKeyStoreSN");
  frame.Entry(L"%ls: cardStore=%ls serialNums=%ls hexadecimal=%ls", TrueFalse(cardStore != 0),
              ShowText(serialNums).c_str(), TrueFalse(hexadecimal != 0));
  if (count == nullptr || serialNums == nullptr)
    return frame.Finish(frame.InvalidArgument(L"count or serialNums is null"));
  if (const std::int32_t refused = frame.CheckText(serialNums, L"serialNums"); refused != kOk)
    return frame.Finish(refused);
  // serialNums is split at semicolons, as in "12;34". An empty string gives no entries and so no
  // limit on serial numbers.
  const CertificateFilter filter = CertificateFilter::FromSerialNumbers(serialNums, hexadecimal);
  // With flags 0 no key usage or qualification is asked for, but certificates outside their
  // validity are still dropped, and one is kept for each pair of subject and issuer.
  return LoadStore(frame, cardStore, 0, &filter, count);
}

// The index counts from 0 within the list of the last load; another load can change which
// certificate it names.
MRVX_API int32_t MrvxCertificateEnumerateStore(int index, char** certificate) {
  ExportFrame frame("MrvxCertificateEnumerateStore");
  frame.Entry(L"%ls: index=%d", index);
  if (certificate == nullptr) return frame.Finish(frame.InvalidArgument(L"certificate is null"));
  const std::int32_t rc = frame.Run([&] {
    // Refused before the cast, which would turn -1 into the largest size_t value.
    if (index < 0) return kIndexOutOfRange;
    // A copy with its own handle, so a reload of the store during this call cannot pull it away.
    const Certificate listed = CertificateUserStore::Instance().At(static_cast<std::size_t>(index));
    return ReturnCertificate(frame, listed, certificate);
  });
  return frame.Finish(rc, {}, ExitLog::kNoResponse);
}

MRVX_API int32_t MrvxSignerGetCertificate(char** certificate) {
  ExportFrame frame("MrvxSignerGetCertificate");
  frame.Entry(L"%ls");
  if (certificate == nullptr) return frame.Finish(frame.InvalidArgument(L"certificate is null"));
  const std::int32_t rc = frame.Run([&] {
    const Certificate signer = PropertyStore::Instance().GetSignerCertificate();
    return ReturnCertificate(frame, signer, certificate);
  });
  return frame.Finish(rc, {}, ExitLog::kNoResponse);
}

MRVX_API int32_t MrvxSignerSetCertificate(const char* certificate) {
  ExportFrame frame("MrvxSignerSetCertificate");
  frame.Entry(L"%ls");
  const std::int32_t rc = frame.Run([&] {
    Certificate signer;
    // A null text needs no test of its own, as Load throws kInvalidArgument for it. Loading into a
    // local object first means that a certificate that fails to load leaves the stored signer as
    // it was.
    signer.Load(certificate, 0);
    PropertyStore::Instance().SetSignerCertificate(signer);
    if (frame.Log().IsInfoEnabled())
      frame.Log().LogInfoF(L"%ls: SN:%ls IssuerDN:%ls", frame.Name(),
                           NarrowToWide(signer.GetSerialNumberDec().c_str()).c_str(),
                           signer.GetIssuer().c_str());
    return kOk;
  });
  return frame.Finish(rc, {}, ExitLog::kNoResponse);
}
