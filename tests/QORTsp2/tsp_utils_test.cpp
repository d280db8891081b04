// Small helpers of the time-stamp library: time text, ASN.1 integer limits, passwords.
#include <gtest/gtest.h>
#include <openssl/asn1.h>

#include <cstdint>

#include "QORTsp2/src/TspException.h"
#include "QORTsp2/src/TspHash.h"
#include "QORTsp2/src/TspUtils.h"
#include "foundation/qorstd/Convert.h"

namespace {

using namespace QORTsp2Lib;

// Checks the helpers at their edges: the longest text, the largest integer that fits and the first
// that doesn't, null and empty input, and unknown hash algorithms. Refused input is expected
// either as an exception, in places with a fixed error number, or as an empty or null result,
// depending on the helper. ExpectOptional serves both integer widths, with the conversion passed
// in as an argument.
TEST(TspUtils, TimeToText) {
  EXPECT_EQ(TimeToText(0, "%d.%m.%Y %H:%M:%S", false), L"01.01.1970 00:00:00");
  // Both expected texts are in UTC: 1704164645 is 1704153600, the midnight that starts 2 January
  // 2024, plus 11045 seconds, or 3 h 4 min 5 s.
  EXPECT_EQ(TimeToText(1704164645, "%d.%m.%Y %H:%M:%S", false), L"02.01.2024 03:04:05");
  // At most 79 characters of the formatted text.
  EXPECT_EQ(TimeToText(0, std::string(100, 'x').c_str(), false).size(), 79u);
}

// Whether the conversion returns or throws picks the branch, and each branch checks that fits
// agrees. A value that fits must come back unchanged with present set to 1; one that doesn't must
// throw error 103.
template <typename Convert>
void ExpectOptional(Convert convert, std::uint64_t value, bool fits) {
  ASN1_INTEGER* integer = ASN1_INTEGER_new();
  ASN1_INTEGER_set_uint64(integer, value);
  try {
    const auto optional = convert(integer);
    EXPECT_TRUE(fits) << value;
    EXPECT_EQ(optional.present, 1);
    EXPECT_EQ(optional.value, value);
  } catch (const TspException& e) {
    EXPECT_FALSE(fits) << value;
    EXPECT_EQ(e.GetErrorNumber(), 103);
  }
  ASN1_INTEGER_free(integer);
}

TEST(TspUtils, OptionalIntegersKeepTheirRange) {
  ExpectOptional(AsnIntegerToOptionalUInt16, 65535, true);
  // 65535 is the largest 16-bit value and 65536 needs a seventeenth bit; the next pair tests the
  // same step at 32 bits.
  ExpectOptional(AsnIntegerToOptionalUInt16, 65536, false);
  ExpectOptional(AsnIntegerToOptionalUInt32, 0xFFFFFFFFull, true);
  ExpectOptional(AsnIntegerToOptionalUInt32, 0x100000000ull, false);
  // A null integer stands for an absent field: present is 0 and nothing is thrown.
  EXPECT_EQ(AsnIntegerToOptionalUInt16(nullptr).present, 0);
  // A negative value is out of range too.
  ASN1_INTEGER* negative = ASN1_INTEGER_new();
  ASN1_INTEGER_set(negative, -1);
  EXPECT_THROW(AsnIntegerToOptionalUInt32(negative), TspException);
  ASN1_INTEGER_free(negative);
}

TEST(TspUtils, PasswordConversion) {
  EXPECT_EQ(std::string(TspWideToNarrow(L"keypass", true).c_str()), "keypass");
  // With true a letter outside ASCII is refused; with false, as below, it is converted.
  EXPECT_THROW(TspWideToNarrow(L"heslo\u00e1", true), qorstd::TextConversionError);
  // CP1250 holds the Czech letters.
  EXPECT_EQ(std::string(TspWideToNarrow(L"\u010d", false).c_str()), "\xE8");
  EXPECT_TRUE(TspWideToNarrow(nullptr, true).empty());
  EXPECT_TRUE(TspWideToNarrow(L"", true).empty());
}

TEST(TspUtils, BytesToHex) {
  const unsigned char bytes[] = {0x00, 0xAB, 0x0C};
  // The count limits the output to the first two bytes. A separator goes between bytes only, so
  // none follows the last one.
  EXPECT_EQ(BytesToHex(bytes, 2, 1, nullptr), "00ab");
  EXPECT_EQ(BytesToHex(bytes, 3, 1, ":"), "00:ab:0c");
  EXPECT_EQ(BytesToHex(bytes, 0, 1, nullptr), "");
}

TEST(TspHash, TablesAndDigest) {
  struct Case {
    const char* oid;
    TspHashAlgorithm algorithm;
    const char* name;
    std::size_t size;
  } cases[] = {
      {"1.3.14.3.2.26", tspHashSHA1, "SHA1", 20},
      {"2.16.840.1.101.3.4.2.4", tspHashSHA224, "SHA224", 28},
      {"2.16.840.1.101.3.4.2.1", tspHashSHA256, "SHA256", 32},
      {"2.16.840.1.101.3.4.2.2", tspHashSHA384, "SHA384", 48},
      {"2.16.840.1.101.3.4.2.3", tspHashSHA512, "SHA512", 64},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TspHash::GetHashAlgFromOid(c.oid), c.algorithm);
    EXPECT_EQ(TspHash::GetHashAlgName(c.algorithm), c.name);
    TspHash hash(c.algorithm);
    hash.Update("abc", 3);
    // The vector starts with three bytes, so the size check below also shows that Final replaces
    // old contents instead of appending to them.
    std::vector<unsigned char> digest{1, 2, 3};
    EXPECT_EQ(hash.Final(digest), static_cast<int>(c.size));
    EXPECT_EQ(digest.size(), c.size);
  }
  // An unknown number gives an empty name or a null digest, while an unknown OID and the
  // constructor throw.
  EXPECT_EQ(TspHash::GetHashAlgName(9), "");
  EXPECT_EQ(TspHash::GetMessageDigest(0), nullptr);
  try {
    TspHash::GetHashAlgFromOid("1.2.840.113549.2.5");  // MD5
    ADD_FAILURE();
  } catch (const TspException& e) {
    EXPECT_EQ(e.GetErrorNumber(), 112);
  }
  EXPECT_THROW(TspHash::GetHashAlgFromOid(nullptr), TspException);
  EXPECT_THROW(TspHash hash(0), TspException);
}

}  // namespace
