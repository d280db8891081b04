#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "pdfcore/PDFDictionary.h"

namespace QORPDFCoreLib {

class FreeTypeFacade;
class PDFArray;
class PDFCoreLogger;
class PDFStreamContent;

// A font dictionary: /Type /Font with /Subtype and /BaseFont names.
class PDFFont : public PDFDictionary {
 public:
  PDFFont(std::int32_t byteOffset = 0, std::int32_t byteSize = 0, const PDFToken* token = nullptr);
  PDFFont(const PDFFont& other);
  ~PDFFont() override;

  std::unique_ptr<PDFObj> Clone() const override;
  bool IsAllowedEntry(const std::wstring& key, const PDFObj* value) const override;
  bool MatchesEntries(const PDFEntryMap& entries) const override;
  bool IsMandatoryEntry(const std::wstring& key) const override;
  virtual void InitDefaultEntries();

  void SetBaseFont(const std::wstring& name, bool replace);
  void SetSubtype(const std::wstring& name, bool replace);

 protected:
  // Stores a new name under key; "Can't set <key>" wraps a refused write.
  void SetNameEntry(const wchar_t* key, const std::wstring& name, bool replace, const char* sourceClass,
                    const char* method);
  // Stores obj under key after the editability check (code 21).
  void SetObjectEntry(const wchar_t* key, std::unique_ptr<PDFObj> obj, bool replace, const char* sourceClass,
                      const char* method);

 private:
  std::unique_ptr<PDFCoreLogger> logger_;
};

// The composite font of an embedded TrueType program: /Subtype /Type0, /Encoding
// /Identity-H and one CIDFontType2 descendant. Text shown with it is UTF-16 code units.
class PDFFontType0 : public PDFFont {
 public:
  PDFFontType0(std::int32_t byteOffset = 0, std::int32_t byteSize = 0, const PDFToken* token = nullptr);
  // A loaded font cannot be copied (PDFException 56); one read from a file copies as a
  // dictionary.
  PDFFontType0(const PDFFontType0& other);
  ~PDFFontType0() override;

  std::unique_ptr<PDFObj> Clone() const override;
  bool IsAllowedEntry(const std::wstring& key, const PDFObj* value) const override;
  bool MatchesEntries(const PDFEntryMap& entries) const override;
  // The keys MatchesEntries requires and the /Type name it insists on.
  static const PDFKeyRule& KeyRule();
  bool IsMandatoryEntry(const std::wstring& key) const override;
  void InitDefaultEntries() override;

  // The font must already be an indirect object of its document. Embeds the whole program.
  virtual bool LoadFromMemory(const ByteVector& bytes);
  // Width of the text at size points, in inches (measured on the whole program);
  // PDFException 50 before a load.
  virtual double GetTextWidth(const std::wstring& text, double size);
  // Takes text as shown with the font: from now on the font embeds a subset of its program
  // with the glyphs of every character shown so far, or the whole program where no subset
  // can be made (a warning says why). False before a load or when the dictionaries cannot be
  // written.
  bool EmbedSubsetFor(const std::wstring& text);

  void SetDescendantFonts(std::unique_ptr<PDFArray> fonts, bool replace);
  void SetEncoding(const std::wstring& name, bool replace);
  bool IsLoaded() const { return loaded_; }

 private:
  std::unique_ptr<PDFCoreLogger> ownLogger_;
  std::unique_ptr<FreeTypeFacade> facade_;
  bool loaded_ = false;
  std::set<std::uint16_t> shown_;  // UTF-16 code units
};

// The descendant of a Type0 font: glyphs by CID through /CIDToGIDMap, widths in /W.
class PDFFontCIDFontType2 : public PDFFont {
 public:
  PDFFontCIDFontType2(std::int32_t byteOffset = 0, std::int32_t byteSize = 0,
                      const PDFToken* token = nullptr);
  PDFFontCIDFontType2(const PDFFontCIDFontType2& other);
  ~PDFFontCIDFontType2() override;

  std::unique_ptr<PDFObj> Clone() const override;
  bool IsAllowedEntry(const std::wstring& key, const PDFObj* value) const override;
  bool MatchesEntries(const PDFEntryMap& entries) const override;
  // The keys MatchesEntries requires and the /Type name it insists on.
  static const PDFKeyRule& KeyRule();
  bool IsMandatoryEntry(const std::wstring& key) const override;
  void InitDefaultEntries() override;

  void SetCIDSystemInfo(std::unique_ptr<PDFObj> info, bool replace);
  void SetFontDescriptor(std::unique_ptr<PDFObj> descriptor, bool replace);
  void SetW(std::unique_ptr<PDFArray> widths, bool replace);
  void SetCIDToGIDMap(const ByteVector& bytes, bool reuse);

 private:
  std::unique_ptr<PDFCoreLogger> ownLogger_;
};

class PDFFontCIDSystemInfo : public PDFDictionary {
 public:
  PDFFontCIDSystemInfo(std::int32_t byteOffset = 0, std::int32_t byteSize = 0,
                       const PDFToken* token = nullptr);
  PDFFontCIDSystemInfo(const PDFFontCIDSystemInfo& other);
  ~PDFFontCIDSystemInfo() override;

  std::unique_ptr<PDFObj> Clone() const override;
  bool IsAllowedEntry(const std::wstring& key, const PDFObj* value) const override;
  bool MatchesEntries(const PDFEntryMap& entries) const override;
  // The keys MatchesEntries requires and the /Type name it insists on.
  static const PDFKeyRule& KeyRule();
  bool IsMandatoryEntry(const std::wstring& key) const override;

  void SetRegistry(const std::string& text, bool replace);
  void SetOrdering(const std::string& text, bool replace);
  void SetSupplement(std::int32_t value, bool replace);

 private:
  std::unique_ptr<PDFCoreLogger> logger_;
};

class PDFFontDescriptor : public PDFDictionary {
 public:
  PDFFontDescriptor(std::int32_t byteOffset = 0, std::int32_t byteSize = 0, const PDFToken* token = nullptr);
  PDFFontDescriptor(const PDFFontDescriptor& other);
  ~PDFFontDescriptor() override;

  std::unique_ptr<PDFObj> Clone() const override;
  bool IsAllowedEntry(const std::wstring& key, const PDFObj* value) const override;
  bool MatchesEntries(const PDFEntryMap& entries) const override;
  // The keys MatchesEntries requires and the /Type name it insists on.
  static const PDFKeyRule& KeyRule();
  bool IsMandatoryEntry(const std::wstring& key) const override;
  void InitDefaultEntries();

  void SetAscent(double value, bool replace);
  void SetDescent(double value, bool replace);
  void SetCapHeight(double value, bool replace);
  void SetFlags(std::int32_t value, bool replace);
  void SetItalicAngle(std::int32_t value, bool replace);
  void SetStemV(std::int32_t value, bool replace);
  void SetFontName(const std::wstring& name, bool replace);
  void SetFontBBox(double llx, double lly, double urx, double ury, bool replace);
  void SetFontBBox(std::unique_ptr<PDFArray> box, bool replace);
  // The font program as a Flate stream with /Length1.
  void SetFontFile2(const ByteVector& bytes, bool reuse);

 private:
  void SetReal(const wchar_t* key, double value, bool replace, const char* method);
  void SetInteger(const wchar_t* key, std::int32_t value, bool replace, const char* method);

  std::unique_ptr<PDFCoreLogger> logger_;
};

// Writes bytes as a Flate stream referenced from owner's key (reusing the stream already
// there when reuse is true); answers the stream.
PDFStreamContent* SetFontDataStream(PDFDictionary& owner, const wchar_t* key, const ByteVector& bytes,
                                    bool reuse, const wchar_t* failureText, const char* sourceClass,
                                    const char* method);

}  // namespace QORPDFCoreLib
