#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <istream>
#include <map>
#include <memory>
#include <string>

#include "pdfcore/PDFObj.h"

namespace QORPDFCoreLib {

class FileStreamBuf;
class PDFCoreLogger;
class PDFDoc;

// A PDF opened from a buffer or a file: owns the document, the input and the output bytes.
// The output is always an incremental update after the unchanged input; after a save only
// the bytes after the input are held, and the input is read where it lies.
class PDFFile {
 public:
  using Consumer = std::function<void(const unsigned char*, std::size_t)>;

  PDFFile();
  PDFFile(const PDFFile&) = delete;
  PDFFile& operator=(const PDFFile&) = delete;
  ~PDFFile();

  void OpenBuffer(const ByteVector& bytes);
  // Takes the caller's bytes over: the document is held once.
  void OpenBuffer(ByteVector&& bytes);
  void OpenFile(const std::wstring& path);
  void SaveChangesIncrementally(bool writeLast, std::int32_t objNumWrittenLast);
  // A copy of the output, pending changes saved first (the file keeps holding only the update).
  ByteVector WriteBuffer();
  // The output, pending changes saved first, handed over; the file is closed afterwards.
  ByteVector TakeBuffer();
  // Writes the output, pending changes saved first, to path: the input's bytes linked or
  // copied by the kernel where it can, then the update. The file is written beside the
  // target and renamed over it when complete (so the target may be the opened input).
  void WriteFile(const std::wstring& path);
  // Saves pending changes as WriteBuffer does (12 when there is nothing to write); answers
  // the output's size.
  std::int64_t FinishOutput();

  // The document's current bytes: the input before a save, the whole output after one.
  std::int64_t GetOutputSize() const;
  // Hands the bytes [offset, offset + length) of the current bytes to consume in one or
  // more pieces, in order; a range outside them gives StdLibException 100.
  void ReadOutput(std::int64_t offset, std::int64_t length, const Consumer& consume);
  // Overwrites bytes of the current bytes (the opened input itself is never written).
  void OverwriteOutput(std::int64_t offset, const unsigned char* data, std::size_t size);

  PDFDoc* GetDoc() const { return doc_.get(); }
  std::istream* GetInputStream() const { return input_.get(); }
  bool IsOpen() const { return open_; }
  bool IsSaved() const { return saved_; }
  void SetSaved(bool saved) { saved_ = saved; }
  bool GetRepair() const { return repair_; }
  // Set before opening: entry offsets are checked and gaps filled.
  void SetRepair(bool repair) { repair_ = repair; }
  // The input after opening (copied on first call); the whole output after a save (put
  // together on first call).
  ByteVector& GetBuffer();
  // Bytes of the opened input.
  std::int64_t GetInputSize() const { return inputSize_; }

 private:
  void LogOpened();
  // Checks, lets fill set up the input and buffer, builds the document; a failure leaves
  // the file closed.
  template <typename Fill>
  void OpenWith(Fill&& fill, const wchar_t* failureText);
  void OpenBytes(ByteVector bytes);
  // True when buffer_ holds the current bytes whole.
  bool WholeInBuffer() const { return updateWritten_ ? !tailOnly_ : !buffer_.empty(); }
  // Puts the current bytes whole into buffer_.
  void MakeWhole();
  // The input as read from its bytes or its file.
  void ReadInput(std::int64_t offset, std::int64_t length, const Consumer& consume);
  // The input with changes_ over it.
  void ReadChangedInput(std::int64_t offset, std::int64_t length, const Consumer& consume);
  void ChangeInput(std::int64_t offset, const unsigned char* data, std::size_t size);
  void WriteInputTo(int fd);
  void Close();

  std::unique_ptr<PDFCoreLogger> logger_;
  bool open_ = false;
  bool saved_ = false;
  bool repair_ = false;
  // Set once an update was written into the buffer: the next save appends to it.
  bool updateWritten_ = false;
  // Set with the update written: buffer_ holds only the bytes after the input.
  bool tailOnly_ = false;
  // A stream over the caller's bytes (one copy) or over the file read on demand.
  std::unique_ptr<std::istream> input_;
  // The input's bytes where they lie: in memory, or in the file (one of the two).
  const ByteVector* inputBytes_ = nullptr;
  const FileStreamBuf* inputFile_ = nullptr;
  std::int64_t inputSize_ = 0;
  // Bytes written over the input (by offset, never overlapping nor touching) while buffer_ does
  // not hold the output whole.
  std::map<std::int64_t, ByteVector> changes_;
  std::unique_ptr<PDFDoc> doc_;
  ByteVector buffer_;
};

// Copies the whole input stream to the output; answers the size.
std::int32_t copy_stream(std::istream& in, std::ostream& out);

}  // namespace QORPDFCoreLib
