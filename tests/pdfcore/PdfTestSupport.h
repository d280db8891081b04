#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "pdfcore/PDFDoc.h"
#include "pdfcore/PDFException.h"
#include "pdfcore/PDFObj.h"
#include "pdfcore/PDFPrimitives.h"

namespace pdftest {

using QORPDFCoreLib::ByteVector;

// A document stand-in: numbered objects held in memory, revisionCount layers of which
// the last is the update revision.
class MemoryDoc : public QORPDFCoreLib::PDFDoc {
 public:
  explicit MemoryDoc(std::int32_t revisionCount = 2) : revisionCount_(revisionCount) {}

  // Stores obj as indirect object number with the given revision (default: oldest).
  QORPDFCoreLib::PDFObj* Put(std::int32_t number, std::unique_ptr<QORPDFCoreLib::PDFObj> obj,
                             std::int32_t revision = 0);

  QORPDFCoreLib::PDFObj* GetObject(std::int32_t objectNumber, std::int32_t revision, bool decrypt) override;
  bool IsEncrypted() override { return false; }
  QORPDFCoreLib::PDFSecurityHandler* GetSecurityHandler() override { return nullptr; }
  std::int32_t GetUpdateRevisionNum() override { return revisionCount_ - 1; }
  std::int32_t GetAbsoluteRevNum(std::int32_t revision) override;

 private:
  std::int32_t revisionCount_;
  std::map<std::int32_t, std::unique_ptr<QORPDFCoreLib::PDFObj>> objects_;
  QORPDFCoreLib::PDFNull null_;
};

std::string ToString(const ByteVector& bytes);
ByteVector ToBytes(const std::string& text);

// The encoded form of obj at offset 0 (slot 12 / slot 11).
std::string Encoded(QORPDFCoreLib::PDFObj& obj);

// Runs a command through the shell; answers its exit status and stdout.
int RunCommand(const std::string& command, std::string* output = nullptr);

// A fresh private folder under the system's temporary folder; it goes when the process ends.
std::string MakeTempDir();
void WriteFile(const std::string& path, const std::string& content);
std::string ReadFile(const std::string& path);

// Logs written through a LogCallbackTable while the capture lives.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  std::vector<std::wstring> lines;  // "<LEVEL> <name>: <text>"
};

}  // namespace pdftest

#define EXPECT_PDF_ERROR(statement, code)                    \
  do {                                                       \
    try {                                                    \
      statement;                                             \
      ADD_FAILURE() << "expected PDF core error " << (code); \
    } catch (const QORPDFCoreLib::PDFCoreException& e) {     \
      EXPECT_EQ((code), e.GetErrorNumber());                 \
    }                                                        \
  } while (0)

#define EXPECT_PDF_MESSAGE(statement, code, message)         \
  do {                                                       \
    try {                                                    \
      statement;                                             \
      ADD_FAILURE() << "expected PDF core error " << (code); \
    } catch (const QORPDFCoreLib::PDFCoreException& e) {     \
      EXPECT_EQ((code), e.GetErrorNumber());                 \
      EXPECT_EQ(std::wstring(message), e.GetMessage());      \
    }                                                        \
  } while (0)
