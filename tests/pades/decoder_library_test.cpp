// The image and font libraries are loaded at their first use: one that cannot be loaded
// fails the decoder's call with the library's name, as a PDF error of the decoder's code.
#include <gtest/gtest.h>

#include <string>

#include "pades/DecoderLibrary.h"
#include "pdfcore/PDFException.h"

namespace QORPDFCoreLib {
namespace {

TEST(DecoderLibrary, AMissingLibraryIsAnErrorOfTheCallNamingIt) {
  const char* const missing[] = {"libmrv_absent_decoder.so.9"};
  try {
    RequireDecoderLibrary(missing, 2, "PDFImageXO", "DecodePNG");
    FAIL() << "no exception";
  } catch (const PDFException& e) {
    EXPECT_EQ(2, e.GetErrorNumber());
    EXPECT_EQ(0u, e.GetMessage().find(L"libmrv_absent_decoder.so.9 cannot be loaded: ")) << e.GetFullDescription();
  }
}

TEST(DecoderLibrary, APresentLibraryPasses) {
  const char* const present[] = {"libpng16.so.16"};
  EXPECT_NO_THROW(RequireDecoderLibrary(present, 2, "PDFImageXO", "DecodePNG"));
}

}  // namespace
}  // namespace QORPDFCoreLib
