/*
 * Turns the bytes of a JPEG, PNG or GIF into the dictionary and stream of an image XObject, and
 * draws that image into a form. LoadFromMemory picks a decoder by the leading bytes, and each
 * decoder passes its DecodedImage to Store, which writes the samples, size and colour space into
 * this object. Transparency becomes a second image object in the same document, so the image must
 * belong to a document before a file with alpha is loaded. WriteElement then registers the image
 * in the form's resources and appends the operators that paint it.
 */
#include "pades/PDFImageXO.h"

#include <algorithm>
#include <cstring>

#include "pades/ImageDecoders.h"
#include "pades/PadesObjectHelpers.h"
#include "pdfcore/PDFCoreLogger.h"
#include "pdfcore/PDFDoc.h"
#include "pdfcore/PDFEntryRules.h"
#include "pdfcore/PDFException.h"
#include "pdfcore/PDFResolve.h"

namespace QORPDFCoreLib {
namespace {

constexpr const char* kClass = "PDFImageXO";

// Indexed by the ColorSpace enum, so both must keep the same order: kDeviceGray is 1 and picks
// L"DeviceGray".
const wchar_t* const kColorSpaceNames[] = {L"DeviceRGB", L"DeviceGray", L"DeviceCMYK",
                                           L"CalGray",   L"CalRGB",     L"Lab"};

void RequireEditableImage(const PDFObj& obj, const char* method) {
  if (!obj.isEditable()) throw PDFException(L"Object is not editable", kClass, method, nullptr);
}

}  // namespace

PDFImageXO::PDFImageXO(std::int32_t byteOffset, std::int32_t byteSize, const PDFToken* token)
    : PDFXObject(byteOffset, byteSize, token),
      logger_(std::make_unique<PDFCoreLogger>(L"QORPDFCore.PDFImageXO")) {
  // A new image starts as 0 by 0 DeviceRGB with 8 bits, so the mandatory entries exist before
  // anything is loaded.
  SetDictEntryInternal(L"Subtype", PDFName::Create(L"Image"), true);
  SetDictEntryInternal(L"Width", PDFInteger::Create(0), true);
  SetDictEntryInternal(L"Height", PDFInteger::Create(0), true);
  SetDictEntryInternal(L"ColorSpace", PDFName::Create(L"DeviceRGB"), true);
  SetDictEntryInternal(L"BitsPerComponent", PDFInteger::Create(8), true);
}

// The logger is held by a unique_ptr and can't be copied, so each copy makes its own; the entries
// come over through the base class copy.
PDFImageXO::PDFImageXO(const PDFImageXO& other)
    : PDFXObject(other), logger_(std::make_unique<PDFCoreLogger>(L"QORPDFCore.PDFImageXO")) {}

PDFImageXO::~PDFImageXO() = default;

std::unique_ptr<PDFObj> PDFImageXO::Clone() const { return std::make_unique<PDFImageXO>(*this); }

bool PDFImageXO::IsAllowedEntry(const std::wstring& key, const PDFObj* value) const {
  // A refusal by the base class is final. The tests below only narrow what it accepts, and a key
  // without a rule here passes.
  if (!PDFXObject::IsAllowedEntry(key, value)) return false;
  PDFDoc* doc = GetDoc();
  if (key == L"Subtype") return Allowed([&] { return IsNameWithValue(value, doc, L"Image"); });
  if (KeyIsOneOf(key, {L"Width", L"Height", L"BitsPerComponent"}))
    return Allowed([&] { return IsIntegerValue(value, doc); });
  // PDF writes plain device spaces as a name, but spaces with parameters, such as ICCBased or
  // Indexed, as an array.
  if (key == L"ColorSpace")
    return Allowed([&] { return IsNameValue(value, doc) || IsArrayValue(value, doc); });
  return true;
}

bool PDFImageXO::MatchesEntries(const PDFEntryMap& entries) const {
  return EntriesAllowedAndPresent(*this, entries, KeyRule());
}

const PDFKeyRule& PDFImageXO::KeyRule() {
  static const PDFKeyRule rule({L"Subtype", L"Width", L"Height"}, L"XObject");
  return rule;
}

bool PDFImageXO::IsMandatoryEntry(const std::wstring& key) const {
  return KeyIsOneOf(key, {L"Subtype", L"Width", L"Height"});
}

// A null from ResolvePDFObj becomes an exception that carries the caller's method name, so the two
// getters return only values that were found.
std::int32_t PDFImageXO::IntegerEntry(const wchar_t* key, const wchar_t* missingText,
                                      const char* method) const {
  PDFInteger* value = ResolvePDFObj<PDFInteger>(GetDictEntry(key), GetDoc());
  if (value == nullptr) throw PDFException(missingText, kClass, method, nullptr);
  return value->GetValue();
}

std::int32_t PDFImageXO::GetWidthValue() const {
  return IntegerEntry(L"Width", L"Width entry not present", "GetWidthValue");
}

std::int32_t PDFImageXO::GetHeightValue() const {
  return IntegerEntry(L"Height", L"Height entry not present", "GetHeightValue");
}

void PDFImageXO::SetIntegerEntry(const wchar_t* key, std::int32_t value, bool replace, const char* method) {
  // This check stays outside the try, so its own message reaches the caller. A failure of
  // SetDictEntry is wrapped instead, for example as "Can't set Width", with the cause passed
  // along.
  RequireEditableImage(*this, method);
  try {
    SetDictEntry(key, PDFInteger::Create(value), replace);
  } catch (const PDFException& e) {
    throw PDFException(std::wstring(L"Can't set ") + key, kClass, method, &e);
  }
}

void PDFImageXO::SetWidth(std::int32_t width, bool replace) {
  SetIntegerEntry(L"Width", width, replace, "SetWidth");
}
void PDFImageXO::SetHeight(std::int32_t height, bool replace) {
  SetIntegerEntry(L"Height", height, replace, "SetHeight");
}
void PDFImageXO::SetBPC(std::int32_t bits, bool replace) {
  SetIntegerEntry(L"BitsPerComponent", bits, replace, "SetBPC");
}

void PDFImageXO::SetColorSpace(int colorSpace, bool replace) {
  RequireEditableImage(*this, "SetColorSpace");
  // Guards the array index below: kLab, 5, is the last entry of kColorSpaceNames.
  if (colorSpace < 0 || colorSpace > kLab)
    throw PDFException(L"ColorSpace doesn't exists", kClass, "SetColorSpace", nullptr);
  try {
    SetDictEntry(L"ColorSpace", PDFName::Create(kColorSpaceNames[colorSpace]), replace);
  } catch (const PDFException& e) {
    throw PDFException(L"Can't set ColorSpace", kClass, "SetColorSpace", &e);
  }
}

void PDFImageXO::SetSMask(std::unique_ptr<PDFObj> mask, bool replace) {
  RequireEditableImage(*this, "SetSMask");
  SetDictEntry(L"SMask", std::move(mask), replace);
}

void PDFImageXO::SetAlphaChannel(const ByteVector& alpha, std::int32_t width, std::int32_t height,
                                 std::int32_t bits) {
  RequireEditableImage(*this, "SetAlphaChannel");
  PDFDoc* doc = GetDoc();
  if (doc == nullptr) throw PDFException(L"Parent doc not set", 47, kClass, "SetAlphaChannel", nullptr);
  // The document takes over the mask here, and the raw pointer is only borrowed for filling it in.
  PDFImageXO* mask = AddNew(doc, std::make_unique<PDFImageXO>());
  // The filter has to be in place before SetDecodedData, which stores the samples through it.
  mask->SetFilter(L"FlateDecode", true);
  mask->SetColorSpace(kDeviceGray, true);
  mask->SetWidth(width, true);
  mask->SetHeight(height, true);
  mask->SetBPC(bits, true);
  mask->SetDecodedData(alpha, doc);
  try {
    SetSMask(CreateDirect(mask), true);
  } catch (const PDFException& e) {
    throw PDFException(L"SetAlphaChannel failed", kClass, "SetAlphaChannel", &e);
  }
}

// The head is filled with zeros, so a file shorter than eight bytes is compared without reading
// past its end, and empty input gives kUnknown. Two bytes, FF D8, are enough for JPEG; GIF needs
// "GIF87a" or "GIF89a", and PNG its whole eight-byte signature.
int PDFImageXO::DetectImageFormat(const ByteVector& bytes) {
  // Copied element by element: an empty vector may have no storage to copy from.
  unsigned char head[8] = {};
  std::copy_n(bytes.begin(), std::min<std::size_t>(bytes.size(), sizeof(head)), head);
  if (head[0] == 0xFF && head[1] == 0xD8) return kJpeg;
  if (head[0] == 'G' && head[1] == 'I' && head[2] == 'F' && head[3] == '8' &&
      (head[4] == '9' || head[4] == '7') && head[5] == 'a')
    return kGif;
  static const unsigned char kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (std::memcmp(head, kPngSignature, sizeof(head)) == 0) return kPng;
  return kUnknown;
}

void PDFImageXO::LoadFromMemory(const ByteVector& bytes) {
  switch (DetectImageFormat(bytes)) {
    case kJpeg:
      return DecodeJPEG(bytes);
    case kGif:
      return DecodeGIF(bytes);
    case kPng:
      return DecodePNG(bytes);
    default:
      throw PDFException(L"Image format not supported", 1, kClass, "LoadFromMemory", nullptr);
  }
}

void PDFImageXO::DecodeJPEG(const ByteVector& bytes) {
  // Empty input coming through LoadFromMemory has already failed there as an unknown format; this
  // check serves direct callers.
  if (bytes.empty()) qorstd::ThrowStdLibException(qorstd::StdLibException::kOutOfBounds, L"Empty image data");
  DecodedImage image = DecodeJpegImage(bytes);
  Store(image);
}

void PDFImageXO::DecodePNG(const ByteVector& bytes) {
  if (bytes.empty()) qorstd::ThrowStdLibException(qorstd::StdLibException::kOutOfBounds, L"Empty image data");
  DecodedImage image = DecodePngImage(bytes);
  Store(image);
}

void PDFImageXO::DecodeGIF(const ByteVector& bytes) {
  DecodedImage image = DecodeGifImage(bytes);
  Store(image);
}

void PDFImageXO::Store(DecodedImage& image) {
  const auto width = static_cast<std::int32_t>(image.width);
  const auto height = static_cast<std::int32_t>(image.height);
  // The alpha goes first: SetAlphaChannel throws when there is no parent document, and at that
  // point none of this image's own entries has been changed.
  if (!image.alpha.empty()) SetAlphaChannel(image.alpha, width, height, 8);
  SetBPC(8, true);
  // One component per pixel is stored as gray, and every other count as RGB.
  SetColorSpace(image.colorComponents == 1 ? kDeviceGray : kDeviceRGB, true);
  SetDecodedData(image.color, GetDoc());
  SetHeight(height, true);
  SetWidth(width, true);
}

void PDFImageXO::WriteElement(PDFFormXO* form, const std::wstring& name, double a, double b, double c,
                              double d, double e, double f) {
  if (form == nullptr) throw PDFException(L"writeToFormXO can't be null", 3, kClass, "WriteElement", nullptr);
  PDFDictionary* xobjects = form->GetResourceCategory(L"XObject");
  // The entry is set below with replace on, so without this test a second image under the same
  // name would take the place of the first, and content already written would paint the wrong one.
  if (xobjects->GetEntries().count(name) != 0)
    throw PDFException(L"Choosen imageName already exists", 3, kClass, "WriteElement", nullptr);
  xobjects->SetDictEntry(name, CreateDirect(this), true);
  std::wstring text = L"q";
  // An image XObject fills the unit square, so a and d are the drawn width and height when b and c
  // are 0. For 200, 0, 0, 50, 10, 20 and the name Im0 the text is "q 200 0 0 50 10 20 cm /Im0 Do
  // Q", up to number formatting; q and Q keep the matrix from affecting later content.
  for (double value : {a, b, c, d, e, f}) text += L" " + ContentNumber(value);
  text += L" cm /" + name + L" Do Q";
  AppendContent(*form, text);
}

}  // namespace QORPDFCoreLib
