// MrvxGetContent, MrvxContentLoadFile, MrvxContentGzip, MrvxContentPreview, MrvxSaveToDisk,
// MrvxGetFileHash.
#include <algorithm>
#include <climits>
#include <vector>

#include "Mrvx.h"
#include "QORTsp2/src/TspUtils.h"
#include "Vintral.h"
#include "extapi/ContentStore.h"
#include "extapi/ExportFrame.h"
#include "extapi/FileBase64.h"
#include "extapi/FileHelpers.h"
#include "extapi/GzipStream.h"
#include "extapi/LibraryPaths.h"
#include "extapi/MorvaneLib.h"
#include "extapi/Preview.h"
#include "extapi/TextHelpers.h"

using namespace MrvxApi;

namespace {

// Room for the path a file dialog returns.
constexpr int kDialogPathChars = PATH_MAX;

// Stores the data as a new entry and copies its identifier out.
std::int32_t AddEntry(const ExportFrame& frame, ContentEntry entry, char** contentId) {
  // NewId advances the counter under the store's lock, so two threads adding at once get different
  // identifiers. The entry stays stored even when copying its identifier out fails afterwards.
  entry.id = ContentStore::Instance().NewId();
  // The local entry has been moved from by now, so the identifier is read back from the stored
  // one.
  const std::string id = ContentStore::Instance().Add(std::move(entry))->id;
  const std::int32_t rc = CopyResultText(id, contentId);
  if (rc != kOk) frame.Error(L"copy contentId string error");
  return rc;
}

// The common-dialog filter offering the name's extension first, then every file.
std::wstring SaveFilter(const std::wstring& extension) {
  // For "pdf" the pairs are "PDF Files (*.pdf)" with "*.pdf", then "All Files (*.*)" with "*.*".
  // The zero characters are appended singly, because a wide literal with an embedded zero would be
  // cut off there when appended.
  std::wstring filter = ToUpperCopyW(extension) + L" Files (*." + extension + L")";
  filter += L'\0';
  filter += L"*." + extension;
  filter += L'\0';
  filter += L"All Files (*.*)";
  filter += L'\0';
  filter += L"*.*";
  filter += L'\0';
  return filter;  // the string's own terminator ends the list
}

}  // namespace

// Copies the Base64 text out just as it is stored, without decoding it. An identifier the store
// doesn't hold gives kContentNotFound.
MRVX_API int32_t MrvxGetContent(const char* contentId, char** content) {
  ExportFrame frame("MrvxGetContent");
  frame.Entry(L"%ls: contentId=%ls", ShowText(contentId).c_str());
  if (contentId == nullptr || content == nullptr)
    return frame.Finish(frame.InvalidArgument(L"contentId or content is null"));
  const std::int32_t rc = frame.Run([&] {
    // The shared pointer keeps the text alive during the copy, even if another thread replaces
    // this identifier meanwhile.
    auto entry = ContentStore::Instance().Find(contentId);
    if (!entry) return kContentNotFound;
    return CopyResultText(entry->data.c_str(), content);
  });
  return frame.Finish(rc, {}, ExitLog::kNoResponse);
}

MRVX_API int32_t MrvxContentLoadFile(const char* selectedFileName, char** contentId) {
  ExportFrame frame("MrvxContentLoadFile");
  frame.Entry(L"%ls: filename=%ls", ShowText(selectedFileName).c_str());
  if (selectedFileName == nullptr || contentId == nullptr)
    return frame.Finish(frame.InvalidArgument(L"contentId or selectedFileName is null"));
  const std::int32_t rc = frame.Run([&] {
    const std::wstring path = FromUtf8(selectedFileName, L"selectedFileName");
    // Read straight into the text the entry keeps: the file's bytes are never held whole.
    std::string text;
    if (!ReadFileBase64(path, text)) return kFileLoadFailed;
    // A file that was read but holds no bytes creates no entry, and its code differs from that of
    // a failed read.
    if (text.empty()) return kContentNotFound;
    ContentEntry entry;
    entry.data = std::move(text);
    // Only the name part is kept, without the folder. Since name stays empty for a loaded file, a
    // later preview takes its stem from this field.
    entry.fileName = GetFileNamePart(path);
    return AddEntry(frame, std::move(entry), contentId);
  });
  return frame.Finish(rc, {}, ExitLog::kNoResponse);
}

// Decodes the Base64 argument, compresses the bytes and stores the result as Base64 again. The
// argument itself is decoded, with no lookup in the store, and the new entry has neither names nor
// a content type.
MRVX_API int32_t MrvxContentGzip(const char* content, char** contentId) {
  ExportFrame frame("MrvxContentGzip");
  frame.EntryName();
  if (content == nullptr || contentId == nullptr)
    return frame.Finish(frame.InvalidArgument(L"contentId or content is null"));
  const std::int32_t rc = frame.Run([&] {
    std::vector<std::uint8_t> bytes;
    DecodeBase64Text(content, bytes);
    GzipStream gzip(Z_DEFAULT_COMPRESSION, true);
    std::string text;
    EncodeBase64Bytes(gzip.Compress(bytes), text);
    ContentEntry entry;
    entry.data = std::move(text);
    return AddEntry(frame, std::move(entry), contentId);
  });
  return frame.Finish(rc, {}, ExitLog::kNoResponse);
}

MRVX_API int32_t MrvxContentPreview(const char* content, const char* extension) {
  ExportFrame frame("MrvxContentPreview");
  frame.Entry(L"%ls: extension=%ls", ShowText(extension).c_str());
  if (content == nullptr || extension == nullptr)
    return frame.Finish(frame.InvalidArgument(L"content or extension is null"));
  const std::int32_t rc = frame.Run([&] {
    const std::wstring wideExtension = FromUtf8(extension, L"extension");
    const std::string folder = LibraryPaths::Instance().Get().tempFolder;
    // This has to precede ShowPreview, which is given the same folder; in the opposite order the
    // new preview could be deleted too.
    DeletePreviewFiles(folder);
    ResolvedContent resolved(content);
    std::wstring stem;
    if (const auto& entry = resolved.Entry()) {
      // The first name that isn't empty wins, so a download's NAME goes before its FILENAME and
      // FILENAME*. Without an entry, or with three empty names, the stem stays empty.
      for (const std::wstring* name : {&entry->name, &entry->fileName, &entry->fileNameExt}) {
        if (name->empty()) continue;
        stem = PreviewStem(*name);
        break;
      }
    }
    ShowPreview(folder, resolved.Text(), wideExtension, stem);
    return kOk;
  });
  return frame.Finish(rc, {}, ExitLog::kNoResponse);
}

MRVX_API int32_t MrvxSaveToDisk(const char* content, const char* fileName, const char* title) {
  ExportFrame frame("MrvxSaveToDisk");
  frame.EntryName();
  if (content == nullptr) return frame.Finish(frame.InvalidArgument(L"content is null"));
  const std::int32_t rc = frame.Run([&] {
    // Texts that are no UTF-8 are refused before any dialog, never shown empty.
    const std::wstring name = FromUtf8(fileName, L"fileName");
    const std::wstring wideTitle = FromUtf8(title, L"title");
    ResolvedContent resolved(content);
    std::vector<std::uint8_t> bytes;
    DecodeBase64Text(resolved.Chars(), bytes);  // bad Base64 fails before any dialog
    std::wstring extension = GetExtension(name);
    // SaveFilter puts its own dot before the extension, so the leading one is dropped here.
    if (!extension.empty()) extension.erase(0, 1);
    const std::wstring filter = SaveFilter(extension);
    std::vector<wchar_t> chosen(kDialogPathChars, L'\0');
    // Any result other than zero ends the call as cancelled, before anything is written. A missing
    // title is passed on as null, not as an empty text.
    if (VTL_FileSaveDialog(title ? wideTitle.c_str() : nullptr, name.c_str(), chosen.data(), kDialogPathChars,
                           filter.c_str()) != 0)
      return kCancelled;
    if (!WriteFileBytes(chosen.data(), bytes)) return kFileFailed;
    return kOk;
  });
  return frame.Finish(rc, {}, ExitLog::kNoResponse);
}

// Works in a fixed order: parse the names, ask for the file, encode it once, then hash it for each
// name. The result holds the digests as upper-case hex, joined by ";" in the order of the names,
// with repeated names hashed again. An empty hashAlgs still opens the dialog and then returns an
// empty text.
MRVX_API int32_t MrvxGetFileHash(const char* hashAlgs, const char* initialPath, const char* title,
                                 char** hashValues) {
  ExportFrame frame("MrvxGetFileHash");
  frame.Entry(L"%ls: hashAlgs=%ls", ShowText(hashAlgs).c_str());
  if (hashAlgs == nullptr || hashValues == nullptr)
    return frame.Finish(frame.InvalidArgument(L"hashAlgs or hashValues is null"));
  // Declared outside the lambda because Finish still needs it after Run has returned.
  std::string output;
  const std::int32_t rc = frame.Run([&] {
    RequireUtf8(hashAlgs, L"hashAlgs");
    const std::wstring wideTitle = FromUtf8(title, L"title");
    const std::wstring widePath = FromUtf8(initialPath, L"initialPath");
    // Every name is known before the user is asked for a file. A final ";" ends the list;
    // an empty name elsewhere is looked up like any other.
    std::vector<std::int32_t> numbers;
    std::string names = hashAlgs;
    if (!names.empty()) {
      // "SHA-256;SHA-512;" loses its last ";" and is 15 characters long. The first pass takes 0 to
      // 7 and adds 3, the second takes 8 to 15 and adds 5, and start becomes 16, which ends the
      // loop.
      if (names.back() == ';') names.pop_back();
      // The test is <= so that an empty last name still gets its lookup: "SHA-1;;" becomes
      // "SHA-1;", and the pass at start 6 finds an empty name and returns kUnknownHash.
      for (std::size_t start = 0; start <= names.size();) {
        const std::size_t end = std::min(names.find(';', start), names.size());
        const std::int32_t number = HashNumberFromTableName(names.substr(start, end - start));
        if (number == 0) return kUnknownHash;
        numbers.push_back(number);
        start = end + 1;
      }
    }
    if (frame.Log().IsDebugEnabled()) frame.Log().LogDebug(L"before fileopendialog");
    std::vector<wchar_t> chosen(kDialogPathChars, L'\0');
    const int dialog = VTL_FileOpenDialog(title ? wideTitle.c_str() : nullptr, widePath.c_str(),
                                          chosen.data(), kDialogPathChars, nullptr);
    if (frame.Log().IsDebugEnabled()) frame.Log().LogDebug(L"after fileopendialog");
    if (dialog != 0) return kCancelled;
    // The first family's text is hashed where it stands; the bytes go once encoded.
    ResultText base64;
    std::int32_t result = kOk;
    {
      std::vector<std::uint8_t> bytes;
      if (!ReadFileBytesNarrow(chosen.data(), bytes)) return kFileFailed;
      if (bytes.empty()) return kContentNotFound;
      result = MorvaneLib::Instance().Base64Encode(bytes, base64);
      if (result != kOk) return result;
    }
    const char* text = base64.Get() != nullptr ? base64.Get() : "";

    for (const std::int32_t number : numbers) {
      std::string digest;
      // The digest arrives as Base64 text, so it is decoded to raw bytes before the hex
      // conversion. A failure for one name ends the whole call, and hashValues isn't written,
      // since the copy comes only after the loop.
      result = MorvaneLib::Instance().ComputeHash(text, number, digest);
      if (result != kOk) return result;
      std::vector<std::uint8_t> raw;
      result = MorvaneLib::Instance().Base64Decode(digest, raw);
      if (result != kOk) return result;
      if (!output.empty()) output += ';';
      output += ToUpperCopy(QORTsp2Lib::BytesToHex(raw.data(), raw.size(), 0, nullptr));
    }
    result = CopyResultText(output, hashValues);
    if (result != kOk) frame.Error(L"copy string error");
    return result;
  });
  return frame.Finish(rc, output);
}
