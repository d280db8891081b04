/*
 * Tests how qualified certificate statements are read from DER, identified, copied and compared.
 * Small byte arrays are decoded by OpenSSL-style d2i code, and the resulting structure is handed
 * to QcStatement, whose GetInfo returns an object of a class chosen by the identifier. The
 * decoding tests run both without and with a call that registers the extra object identifiers,
 * since the result must not depend on it. The search test needs no DER and builds its statements
 * from text.
 */
#include "QORCrypt2/src/x509/QcStatement.h"

#include <gtest/gtest.h>
#include <openssl/objects.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "QORCrypt2/src/internal/CryptException.h"
#include "opensslext/qor_obj.h"

using QORCrypt2Lib::CryptException;
using QORCrypt2Lib::QcStatement;
using QORCrypt2Lib::QcType;
using QORCrypt2Lib::QcUnknown;

namespace {

struct StatementDeleter {
  void operator()(QC_STATEMENT_BADPDS* s) const { QC_STATEMENT_BADPDS_free(s); }
};
using StatementPtr = std::unique_ptr<QC_STATEMENT_BADPDS, StatementDeleter>;

// DER of SEQUENCE { OID statement, [SEQUENCE { OID type }] } decoded tolerantly.
StatementPtr Decode(const std::vector<unsigned char>& der) {
  // The decoder moves the pointer it is given past the bytes read, so it gets a copy. On malformed
  // input it returns null, which the tests check before using the result.
  const unsigned char* p = der.data();
  return StatementPtr(d2i_QC_STATEMENT_BADPDS(nullptr, &p, static_cast<long>(der.size())));
}

// DER of 0.4.0.1862.1.6: tag 06, length 6, then 04 for the first two arcs (0 * 40 + 4). 1862 needs
// two bytes, 8E 46, as 14 * 128 + 70.
const std::vector<unsigned char> kQcTypeId = {0x06, 0x06, 0x04, 0x00, 0x8E, 0x46, 0x01, 0x06};

std::vector<unsigned char> QcTypeStatement(unsigned char lastArc) {
  std::vector<unsigned char> type = {0x30, 0x09, 0x06, 0x07, 0x04, 0x00, 0x8E, 0x46, 0x01, 0x06, lastArc};
  // The outer length is 8 + 11 = 19, well below 128, so a single length byte is enough.
  std::vector<unsigned char> der = {0x30, static_cast<unsigned char>(kQcTypeId.size() + type.size())};
  der.insert(der.end(), kQcTypeId.begin(), kQcTypeId.end());
  der.insert(der.end(), type.begin(), type.end());
  return der;
}

// Returns 0 when nothing is thrown; exceptions of other types pass through and fail the test.
int ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const CryptException& e) {
    return e.GetErrorNumber();
  }
  return 0;
}

class QcStatementTest : public ::testing::TestWithParam<bool> {
 protected:
  // Without and with the registered ETSI objects (the first run decodes before any
  // registration when it is the first of the process to decode).
  void SetUp() override {
    // Nothing here undoes the registration, so it stays for later tests in the process. The call
    // is repeated for each true case and has to return 0 then too.
    if (GetParam()) {
      ASSERT_EQ(QOR_Obj_AddAll(), 0);
    }
  }
};

}  // namespace

TEST_P(QcStatementTest, QcTypeNumbers) {
  struct Case {
    unsigned char lastArc;
    int type;
  } cases[] = {
      {1, QcType::qcTypeESign}, {2, QcType::qcTypeESeal}, {3, QcType::qcTypeWeb}, {9, QcType::qcTypeNone}};
  // The last arc picks the type: 1, 2 and 3 are known, while 9 stands for an unknown one and must
  // give qcTypeNone without an error.
  for (const auto& c : cases) {
    StatementPtr decoded = Decode(QcTypeStatement(c.lastArc));
    ASSERT_TRUE(decoded);
    QcStatement statement(decoded.get());
    EXPECT_EQ(statement.GetStatementId(), "0.4.0.1862.1.6");
    const auto* type = dynamic_cast<const QcType*>(statement.GetInfo());
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(type->GetType(), c.type) << int(c.lastArc);
    EXPECT_EQ(type->GetStatementId(), "0.4.0.1862.1.6");
    QcStatement copy(statement);
    // The copy must carry an info object of the same derived class, or this cast would give null.
    EXPECT_EQ(dynamic_cast<const QcType*>(copy.GetInfo())->GetType(), c.type);
  }
}

TEST_P(QcStatementTest, OtherStatementsKeepTheirIdentifier) {
  // QcCompliance without information, and id-qcs-pkixQCSyntax-v1 which OpenSSL names.
  for (const auto& [der, id] : std::vector<std::pair<std::vector<unsigned char>, std::string>>{
           {{0x30, 0x08, 0x06, 0x06, 0x04, 0x00, 0x8E, 0x46, 0x01, 0x01}, "0.4.0.1862.1.1"},
           {{0x30, 0x0A, 0x06, 0x08, 0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x0B, 0x01},
            "1.3.6.1.5.5.7.11.1"}}) {
    StatementPtr decoded = Decode(der);
    ASSERT_TRUE(decoded);
    QcStatement statement(decoded.get());
    EXPECT_EQ(statement.GetStatementId(), id);
    ASSERT_NE(statement.GetInfo(), nullptr);
    // Statements without a class of their own still get an info object, so GetInfo is not null
    // after decoding.
    EXPECT_NE(dynamic_cast<const QcUnknown*>(statement.GetInfo()), nullptr);
    EXPECT_EQ(statement.GetInfo()->GetStatementId(), id);
    QcStatement copy = statement;
    EXPECT_EQ(copy.GetInfo()->GetStatementId(), id);
  }
}

TEST_P(QcStatementTest, QcTypeWithoutInformationThrows102) {
  // The same identifier as in QcTypeStatement but with the inner sequence left out: the outer
  // length is 8, just the identifier.
  StatementPtr decoded = Decode({0x30, 0x08, 0x06, 0x06, 0x04, 0x00, 0x8E, 0x46, 0x01, 0x06});
  ASSERT_TRUE(decoded);
  EXPECT_EQ(ErrorOf([&] { QcStatement statement(decoded.get()); }), 102);
  // The casts select the constructor that takes a decoded structure, because a statement can also
  // be built from text.
  EXPECT_EQ(ErrorOf([] { QcStatement statement(static_cast<const QC_STATEMENT_BADPDS*>(nullptr)); }), 102);
  EXPECT_EQ(ErrorOf([] { QcType type(static_cast<const ESI_QC_TYPE*>(nullptr)); }), 102);
}

INSTANTIATE_TEST_SUITE_P(Registration, QcStatementTest, ::testing::Values(false, true));

TEST(QcStatementSearch, ByIdentifierTextOnly) {
  std::vector<QcStatement> statements;
  statements.emplace_back("0.4.0.1862.1.1");
  statements.emplace_back("0.4.0.1862.1.4");
  statements.push_back(statements[1]);
  EXPECT_NE(std::find(statements.begin(), statements.end(), QcStatement("0.4.0.1862.1.4")), statements.end());
  // The text is compared as it stands: "1.04" and "1.4" would be the same number but do not match.
  EXPECT_EQ(std::find(statements.begin(), statements.end(), QcStatement("0.4.0.1862.1.04")),
            statements.end());
  // A statement built from text has no info object, unlike a decoded one, so callers must check
  // GetInfo for null.
  EXPECT_EQ(statements[2].GetInfo(), nullptr);
  QcStatement assigned("1.2.3");
  assigned = statements[0];
  EXPECT_EQ(assigned.GetStatementId(), "0.4.0.1862.1.1");
}
