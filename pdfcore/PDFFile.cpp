#include "pdfcore/PDFFile.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "pdfcore/ByteInputStream.h"
#include "pdfcore/PDFCoreLogger.h"
#include "pdfcore/PDFDoc.h"
#include "pdfcore/PDFException.h"
#include "pdfcore/TextConversion.h"

namespace QORPDFCoreLib {
namespace {

constexpr const char* kVersion = "v4.3.2.1";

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
    logger_->LogFormatA(PDFCoreLogger::kInfo, "PDF info: %dB (PageCount: %d)",
                        static_cast<int>(buffer_.size()), doc_->GetPageCount());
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
    buffer_.clear();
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
        auto stream = std::make_unique<ByteInputStream>(bytes);
        if (stream->fail()) ThrowPDFCoreError(logger_.get(), 66, L"Can't open buffer as stream");
        input_ = std::move(stream);
        buffer_ = bytes;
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
        auto file = std::make_unique<std::ifstream>(narrowPath, std::ios::binary);
        if (file->fail()) ThrowPDFCoreError(logger_.get(), 5, L"");
        file->seekg(0, std::ios::end);
        std::streamoff size = file->tellg();
        if (size < 0) ThrowPDFCoreError(logger_.get(), 5, L"");
        file->seekg(0);
        buffer_.resize(static_cast<std::size_t>(size));
        file->read(reinterpret_cast<char*>(buffer_.data()), size);
        if (file->gcount() != size) ThrowPDFCoreError(logger_.get(), 5, L"");
        file->clear();
        file->seekg(0);
        input_ = std::move(file);
      },
      L"OpenFile: Unknown exception occurred");
}

void PDFFile::SaveChangesIncrementally(bool writeLast, std::int32_t objNumWrittenLast) {
  logger_->Debug(L"Entering <SaveChangesIncrementally>");
  if (doc_ == nullptr) ThrowPDFCoreError(logger_.get(), 12, L"");
  // A second save appends to the first one's output: the document's last startxref
  // already names the section that output ends with.
  ByteVector previous;
  if (updateWritten_) previous.swap(buffer_);
  buffer_.clear();
  std::ostringstream out(std::ios::binary);
  doc_->WriteIncrementalUpdate(out, writeLast, writeLast ? objNumWrittenLast : 0,
                               updateWritten_ ? &previous : nullptr);
  std::string bytes = std::move(out).str();
  buffer_.assign(bytes.begin(), bytes.end());
  updateWritten_ = true;
}

ByteVector PDFFile::WriteBuffer() {
  logger_->Debug(L"Entering <WriteBuffer>");
  if (open_ && !saved_ && doc_->IsSomethingDirty()) {
    SaveChangesIncrementally(false, 0);
    saved_ = true;
  }
  if (!open_ || !saved_) ThrowPDFCoreError(logger_.get(), 12, L"");
  logger_->LogFormatA(PDFCoreLogger::kInfo, "Data written to buffer: Size %d B",
                      static_cast<int>(buffer_.size()));
  return buffer_;
}

}  // namespace QORPDFCoreLib
