/*
 * Checks the exception base class through StdLibException and a small local subclass: how the full
 * description is assembled, which number gets which text, and that copying, cloning and throwing
 * keep number, message and type. Clone and Throw are virtual, so code holding only a base
 * reference can copy or raise the real exception.
 */
#include <gtest/gtest.h>

#include <memory>

#include "foundation/qorstd/QORException.h"

namespace {

using qorstd::QORException;
using qorstd::StdLibException;

// Returns an empty description to bring out the placeholder text. Clone and Throw are overridden
// because a copy made in the base class would have the base type and lose this override.
class EmptyDescriptionException : public QORException {
 public:
  using QORException::QORException;
  std::wstring GetDescription() const override { return L""; }
  QORException* Clone() const override { return new EmptyDescriptionException(*this); }
  void Throw() const override { throw EmptyDescriptionException(*this); }
};

TEST(QORException, FullDescriptionOfOutOfBounds) {
  // A null message is accepted and shows up as "<no message>" in the full description.
  StdLibException e(100, nullptr);
  EXPECT_EQ(e.GetClassName(), "class qorstd::StdLibException");
  EXPECT_EQ(e.GetFullDescription(),
            L"class qorstd::StdLibException (ErrorNumber: 100, ErrorMessage: <no message>, "
            L"ErrorDescription: Out of bounds.)");
}

TEST(QORException, FullDescriptionWithMessageNegativeNumberAndNoDescription) {
  EmptyDescriptionException e(-42, L"bad thing");
  EXPECT_EQ(e.GetFullDescription(),
            L"class (anonymous namespace)::EmptyDescriptionException (ErrorNumber: -42, "
            L"ErrorMessage: bad thing, ErrorDescription: <no description>)");
}

TEST(StdLibException, DescriptionTable) {
  struct Case {
    // Numbers without an entry, zero and negative ones included, fall back to the same text.
    int number;
    const wchar_t* text;
  } cases[] = {{100, L"Out of bounds."},
               {101, L"Out of memory."},
               {7, L"Unknown error."},
               {0, L"Unknown error."},
               {-1, L"Unknown error."}};
  for (const auto& c : cases) EXPECT_EQ(StdLibException(c.number, L"").GetDescription(), c.text) << c.number;
}

TEST(QORException, CloneAndThrowKeepDynamicType) {
  StdLibException original(101, L"m");
  // Clone returns a new object that the caller must delete, hence the unique_ptr.
  std::unique_ptr<QORException> clone(original.Clone());
  ASSERT_NE(clone, nullptr);
  EXPECT_EQ(clone->GetErrorNumber(), 101);
  EXPECT_EQ(clone->GetMessage(), L"m");
  const QORException& base = *clone;
  try {
    // The static type is the base, so only virtual dispatch can throw a StdLibException. A sliced
    // copy would miss the handler below and escape the test.
    base.Throw();
    FAIL() << "Throw returned";
  } catch (const StdLibException& e) {
    EXPECT_EQ(e.GetErrorNumber(), 101);
    EXPECT_EQ(e.GetMessage(), L"m");
  }
}

TEST(QORException, CopyAssignmentCopiesNumberAndMessage) {
  StdLibException a(100, L"first");
  StdLibException b(7, L"second");
  b = a;
  EXPECT_EQ(b.GetErrorNumber(), 100);
  EXPECT_EQ(b.GetMessage(), L"first");
}

TEST(StdLibException, ThrowHelperCarriesNumberAndMessage) {
  try {
    qorstd::ThrowStdLibException(101, L"no room");
  } catch (const QORException& e) {
    EXPECT_EQ(e.GetClassName(), "class qorstd::StdLibException");
    EXPECT_EQ(e.GetErrorNumber(), 101);
    EXPECT_EQ(e.GetMessage(), L"no room");
  }
}

}  // namespace
