#pragma once

// Small PDF files that cost a reader seconds to hours or gigabytes unless it bounds what it
// decodes: nested Flate, cross-reference streams longer than their entries, object streams
// at the decoding limits, an object stream that cannot be indexed under many pages,
// document security stores full of bombs or of one entry referenced many times, and
// cross-reference chains of as many revisions as a document may have.

#include <cstdint>
#include <string>
#include <vector>

namespace hostilepdf {

// zlib data that inflates to prefix followed by zeroBytes zero bytes; the zeros are never
// held in memory, so gigabytes cost a fraction of a second to describe.
std::string ZlibWithZeros(const std::string& prefix, std::uint64_t zeroBytes);
// The same with paddingBytes of the pattern repeated (its length must divide 1 MiB).
std::string ZlibWithPadding(const std::string& prefix, const std::string& pattern,
                            std::uint64_t paddingBytes);
// Plain zlib data of the bytes.
std::string Zlib(const std::string& bytes);

struct Case {
  std::string name;  // file name without ".pdf"
  std::string bytes;
};

// Every case, in a fixed order.
std::vector<Case> AllCases();

// Cases of many megabytes, for the tests only (no fuzz seeds): cross-reference chains of
// exactly the most revisions a document may have (whose page tree names 20,000 objects that
// no revision holds), and of one more.
std::vector<Case> RevisionLimitCases();

}  // namespace hostilepdf
