/*
 * Keeps a file's cross-reference records in one map per revision, oldest first, and answers
 * lookups as seen from a given revision. A revision argument passes through Absolute, so negative
 * numbers count back from the newest layer. While the chain loads, AddXRefData files records;
 * StampRevisions then marks each with its layer and, for long chains, builds the holder index that
 * later searches use. A lookup that misses may pull an older record up as a copy, and edits gather
 * in the update revision. Code that changes layers must keep recordCount_, lastValid_, holders_
 * and replaceCount_ in step.
 */
#include "pdfcore/XRefTable.h"

#include <algorithm>
#include <climits>

#include "pdfcore/PDFException.h"

namespace QORPDFCoreLib {
namespace {

constexpr const char* kClass = "XRefTable";
// Chains up to this many revisions are searched layer by layer; longer ones get the holder
// index, whose memory (four bytes a record and a number) only pays off there.
constexpr std::size_t kIndexedChainLength = 64;

// Compares just what a section states about an object. The loaded object and the revision are left
// out, so a repaired record can agree with one already in use.
bool SameEntry(const XRefRecord& a, const XRefRecord& b) {
  return a.isFree == b.isFree && a.generation == b.generation && a.offset == b.offset;
}

}  // namespace

XRefTable::~XRefTable() = default;

// With five layers, -1 gives 4, -5 gives 0, and both -6 and 5 throw. In an empty table no number
// is valid, so even -1 throws.
std::int32_t XRefTable::GetAbsoluteRevNum(std::int32_t rev) const {
  std::int64_t absolute = rev < 0 ? static_cast<std::int64_t>(rev) + static_cast<std::int64_t>(layers_.size())
                                  : static_cast<std::int64_t>(rev);
  if (absolute < 0 || absolute >= static_cast<std::int64_t>(layers_.size()))
    ThrowPDFException(63, L"RevisionNumber out of bounds", kClass, "GetAbsoluteRevNum");
  return static_cast<std::int32_t>(absolute);
}

std::int32_t XRefTable::Absolute(std::int32_t rev, const char* method) const {
  try {
    return GetAbsoluteRevNum(rev);
  } catch (const PDFException& e) {
    // The message and error number stay as they were; the method name changes to the one the
    // caller used.
    throw PDFException(e.GetMessage(), e.GetErrorNumber(), kClass, method, &e);
  }
}

// The new layer becomes the newest, so -1 means this one from now on. Existing layers keep their
// numbers, which is why holders_ may stay.
std::int32_t XRefTable::AddRevision() {
  layers_.emplace_back();
  lastValid_ = false;
  return static_cast<std::int32_t>(layers_.size()) - 1;
}

// Shifts the number of each existing layer up by one, so an index built earlier would point at the
// wrong layers and is dropped. updateRevision_ is not shifted, so the chain must be complete
// before an update revision is created, and StampRevisions must run after the last call.
void XRefTable::InsertOldestRevision() {
  if (layers_.size() >= static_cast<std::size_t>(kMaxRevisions))
    ThrowPDFException(2, L"Cross-reference chain has more revisions than a document may have", kClass,
                      "InsertOldestRevision");
  layers_.emplace_front();
  lastValid_ = false;
  holders_.Clear();
}

XRefRecord* XRefTable::Put(std::int32_t layer, std::int32_t objNum, XRefRecord record) {
  XRefRecordMap& records = layers_[layer].records;
  const std::size_t before = records.Size();
  XRefRecord* held = records.Assign(objNum, std::move(record));
  // The size difference is 1 for a new number and 0 for a replaced one, so replacing leaves the
  // count alone.
  recordCount_ += records.Size() - before;
  // lastHighest already covers the older layers, so a record pulled up from one of them cannot
  // exceed it and the settled values survive. The update layer is exempt because GetLastObjNum
  // reads its numbers directly.
  if (lastValid_ && !IsUpdateLayer(layer) && objNum > layers_[layer].lastHighest) lastValid_ = false;
  return held;
}

// Runs its body once per table; later calls return at once, so the update revision keeps its
// number.
void XRefTable::CreateUpdateRevision() {
  if (hasUpdateRevision_) return;
  updateRevision_ = AddRevision();
  hasUpdateRevision_ = true;
  // Objects read for editing are copied into the update revision: let its index reach
  // as far as the older revisions' records do.
  layers_[updateRevision_].records.SetIndexAllowance(GetRecordCount());
}

std::int32_t XRefTable::GetUpdateRevisionNum() {
  CreateUpdateRevision();
  return updateRevision_;
}

// Three loaded revisions plus an update revision give 4, or 3 with withoutUpdate.
std::int32_t XRefTable::GetRevisionCount(bool withoutUpdate) const {
  auto count = static_cast<std::int32_t>(layers_.size());
  return withoutUpdate && hasUpdateRevision_ ? count - 1 : count;
}

void XRefTable::AddXRefData(std::int32_t objNum, XRefRecord record, std::int32_t rev) {
  AddXRefData(objNum, std::move(record), rev, false);
}

// Decides between a record already filed and a new one for the same number. Say the present one is
// in use at offset 100: a plain record for offset 200 is ignored, a repaired one for offset 100
// with the same generation replaces it, and a repaired one for offset 200 throws. A free record
// gives way to a repaired one, or to an in-use one when replaceFree is set.
void XRefTable::AddXRefData(std::int32_t objNum, XRefRecord record, std::int32_t rev, bool replaceFree) {
  XRefRecordMap& records = layers_[Absolute(rev, "AddXRefData")].records;
  // Sections are filed while the chain loads, before the holders are indexed.
  lastValid_ = false;
  // Until StampRevisions builds the index again, searches go layer by layer.
  holders_.Clear();
  XRefRecord* present = records.Find(objNum);
  if (present == nullptr) {
    records.Insert(objNum, std::move(record));
    ++recordCount_;
    return;
  }
  auto replace = [&] {
    // Counted before the assignment destroys the old object, to which callers may still hold
    // pointers.
    if (present->object != nullptr) ++replaceCount_;
    *present = std::move(record);
  };
  if (replaceFree && present->isFree && !record.isFree) return replace();
  if (!record.repaired) return;  // the first record filed for a number wins
  if (present->isFree || SameEntry(*present, record)) return replace();
  ThrowPDFException(2, L"Cross-reference table is inconsistent", kClass, "AddXRefData");
}

// Looks in the one layer only. A free record counts as existing.
bool XRefTable::XRefRecordExists(std::int32_t objNum, std::int32_t rev) const {
  return layers_[Absolute(rev, "XRefRecordExists")].records.Contains(objNum);
}

// A miss with searchOlder copies the newest older record into the asked layer, so the next call
// finds it at once and changes through the returned pointer leave the older layer untouched. With
// number 7 in layers 0 and 2, asking at 4 copies from 2. Free records count as found, so callers
// must check isFree themselves.
XRefRecord* XRefTable::GetXRefRecord(std::int32_t objNum, std::int32_t rev, bool searchOlder) {
  std::int32_t absolute = Absolute(rev, "GetXRefRecord");
  if (XRefRecord* record = layers_[absolute].records.Find(objNum)) return record;
  if (!searchOlder) return nullptr;
  const std::int32_t holder = NewestHolderBelow(objNum, absolute);
  if (holder < 0) return nullptr;
  CopyXRefRecord(holder, absolute, objNum);
  return layers_[absolute].records.Find(objNum);
}

// The bound is exclusive: for a number in layers 1 and 3, below 4 gives 3, below 3 gives 1 and
// below 1 gives -1.
std::int32_t XRefTable::NewestHolderBelow(std::int32_t objNum, std::int32_t below) const {
  // Layers copy records from older ones only, so the newest holder as loaded holds what any
  // copy made since would hold.
  if (holders_.Built()) return holders_.NewestBelow(objNum, below);
  for (std::int32_t i = below - 1; i >= 0; --i)
    if (layers_[i].records.Contains(objNum)) return i;
  return -1;
}

// Gives the target layer its own clone of a loaded object, so that editing it cannot alter the
// source. If the source lacks the number, the target stays as it is.
void XRefTable::CopyXRefRecord(std::int32_t from, std::int32_t to, std::int32_t objNum) {
  std::int32_t source = Absolute(from, "CopyXRefRecord");
  std::int32_t target = Absolute(to, "CopyXRefRecord");
  const XRefRecord* found = layers_[source].records.Find(objNum);
  if (found == nullptr) return;
  XRefRecord copy = found->CopyFields();
  if (found->object != nullptr) {
    copy.object = found->object->Clone();
    copy.object->SetRevision(target);
  }
  // Elsewhere a copy keeps the revision of its source, which lets FindNotBeforeRevision report
  // where the definition came from. In the update revision a copy counts as a new definition.
  if (hasUpdateRevision_ && target == updateRevision_) copy.revision = updateRevision_;
  // Must come before Put, which overwrites the record and its object.
  if (const XRefRecord* present = layers_[target].records.Find(objNum);
      present != nullptr && present->object != nullptr)
    ++replaceCount_;
  Put(target, objNum, std::move(copy));
}

// Takes ownership and numbers the object one above the highest in use: after 12 comes 13, and an
// empty table starts at 1.
std::int32_t XRefTable::AddObject(std::unique_ptr<PDFObj> obj) {
  if (obj == nullptr) ThrowPDFException(3, L"obj is null", kClass, "AddObject");
  // Comes first because GetLastObjNum(-1) would throw on a table without layers.
  std::int32_t update = GetUpdateRevisionNum();
  std::int32_t last = GetLastObjNum(-1);
  // Stops while last + 1 still fits; the highest number ever given out is INT32_MAX - 1.
  if (last >= INT32_MAX - 1) ThrowPDFException(2, L"No object number left", kClass, "AddObject");
  std::int32_t number = last + 1;
  obj->SetObjectNumber(number);
  obj->SetDirty();
  obj->SetRevision(update);
  XRefRecord record;
  record.revision = update;
  record.object = std::move(obj);
  Put(update, number, std::move(record));
  return number;
}

// Hands ownership back to the caller. Just the very object held by the update revision is
// accepted, not another copy with the same number. Afterwards a search through older layers can
// find an earlier record of that number again.
std::unique_ptr<PDFObj> XRefTable::RemoveObject(PDFObj* obj) {
  if (obj == nullptr) ThrowPDFException(3, L"obj is null", kClass, "RemoveObject");
  if (obj->IsDirect()) ThrowPDFException(3, L"obj is direct", kClass, "RemoveObject");
  std::int32_t update = GetUpdateRevisionNum();
  XRefRecordMap& records = layers_[update].records;
  XRefRecord* record = records.Find(obj->GetObjectNumber());
  if (record == nullptr || record->object.get() != obj)
    ThrowPDFException(3, L"obj is not in update revision", kClass, "RemoveObject");
  // Moved out before Erase, which would otherwise destroy the object while its number is still
  // being read.
  std::unique_ptr<PDFObj> removed = std::move(record->object);
  records.Erase(obj->GetObjectNumber());
  --recordCount_;
  ++replaceCount_;
  return removed;
}

// The highest number in layers 0 to rev. If the older layers reach 40 and the update revision
// holds 41 and 42, the result is 42; with an empty update revision it is 40.
std::int32_t XRefTable::GetLastObjNum(std::int32_t rev) const {
  std::int32_t absolute = Absolute(rev, "GetLastObjNum");
  SettleLast();
  // The update revision's own numbers change with every object added: taken as they stand.
  if (!IsUpdateLayer(absolute)) return layers_[absolute].lastHighest;
  const XRefRecordMap& records = layers_[absolute].records;
  const std::int32_t older = absolute > 0 ? layers_[absolute - 1].lastHighest : 0;
  return records.Empty() ? older : std::max(older, records.Highest());
}

std::vector<std::int32_t> XRefTable::GetObjNums(std::int32_t rev) const {
  std::int32_t absolute = Absolute(rev, "GetObjNums");
  // Indexed numbers are marked in one pass over a flag per number; the few others are sorted.
  std::size_t length = 0;
  for (std::int32_t i = 0; i <= absolute; ++i) length = std::max(length, layers_[i].records.IndexLength());
  std::vector<std::uint8_t> seen(length, 0);
  std::vector<std::int32_t> rest;
  for (std::int32_t i = 0; i <= absolute; ++i) layers_[i].records.CollectNumbers(seen, rest);
  std::sort(rest.begin(), rest.end());
  // unique drops equal neighbours only, so the sort has to come first.
  rest.erase(std::unique(rest.begin(), rest.end()), rest.end());
  std::vector<std::int32_t> numbers;
  auto other = rest.begin();
  // Negative numbers go before the flagged ones and the remainder after them, which keeps the
  // result ascending: flags for 0, 3 and 5 with -2 and 900 in rest give -2, 0, 3, 5, 900.
  for (; other != rest.end() && *other < 0; ++other) numbers.push_back(*other);
  for (std::size_t n = 0; n < seen.size(); ++n)
    if (seen[n] != 0) numbers.push_back(static_cast<std::int32_t>(n));
  numbers.insert(numbers.end(), other, rest.end());
  return numbers;
}

// Builds the whole list for each call, so callers in a loop should keep the result.
std::int32_t XRefTable::GetObjNumsCount(std::int32_t rev) const {
  return static_cast<std::int32_t>(GetObjNums(rev).size());
}

std::int32_t XRefTable::GetRootObjNum(std::int32_t rev) const {
  return layers_[Absolute(rev, "GetRootObjNum")].root;
}
void XRefTable::SetRootObjNum(std::int32_t n, std::int32_t rev) {
  layers_[Absolute(rev, "SetRootObjNum")].root = n;
  // The settled roots of this and newer layers may derive from the old value. Setting 0 makes the
  // layer inherit from older ones again.
  lastValid_ = false;
}
std::int32_t XRefTable::GetInfoObjNum(std::int32_t rev) const {
  return layers_[Absolute(rev, "GetInfoObjNum")].info;
}
void XRefTable::SetInfoObjNum(std::int32_t n, std::int32_t rev) {
  layers_[Absolute(rev, "SetInfoObjNum")].info = n;
  lastValid_ = false;
}
std::int32_t XRefTable::GetOffset(std::int32_t rev) const {
  return layers_[Absolute(rev, "GetOffset")].offset;
}
void XRefTable::SetOffset(std::int32_t offset, std::int32_t rev) {
  // No running value depends on the offset, so lastValid_ can stay.
  layers_[Absolute(rev, "SetOffset")].offset = offset;
}

// The map may be edited in place. The reference survives new revisions, since a deque does not
// move its elements when it grows at either end.
PDFTrailerContent& XRefTable::GetTrailerContent(std::int32_t rev) {
  return layers_[Absolute(rev, "GetTrailerContent")].trailer;
}

void XRefTable::SettleLast() const {
  // Asked for every revision in turn (the security store's catalogs): a walk back from each
  // would cost the square of the revision count when few sections name a root.
  if (lastValid_) return;
  // One pass from oldest to newest carries the values along: roots 5, 0, 0, 9 settle as 5, 5, 5,
  // 9, where 0 means the layer sets none.
  std::int32_t root = 0;
  std::int32_t info = 0;
  std::int32_t highest = 0;
  for (const Layer& layer : layers_) {
    if (layer.root != 0) root = layer.root;
    if (layer.info != 0) info = layer.info;
    if (!layer.records.Empty()) highest = std::max(highest, layer.records.Highest());
    layer.lastRoot = root;
    layer.lastInfo = info;
    layer.lastHighest = highest;
  }
  lastValid_ = true;
}

std::int32_t XRefTable::FindLast(std::int32_t rev, std::int32_t Layer::*field, const char* method) const {
  const std::int32_t absolute = Absolute(rev, method);
  SettleLast();
  return layers_[absolute].*field;
}

std::int32_t XRefTable::FindLastRootObjNum(std::int32_t rev) const {
  return FindLast(rev, &Layer::lastRoot, "FindLastRootObjNum");
}

std::int32_t XRefTable::FindLastInfoObjNum(std::int32_t rev) const {
  return FindLast(rev, &Layer::lastInfo, "FindLastInfoObjNum");
}

// When no layer up to rev has trailer entries, the asked layer's own empty map is returned, so
// callers get a valid reference in either case.
PDFTrailerContent& XRefTable::FindLastTrailerContent(std::int32_t rev) {
  std::int32_t absolute = Absolute(rev, "FindLastTrailerContent");
  for (std::int32_t i = absolute; i >= 0; --i)
    if (!layers_[i].trailer.empty()) return layers_[i].trailer;
  return layers_[absolute].trailer;
}

// Tells in which revision the definition seen at rev was made, or -1 if there is none. It returns
// the record's stamp, not the layer it was found in: a number defined in 1 and copied into 3 gives
// 1 when asked at 3. Revision 0 answers 0 without checking that the number exists.
std::int32_t XRefTable::FindNotBeforeRevision(std::int32_t objNum, std::int32_t rev) const {
  std::int32_t absolute = Absolute(rev, "FindNotBeforeRevision");
  if (absolute == 0) return 0;
  if (const XRefRecord* record = layers_[absolute].records.Find(objNum)) return record->revision;
  const std::int32_t holder = NewestHolderBelow(objNum, absolute);
  return holder < 0 ? -1 : layers_[holder].records.Find(objNum)->revision;
}

// Tells up to which revision the definition seen at rev holds: if the number is next redefined in
// 5, asking at 2 gives 4. The result is -1 when no later layer redefines it.
std::int32_t XRefTable::FindNotAfterRevision(std::int32_t objNum, std::int32_t rev) {
  std::int32_t absolute = Absolute(rev, "FindNotAfterRevision");
  std::int32_t last = hasUpdateRevision_ ? updateRevision_ : static_cast<std::int32_t>(layers_.size()) - 1;
  auto redefinedIn = [&](std::int32_t i) {
    const XRefRecord* record = layers_[i].records.Find(objNum);
    // A copy pulled up by a lookup carries an older stamp and so does not count as a redefinition.
    return record != nullptr && record->revision == i;
  };
  if (holders_.Built()) {
    // Stored layers redefine the numbers their sections name (stamped as loaded; copies keep
    // their source's revision); the update revision also what was copied into it.
    const std::int32_t holder = holders_.OldestAbove(objNum, absolute);
    if (holder >= 0 && holder <= last) return holder - 1;
    return IsUpdateLayer(last) && last > absolute && redefinedIn(last) ? last - 1 : -1;
  }
  for (std::int32_t i = absolute + 1; i <= last; ++i)
    if (redefinedIn(i)) return i - 1;
  return -1;
}

// Must run once the chain is complete and before lookups copy records between layers, because a
// copy stamped here would pass for a definition of its own layer.
void XRefTable::StampRevisions() {
  for (std::size_t i = 0; i < layers_.size(); ++i)
    layers_[i].records.ForEach(
        [&](std::int32_t, XRefRecord& record) { record.revision = static_cast<std::int32_t>(i); });
  // Cleared before the length test, so a short chain cannot go on using an earlier index. 64
  // layers are still searched one by one; 65 are indexed.
  holders_.Clear();
  if (layers_.size() <= kIndexedChainLength) return;
  std::vector<const XRefRecordMap*> loaded;
  for (const Layer& layer : layers_) loaded.push_back(&layer.records);
  holders_.Build(loaded);
}

bool XRefTable::CheckObjNums(bool repair, std::int32_t maxRepairedObjNum) {
  if (layers_.empty()) return true;
  std::vector<std::int32_t> numbers = GetObjNums(-1);
  std::int32_t highest = numbers.empty() ? 0 : numbers.back();
  // Number 0 or one gap may be missing: 1, 2, 3 passes with three numbers against 3, while 1, 2, 6
  // fails with three against 6.
  bool passes = static_cast<std::int64_t>(numbers.size()) >= highest;
  if (!repair) return passes;
  // Gap records cost memory per number: a highest number beyond what the file could
  // hold is damage that no repair can fill.
  if (highest > maxRepairedObjNum) return passes;
  XRefRecordMap& newest = layers_.back().records;
  // Walks the sorted numbers alongside n, so finding the gaps takes one pass and no lookups.
  std::size_t next = 0;
  for (std::int32_t n = 0; n <= highest; ++n) {
    if (next < numbers.size() && numbers[next] == n) {
      ++next;
      continue;
    }
    XRefRecord gap;
    gap.generation = 65535;
    gap.isFree = true;
    gap.repaired = true;
    // Gaps never exceed the highest number, so the values of SettleLast remain true. As free
    // records they can still give way in AddXRefData.
    if (newest.Insert(n, std::move(gap)).second) ++recordCount_;
  }
  return true;
}

const XRefRecordMap& XRefTable::GetLayer(std::int32_t rev) const {
  return layers_[Absolute(rev, "GetLayer")].records;
}

}  // namespace QORPDFCoreLib
