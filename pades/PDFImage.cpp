/*
 * Holds the raw bytes of an image and reads whole files into memory. PDFImage copies the bytes it
 * is given without decoding them; FileUtils reports each failed file check with the same
 * exception, code 49.
 */
#include "pades/PDFImage.h"

#include <filesystem>
#include <fstream>

#include "pdfcore/PDFCoreLogger.h"
#include "pdfcore/PDFException.h"
#include "pdfcore/TextConversion.h"

namespace QORPDFCoreLib {

PDFImage::PDFImage() : logger_(std::make_unique<PDFCoreLogger>(L"QORPDFCore.PDFImage")) {}

PDFImage::PDFImage(const PDFImage& other)
    : bytes_(other.bytes_), logger_(std::make_unique<PDFCoreLogger>(L"QORPDFCore.PDFImage")) {}

// Only the bytes are assigned; each object keeps its own logger.
PDFImage& PDFImage::operator=(const PDFImage& other) {
  bytes_ = other.bytes_;
  return *this;
}

PDFImage::~PDFImage() = default;

void PDFImage::LoadFromMemory(const ByteVector& bytes) {
  bytes_ = bytes;
  logger_->LogFormat(PDFCoreLogger::kDebug, L"Image loaded from memory (size: %d)",
                     static_cast<int>(bytes.size()));
}

ByteVector FileUtils::LoadFromFile(const std::wstring& path, std::uint64_t maxBytes) {
  const std::wstring cut = path.substr(0, path.find(L'\0'));
  const std::string narrow = WideToMultiByte(cut.c_str(), cut.size(), kCodePageAnsi);
  auto fail = [] {
    return PDFException(L"Error occured in loading file.", 49, "FileUtils", "LoadFromFile", nullptr);
  };
  // With an error code, a missing path yields false instead of a filesystem exception, so it ends
  // in fail() too.
  std::error_code error;
  if (!std::filesystem::is_regular_file(narrow, error)) throw fail();
  std::ifstream in(narrow, std::ios::binary);
  if (!in) throw fail();
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  // A file of exactly maxBytes is accepted. The check comes before the buffer is allocated.
  if (!in || size < 0 || static_cast<std::uint64_t>(size) > maxBytes) throw fail();
  in.seekg(0, std::ios::beg);
  ByteVector bytes(static_cast<std::size_t>(size));
  if (size > 0 && !in.read(reinterpret_cast<char*>(bytes.data()), size)) throw fail();
  return bytes;
}

}  // namespace QORPDFCoreLib
