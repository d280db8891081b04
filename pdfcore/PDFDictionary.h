#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "pdfcore/PDFEntryMap.h"
#include "pdfcore/PDFObj.h"

namespace QORPDFCoreLib {

class PDFKeyRule;

// A dictionary that owns its values, and the base of streams and typed dictionaries, which
// state their rules through IsAllowedEntry, MatchesEntries and IsMandatoryEntry.
class PDFDictionary : public PDFNonPrimitiveObj {
 public:
  PDFDictionary(std::int32_t byteOffset = 0, std::int32_t byteSize = 0, const PDFToken* token = nullptr);
  PDFDictionary(const PDFDictionary& other);
  ~PDFDictionary() override;

  void FillInstanceViaToken(const PDFToken* token) override;
  std::wstring Dump(int indent, bool flat) const override;
  std::unique_ptr<PDFObj> Clone() const override;
  void ClearDirty() override;
  void SetDoc(PDFDoc* doc) override;
  void SetRevision(std::int32_t revision) override;
  bool IsEqual(const PDFObj* other) const override;
  int CheckConsistency(std::int32_t expectedRevision, std::int32_t expectedObjectNumber,
                       const PDFObj* expectedParent) const override;
  void Decrypt() override;
  void SetParent(PDFObj* parent) override;
  void Encode(ByteVector& output, std::int32_t& offset, bool encrypt) override;
  void Encode(ByteVector& output, std::int32_t& offset) override;
  bool ReplaceChildObj(PDFObj* oldObj, PDFObj* newObj) override;

  virtual bool ShouldDecryptEntry(const std::wstring& key) const;
  // Detaches the value and hands it to the caller.
  virtual std::unique_ptr<PDFObj> Remove(const std::wstring& key);
  virtual void Delete(const std::wstring& key);
  virtual bool IsAllowedEntry(const std::wstring& key, const PDFObj* value) const;
  virtual bool MatchesDictionary(const PDFDictionary* other) const;
  virtual bool MatchesEntries(const PDFEntryMap& entries) const;
  virtual bool IsMandatoryEntry(const std::wstring& key) const;

  // Null when the key is absent or holds null. References are not followed.
  PDFObj* GetDictEntry(std::wstring_view key) const;
  const PDFEntryMap& GetEntries() const { return entries_; }
  std::size_t GetSize() const { return entries_.size(); }

  // Stores value under key. The dropped value is deleted with deleteOld, otherwise
  // detached and returned.
  std::unique_ptr<PDFObj> SetDictEntry(const std::wstring& key, std::unique_ptr<PDFObj> value,
                                       bool deleteOld = true);
  std::unique_ptr<PDFObj> SetDictEntryInternal(const std::wstring& key, std::unique_ptr<PDFObj> value,
                                               bool deleteOld = true);
  // Replaces all entries; the values of entries belong to the dictionary afterwards. Without
  // deleteOld the previous values are detached and returned.
  PDFEntryMap SetDict(PDFEntryMap&& entries, bool deleteOld = true);
  // For the object parser: entries it has matched to this class replace the new object's own.
  void SetDictUnchecked(PDFEntryMap&& entries);

  // Typed setters: a new hex string, name, integer or real under key.
  void SetDictEntry(const std::wstring& key, const ByteVector& bytes, bool deleteOld = true);
  void SetDictEntry(const std::wstring& key, const std::wstring& name, bool deleteOld = true);
  void SetDictEntry(const std::wstring& key, const wchar_t* name, bool deleteOld = true) {
    SetDictEntry(key, std::wstring(name), deleteOld);
  }
  void SetDictEntry(const std::wstring& key, std::int32_t value, bool deleteOld = true);
  void SetDictEntry(const std::wstring& key, double value, bool deleteOld = true);
  // A new literal string (stringType 0 text string, 1 ASCII string).
  void SetDictEntryString(const std::wstring& key, const std::wstring& text, std::int32_t stringType,
                          bool deleteOld = true);

  // The value of a name entry (references followed); PDFException 3 when there is none.
  const std::wstring& GetDictEntryValue(const std::wstring& key) const;
  double GetDictEntryNumber(const std::wstring& key, bool useDefault, double defaultValue) const;

 protected:
  // For derived classes with their own type code (streams).
  PDFDictionary(std::int32_t type, std::int32_t byteOffset, std::int32_t byteSize, const PDFToken* token);

 private:
  PDFEntryMap ReplaceEntries(PDFEntryMap&& entries, bool deleteOld);
  void StoreTyped(const std::wstring& key, std::unique_ptr<PDFObj> value, bool deleteOld, const char* method);

  PDFEntryMap entries_;
};

}  // namespace QORPDFCoreLib
