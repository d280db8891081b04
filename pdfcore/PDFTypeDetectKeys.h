#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "pdfcore/PDFEntryMap.h"

namespace QORPDFCoreLib {

// The keys of a dictionary as the key rules read them: one bit per shared key, and the
// name of its /Type entry when that is a direct name.
class PDFEntryKeys {
 public:
  static constexpr int kWords = PDFKey::kSharedKeyLimit / 64;
  using Bits = std::array<std::uint64_t, kWords>;
  // TypeName() when there is no /Type entry, or its value is not a direct name.
  static constexpr int kNoType = -3;
  static constexpr int kTypeNotName = -2;

  explicit PDFEntryKeys(const PDFEntryMap& entries);

  const Bits& Present() const { return present_; }
  const PDFEntryMap& Entries() const { return entries_; }
  // The shared number of the direct /Type name, -1 for a name outside the shared table,
  // or kNoType / kTypeNotName.
  int TypeName() const { return typeName_; }

 private:
  const PDFEntryMap& entries_;
  Bits present_{};
  int typeName_ = kNoType;
};

// What a typed class needs of a dictionary's keys before its values are worth testing: the
// keys its MatchesEntries requires and the /Type name its IsAllowedEntry insists on.
class PDFKeyRule {
 public:
  PDFKeyRule(std::initializer_list<const wchar_t*> required, const wchar_t* type = nullptr);
  // The rule of a class that takes every dictionary (tests no value).
  static const PDFKeyRule& Any();

  const std::vector<const wchar_t*>& Required() const { return required_; }
  bool TakesAny() const { return takesAny_; }
  // False when the entries cannot match: a required key is missing, or /Type is a direct
  // name other than the class's own. Reads no value.
  bool Admits(const PDFEntryKeys& keys) const;

 private:
  PDFKeyRule() = default;

  std::vector<const wchar_t*> required_;
  PDFEntryKeys::Bits requiredBits_{};
  std::vector<const wchar_t*> requiredByText_;  // keys outside the shared table
  int type_ = -1;                               // shared number of the /Type name, -1 none
  bool takesAny_ = false;
};

}  // namespace QORPDFCoreLib
