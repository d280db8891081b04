// Log lines of the token decoder as a host sees them.
#include <gtest/gtest.h>

#include "QORTsp2/src/TspException.h"
#include "QORTsp2/src/TspLogging.h"
#include "QORTsp2/src/TspTimeStamp.h"
#include "foundation/qorstd/Convert.h"
#include "tests/support/Fixtures.h"
#include "tests/support/LogRecorder.h"

namespace {

TEST(TspLogging, DecodeWritesTheTokenInDecimal) {
  // Logging writes into this local recorder, so it has to be switched off before the test returns.
  mrvtest::LogRecorder recorder;
  InitTsp2Logging(recorder.Table());
  {
    const std::vector<std::uint8_t> der = mrvtest::ReadFile(mrvtest::FixturePath("tsa-token.der"));
    QORTsp2Lib::TspTimeStamp stamp;
    stamp.Decode(der);
    EXPECT_TRUE(recorder.Has(L"DEBUG Decode(token size:" + std::to_wstring(der.size()) + L")"));
    // The log shows serial number and nonce in decimal, so the expected text comes from ToDec and
    // not from the hex getters.
    const std::wstring serial =
        qorstd::ConvertStringToWide(stamp.GetToken().GetSerialNumber().ToDec(), "UTF-8");
    const std::wstring nonce = qorstd::ConvertStringToWide(stamp.GetToken().GetNonce().ToDec(), "UTF-8");
    const std::wstring time = qorstd::ConvertStringToWide(stamp.GetGeneralizedTime(), "UTF-8");
    EXPECT_TRUE(recorder.Has(L"DEBUG Decoded token SN:" + serial + L" Nonce:" + nonce + L" GenTime:" + time));
    EXPECT_TRUE(recorder.Has(L"DEBUG UTCTime from time_t:" +
                             QORTsp2Lib::TimeToText(stamp.GetTime(), "%d.%m.%Y %H:%M:%S", false)));
    stamp.Export(true);
    EXPECT_TRUE(recorder.Has(L"DEBUG Export(bNoAttributeCert=true)"));
    // A refused input must both throw and leave an error line, so a host sees the cause even if
    // the caller swallows the exception.
    EXPECT_THROW(stamp.Decode(nullptr, 3), QORTsp2Lib::TspException);
    EXPECT_TRUE(recorder.Has(L"ERROR Decode: Bad parameter - token is null"));
  }
  // Detaches the library from the recorder's table while the recorder still exists; later tests
  // would otherwise log into a destroyed object.
  InitTsp2Logging(nullptr);
}

}  // namespace
