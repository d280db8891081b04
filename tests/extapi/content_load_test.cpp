// Loading a file into the content store: the stored text is the Base64 of the file's bytes
// however the read pieces fall, a file that changes while it is read gives the outcome a
// whole read gives, and every refusal leaves nothing behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>

#include "Mrvx.h"
#include "api/ResultBuffers.h"
#include "extapi/ContentStore.h"
#include "extapi/FileBase64.h"
#include "extapi/FileHelpers.h"
#include "tests/extapi/ExtapiTestSupport.h"

using namespace extapitest;
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kPiece = MrvxApi::kFileBase64PieceBytes;

std::string RandomBytes(std::size_t size) {
  std::mt19937 random(static_cast<unsigned>(size));
  std::string bytes(size, '\0');
  for (auto& b : bytes) b = static_cast<char>(random());
  return bytes;
}

std::size_t OpenDescriptors() {
  return static_cast<std::size_t>(
      std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

class ContentLoadTest : public ::testing::Test {
 protected:
  void SetUp() override { world_.Initialize(); }

  std::string File(const std::string& name, const std::string& bytes) {
    const std::string path = world_.Root() + "/" + name;
    WriteFile(path, bytes);
    return path;
  }
  // The identifier's number; the load must succeed.
  unsigned long Load(const std::string& path) {
    char* id = nullptr;
    EXPECT_EQ(MrvxContentLoadFile(path.c_str(), &id), 0) << path;
    const std::string text = Take(id);
    return text.size() > 5 ? std::stoul(text.substr(5)) : 0;
  }
  std::string Content(unsigned long number) {
    char* text = nullptr;
    EXPECT_EQ(MrvxGetContent(("MRVX_" + std::to_string(number)).c_str(), &text), 0);
    return Take(text);
  }

  ExtWorld world_;
};

TEST_F(ContentLoadTest, StoredTextIsTheBase64OfTheFileWhereverThePiecesEnd) {
  // Around the piece boundaries, every remainder modulo 3, and one above the size from
  // which the text's storage is backed by huge pages.
  for (const std::size_t size :
       {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{4}, kPiece - 1, kPiece, kPiece + 1,
        kPiece + 2, 2 * kPiece, 2 * kPiece + 1, std::size_t{5} << 20 | 1}) {
    SCOPED_TRACE(size);
    const std::string bytes = RandomBytes(size);
    const unsigned long number = Load(File("content.bin", bytes));
    EXPECT_EQ(Content(number), Base64Of(bytes));
    const auto entry = MrvxApi::ContentStore::Instance().Find("MRVX_" + std::to_string(number));
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->fileName, L"content.bin");
    EXPECT_EQ(entry->base64Transfer, 0);
    EXPECT_TRUE(entry->name.empty() && entry->fileNameExt.empty() && entry->contentType.empty());
  }
}

// The size is seen before the bytes are read; what happens to the file in between decides
// as it does for a whole read.
TEST_F(ContentLoadTest, AFileThatChangesWhileReadGivesWhatAWholeReadGives) {
  struct Case {
    const char* name;
    std::size_t bytes;  // in the file when it is read
    std::size_t seen;   // its size seen before
    bool unlink;        // removed once open
    bool ok;            // read; else refused, the text untouched
  };
  const Case cases[] = {
      {"unchanged", 2 * kPiece + 5, 2 * kPiece + 5, false, true},
      {"grew by a byte", kPiece + 1, kPiece, false, false},
      {"grew within the last piece", 100, 99, false, false},
      {"grew from nothing", 1, 0, false, false},
      {"shrank", 100, 3 * kPiece, false, true},
      {"shrank to nothing", 0, 300, false, true},
      {"removed once open", kPiece + 7, kPiece + 7, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = RandomBytes(c.bytes);
    const std::string path = File("changing.bin", bytes);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    if (c.unlink) {
      ASSERT_EQ(::unlink(path.c_str()), 0);
    }
    std::string text = "untouched";
    EXPECT_EQ(MrvxApi::ReadOpenFileBase64(fd, c.seen, text), c.ok);
    EXPECT_EQ(text, c.ok ? Base64Of(bytes) : "untouched");
    // Written into the one block sized from the size seen, which never had to grow.
    if (c.ok && c.bytes == c.seen) {
      EXPECT_EQ(text.capacity(), text.size());
    }
    ::close(fd);
  }
}

TEST_F(ContentLoadTest, RefusalsGiveTheirCodesAndLeaveNothingBehind) {
  const std::size_t savedLimit = MrvxApi::MaxContentFileSize();
  MrvxApi::SetMaxContentFileSize(3 * kPiece);
  const std::string atLimit = File("at-limit.bin", RandomBytes(3 * kPiece));
  const std::string overLimit = File("over-limit.bin", RandomBytes(3 * kPiece + 1));
  const std::string empty = File("empty.bin", "");
  ASSERT_EQ(::mkfifo((world_.Root() + "/fifo").c_str(), 0600), 0);
  fs::create_directory(world_.Root() + "/folder");
  struct Case {
    std::string path;
    std::int32_t code;
  };
  const Case cases[] = {
      {overLimit, MRVX_E_FILE_LOAD},
      {empty, MRVX_E_CONTENT_NOT_FOUND},
      {world_.Root() + "/missing.bin", MRVX_E_FILE_LOAD},
      {world_.Root() + "/fifo", MRVX_E_FILE_LOAD},
      {world_.Root() + "/folder", MRVX_E_FILE_LOAD},
      {"/dev/zero", MRVX_E_FILE_LOAD},
      // Its size is 0, yet it has bytes: a file that grew after its size was seen.
      {"/proc/self/status", MRVX_E_FILE_LOAD},
  };
  unsigned long last = Load(atLimit);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const std::size_t buffers = MrvApi::LiveResultBufferCount();
    const std::size_t descriptors = OpenDescriptors();
    char* id = reinterpret_cast<char*>(1);
    EXPECT_EQ(MrvxContentLoadFile(c.path.c_str(), &id), c.code);
    EXPECT_EQ(id, reinterpret_cast<char*>(1));
    EXPECT_EQ(MrvApi::LiveResultBufferCount(), buffers);
    EXPECT_EQ(OpenDescriptors(), descriptors);
    // No entry was made: the next load gets the next identifier.
    const unsigned long next = Load(atLimit);
    EXPECT_EQ(next, last + 1);
    last = next;
  }
  MrvxApi::SetMaxContentFileSize(savedLimit);
  EXPECT_EQ(Content(Load(overLimit)), Base64Of(ReadFile(overLimit)));
}

}  // namespace
