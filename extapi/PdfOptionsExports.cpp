// The PDF signature option exports.
#include <cmath>
#include <mutex>
#include <type_traits>

#include "Mrvx.h"
#include "extapi/ExportFrame.h"
#include "extapi/PdfOptions.h"
#include "extapi/TextHelpers.h"
#include "foundation/qorstd/Convert.h"

using namespace MrvxApi;

namespace {

// Every access to the options in the exports below goes through this one object, with its mutex
// held.
PdfOptions& Options() { return PdfOptions::Instance(); }

using Lock = std::lock_guard<std::recursive_mutex>;

// Common exit for bad arguments. The exports call it before they take the lock, so a refused call
// leaves the options as they were.
std::int32_t Refuse(const ExportFrame& frame, const wchar_t* text) {
  return frame.Finish(frame.InvalidArgument(text), {}, ExitLog::kNoResponse);
}

// Shared body of the single-text setters; the member pointer selects the option to fill. The
// format needs one leading %ls more than the arguments passed here, which is left for the frame to
// fill.
std::int32_t SetText(const char* exportName, const wchar_t* entryFormat, const char* text,
                     std::wstring PdfOptions::*field, const wchar_t* nullText) {
  ExportFrame frame(exportName);
  // Logged before the checks, so refused calls show up too. The temporary string lives until the
  // end of this statement, long enough for its pointer to be read.
  frame.Entry(entryFormat, ShowText(text).c_str());
  if (text == nullptr) return Refuse(frame, nullText);
  if (!qorstd::IsUnicodeText(text)) return Refuse(frame, L"text is not UTF-8 text");
  Lock lock(Options().mutex);
  // An empty text is how an option is unset: BuildSignOptions turns it into a null pointer.
  Options().*field = FromUtf8(text);
  return kOk;
}

// Positions and sizes become PDF numbers: NaN and infinities are refused.
std::int32_t SetNumber(const char* exportName, const wchar_t* entryFormat, float value,
                       float PdfOptions::*field, const wchar_t* refusal) {
  ExportFrame frame(exportName);
  frame.Entry(entryFormat, static_cast<double>(value));
  // Only finiteness is tested; sign and size are not, so -5 is stored as given.
  if (!std::isfinite(value)) return Refuse(frame, refusal);
  Lock lock(Options().mutex);
  Options().*field = value;
  return kOk;
}

// Stores the Base64 text as it comes, without decoding it, so kOk says nothing about the image
// itself. An empty string removes the image from later records.
std::int32_t LoadImage(const char* exportName, const char* image, std::string PdfOptions::*field) {
  ExportFrame frame(exportName);
  // Only the export's name is logged here, not the image text.
  frame.EntryName();
  if (image == nullptr) return Refuse(frame, L"image is null");
  Lock lock(Options().mutex);
  Options().*field = image;
  return kOk;
}

// A text of the built record (of its appearance when `appearance`); nothing written when
// the record leaves it out.
template <typename Record>
std::int32_t GetText(const char* exportName, char** out, const wchar_t* nullText,
                     const wchar_t* Record::*field) {
  ExportFrame frame(exportName);
  frame.EntryName();
  if (out == nullptr) return Refuse(frame, nullText);
  // The lock has to last until the end of the function, because the value read below points into
  // an option string that another thread's setter could replace.
  Lock lock(Options().mutex);
  // Reading through a fresh record shows the host what a signature would use, not simply what was
  // set. With type 1, a description set to "A" is kept in the options, but its getter returns kOk
  // and writes nothing.
  const MrvPdfSignOptions& record = Options().BuildSignOptions();
  const wchar_t* value = nullptr;
  // The field is a member pointer of one of two record types, so only the branch that fits Record
  // may be compiled.
  if constexpr (std::is_same_v<Record, MrvPdfSignOptions>)
    value = record.*field;
  else if (record.appearance != nullptr)
    value = record.appearance->*field;
  // An unset text is no error. The host has to initialise its pointer before the call to tell this
  // case from a returned text.
  if (value == nullptr) return kOk;
  const std::int32_t rc = CopyResultTextUtf8(value, out);
  if (rc != kOk) {
    frame.Error(L"utf8 encode error");
    // The rc of the failed copy is passed on as it is rather than replaced by a general code.
    return frame.Finish(rc, {}, ExitLog::kNoResponse);
  }
  if (frame.Log().IsInfoEnabled()) frame.Log().LogInfoF(L"%ls: response %ls", frame.Name(), value);
  return kOk;
}

// A number of the built record's appearance; nothing written without an appearance.
template <typename Value>
std::int32_t GetAppearanceNumber(const char* exportName, Value* out, const wchar_t* nullText,
                                 Value MrvPdfAppearanceOptions::*field) {
  ExportFrame frame(exportName);
  frame.EntryName();
  if (out == nullptr) return Refuse(frame, nullText);
  Lock lock(Options().mutex);
  const MrvPdfSignOptions& record = Options().BuildSignOptions();
  // With type 3 there is no appearance, so a page set to 2 cannot be read back until the type is
  // 0, 1 or 2; *out keeps what the host had in it.
  if (record.appearance == nullptr) return kOk;
  *out = record.appearance->*field;
  // The two formats are needed because a float travels through variable arguments as a double,
  // while the page is logged as an int.
  if (frame.Log().IsInfoEnabled()) {
    if constexpr (std::is_same_v<Value, float>)
      frame.Log().LogInfoF(L"%ls: response %g", frame.Name(), static_cast<double>(*out));
    else
      frame.Log().LogInfoF(L"%ls: response %i", frame.Name(), static_cast<int>(*out));
  }
  return kOk;
}

}  // namespace

MRVX_API int32_t MrvxPdfOptionsSetAddTimeStamp(int32_t addTimeStamp) {
  ExportFrame frame("MrvxPdfOptionsSetAddTimeStamp");
  frame.Entry(L"%ls: addTimeStamp=%ls", addTimeStamp != 0 ? L"true" : L"false");
  Lock lock(Options().mutex);
  // The number is stored unchanged, not reduced to 0 or 1: after a call with 5 the log says "true"
  // and the getter gives back 5.
  Options().addTimeStamp = addTimeStamp;
  return kOk;
}

// Sets both anchor texts as a pair. Both are checked before either is stored, so a call with one
// bad text changes neither.
MRVX_API int32_t MrvxPdfOptionsSetAnchor(const char* anchorName, const char* anchorPlaceholder) {
  ExportFrame frame("MrvxPdfOptionsSetAnchor");
  frame.Entry(L"%ls: anchorName=%ls anchorPlaceholder=%ls", ShowText(anchorName).c_str(),
              ShowText(anchorPlaceholder).c_str());
  if (anchorName == nullptr || anchorPlaceholder == nullptr)
    return Refuse(frame, L"anchorName or anchorPlaceholder is null");
  if (!qorstd::IsUnicodeText(anchorName) || !qorstd::IsUnicodeText(anchorPlaceholder))
    return Refuse(frame, L"anchorName or anchorPlaceholder is not UTF-8 text");
  // One lock covers both assignments, so a record built on another thread cannot combine a new
  // name with an old placeholder.
  Lock lock(Options().mutex);
  Options().anchorPropertyName = FromUtf8(anchorName);
  Options().anchorPlaceholderText = FromUtf8(anchorPlaceholder);
  return kOk;
}

MRVX_API int32_t MrvxPdfOptionsSetDescription(const char* description) {
  return SetText("MrvxPdfOptionsSetDescription", L"%ls: description=%ls ", description,
                 &PdfOptions::description, L"description is null");
}

MRVX_API int32_t MrvxPdfOptionsSetPdfSignReason(const char* reason) {
  return SetText("MrvxPdfOptionsSetPdfSignReason", L"%ls: reason=%ls ", reason, &PdfOptions::pdfSignReason,
                 L"reason is null");
}

MRVX_API int32_t MrvxPdfOptionsSetSignLocation(const char* location) {
  return SetText("MrvxPdfOptionsSetSignLocation", L"%ls: location=%ls ", location, &PdfOptions::signLocation,
                 L"location is null");
}

MRVX_API int32_t MrvxPdfOptionsSetSignerName(const char* name) {
  return SetText("MrvxPdfOptionsSetSignerName", L"%ls: name=%ls ", name, &PdfOptions::signerName,
                 L"name is null");
}

MRVX_API int32_t MrvxPdfOptionsSetSignaturePage(int32_t page) {
  ExportFrame frame("MrvxPdfOptionsSetSignaturePage");
  frame.Entry(L"%ls: page=%i", page);
  // Of the negative pages only -1, the default, is accepted; -2 is refused. There is no upper
  // limit, since no document is at hand here to compare with.
  if (page < -1) return Refuse(frame, L"page < -1");
  Lock lock(Options().mutex);
  Options().signaturePage = page;
  return kOk;
}

// Decides which options reach the record. The options it hides are kept, so going from 2 to 3 and
// back to 2 restores the same appearance.
MRVX_API int32_t MrvxPdfOptionsSetSignatureType(int32_t type) {
  ExportFrame frame("MrvxPdfOptionsSetSignatureType");
  frame.Entry(L"%ls: type=%i", type);
  // The range matters because BuildSignOptions singles out 0, 1 and 3: a 4 would pass through it
  // as a visible type with both description and image.
  if (type < 0 || type > 3) return Refuse(frame, L"type is out of range");
  Lock lock(Options().mutex);
  Options().signatureType = type;
  return kOk;
}

MRVX_API int32_t MrvxPdfOptionsSetPosX(float posX) {
  return SetNumber("MrvxPdfOptionsSetPosX", L"%ls: posX=%g", posX, &PdfOptions::posX,
                   L"posX is not a number");
}

MRVX_API int32_t MrvxPdfOptionsSetPosY(float posY) {
  return SetNumber("MrvxPdfOptionsSetPosY", L"%ls: posY=%g", posY, &PdfOptions::posY,
                   L"posY is not a number");
}

MRVX_API int32_t MrvxPdfOptionsSetWidth(float width) {
  return SetNumber("MrvxPdfOptionsSetWidth", L"%ls: width=%g", width, &PdfOptions::width,
                   L"width is not a number");
}

MRVX_API int32_t MrvxPdfOptionsSetHeight(float height) {
  return SetNumber("MrvxPdfOptionsSetHeight", L"%ls: height=%g", height, &PdfOptions::height,
                   L"height is not a number");
}

MRVX_API int32_t MrvxPdfOptionsLoadSignatureImage(const char* image) {
  return LoadImage("MrvxPdfOptionsLoadSignatureImage", image, &PdfOptions::signatureImage);
}

MRVX_API int32_t MrvxPdfOptionsLoadBackgroundImage(const char* image) {
  return LoadImage("MrvxPdfOptionsLoadBackgroundImage", image, &PdfOptions::backgroundImage);
}

MRVX_API int32_t MrvxPdfOptionsReset(void) {
  ExportFrame frame("MrvxPdfOptionsReset");
  frame.EntryName();
  Lock lock(Options().mutex);
  // Also puts the type back to 3, so a host that wants a visible signature must set the type again
  // as well as the texts and sizes.
  Options().Reset();
  return kOk;
}

MRVX_API int32_t MrvxPdfOptionsGetAddTimeStamp(int32_t* addTimeStamp) {
  ExportFrame frame("MrvxPdfOptionsGetAddTimeStamp");
  frame.EntryName();
  if (addTimeStamp == nullptr) return Refuse(frame, L"addTimeStamp is null");
  // Held from the build to the read, as the record is shared by all callers and rebuilt in place.
  Lock lock(Options().mutex);
  *addTimeStamp = Options().BuildSignOptions().addTimeStamp;
  if (frame.Log().IsInfoEnabled())
    frame.Log().LogInfoF(L"%ls: response %ls", frame.Name(), *addTimeStamp != 0 ? L"true" : L"false");
  return kOk;
}

MRVX_API int32_t MrvxPdfOptionsGetSignatureType(int32_t* type) {
  ExportFrame frame("MrvxPdfOptionsGetSignatureType");
  frame.EntryName();
  if (type == nullptr) return Refuse(frame, L"type is null");
  // Read straight from the options because the record has no field for the type. Unlike the
  // appearance getters, this one therefore writes a value for type 3 too.
  Lock lock(Options().mutex);
  *type = Options().signatureType;
  if (frame.Log().IsInfoEnabled()) frame.Log().LogInfoF(L"%ls: response %i", frame.Name(), *type);
  return kOk;
}

// Signer name, location and reason belong to the record itself, so their getters work with every
// signature type, including 3.
MRVX_API int32_t MrvxPdfOptionsGetSignerName(char** name) {
  return GetText("MrvxPdfOptionsGetSignerName", name, L"name is null", &MrvPdfSignOptions::signerName);
}

MRVX_API int32_t MrvxPdfOptionsGetSignLocation(char** location) {
  return GetText("MrvxPdfOptionsGetSignLocation", location, L"location is null",
                 &MrvPdfSignOptions::location);
}

MRVX_API int32_t MrvxPdfOptionsGetPdfSignReason(char** reason) {
  return GetText("MrvxPdfOptionsGetPdfSignReason", reason, L"reason is null", &MrvPdfSignOptions::reason);
}

// The anchor texts sit in the appearance, so nothing is written for type 3 even when
// MrvxPdfOptionsSetAnchor has stored them.
MRVX_API int32_t MrvxPdfOptionsGetAnchorPropertyName(char** propertyName) {
  return GetText("MrvxPdfOptionsGetAnchorPropertyName", propertyName, L"propertyName is null",
                 &MrvPdfAppearanceOptions::anchorPropertyName);
}

MRVX_API int32_t MrvxPdfOptionsGetAnchorPlaceholderText(char** placeholderText) {
  return GetText("MrvxPdfOptionsGetAnchorPlaceholderText", placeholderText, L"placeholderText is null",
                 &MrvPdfAppearanceOptions::anchorPlaceholderText);
}

// Writes nothing for type 1 as well as type 3, since the record leaves the description out in both
// cases.
MRVX_API int32_t MrvxPdfOptionsGetDescription(char** description) {
  return GetText("MrvxPdfOptionsGetDescription", description, L"description is null",
                 &MrvPdfAppearanceOptions::description);
}

MRVX_API int32_t MrvxPdfOptionsGetSignaturePage(int32_t* page) {
  return GetAppearanceNumber("MrvxPdfOptionsGetSignaturePage", page, L"page is null",
                             &MrvPdfAppearanceOptions::page);
}

// The appearance calls this value left, and the Y position bottom. With a visible type and no
// position set, 0 is written.
MRVX_API int32_t MrvxPdfOptionsGetPosX(float* posX) {
  return GetAppearanceNumber("MrvxPdfOptionsGetPosX", posX, L"posX is null", &MrvPdfAppearanceOptions::left);
}

MRVX_API int32_t MrvxPdfOptionsGetPosY(float* posY) {
  return GetAppearanceNumber("MrvxPdfOptionsGetPosY", posY, L"posY is null",
                             &MrvPdfAppearanceOptions::bottom);
}

MRVX_API int32_t MrvxPdfOptionsGetWidth(float* width) {
  return GetAppearanceNumber("MrvxPdfOptionsGetWidth", width, L"width is null",
                             &MrvPdfAppearanceOptions::width);
}

MRVX_API int32_t MrvxPdfOptionsGetHeight(float* height) {
  return GetAppearanceNumber("MrvxPdfOptionsGetHeight", height, L"height is null",
                             &MrvPdfAppearanceOptions::height);
}
