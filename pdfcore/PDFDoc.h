#pragma once

#include <cstdint>
#include <functional>
#include <istream>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "pdfcore/DecodeBudget.h"
#include "pdfcore/ObjectStreamCache.h"
#include "pdfcore/PDFObj.h"
#include "pdfcore/PDFObjectArena.h"
#include "pdfcore/PDFSignatureInfo.h"
#include "pdfcore/XRefTable.h"

namespace QORPDFCoreLib {

class DSS;
class PDFArray;
class PDFCoreLogger;
class PDFDictionary;
class PDFFile;
class PDFNull;
class ObjectStreamReader;
class PDFObjectParser;
class PDFPage;
class PDFPageTreeNode;
class PDFSecurityHandler;
class PDFSignerInterface;
class PDFStreamContent;

// The in-memory view of one PDF file: its cross-reference chain by revision, object access,
// document queries and the incremental writer. Created by PDFFile, which lends it the input.
class PDFDoc {
 public:
  // Opens the document from the file's input stream.
  explicit PDFDoc(PDFFile* file);
  PDFDoc(const PDFDoc&) = delete;
  PDFDoc& operator=(const PDFDoc&) = delete;
  virtual ~PDFDoc();

  // Never null: a missing, free or unreadable object is the document's shared PDFNull.
  virtual PDFObj* GetObject(std::int32_t objectNumber, std::int32_t revision, bool decrypt);
  virtual bool IsEncrypted();
  virtual PDFSecurityHandler* GetSecurityHandler();
  // Creates the update revision on first use.
  virtual std::int32_t GetUpdateRevisionNum();
  // Negative numbers count from the newest layer; out of range throws PDFException 63.
  virtual std::int32_t GetAbsoluteRevNum(std::int32_t revision);

  void CheckIs() const;
  std::int32_t SeekLastStartxref();
  char SetOffsetAndGetChar(std::int32_t offset);

  XRefTable* GetXRefTable() { return &xref_; }
  std::int32_t GetRevisionCount() const { return xref_.GetRevisionCount(true); }
  std::int32_t GetFileSize() const { return fileSize_; }
  DSS* GetDSS() { return dss_.get(); }
  PDFFile* GetFile() const { return file_; }
  PDFNull* GetNullObject() const { return null_.get(); }
  bool WritesXRefStreams() const { return writeXRefStreams_; }
  std::int32_t GetLastStartxref() const { return lastStartxref_; }
  // Decoded bytes the document's streams may still produce (DecodeBudget::DocumentDefault
  // when it was opened).
  DecodeBudget* GetDecodeBudget() { return &decodeBudget_; }

  // Object access (the table owns added objects).
  std::int32_t AddObject(std::unique_ptr<PDFObj> obj);
  std::unique_ptr<PDFObj> RemoveObject(PDFObj* obj);

  // Document queries.
  PDFDictionary* GetRoot(std::int32_t revision);
  void GetPDFVersion(int& major, int& minor);
  void ElevatePDFVersion(int major, int minor);
  void AddExtension(const std::wstring& prefix, const std::wstring& baseVersion, int extensionLevel);
  PDFPage* GetPage(int pageNumber, std::int32_t revision);
  int GetPageCount();
  double GetPageHeight(int pageNumber, bool inMillimetres, bool honourRotation);
  double GetPageWidth(int pageNumber, bool inMillimetres, bool honourRotation);
  std::wstring GetInfoProperty(const std::wstring& key);
  void SetInfoProperty(const std::wstring& key, const std::wstring& value);

  // Walks AcroForm /Fields and calls visit for every field of type Sig with its fully
  // qualified name. Fields reached twice (a /Kids loop) are skipped.
  using SignatureFieldVisitor = std::function<void(PDFDictionary& field, const std::wstring& name)>;
  void EnumerateSignatureFields(const SignatureFieldVisitor& visit);

  // Called when an object stored in the document changes: page lists are made again.
  void NoteEdit() { ++editCount_; }
  // The document's signatures in ascending order of the length they cover, listed on first
  // use and again after a preparation.
  std::vector<PDFSignatureInfo>& GetSignatureInfos();
  void EnumerateSignatures();
  // Validates the signer, lets it prepare and save the new signature; core error 8 once
  // the file's buffer was handed out as saved.
  PDFSignatureInfo PrepareSignature(PDFSignerInterface& signer);

  // Where the objects parsed for this document take their memory.
  PDFObjectArena* GetObjectArena() { return &objectArena_; }

  static bool IsOfType(PDFObj* obj, std::wstring_view typeName);
  static bool IsPage(PDFObj* obj) { return IsOfType(obj, L"Page"); }
  static bool IsPageTreeNode(PDFObj* obj) { return IsOfType(obj, L"Pages"); }

  // The incremental writer. previousOutput, when given, replaces the input as the bytes
  // the update is appended to (a second save of the same document).
  bool IsSomethingDirty();
  void WriteIncrementalUpdate(std::ostream& out, bool writeLast, std::int32_t objNumWrittenLast,
                              const ByteVector* previousOutput = nullptr);

 protected:
  // For stand-ins that serve objects without a file.
  PDFDoc();

 private:
  void Open();
  void LoadXRefTable();
  void ParseXRefSection(std::unique_ptr<PDFObj> section, PDFObjectParser& parser, bool& encrypted,
                        std::int32_t& xrefStm, std::int32_t& prev);
  void ParseXRefStream(std::int32_t offset, PDFObjectParser& parser, bool& encrypted, std::int32_t& prev,
                       bool hybrid);
  void ValidateAndRepairXRefData(PDFObjectParser& parser, std::int32_t& objNum, XRefRecord& record);
  void LoadSecurityHandler();

  PDFObj* FetchFromObjectStream(std::int32_t objNum, std::int32_t revision, XRefRecord& record);
  std::shared_ptr<const ObjectStreamIndex> IndexObjectStream(PDFStreamContent& stream);
  std::shared_ptr<const ObjectStreamIndex> BuildObjectStreamIndex(PDFStreamContent& stream,
                                                                  ObjectStreamFailure& failure);
  PDFObj* FetchFromFile(std::int32_t objNum, std::int32_t revision, bool decrypt, XRefRecord& record);
  // The pages of one revision in tree order, made by one walk and kept until an object of
  // the document changes. A tree whose counts disagree with its pages, or that the walk
  // cannot finish, is walked for each page as GetPage always did.
  struct PageList {
    bool built = false;
    bool walkEachTime = false;
    std::uint64_t edits = 0;
    std::uint64_t replaces = 0;
    std::vector<PDFPage*> pages;
  };
  PageList& GetPageList(std::int32_t revision, PDFObj* pagesEntry);
  void ListPages(PDFPageTreeNode* node, std::vector<PDFPage*>& pages, std::set<const PDFObj*>& visited,
                 std::size_t depth, bool& countsRight);
  PDFPage* ExplorePageTreeNode(int n, std::int64_t& counter, PDFPageTreeNode* node,
                               std::set<const PDFObj*>& visited, std::size_t depth);
  void ProcessSignatureField(PDFDictionary& field, const std::wstring& parentName,
                             const SignatureFieldVisitor& visit, std::set<const PDFObj*>& seen, int depth);
  void ProcessFieldArray(PDFArray& fields, const std::wstring& parentName, const SignatureFieldVisitor& visit,
                         std::set<const PDFObj*>& seen, int depth, const wchar_t* exceptionFormat);
  void EnumerateSignaturesCore();
  PDFDictionary* GetInfoDictionary(bool updating);
  double PageExtent(int pageNumber, bool height, bool inMillimetres, bool honourRotation);
  // Moves a newest trailer's Encrypt, ID, Root and Info into layer 0; answers whether it
  // names an Encrypt dictionary.
  template <typename Trailer>
  bool TakeTrailerEntries(Trailer& trailer, const wchar_t* rootBadType, const wchar_t* infoBadType,
                          const char* method);

  PDFObjectArena objectArena_;
  std::unique_ptr<PDFCoreLogger> logger_;
  std::istream* stream_ = nullptr;
  std::int32_t fileSize_ = 0;
  std::int32_t lastStartxref_ = 0;
  XRefTable xref_;
  bool writeXRefStreams_ = false;
  bool encrypted_ = false;
  bool loadingXRef_ = false;
  std::unique_ptr<PDFNull> null_;
  PDFFile* file_ = nullptr;
  std::unique_ptr<DSS> dss_;
  std::unique_ptr<PDFSecurityHandler> securityHandler_;
  DecodeBudget decodeBudget_;
  // Object numbers being fetched right now: a nested request for one of them is a cycle.
  std::vector<std::int32_t> fetching_;
  ObjectStreamCache objectStreams_;
  // Readers of object streams not in use (a fetch nested in another takes one of its own).
  std::vector<std::unique_ptr<ObjectStreamReader>> idleReaders_;
  std::vector<PageList> pageLists_;  // by absolute revision
  std::uint64_t editCount_ = 0;
  std::vector<PDFSignatureInfo> signatures_;
  bool signaturesValid_ = false;
};

}  // namespace QORPDFCoreLib
