// What a document lists after a signing failed half-way: never the signatures listed before
// it, whose signature infos the failed signing replaced.
#include <gtest/gtest.h>

#include "SignedDocumentSupport.h"
#include "foundation/qorstd/QORException.h"

using namespace QORPades2Lib;
using namespace padestest;

namespace {

TEST(FailedSigningTest, ListingAfterAFailedSigningReadsTheFileAgain) {
  cmstest::LocalTsa tsa;
  SignedPades document;
  document.Open(ToBytes(Bes(Input())));
  ASSERT_EQ(1u, document.GetSignatures().size());

  // The token does not fit: the update with an empty /Contents is already saved.
  QORPDFCoreLib::PDFSignerDocTS pdfSigner;
  SignerDocTimeStamp stamp;
  stamp.Tsp = &tsa.Client();
  stamp.PdfSigner = &pdfSigner;
  stamp.TokenEstimate = 1000;
  EXPECT_EQ(102, PadesCode([&] { document.Sign(&stamp); }));
  // The half-made signature is listed with the first, and its empty value fails to decode.
  bool failed = false;
  try {
    document.GetSignatures();
  } catch (const qorstd::QORException&) {
    failed = true;
  }
  EXPECT_TRUE(failed);

  // Refused before the file was touched: the same signature is listed again.
  SignerPadesBES noSigner;
  document.Open(ToBytes(Bes(Input())));
  ASSERT_EQ(1u, document.GetSignatures().size());
  EXPECT_EQ(100, PadesCode([&] { document.Sign(&noSigner); }));
  ASSERT_EQ(1u, document.GetSignatures().size());
  EXPECT_TRUE(IsSignaturePadesBES(document.GetSignatures()[0].get()));
}

}  // namespace
