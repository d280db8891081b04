/*
 * Turns the table pdffonts prints into one PdfFont a row, cutting each line by column position.
 * The widths come from the line of dashes, so everything before it is skipped, error messages
 * included.
 */
#include "PdfFonts.h"

#include <algorithm>
#include <sstream>
#include <utility>

#include "Process.h"

namespace mrvtest {
namespace {

std::string Trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(' ') + 1 - first);
}

}  // namespace

std::vector<PdfFont> PdfFonts(const std::string& path) {
  std::istringstream lines(RunProgram({"pdffonts", path}));
  std::vector<PdfFont> fonts;
  // The dashes under the heading give the columns' widths.
  std::vector<std::pair<std::size_t, std::size_t>> columns;
  std::string line;
  while (std::getline(lines, line)) {
    if (columns.empty()) {
      if (line.rfind("---", 0) != 0) continue;
      for (std::size_t at = 0; at < line.size();) {
        // "---- ---" gives the columns (0, 4) and (5, 3); min() ends the last one at the line's
        // end.
        const std::size_t end = std::min(line.find(' ', at), line.size());
        columns.emplace_back(at, end - at);
        at = end + 1;
      }
      if (columns.size() < 5) return {};
      continue;
    }
    // Too short to reach the fifth column, so not a font row; substr below relies on this.
    if (line.size() < columns[4].first + columns[4].second) continue;
    auto field = [&](std::size_t i) { return Trimmed(line.substr(columns[i].first, columns[i].second)); };
    fonts.push_back({field(0), field(1), field(2), field(3) == "yes", field(4) == "yes"});
  }
  return fonts;
}

bool HasSubsetTag(const std::string& name) {
  // Eight characters at least: the six letters, '+' and one of the font's own name.
  if (name.size() < 8 || name[6] != '+') return false;
  for (std::size_t i = 0; i < 6; ++i)
    if (name[i] < 'A' || name[i] > 'Z') return false;
  return true;
}

}  // namespace mrvtest
