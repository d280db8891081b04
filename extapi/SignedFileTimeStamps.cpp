// MrvxTimeStampGetValuesFromSignedFile: one value of every time stamp of a chosen file.
#include <climits>
#include <cstring>
#include <vector>

#include "Mrvx.h"
#include "Vintral.h"
#include "extapi/ExportFrame.h"
#include "extapi/FileHelpers.h"
#include "extapi/MorvaneLib.h"
#include "extapi/TextHelpers.h"

using namespace MrvxApi;

namespace {

// Sizes both the buffer and the limit given to the dialog; the two must stay equal, or the dialog
// could write past the buffer.
constexpr int kDialogPathChars = PATH_MAX;

// Frees the collected handles whatever the outcome.
struct TimeStampHandles {
  // The library call fills this list, and the destructor also runs when that call or a later step
  // returns early, so a partly filled list is freed too.
  std::vector<MrvTimeStampHandle*> handles;
  ~TimeStampHandles() {
    for (MrvTimeStampHandle* handle : handles) MorvaneLib::Instance().FreeTimeStamp(handle);
  }
};

// Needs more than five bytes, which also keeps the comparison inside the data. The marker must
// stand at offset 0; any other file is handled as CAdES.
bool IsPdf(const std::vector<std::uint8_t>& bytes) {
  return bytes.size() > 5 && std::memcmp(bytes.data(), "%PDF-", 5) == 0;
}

// Type is checked here, per time stamp, so kInvalidArgument for a type outside 1 to 4 arises when
// the first stamp is reached.
std::int32_t ValueOf(unsigned int type, MrvTimeStampHandle* handle, std::string& value) {
  MorvaneLib& lib = MorvaneLib::Instance();
  switch (type) {
    case 1:
      return lib.GetTimeStampSerialNumHex(handle, value);
    case 2:
      return lib.GetTimeStampNonceHex(handle, value);
    case 3:
      return lib.GetTimeStampPolicyOid(handle, value);
    case 4:
      return lib.GetTimeStampGeneralizedTime(handle, value);
    default:
      return kInvalidArgument;
  }
}

}  // namespace

// On success the host gets one string with the chosen value of each stamp, in the order the
// library listed them. The pointer at values is written by the last step, so earlier failures
// leave it as it was.
MRVX_API int32_t MrvxTimeStampGetValuesFromSignedFile(unsigned int type, const char* initialPath,
                                                      const char* title, char** values) {
  ExportFrame frame("MrvxTimeStampGetValuesFromSignedFile");
  frame.Entry(L"%ls: type=%i", static_cast<int>(type));
  if (values == nullptr)
    return frame.Finish(frame.InvalidArgument(L"values is null"), {}, ExitLog::kNoResponse);
  std::string output;
  const std::int32_t rc = frame.Run([&]() -> std::int32_t {
    const std::wstring wideTitle = FromUtf8(title, L"title");
    const std::wstring widePath = FromUtf8(initialPath, L"initialPath");
    std::vector<wchar_t> chosen(kDialogPathChars, L'\0');
    // Any nonzero dialog result counts as a cancel, so the host cannot tell a closed dialog from
    // one that failed.
    if (VTL_FileOpenDialog(wideTitle.c_str(), widePath.c_str(), chosen.data(), kDialogPathChars, nullptr) !=
        0)
      return kCancelled;
    MorvaneLib& lib = MorvaneLib::Instance();
    // The first family's text is read where it stands; the bytes go once encoded.
    ResultText base64;
    bool pdf = false;
    std::int32_t result = kOk;
    {
      std::vector<std::uint8_t> bytes;
      if (!ReadFileBytesNarrow(chosen.data(), bytes)) return kFileFailed;
      if (bytes.empty()) return kContentNotFound;
      pdf = IsPdf(bytes);
      result = lib.Base64Encode(bytes, base64);
      if (result != kOk) return result;
    }
    // An encoder that succeeds without a buffer is treated as empty text, so the calls below do
    // not get a null pointer.
    const char* text = base64.Get() != nullptr ? base64.Get() : "";

    TimeStampHandles stamps;
    result =
        pdf ? lib.GetPadesTimeStamps(text, stamps.handles) : lib.GetCadesTimeStamps(text, stamps.handles);
    if (result != kOk) return result;
    for (MrvTimeStampHandle* handle : stamps.handles) {
      std::string value;
      result = ValueOf(type, handle, value);
      // The first value that cannot be read ends the export; values already joined in output are
      // dropped, not returned in part.
      if (result != kOk) return result;
      // The separator goes before a value, so none trails: "01" and "02" give "01;02".
      if (!output.empty()) output += ';';
      output += value;
    }
    result = CopyResultText(output, values);
    if (result != kOk) {
      frame.Error(L"copy string error");
      return result;
    }
    if (frame.Log().IsInfoEnabled())
      frame.Log().LogInfoF(L"%ls: response %ls", frame.Name(), ShowText(output.c_str()).c_str());
    return kOk;
  });
  return frame.Finish(rc, {}, ExitLog::kNoResponse);
}
