/*
 * Cuts a font program down to chosen glyphs with HarfBuzz and derives a repeatable name tag from a
 * list of glyph ids. Subset goes from blob to face to subset input to new face, each held by an
 * owner that releases it on return, and a step that fails yields an empty program with a reason.
 * Tag depends on the ids alone, not on the font. The process-wide switch is not consulted by
 * Subset, so callers have to ask Enabled themselves.
 */
#include "pades/FontSubsetter.h"

#include <algorithm>
#include <atomic>
#include <limits>

#include "pades/HarfBuzzOwners.h"

namespace QORPDFCoreLib {
namespace {

std::atomic<bool> enabled{true};

FontSubsetter::Result Refused(const wchar_t* reason) { return {{}, reason}; }

// fsType of the OS/2 table (big-endian at offset 8); 0 without one.
std::uint16_t FsType(hb_face_t* face) {
  HbBlobPtr table(hb_face_reference_table(face, HB_TAG('O', 'S', '/', '2')));
  unsigned int length = 0;
  const char* data = hb_blob_get_data(table.get(), &length);
  // Bytes 8 and 9 are read below, so the table needs at least 10 bytes; a shorter one counts as
  // having no restriction bits.
  if (data == nullptr || length < 10) return 0;
  return static_cast<std::uint16_t>(static_cast<unsigned char>(data[8]) << 8 |
                                    static_cast<unsigned char>(data[9]));
}

}  // namespace

FontSubsetter::Result FontSubsetter::Subset(const ByteVector& program,
                                            const std::vector<std::uint32_t>& glyphIds) {
  // HarfBuzz takes the length as unsigned int, so a larger size would be cut short by the cast
  // below.
  if (program.empty() || program.size() > std::numeric_limits<unsigned int>::max())
    return Refused(L"HarfBuzz cannot read a font of this size");
  // With read-only mode and no destroy callback the blob borrows program's bytes, which must
  // therefore outlive the blob and the face.
  HbBlobPtr blob(hb_blob_create_or_fail(reinterpret_cast<const char*>(program.data()),
                                        static_cast<unsigned int>(program.size()), HB_MEMORY_MODE_READONLY,
                                        nullptr, nullptr));
  if (blob == nullptr) return Refused(L"HarfBuzz cannot hold the font");
  HbFacePtr face(hb_face_create(blob.get(), 0));
  // hb_face_create reports no error for unreadable data but gives a face without glyphs, so this
  // count is the real check.
  const unsigned int glyphCount = hb_face_get_glyph_count(face.get());
  if (glyphCount == 0) return Refused(L"HarfBuzz finds no glyphs in the font");
  if ((FsType(face.get()) & kNoSubsetting) != 0)
    return Refused(L"the font's licence forbids subsetting (OS/2 fsType bit 0x0100)");

  HbSubsetInputPtr input(hb_subset_input_create_or_fail());
  if (input == nullptr) return Refused(L"HarfBuzz cannot start a subset");
  // The set belongs to input and must not be destroyed here.
  hb_set_t* glyphs = hb_subset_input_glyph_set(input.get());
  hb_set_add(glyphs, 0);
  for (std::uint32_t id : glyphIds) {
    if (id >= glyphCount) return Refused(L"a glyph id lies past the font's glyphs");
    hb_set_add(glyphs, id);
  }
  // Viewers draw glyph ids: substitutions and positioning are of no use in the document.
  hb_set_t* dropped = hb_subset_input_set(input.get(), HB_SUBSET_SETS_DROP_TABLE_TAG);
  for (hb_tag_t tag : {HB_TAG('G', 'S', 'U', 'B'), HB_TAG('G', 'P', 'O', 'S'), HB_TAG('G', 'D', 'E', 'F')})
    hb_set_add(dropped, tag);
  // hb_set_add does not report a failed allocation. The set remembers it, so one check after all
  // additions is enough.
  if (!hb_set_allocation_successful(glyphs) || !hb_set_allocation_successful(dropped))
    return Refused(L"HarfBuzz cannot start a subset");
  // Glyph 0 keeps its outline: it is drawn for characters the font lacks.
  hb_subset_input_set_flags(input.get(), HB_SUBSET_FLAGS_RETAIN_GIDS | HB_SUBSET_FLAGS_NOTDEF_OUTLINE);

  HbFacePtr subset(hb_subset_or_fail(face.get(), input.get()));
  if (subset == nullptr) return Refused(L"HarfBuzz cannot subset the font");
  HbBlobPtr made(hb_face_reference_blob(subset.get()));
  unsigned int length = 0;
  const char* data = hb_blob_get_data(made.get(), &length);
  if (data == nullptr || length == 0) return Refused(L"HarfBuzz made an empty subset");
  // The bytes are copied because data points into made, which is released on return.
  return {ByteVector(data, data + length), L""};
}

std::wstring FontSubsetter::Tag(std::vector<std::uint32_t> glyphIds) {
  // Sorting and removing repeats makes the tag depend on the set alone: {5, 3, 5} and {3, 5} give
  // the same letters.
  std::sort(glyphIds.begin(), glyphIds.end());
  glyphIds.erase(std::unique(glyphIds.begin(), glyphIds.end()), glyphIds.end());
  // FNV-1a over the ids' bytes, little end first.
  std::uint64_t hash = 0xCBF29CE484222325ull;
  for (std::uint32_t id : glyphIds)
    for (int shift = 0; shift < 32; shift += 8) {
      // Id 0x0102 feeds the bytes 02, 01, 00, 00 in that order, the same on every machine.
      hash ^= (id >> shift) & 0xFF;
      hash *= 0x100000001B3ull;
    }
  std::wstring tag;
  for (int i = 0; i < 6; ++i) {
    // Takes base-26 digits from the low end, 0 as A and 25 as Z; a final hash of 27 would give
    // BBAAAA. Six letters allow 308,915,776 tags, so two sets can share one.
    tag.push_back(static_cast<wchar_t>(L'A' + hash % 26));
    hash /= 26;
  }
  return tag;
}

void FontSubsetter::EnableForTests(bool on) { enabled = on; }

bool FontSubsetter::Enabled() { return enabled; }

}  // namespace QORPDFCoreLib
