/*
 * Supplies FreeSans and altered copies of it for the font tests. Tables reads the sfnt directory,
 * and both transformations work from its offsets: WithFsType patches one field and recomputes that
 * table's checksum, while WoffOf repacks the tables into a WOFF container. The byte helpers read
 * and write big-endian, as both formats require, and don't check bounds, so the input must be a
 * complete font.
 */
#include "FontFiles.h"

#include <gtest/gtest.h>

#include "PdfTestSupport.h"
#include "doc_support.h"

namespace fonttest {
namespace {

std::uint32_t Read32(const ByteVector& bytes, std::size_t at) {
  return static_cast<std::uint32_t>(bytes[at]) << 24 | static_cast<std::uint32_t>(bytes[at + 1]) << 16 |
         static_cast<std::uint32_t>(bytes[at + 2]) << 8 | bytes[at + 3];
}

std::uint16_t Read16(const ByteVector& bytes, std::size_t at) {
  return static_cast<std::uint16_t>(bytes[at] << 8 | bytes[at + 1]);
}

void Put32(ByteVector& bytes, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<unsigned char>(value >> shift));
}

void Put16(ByteVector& bytes, std::uint16_t value) {
  bytes.push_back(static_cast<unsigned char>(value >> 8));
  bytes.push_back(static_cast<unsigned char>(value));
}

struct TableEntry {
  std::uint32_t tag, checksum, offset, length;
};

// The table count is at byte 4, and the 16-byte records start after the 12-byte header, so record
// 2 lies at 44.
std::vector<TableEntry> Tables(const ByteVector& font) {
  std::vector<TableEntry> tables;
  const std::uint16_t count = Read16(font, 4);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = 12 + 16 * i;
    tables.push_back({Read32(font, at), Read32(font, at + 4), Read32(font, at + 8), Read32(font, at + 12)});
  }
  return tables;
}

}  // namespace

const char* const kFreeSansPath = "/usr/share/fonts/truetype/freefont/FreeSans.ttf";

ByteVector FreeSansBytes() { return pdftest::ToBytes(pdftest::ReadFile(kFreeSansPath)); }

// The font comes in by value, so the caller's bytes stay as they were. Without an OS/2 table the
// test is marked as failed and the font returned unchanged.
ByteVector WithFsType(ByteVector font, std::uint16_t fsType) {
  const std::vector<TableEntry> tables = Tables(font);
  for (std::size_t i = 0; i < tables.size(); ++i) {
    const TableEntry& os2 = tables[i];
    if (os2.tag != 0x4F532F32) continue;  // 'OS/2'
    font[os2.offset + 8] = static_cast<unsigned char>(fsType >> 8);
    font[os2.offset + 9] = static_cast<unsigned char>(fsType);
    // The table's sum of big-endian words, the last one padded with zeros.
    ByteVector padded(font.begin() + os2.offset, font.begin() + os2.offset + os2.length);
    // Rounds up to a multiple of four: 86 bytes become 88.
    padded.resize((padded.size() + 3) / 4 * 4, 0);
    // Unsigned overflow is intended, as the checksum is defined modulo 2^32.
    std::uint32_t sum = 0;
    for (std::size_t at = 0; at < padded.size(); at += 4) sum += Read32(padded, at);
    for (int k = 0; k < 4; ++k) font[12 + 16 * i + 4 + k] = static_cast<unsigned char>(sum >> (24 - 8 * k));
    return font;
  }
  ADD_FAILURE() << "no OS/2 table";
  return font;
}

ByteVector WoffOf(const ByteVector& font) {
  const std::vector<TableEntry> tables = Tables(font);
  // A 44-byte header and 20 bytes per table: with two tables the data starts at 84.
  const std::size_t directoryEnd = 44 + 20 * tables.size();
  ByteVector body;
  ByteVector directory;
  std::uint32_t sfntSize = 12 + 16 * static_cast<std::uint32_t>(tables.size());
  for (const TableEntry& table : tables) {
    Put32(directory, table.tag);
    // Must be written before the table is appended, while the body's size is still this table's
    // start.
    Put32(directory, static_cast<std::uint32_t>(directoryEnd + body.size()));
    Put32(directory, table.length);  // stored as it is: compressed length = original length
    Put32(directory, table.length);
    Put32(directory, table.checksum);
    body.insert(body.end(), font.begin() + table.offset, font.begin() + table.offset + table.length);
    // Padding keeps the next table on a four-byte boundary; the directory holds the unpadded
    // length.
    body.resize((body.size() + 3) / 4 * 4, 0);
    sfntSize += (table.length + 3) / 4 * 4;
  }
  // The header comes last because it needs the total size. Its fields must add up to the 44 bytes
  // counted in directoryEnd.
  ByteVector woff;
  Put32(woff, 0x774F4646);  // 'wOFF'
  Put32(woff, Read32(font, 0));
  Put32(woff, static_cast<std::uint32_t>(directoryEnd + body.size()));
  Put16(woff, static_cast<std::uint16_t>(tables.size()));
  Put16(woff, 0);
  Put32(woff, sfntSize);
  Put16(woff, 1);
  Put16(woff, 0);
  for (int i = 0; i < 5; ++i) Put32(woff, 0);  // no metadata, no private data
  woff.insert(woff.end(), directory.begin(), directory.end());
  woff.insert(woff.end(), body.begin(), body.end());
  return woff;
}

std::string SavedFont(const std::string& name, const ByteVector& bytes) {
  return doctest::Save(name, pdftest::ToString(bytes));
}

}  // namespace fonttest
