#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "pdfcore/PDFObj.h"

namespace QORPDFCoreLib {

class PDFCoreLogger;

// The encoded bytes of an appearance image (JPEG, PNG or GIF) as the host gives them;
// they are decoded when the appearance is built.
class PDFImage {
 public:
  PDFImage();
  PDFImage(const PDFImage& other);
  PDFImage& operator=(const PDFImage& other);
  ~PDFImage();

  void LoadFromMemory(const ByteVector& bytes);
  const ByteVector& GetBytes() const { return bytes_; }

 private:
  ByteVector bytes_;
  std::unique_ptr<PDFCoreLogger> logger_;
};

namespace FileUtils {

// Largest file read by LoadFromFile.
constexpr std::uint64_t kMaxFileBytes = 64ull * 1024 * 1024;

// The file's bytes in one sized read; PDFException 49 when it cannot be opened or read,
// is no regular file, or is larger than maxBytes.
ByteVector LoadFromFile(const std::wstring& path, std::uint64_t maxBytes = kMaxFileBytes);

}  // namespace FileUtils

}  // namespace QORPDFCoreLib
