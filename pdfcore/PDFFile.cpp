#include "pdfcore/PDFFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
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
// Bytes read from an input file at a time.
constexpr std::size_t kReadBlock = 256 * 1024;

[[noreturn]] void OutOfBounds() {
  qorstd::ThrowStdLibException(qorstd::StdLibException::kOutOfBounds, nullptr);
}

[[noreturn]] void ReadFailed() { ThrowPDFException(18, L"istream::read() failed", "PDFFile", "ReadOutput"); }

[[noreturn]] void WriteFailed() { ThrowPDFException(18, L"ostream::write() failed", "PDFFile", "WriteFile"); }

// An output stream buffer that counts the first skip bytes without keeping them (the
// unchanged input, which stays where it lies) and appends the rest to a byte vector.
class TailStreamBuf : public std::streambuf {
 public:
  TailStreamBuf(ByteVector& tail, std::int64_t skip) : tail_(tail), skip_(skip) {}
  std::int64_t Written() const { return written_; }

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char byte = traits_type::to_char_type(c);
    xsputn(&byte, 1);
    return c;
  }
  std::streamsize xsputn(const char* data, std::streamsize count) override {
    if (count <= 0) return 0;
    const std::int64_t skipped = std::clamp<std::int64_t>(skip_ - written_, 0, count);
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    tail_.insert(tail_.end(), bytes + skipped, bytes + count);
    written_ += count;
    return count;
  }
  pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) override {
    // Only the position can be asked for (tellp): the stream appends.
    if (off != 0 || dir == std::ios_base::beg || (which & std::ios_base::out) == 0)
      return pos_type(off_type(-1));
    return pos_type(static_cast<off_type>(written_));
  }

 private:
  ByteVector& tail_;
  std::int64_t skip_;
  std::int64_t written_ = 0;
};

void WriteAll(int fd, const unsigned char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) WriteFailed();
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

// Writes bytes at offset without moving the file's position.
void WriteAllAt(int fd, const ByteVector& bytes, std::int64_t offset) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n =
        ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) WriteFailed();
    done += static_cast<std::size_t>(n);
  }
}

// A file beside target that no one else made: created exclusively with mode 0666 less the
// umask, or with the mode of the regular file it is to replace.
int CreateBeside(const std::string& target, std::string& name) {
  struct stat existing {};
  const bool replaces = ::stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode);
  std::random_device random;
  for (int attempt = 0; attempt < 16; ++attempt) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".%08x.tmp", static_cast<unsigned>(random()));
    name = target + suffix;
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, replaces ? 0600 : 0666);
    if (fd >= 0 && replaces) ::fchmod(fd, existing.st_mode & 07777);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// The file a path names once its links are followed (the link itself is not replaced); the
// path as given when it names nothing yet.
std::string FollowLinks(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  return real != nullptr ? std::string(real.get()) : path;
}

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
    inputBytes_ = nullptr;
    inputFile_ = nullptr;
    inputSize_ = 0;
    RethrowAsPDFCoreError(logger_.get(), 6, failureText);
  }
  LogOpened();
  open_ = true;
  saved_ = false;
}

void PDFFile::OpenBuffer(const ByteVector& bytes) {
  logger_->Debug(L"Entering <OpenBuffer>");
  // A file already open keeps its document: nothing is copied for a refused call.
  if (open_) ThrowPDFCoreError(logger_.get(), 4, L"File is already opened");
  OpenBytes(bytes);
}

void PDFFile::OpenBuffer(ByteVector&& bytes) {
  logger_->Debug(L"Entering <OpenBuffer>");
  if (open_) ThrowPDFCoreError(logger_.get(), 4, L"File is already opened");
  OpenBytes(std::move(bytes));
}

void PDFFile::OpenBytes(ByteVector bytes) {
  OpenWith(
      [&] {
        if (bytes.empty()) throw std::invalid_argument("empty buffer");
        const auto size = static_cast<std::int64_t>(bytes.size());
        // The stream's bytes are the only copy: the buffer is filled from them when asked for.
        auto stream = std::make_unique<ByteInputStream>(std::move(bytes));
        if (stream->fail()) ThrowPDFCoreError(logger_.get(), 66, L"Can't open buffer as stream");
        inputBytes_ = &stream->GetBytes();
        input_ = std::move(stream);
        inputSize_ = size;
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
        inputFile_ = file->GetBuffer();
        input_ = std::move(file);
      },
      L"OpenFile: Unknown exception occurred");
}

// Standard exceptions (std::bad_alloc among them) leave the saving calls only as the PDF
// core's general error, PDFCoreException 6.
void PDFFile::SaveChangesIncrementally(bool writeLast, std::int32_t objNumWrittenLast) try {
  logger_->Debug(L"Entering <SaveChangesIncrementally>");
  if (doc_ == nullptr) ThrowPDFCoreError(logger_.get(), 12, L"");
  // A second save appends to the first one's output, whole: the document's last startxref
  // already names the section that output ends with.
  if (updateWritten_) MakeWhole();
  ByteVector previous;
  if (updateWritten_) previous.swap(buffer_);
  // The first save writes the input as it was read: changes made over it before are dropped.
  buffer_.clear();
  changes_.clear();
  try {
    ByteVector output;
    if (updateWritten_) {
      output.reserve(previous.size() + kUpdateReserve);
      ByteOutputStream out(output);
      doc_->WriteIncrementalUpdate(out, writeLast, writeLast ? objNumWrittenLast : 0, &previous);
    } else {
      // Only the update is kept: the unchanged input stays where it lies.
      output.reserve(kUpdateReserve);
      TailStreamBuf tail(output, inputSize_);
      std::ostream out(&tail);
      doc_->WriteIncrementalUpdate(out, writeLast, writeLast ? objNumWrittenLast : 0, nullptr);
      if (tail.Written() < inputSize_)
        ThrowPDFException(18, L"istream::read() failed", "PDFDoc", "copy_stream");
    }
    buffer_ = std::move(output);
    tailOnly_ = !updateWritten_;
  } catch (...) {
    // A failed save leaves the output of the previous one as it was.
    if (updateWritten_) buffer_.swap(previous);
    throw;
  }
  updateWritten_ = true;
} catch (const std::exception&) {
  RethrowAsPDFCoreError(logger_.get(), 6, L"SaveChangesIncrementally: Unknown exception occurred");
}

void PDFFile::ReadInput(std::int64_t offset, std::int64_t length, const Consumer& consume) {
  if (length <= 0) return;
  if (inputBytes_ != nullptr) {
    consume(inputBytes_->data() + offset, static_cast<std::size_t>(length));
    return;
  }
  if (inputFile_ == nullptr) ReadFailed();
  std::vector<unsigned char> block(static_cast<std::size_t>(std::min<std::int64_t>(length, kReadBlock)));
  while (length > 0) {
    const auto wanted = static_cast<std::size_t>(std::min<std::int64_t>(length, kReadBlock));
    // A file cut shorter since it was opened reads short: an error, never a crash.
    if (inputFile_->ReadAt(offset, reinterpret_cast<char*>(block.data()), wanted) != wanted) ReadFailed();
    consume(block.data(), wanted);
    offset += static_cast<std::int64_t>(wanted);
    length -= static_cast<std::int64_t>(wanted);
  }
}

void PDFFile::ReadChangedInput(std::int64_t offset, std::int64_t length, const Consumer& consume) {
  const std::int64_t end = offset + length;
  // The first change that ends after offset (changes never overlap).
  auto change = changes_.upper_bound(offset);
  if (change != changes_.begin() &&
      std::prev(change)->first + static_cast<std::int64_t>(std::prev(change)->second.size()) > offset)
    --change;
  while (offset < end) {
    if (change != changes_.end() && change->first <= offset) {
      const std::int64_t upTo =
          std::min(end, change->first + static_cast<std::int64_t>(change->second.size()));
      consume(change->second.data() + (offset - change->first), static_cast<std::size_t>(upTo - offset));
      offset = upTo;
      ++change;
    } else {
      const std::int64_t upTo = change != changes_.end() ? std::min(end, change->first) : end;
      ReadInput(offset, upTo - offset, consume);
      offset = upTo;
    }
  }
}

void PDFFile::ChangeInput(std::int64_t offset, const unsigned char* data, std::size_t size) {
  // One change over the union of this one and every change it overlaps or touches.
  std::int64_t from = offset, to = offset + static_cast<std::int64_t>(size);
  auto first = changes_.upper_bound(from);
  if (first != changes_.begin() &&
      std::prev(first)->first + static_cast<std::int64_t>(std::prev(first)->second.size()) >= from)
    --first;
  auto last = first;
  for (; last != changes_.end() && last->first <= to; ++last) {
    from = std::min(from, last->first);
    to = std::max(to, last->first + static_cast<std::int64_t>(last->second.size()));
  }
  ByteVector merged;
  merged.reserve(static_cast<std::size_t>(to - from));
  ReadChangedInput(from, to - from, [&](const unsigned char* bytes, std::size_t n) {
    merged.insert(merged.end(), bytes, bytes + n);
  });
  std::memcpy(merged.data() + (offset - from), data, size);
  changes_.erase(first, last);
  changes_.emplace(from, std::move(merged));
}

void PDFFile::MakeWhole() {
  if (WholeInBuffer() || input_ == nullptr) return;
  ByteVector whole;
  whole.reserve(static_cast<std::size_t>(inputSize_) + (updateWritten_ ? buffer_.size() : 0));
  ReadChangedInput(0, inputSize_, [&](const unsigned char* data, std::size_t size) {
    whole.insert(whole.end(), data, data + size);
  });
  if (updateWritten_) whole.insert(whole.end(), buffer_.begin(), buffer_.end());
  buffer_ = std::move(whole);
  changes_.clear();
  tailOnly_ = false;
}

std::int64_t PDFFile::GetOutputSize() const {
  if (WholeInBuffer()) return static_cast<std::int64_t>(buffer_.size());
  if (input_ == nullptr) return 0;
  return inputSize_ + (updateWritten_ ? static_cast<std::int64_t>(buffer_.size()) : 0);
}

void PDFFile::ReadOutput(std::int64_t offset, std::int64_t length, const Consumer& consume) {
  if (offset < 0 || length < 0 || offset > GetOutputSize() || length > GetOutputSize() - offset)
    OutOfBounds();
  if (length == 0) return;
  if (WholeInBuffer()) {
    consume(buffer_.data() + offset, static_cast<std::size_t>(length));
    return;
  }
  const std::int64_t fromInput = std::clamp<std::int64_t>(inputSize_ - offset, 0, length);
  ReadChangedInput(offset, fromInput, consume);
  if (length > fromInput)
    consume(buffer_.data() + (offset + fromInput - inputSize_), static_cast<std::size_t>(length - fromInput));
}

void PDFFile::OverwriteOutput(std::int64_t offset, const unsigned char* data, std::size_t size) {
  const auto length = static_cast<std::int64_t>(size);
  if (offset < 0 || offset > GetOutputSize() || length > GetOutputSize() - offset) OutOfBounds();
  if (size == 0) return;
  // Bytes of the input are changed beside it (a signature time stamp written in place: a few
  // KiB), the update where it is; a change across both puts the output together first.
  if (!WholeInBuffer() && offset + length <= inputSize_) return ChangeInput(offset, data, size);
  if (!WholeInBuffer() && (!updateWritten_ || offset < inputSize_)) MakeWhole();
  const std::int64_t at = WholeInBuffer() ? offset : offset - inputSize_;
  std::memcpy(buffer_.data() + at, data, size);
}

ByteVector& PDFFile::GetBuffer() {
  // Before a save the buffer is the input: copied only for a caller that asks for it.
  MakeWhole();
  return buffer_;
}

std::int64_t PDFFile::FinishOutput() {
  if (open_ && !saved_ && doc_->IsSomethingDirty()) {
    SaveChangesIncrementally(false, 0);
    saved_ = true;
  }
  if (!open_ || !saved_) ThrowPDFCoreError(logger_.get(), 12, L"");
  const std::int64_t size = GetOutputSize();
  logger_->LogFormatA(PDFCoreLogger::kInfo, "Data written to buffer: Size %d B", static_cast<int>(size));
  return size;
}

ByteVector PDFFile::WriteBuffer() try {
  logger_->Debug(L"Entering <WriteBuffer>");
  const std::int64_t size = FinishOutput();
  if (WholeInBuffer()) return buffer_;
  // Put together once, in the answer: the file goes on holding only the update.
  ByteVector output;
  output.reserve(static_cast<std::size_t>(size));
  ReadOutput(0, size, [&](const unsigned char* data, std::size_t length) {
    output.insert(output.end(), data, data + length);
  });
  return output;
} catch (const std::exception&) {
  RethrowAsPDFCoreError(logger_.get(), 6, L"WriteBuffer: Unknown exception occurred");
}

void PDFFile::Close() {
  doc_.reset();
  input_.reset();
  inputBytes_ = nullptr;
  inputFile_ = nullptr;
  inputSize_ = 0;
  buffer_.clear();
  changes_.clear();
  open_ = saved_ = updateWritten_ = tailOnly_ = false;
}

ByteVector PDFFile::TakeBuffer() try {
  logger_->Debug(L"Entering <TakeBuffer>");
  FinishOutput();
  MakeWhole();
  ByteVector output = std::move(buffer_);
  Close();
  return output;
} catch (const std::exception&) {
  RethrowAsPDFCoreError(logger_.get(), 6, L"TakeBuffer: Unknown exception occurred");
}

void PDFFile::WriteInputTo(int fd) {
  std::int64_t done = 0;
  if (inputFile_ != nullptr) {
    // The kernel copies (or shares the blocks of) the input: it never passes through here.
    loff_t from = 0;
    while (done < inputSize_) {
      const ssize_t n = ::copy_file_range(inputFile_->GetDescriptor(), &from, fd, nullptr,
                                          static_cast<std::size_t>(inputSize_ - done), 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && done == 0 && (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL))
        break;  // not between these files: a plain block copy below
      if (n < 0) WriteFailed();
      if (n == 0) ReadFailed();  // the input was cut shorter since it was opened
      done += n;
    }
  }
  ReadInput(done, inputSize_ - done,
            [fd](const unsigned char* data, std::size_t size) { WriteAll(fd, data, size); });
}

void PDFFile::WriteFile(const std::wstring& path) try {
  logger_->Debug(L"Entering <WriteFile>");
  FinishOutput();
  const std::wstring widePath = path.substr(0, path.find(L'\0'));
  const std::string target = FollowLinks(WideToMultiByte(widePath.c_str(), widePath.size(), kCodePageAnsi));
  std::string temporary;
  const int fd = target.empty() ? -1 : CreateBeside(target, temporary);
  if (fd < 0) ThrowPDFCoreError(logger_.get(), 5, L"Can't create " + widePath);
  bool open = true;
  try {
    if (WholeInBuffer()) {
      WriteAll(fd, buffer_.data(), buffer_.size());
    } else {
      WriteInputTo(fd);
      for (const auto& [at, bytes] : changes_) WriteAllAt(fd, bytes, at);
      if (updateWritten_) WriteAll(fd, buffer_.data(), buffer_.size());
    }
    open = false;
    if (::close(fd) != 0) WriteFailed();
    if (::rename(temporary.c_str(), target.c_str()) != 0)
      ThrowPDFCoreError(logger_.get(), 5, L"Can't replace " + widePath);
  } catch (...) {
    if (open) ::close(fd);
    ::unlink(temporary.c_str());
    throw;
  }
  logger_->LogFormatA(PDFCoreLogger::kInfo, "Data written to file: Size %lld B",
                      static_cast<long long>(GetOutputSize()));
} catch (const std::exception&) {
  RethrowAsPDFCoreError(logger_.get(), 6, L"WriteFile: Unknown exception occurred");
}

}  // namespace QORPDFCoreLib
