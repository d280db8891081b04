#pragma once

#include <cstdint>
#include <istream>
#include <memory>
#include <string>

#include "pdfcore/PDFObj.h"

namespace QORPDFCoreLib {

class PDFCoreLogger;
class PDFDoc;

// A PDF opened from a buffer or a file: owns the document, the input and the output bytes.
// The output is always an incremental update after the unchanged input.
class PDFFile {
 public:
  PDFFile();
  PDFFile(const PDFFile&) = delete;
  PDFFile& operator=(const PDFFile&) = delete;
  ~PDFFile();

  void OpenBuffer(const ByteVector& bytes);
  void OpenFile(const std::wstring& path);
  void SaveChangesIncrementally(bool writeLast, std::int32_t objNumWrittenLast);
  ByteVector WriteBuffer();

  PDFDoc* GetDoc() const { return doc_.get(); }
  std::istream* GetInputStream() const { return input_.get(); }
  bool IsOpen() const { return open_; }
  bool IsSaved() const { return saved_; }
  void SetSaved(bool saved) { saved_ = saved; }
  bool GetRepair() const { return repair_; }
  // Set before opening: entry offsets are checked and gaps filled.
  void SetRepair(bool repair) { repair_ = repair; }
  // The input after opening (copied on first call); the whole output after a save.
  ByteVector& GetBuffer();
  // Bytes of the opened input.
  std::int64_t GetInputSize() const { return inputSize_; }

 private:
  void LogOpened();
  // Checks, lets fill set up the input and buffer, builds the document; a failure leaves
  // the file closed.
  template <typename Fill>
  void OpenWith(Fill&& fill, const wchar_t* failureText);

  std::unique_ptr<PDFCoreLogger> logger_;
  bool open_ = false;
  bool saved_ = false;
  bool repair_ = false;
  // Set once an update was written into the buffer: the next save appends to it.
  bool updateWritten_ = false;
  // A stream over the caller's bytes (one copy) or over the file read on demand.
  std::unique_ptr<std::istream> input_;
  std::int64_t inputSize_ = 0;
  std::unique_ptr<PDFDoc> doc_;
  ByteVector buffer_;
};

// Copies the whole input stream to the output; answers the size.
std::int32_t copy_stream(std::istream& in, std::ostream& out);

}  // namespace QORPDFCoreLib
