#include "pdfcore/PDFFile.h"

#include <stdexcept>

#include "pdfcore/ByteInputStream.h"
#include "pdfcore/ByteOutputStream.h"
#include "pdfcore/FileInputStream.h"
#include "pdfcore/PDFCoreLogger.h"
#include "pdfcore/PDFDoc.h"
#include "pdfcore/PDFException.h"
#include "pdfcore/TextConversion.h"

namespace QORPDFCoreLib {
namespace {

constexpr const char* kVersion = "v4.3.2.1";
// Room for the update after the input, so that the output vector rarely grows again.
constexpr std::size_t kUpdateReserve = 64 * 1024;

}  // namespace

PDFFile::PDFFile() : logger_(std::make_unique<PDFCoreLogger>(L"QORPDFCore.PDFFile")) {
  if (logger_->IsInfoEnabled())
    logger_->LogFormatA(PDFCoreLogger::kInfo, "Logging initiated. Version: %s", kVersion);
}

PDFFile::~PDFFile() {
  // The document reads through the input: it goes first.
  doc_.reset();
  input_.reset();
}

void PDFFile::LogOpened() {
  if (!logger_->IsInfoEnabled()) return;
  // Only a log line: its failure must not decide whether the file opens.
  try {
    logger_->LogFormatA(PDFCoreLogger::kInfo, "PDF info: %dB (PageCount: %d)", static_cast<int>(inputSize_),
                        doc_->GetPageCount());
  } catch (const qorstd::QORException& e) {
    logger_->LogFormat(PDFCoreLogger::kWarn, L"Page count not available: %ls",
                       e.GetFullDescription().c_str());
  }
}

template <typename Fill>
void PDFFile::OpenWith(Fill&& fill, const wchar_t* failureText) {
  if (open_) ThrowPDFCoreError(logger_.get(), 4, L"File is already opened");
  try {
    fill();
    doc_ = std::make_unique<PDFDoc>(this);
  } catch (...) {
    doc_.reset();
    input_.reset();
    inputSize_ = 0;
    RethrowAsPDFCoreError(logger_.get(), 6, failureText);
  }
  LogOpened();
  open_ = true;
  saved_ = false;
}

void PDFFile::OpenBuffer(const ByteVector& bytes) {
  logger_->Debug(L"Entering <OpenBuffer>");
  OpenWith(
      [&] {
        if (bytes.empty()) throw std::invalid_argument("empty buffer");
        // The stream's copy is the only one: the buffer is filled from it when asked for.
        auto stream = std::make_unique<ByteInputStream>(bytes);
        if (stream->fail()) ThrowPDFCoreError(logger_.get(), 66, L"Can't open buffer as stream");
        input_ = std::move(stream);
        inputSize_ = static_cast<std::int64_t>(bytes.size());
      },
      L"OpenBuffer: Unknown exception occurred");
}

void PDFFile::OpenFile(const std::wstring& path) {
  logger_->Debug(L"Entering <OpenFile>");
  OpenWith(
      [&] {
        std::wstring widePath = path.substr(0, path.find(L'\0'));
        std::string narrowPath = WideToMultiByte(widePath.c_str(), widePath.size(), kCodePageAnsi);
        logger_->LogFormat(PDFCoreLogger::kDebug, L"Filename: %ls", widePath.c_str());
        logger_->LogFormatA(PDFCoreLogger::kDebug, "FilenameA: %s", narrowPath.c_str());
        // Read where the bytes lie, on demand: a large file is never held in memory whole.
        auto file = std::make_unique<FileInputStream>(narrowPath);
        if (file->fail()) ThrowPDFCoreError(logger_.get(), 5, L"");
        inputSize_ = file->GetBuffer()->GetSize();
        input_ = std::move(file);
      },
      L"OpenFile: Unknown exception occurred");
}

// Standard exceptions (std::bad_alloc among them) leave the saving calls only as the PDF
// core's general error, PDFCoreException 6.
void PDFFile::SaveChangesIncrementally(bool writeLast, std::int32_t objNumWrittenLast) try {
  logger_->Debug(L"Entering <SaveChangesIncrementally>");
  if (doc_ == nullptr) ThrowPDFCoreError(logger_.get(), 12, L"");
  // A second save appends to the first one's output: the document's last startxref
  // already names the section that output ends with.
  ByteVector previous;
  if (updateWritten_) previous.swap(buffer_);
  buffer_.clear();
  try {
    // The output is written once, straight into its vector: input bytes, then the update.
    ByteVector output;
    output.reserve(static_cast<std::size_t>(updateWritten_ ? previous.size() : inputSize_) + kUpdateReserve);
    ByteOutputStream out(output);
    doc_->WriteIncrementalUpdate(out, writeLast, writeLast ? objNumWrittenLast : 0,
                                 updateWritten_ ? &previous : nullptr);
    buffer_ = std::move(output);
  } catch (...) {
    // A failed save leaves the output of the previous one as it was.
    if (updateWritten_) buffer_.swap(previous);
    throw;
  }
  updateWritten_ = true;
} catch (const std::exception&) {
  RethrowAsPDFCoreError(logger_.get(), 6, L"SaveChangesIncrementally: Unknown exception occurred");
}

ByteVector& PDFFile::GetBuffer() {
  // Before a save the buffer is the input: copied only for a caller that asks for it.
  if (!updateWritten_ && buffer_.empty() && input_ != nullptr) {
    ByteOutputStream out(buffer_);
    copy_stream(*input_, out);
  }
  return buffer_;
}

ByteVector PDFFile::WriteBuffer() try {
  logger_->Debug(L"Entering <WriteBuffer>");
  if (open_ && !saved_ && doc_->IsSomethingDirty()) {
    SaveChangesIncrementally(false, 0);
    saved_ = true;
  }
  if (!open_ || !saved_) ThrowPDFCoreError(logger_.get(), 12, L"");
  const ByteVector& output = GetBuffer();
  logger_->LogFormatA(PDFCoreLogger::kInfo, "Data written to buffer: Size %d B",
                      static_cast<int>(output.size()));
  return output;
} catch (const std::exception&) {
  RethrowAsPDFCoreError(logger_.get(), 6, L"WriteBuffer: Unknown exception occurred");
}

}  // namespace QORPDFCoreLib
