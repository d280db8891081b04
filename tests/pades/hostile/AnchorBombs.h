#pragma once

// Small PDF files whose last page costs a text reader minutes and gigabytes unless it bounds
// what it reads of a page's content: one TJ array of millions of elements, and a stream of
// a million text operators after a million unmatched q under a font with a million widths.
// Each prints the word SIG1 after the flood; an honest page, made the same way, prints it
// too.

#include <cstddef>
#include <string>

namespace padeshostile {

// The piece times over.
std::string Repeated(const std::string& piece, std::size_t times);

// One page of 595 x 842 with the content (deflated) and font F1, Helvetica in
// WinAnsiEncoding with the extra entries.
std::string PageWithContent(const std::string& content, const std::string& fontExtra = "");

// One page whose content is BT, a TJ array of elements strings (A), the word SIG1 and ET.
std::string TjArrayBomb(std::size_t elements = 5'000'000);

// One page whose content is saves unmatched q, then shows (a) with Tj shows times, then SIG1,
// with a font whose /Widths array has widths numbers.
std::string OperatorFlood(std::size_t saves = 1'000'000, std::size_t shows = 1'000'000,
                          std::size_t widths = 1'000'000);

// An honest page of the same fonts: lines lines of ordinary words, SIG1 on the last.
std::string HonestTextPage(std::size_t lines = 60);

}  // namespace padeshostile
