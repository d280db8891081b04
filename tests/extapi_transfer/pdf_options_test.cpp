// PDF signature options: values, checks and the first family's record built from them.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "Mrvx.h"
#include "extapi/ExtLogging.h"
#include "extapi/PdfOptions.h"
#include "tests/support/LogRecorder.h"

namespace {

using MrvxApi::PdfOptions;

// 0x87820011 lies above the int32_t maximum, so it is written unsigned and cast. The exports
// return signed codes, which then compare with it without a sign mismatch.
constexpr std::int32_t kInvalidArgument = static_cast<std::int32_t>(0x87820011u);
// Get compares this by address, so its text does not matter: an unchanged pointer means that the
// getter handed out no buffer.
const char kUntouched[] = "untouched";

// The status must be 0 even when there is no value to give, because an absent text shows in the
// untouched pointer alone. A buffer that was handed out is copied first and then released with
// MrvxFreeBuffer; the sentinel is a static array and must not reach that call.
std::string Get(std::int32_t (*getter)(char**)) {
  char* value = const_cast<char*>(kUntouched);
  EXPECT_EQ(getter(&value), 0);
  if (value == kUntouched) return "<untouched>";
  std::string text = value;
  MrvxFreeBuffer(value);
  return text;
}

// Unless a test expects no write, `untouched` has to differ from the expected number, or a getter
// that writes nothing would pass as one that wrote the right value.
template <typename Value>
Value GetNumber(std::int32_t (*getter)(Value*), Value untouched) {
  Value value = untouched;
  EXPECT_EQ(getter(&value), 0);
  return value;
}

// The options belong to one instance shared by the whole process, hence the reset on both sides of
// a test.
class PdfOptionsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(MrvxPdfOptionsReset(), 0); }
  void TearDown() override { MrvxPdfOptionsReset(); }
};

TEST_F(PdfOptionsTest, DefaultsAfterReset) {
  // Two values move away from their defaults first; otherwise the reset in SetUp would already
  // have given the expected state and the reset below would prove nothing.
  ASSERT_EQ(MrvxPdfOptionsSetSignatureType(2), 0);
  ASSERT_EQ(MrvxPdfOptionsSetAddTimeStamp(1), 0);
  ASSERT_EQ(MrvxPdfOptionsReset(), 0);
  EXPECT_EQ(GetNumber(MrvxPdfOptionsGetSignatureType, 99), 3);
  EXPECT_EQ(GetNumber(MrvxPdfOptionsGetSignaturePage, 99), 99) << "no appearance: nothing written";
  EXPECT_EQ(GetNumber(MrvxPdfOptionsGetAddTimeStamp, 99), 0);
  EXPECT_EQ(Get(MrvxPdfOptionsGetSignerName), "<untouched>");
  const MrvPdfSignOptions& record = PdfOptions::Instance().BuildSignOptions();
  EXPECT_EQ(record.profile, MRV_PADES_BES);
  EXPECT_EQ(record.appearance, nullptr);
  EXPECT_EQ(record.location, nullptr);
}

// The parts are set once and the type changes afterwards, so the type filters what is shown
// without discarding it: type 1 hides the description and type 2 brings the same text back.
TEST_F(PdfOptionsTest, TheTypeDecidesWhatTheAppearanceCarries) {
  ASSERT_EQ(MrvxPdfOptionsSetDescription("Signed by \xc5\xbd"), 0);
  ASSERT_EQ(MrvxPdfOptionsLoadSignatureImage("iVBORw0KGgo="), 0);
  ASSERT_EQ(MrvxPdfOptionsLoadBackgroundImage("R0lGODlh"), 0);
  ASSERT_EQ(MrvxPdfOptionsSetAnchor("prop", "[sign here]"), 0);
  struct Case {
    std::int32_t type;
    bool appearance;
    bool description;
    bool image;
  } cases[] = {
      {0, true, true, false}, {1, true, false, true}, {2, true, true, true}, {3, false, false, false}};
  for (const Case& c : cases) {
    ASSERT_EQ(MrvxPdfOptionsSetSignatureType(c.type), 0);
    const MrvPdfSignOptions& record = PdfOptions::Instance().BuildSignOptions();
    // An assertion, since the checks below dereference the appearance, which type 3 leaves null.
    ASSERT_EQ(record.appearance != nullptr, c.appearance) << c.type;
    if (!c.appearance) continue;
    EXPECT_EQ(record.appearance->description != nullptr, c.description) << c.type;
    EXPECT_EQ(record.appearance->signatureImage != nullptr, c.image) << c.type;
    EXPECT_STREQ(record.appearance->backgroundImage, "R0lGODlh");
    EXPECT_EQ(record.appearance->page, -1);
    EXPECT_EQ(Get(MrvxPdfOptionsGetDescription), c.description ? "Signed by \xc5\xbd" : "<untouched>")
        << c.type;
    EXPECT_EQ(Get(MrvxPdfOptionsGetAnchorPlaceholderText), "[sign here]");
  }
  EXPECT_EQ(Get(MrvxPdfOptionsGetAnchorPropertyName), "<untouched>") << "type 3: no appearance";
  // Type 2 carries a description, so the null pointer below comes from the empty text and not from
  // the type.
  ASSERT_EQ(MrvxPdfOptionsSetSignatureType(2), 0);
  ASSERT_EQ(MrvxPdfOptionsSetDescription(""), 0);
  EXPECT_EQ(PdfOptions::Instance().BuildSignOptions().appearance->description, nullptr) << "empty: left out";
}

TEST_F(PdfOptionsTest, ChecksKeepThePreviousValue) {
  // Under the default type 3 the page getter writes nothing, and the check for 4 below would read
  // 99.
  ASSERT_EQ(MrvxPdfOptionsSetSignatureType(2), 0);
  ASSERT_EQ(MrvxPdfOptionsSetSignaturePage(4), 0);
  EXPECT_EQ(MrvxPdfOptionsSetSignaturePage(-2), kInvalidArgument);
  EXPECT_EQ(GetNumber(MrvxPdfOptionsGetSignaturePage, 99), 4);
  EXPECT_EQ(MrvxPdfOptionsSetSignaturePage(-1), 0);
  // The accepted types are 0 to 3, and these two are the neighbours of that range; -1 is good as a
  // page but not as a type.
  for (const std::int32_t type : {4, -1}) EXPECT_EQ(MrvxPdfOptionsSetSignatureType(type), kInvalidArgument);
  EXPECT_EQ(GetNumber(MrvxPdfOptionsGetSignatureType, 99), 2);

  ASSERT_EQ(MrvxPdfOptionsSetPosX(12.5f), 0);
  ASSERT_EQ(MrvxPdfOptionsSetPosY(-3.25f), 0) << "negative positions are passed on";
  ASSERT_EQ(MrvxPdfOptionsSetWidth(200), 0);
  ASSERT_EQ(MrvxPdfOptionsSetHeight(0), 0);
  // NaN and infinities would be written as invalid PDF numbers.
  for (const float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity()}) {
    EXPECT_EQ(MrvxPdfOptionsSetPosX(bad), kInvalidArgument);
    EXPECT_EQ(MrvxPdfOptionsSetPosY(bad), kInvalidArgument);
    EXPECT_EQ(MrvxPdfOptionsSetWidth(bad), kInvalidArgument);
    EXPECT_EQ(MrvxPdfOptionsSetHeight(bad), kInvalidArgument);
  }
  // 12.5, -3.25 and 200 have exact float forms, so plain equality holds. The height starts from 7
  // to tell a written zero from no write at all.
  EXPECT_EQ(GetNumber(MrvxPdfOptionsGetPosX, 0.0f), 12.5f);
  EXPECT_EQ(GetNumber(MrvxPdfOptionsGetPosY, 0.0f), -3.25f);
  EXPECT_EQ(GetNumber(MrvxPdfOptionsGetWidth, 0.0f), 200.0f);
  EXPECT_EQ(GetNumber(MrvxPdfOptionsGetHeight, 7.0f), 0.0f);

  ASSERT_EQ(MrvxPdfOptionsSetAnchor("prop", "here"), 0);
  // The two anchor texts change together or not at all: "other" is a good name, yet it must not
  // replace "prop" when its partner is null.
  EXPECT_EQ(MrvxPdfOptionsSetAnchor(nullptr, "there"), kInvalidArgument);
  EXPECT_EQ(MrvxPdfOptionsSetAnchor("other", nullptr), kInvalidArgument);
  EXPECT_EQ(Get(MrvxPdfOptionsGetAnchorPropertyName), "prop");
  EXPECT_EQ(Get(MrvxPdfOptionsGetAnchorPlaceholderText), "here");

  // A null text is refused, unlike an empty one, which the description setter accepts as "leave it
  // out".
  for (auto setter :
       {MrvxPdfOptionsSetDescription, MrvxPdfOptionsSetPdfSignReason, MrvxPdfOptionsSetSignLocation,
        MrvxPdfOptionsSetSignerName, MrvxPdfOptionsLoadSignatureImage, MrvxPdfOptionsLoadBackgroundImage})
    EXPECT_EQ(setter(nullptr), kInvalidArgument);
  for (auto getter : {MrvxPdfOptionsGetSignerName, MrvxPdfOptionsGetSignLocation,
                      MrvxPdfOptionsGetPdfSignReason, MrvxPdfOptionsGetAnchorPropertyName,
                      MrvxPdfOptionsGetAnchorPlaceholderText, MrvxPdfOptionsGetDescription})
    EXPECT_EQ(getter(nullptr), kInvalidArgument);
  EXPECT_EQ(MrvxPdfOptionsGetPosX(nullptr), kInvalidArgument);
  EXPECT_EQ(MrvxPdfOptionsGetSignaturePage(nullptr), kInvalidArgument);
  EXPECT_EQ(MrvxPdfOptionsGetAddTimeStamp(nullptr), kInvalidArgument);
}

TEST_F(PdfOptionsTest, TextsOfTheSignatureDictionary) {
  ASSERT_EQ(MrvxPdfOptionsSetSignerName("Jan Nov\xc3\xa1k"), 0);
  ASSERT_EQ(MrvxPdfOptionsSetSignLocation("Praha"), 0);
  ASSERT_EQ(MrvxPdfOptionsSetPdfSignReason("Approved"), 0);
  // The number comes back as given; it is not folded to 1.
  ASSERT_EQ(MrvxPdfOptionsSetAddTimeStamp(5), 0);
  EXPECT_EQ(Get(MrvxPdfOptionsGetSignerName), "Jan Nov\xc3\xa1k");
  EXPECT_EQ(Get(MrvxPdfOptionsGetSignLocation), "Praha");
  EXPECT_EQ(Get(MrvxPdfOptionsGetPdfSignReason), "Approved");
  EXPECT_EQ(GetNumber(MrvxPdfOptionsGetAddTimeStamp, 0), 5);
  const MrvPdfSignOptions& record = PdfOptions::Instance().BuildSignOptions();
  // The record holds wide texts converted from UTF-8: the bytes C3 A1 give (3 << 6) + 0x21 = 0xE1.
  EXPECT_EQ(std::wstring(record.signerName), L"Jan Nov\u00e1k");

  mrvtest::LogRecorder recorder;
  MrvxApi::InitializeExtendedApiLogging(recorder.Table());
  ASSERT_EQ(MrvxPdfOptionsSetPosX(12.5f), 0);
  // The recorder is a local object, so its table is taken out again before the recorder goes out
  // of scope.
  MrvxApi::InitializeExtendedApiLogging(nullptr);
  EXPECT_TRUE(recorder.Has(L"MrvxPdfOptionsSetPosX: posX=12.5"));
}

}  // namespace
