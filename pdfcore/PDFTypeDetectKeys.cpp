/*
 * Reduces a dictionary to one bit per shared key plus its /Type name, so that a class can be ruled
 * out by comparing words. PDFEntryKeys refers to the entry map, which must outlive it; PDFKeyRule
 * holds the demands of a class, and Admits compares the two.
 */
#include "pdfcore/PDFTypeDetectKeys.h"

#include "pdfcore/PDFPrimitives.h"
#include "pdfcore/PDFResolve.h"

namespace QORPDFCoreLib {
namespace {

int TypeKey() {
  static const int index = PDFKey::SharedIndexOf(L"Type");
  return index;
}

}  // namespace

PDFEntryKeys::PDFEntryKeys(const PDFEntryMap& entries) : entries_(entries) {
  const int typeKey = TypeKey();
  for (const PDFEntry& entry : entries) {
    const int index = entry.first.SharedIndex();
    if (index < 0) continue;
    // Index 70 sets bit 6 of word 1.
    present_[static_cast<unsigned>(index) >> 6] |= std::uint64_t{1} << (index & 63);
    if (index != typeKey) continue;
    const PDFName* name = entry.second != nullptr ? AsKind<PDFName>(entry.second.get()) : nullptr;
    typeName_ = name != nullptr ? PDFKey::SharedIndexOfText(name->GetValue()) : kTypeNotName;
  }
}

// Stores the key pointers as given, so their text must outlive the rule.
PDFKeyRule::PDFKeyRule(std::initializer_list<const wchar_t*> required, const wchar_t* type)
    : required_(required), type_(type != nullptr ? PDFKey::SharedIndexOf(type) : -1) {
  for (const wchar_t* key : required_) {
    const int index = PDFKey::SharedIndexOf(key);
    if (index < 0)
      requiredByText_.push_back(key);
    else
      requiredBits_[static_cast<unsigned>(index) >> 6] |= std::uint64_t{1} << (index & 63);
  }
}

const PDFKeyRule& PDFKeyRule::Any() {
  static const PDFKeyRule any = [] {
    PDFKeyRule rule;
    rule.takesAny_ = true;
    return rule;
  }();
  return any;
}

bool PDFKeyRule::Admits(const PDFEntryKeys& keys) const {
  // Every required bit must survive the mask: required 0110 against present 0100 leaves 0100, and
  // the rule refuses.
  for (int w = 0; w < PDFEntryKeys::kWords; ++w)
    if ((keys.Present()[w] & requiredBits_[w]) != requiredBits_[w]) return false;
  for (const wchar_t* key : requiredByText_)
    if (keys.Entries().find(key) == keys.Entries().end()) return false;
  // A name outside the shared table (-1) is never the class's own, which is shared.
  const int name = keys.TypeName();
  return type_ < 0 || name == PDFEntryKeys::kNoType || name == PDFEntryKeys::kTypeNotName || name == type_;
}

}  // namespace QORPDFCoreLib
