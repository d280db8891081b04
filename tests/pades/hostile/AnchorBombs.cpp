/*
 * Builds one-page PDF files as strings. The flood builders and the honest page differ only in the
 * content text and the extra font entries they hand to PageWithContent, which deflates the content
 * and wraps it in five numbered objects. Repeated operators deflate very well, so a small file
 * unfolds into megabytes.
 */
#include "AnchorBombs.h"

#include "tests/pdfcore/hostile/HostilePdfs.h"
#include "tests/support/ClassicPdf.h"

namespace padeshostile {

std::string Repeated(const std::string& piece, std::size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

std::string PageWithContent(const std::string& content, const std::string& fontExtra) {
  // Deflated first, because /Length has to give the compressed size.
  const std::string zlib = hostilepdf::Zlib(content);
  return mrvtest::ClassicPdf(
      {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 5 0 R >> >> "
       "/Contents 4 0 R >>",
       "<< /Length " + std::to_string(zlib.size()) + " /Filter /FlateDecode >>\nstream\n" + zlib +
           "\nendstream",
       "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding " + fontExtra + " >>"},
      "%PDF-1.4\n");
}

std::string TjArrayBomb(std::size_t elements) {
  return PageWithContent("BT /F1 12 Tf 72 700 Td [" + Repeated("(A)", elements) +
                         "] TJ 0 -14 Td (SIG1) Tj ET");
}

std::string OperatorFlood(std::size_t saves, std::size_t shows, std::size_t widths) {
  // With no widths, widths - 1 would wrap round to a huge unsigned number, so LastChar is then 0.
  return PageWithContent(Repeated("q\n", saves) + "BT /F1 12 Tf 72 700 Td\n" + Repeated("(a)Tj\n", shows) +
                             "0 -14 Td (SIG1) Tj ET\n",
                         "/FirstChar 0 /LastChar " + std::to_string(widths == 0 ? 0 : widths - 1) +
                             " /Widths [" + Repeated("500 ", widths) + "]");
}

std::string HonestTextPage(std::size_t lines) {
  std::string content = "BT /F1 10 Tf 12 TL 72 760 Td\n";
  // Starts at 1 because the signed line is the last: 60 lines are 59 of words and one with SIG1.
  for (std::size_t i = 1; i < lines; ++i)
    content += "[(Line )-20(" + std::to_string(i) + ")-20( of an honest page, with words in it.)] TJ T*\n";
  content += "(Signed by: SIG1) Tj ET\n";
  return PageWithContent(content, "");
}

}  // namespace padeshostile
