/*
 * Checks how Cryptoki return values become C++ exceptions and what those exceptions report about
 * themselves. Classify runs CheckRv and reduces the outcome to a Kind, so that one table can state
 * the expected mapping as data. Values that CheckRv does not treat as failures come back
 * unchanged, and CheckRvOrThrow is tested for turning such a value into an InternalError. The
 * CardErrorTest cases build exceptions directly, without a token, and compare their texts, codes,
 * clones and rethrown copies.
 */
#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <typeinfo>

#include "certmgr/CarvelloModule.h"
#include "certmgr/CheckRv.h"
#include "certmgr/Exceptions.h"

using namespace QORCertMgrc;
using namespace QORCertMgrc::Exceptions;

namespace {

enum class Kind {
  None,
  BadAlloc,
  InvalidArgument,
  CardError,
  CardOutOfMemory,
  UserCancelled,
  InvalidCardOperation,
  NotAuthorized,
  InternalError,
  CardNotRecognized
};

// The first matching handler wins in C++, so the specific classes are caught before CardError; a
// base class placed earlier would take its derived classes too. After None, BadAlloc,
// UserCancelled and InternalError, code keeps the caller's value, and so is written for
// NotAuthorized alone. An exception of another type leaves this function and fails the test.
Kind Classify(CK_RV rv, int flag, std::uint64_t* code, bool* so) {
  try {
    EXPECT_EQ(CheckRv(rv, flag), rv);
    return Kind::None;
  } catch (const std::bad_alloc&) {
    return Kind::BadAlloc;
  } catch (const InvalidArgument& e) {
    *code = e.GetCryptokiCode();
    EXPECT_EQ(e.GetParameterName(), L"");
    return Kind::InvalidArgument;
  } catch (const CardOutOfMemory& e) {
    *code = e.GetCryptokiCode();
    return Kind::CardOutOfMemory;
  } catch (const InvalidCardOperation& e) {
    *code = e.GetCryptokiCode();
    return Kind::InvalidCardOperation;
  } catch (const NotAuthorized& e) {
    *code = e.GetCryptokiCode();
    *so = e.IsSecurityOfficerPin();
    return Kind::NotAuthorized;
  } catch (const CardNotRecognized& e) {
    *code = e.GetCryptokiCode();
    return Kind::CardNotRecognized;
  } catch (const CardError& e) {
    // typeid looks at the dynamic type, so a class derived from CardError that has no handler
    // above fails here instead of passing as a plain CardError.
    EXPECT_EQ(typeid(e), typeid(CardError));
    *code = e.GetCryptokiCode();
    return Kind::CardError;
  } catch (const UserCancelled&) {
    return Kind::UserCancelled;
  } catch (const InternalError& e) {
    // An InternalError raised by CheckRv itself carries neither the return value nor a message;
    // the one from CheckRvOrThrow has both.
    EXPECT_EQ(e.GetErrorNumber(), 0);
    EXPECT_EQ(e.GetMessage(), L"");
    return Kind::InternalError;
  }
}

struct CheckRvCase {
  CK_RV rv;
  Kind kind;
};

// Values paired with None are handed back for the caller to deal with, so 0x150 belongs here
// although it is not success. Neighbouring values can differ in class: 0xE0 gives CardError, 0xE1
// CardNotRecognized and 0xE2 InvalidCardOperation, so a mapping by range would not do.
const CheckRvCase kCheckRvCases[] = {
    {0x00, Kind::None},
    {0x150, Kind::None},
    {0x20, Kind::None},
    {0x191, Kind::None},
    {0x02, Kind::BadAlloc},
    {0x03, Kind::InvalidArgument},
    {0x07, Kind::InvalidArgument},
    {0x10, Kind::InvalidArgument},
    {0x12, Kind::InvalidArgument},
    {0x13, Kind::InvalidArgument},
    {0x70, Kind::InvalidArgument},
    {0x71, Kind::InvalidArgument},
    {0x82, Kind::InvalidArgument},
    {0xA1, Kind::InvalidArgument},
    {0xA2, Kind::InvalidArgument},
    {0xB3, Kind::InvalidArgument},
    {0xD0, Kind::InvalidArgument},
    {0xD1, Kind::InvalidArgument},
    {0x103, Kind::InvalidArgument},
    {0x130, Kind::InvalidArgument},
    {0x05, Kind::CardError},
    {0x06, Kind::CardError},
    {0x30, Kind::CardError},
    {0x32, Kind::CardError},
    {0xE0, Kind::CardError},
    {0x31, Kind::CardOutOfMemory},
    {0x50, Kind::UserCancelled},
    {0x91, Kind::InvalidCardOperation},
    {0xB0, Kind::InvalidCardOperation},
    {0xB1, Kind::InvalidCardOperation},
    {CKR_SESSION_READ_WRITE_SO_EXISTS, Kind::InvalidCardOperation},
    {0xE2, Kind::InvalidCardOperation},
    {0x100, Kind::InvalidCardOperation},
    {0x101, Kind::InvalidCardOperation},
    {0x102, Kind::InvalidCardOperation},
    {0x104, Kind::InvalidCardOperation},
    {0x105, Kind::InvalidCardOperation},
    {0x190, Kind::InvalidCardOperation},
    {0xA0, Kind::NotAuthorized},
    {0xA4, Kind::NotAuthorized},
    {0xB4, Kind::InternalError},
    {CKR_SESSION_READ_ONLY_EXISTS, Kind::InternalError},
    {0xE1, Kind::CardNotRecognized},
};

}  // namespace

TEST(CheckRvTest, MapsEveryListedResult) {
  for (const auto& c : kCheckRvCases) {
    std::uint64_t code = 0;
    bool so = false;
    EXPECT_EQ(Classify(c.rv, 1, &code, &so), c.kind) << std::hex << c.rv;
    // These four kinds leave code at 0, so comparing it would fail, for instance 0 against 0x50
    // for UserCancelled.
    if (c.kind != Kind::None && c.kind != Kind::BadAlloc && c.kind != Kind::UserCancelled &&
        c.kind != Kind::InternalError) {
      EXPECT_EQ(code, c.rv) << std::hex << c.rv;
    }
  }
}

TEST(CheckRvTest, SecurityOfficerFlagFollowsTheUserType) {
  for (CK_RV rv : {CKR_PIN_INCORRECT, CKR_PIN_LOCKED}) {
    std::uint64_t code = 0;
    bool so = false;
    ASSERT_EQ(Classify(rv, 0, &code, &so), Kind::NotAuthorized);
    EXPECT_TRUE(so);
    // The variable is still true from the call with user type 0, so finding it false afterwards
    // proves that this call wrote it.
    ASSERT_EQ(Classify(rv, 1, &code, &so), Kind::NotAuthorized);
    EXPECT_FALSE(so);
  }
}

TEST(CheckRvTest, OrThrowTurnsUnlistedResultsIntoInternalError) {
  EXPECT_NO_THROW(CheckRvOrThrow(CKR_OK, 1, L"m"));
  try {
    // CheckRv returns 0x150 unchanged, as the table shows; the wrapper makes it the error number
    // and its last argument the message.
    CheckRvOrThrow(CKR_BUFFER_TOO_SMALL, 1, L"Unhandled return value of C_Sign");
    FAIL();
  } catch (const InternalError& e) {
    EXPECT_EQ(e.GetErrorNumber(), 0x150);
    EXPECT_EQ(e.GetMessage(), L"Unhandled return value of C_Sign");
    EXPECT_EQ(e.GetDescription(), L"Internal error");
  }
}

TEST(CardErrorTest, DescriptionsByCode) {
  // 0x1000000E0 has the same low 32 bits as 0xE0, so it would read as "No card in reader" if the
  // code were cut to 32 bits before the lookup.
  const std::pair<std::uint64_t, const wchar_t*> cases[] = {
      {0x05, L"General error"},      {0x06, L"Function failed for unknown reasons"},
      {0x30, L"Device error"},       {0x31, L"Card out of memory"},
      {0x32, L"Card removed"},       {0xE0, L"No card in reader"},
      {0x20, L"Unknown error code"}, {0x1000000E0ull, L"Unknown error code"},  // high half set
  };
  for (const auto& [code, text] : cases) {
    EXPECT_EQ(CardError(code).GetDescription(), std::wstring(L"Cryptoki error: ") + text) << code;
  }
  EXPECT_EQ(CardOutOfMemory().GetDescription(), L"Card out of memory");
  EXPECT_EQ(CardOutOfMemory().GetCryptokiCode(), 0x31u);
  EXPECT_EQ(CardNotRecognized().GetCryptokiCode(), 0xE1u);
}

TEST(CardErrorTest, FixedDescriptions) {
  // A null message is accepted here. The parameter name is appended to a fixed text, so an empty
  // name leaves the text ending in a blank.
  EXPECT_EQ(InvalidArgument(0x12, nullptr, L"").GetDescription(), L"INvalid argument to parameter ");
  EXPECT_EQ(InvalidArgument(0x12, nullptr, L"pAttr").GetDescription(),
            L"INvalid argument to parameter pAttr");
  EXPECT_EQ(InvalidCardOperation(0x101).GetDescription(), L"Operation invalid for current state of object");
  EXPECT_EQ(NotAuthorized(0xA0, false).GetDescription(), L"Operation not authorized");
  EXPECT_EQ(InvalidOperation(L"x").GetDescription(), L"Operation invalid for current state of object");
  EXPECT_EQ(InternalError(1, L"x").GetDescription(), L"Internal error");
  EXPECT_EQ(NotImplemented(L"Session::Sign mechanism").GetDescription(),
            L"Operation not implemented: Session::Sign mechanism");
  EXPECT_EQ(UserCancelled().GetDescription(), L"User cancelled action");
  EXPECT_EQ(FuncLoadFailed(2, "C_GetSlotListEx").GetDescription(), L"Could not load functionC_GetSlotListEx");
  EXPECT_EQ(FileOpenFailed(2, L"/no/such.so").GetDescription(), L"Failed to open file /no/such.so");
}

TEST(CardErrorTest, FullDescriptionNamesTheClass) {
  std::wstring text = NotAuthorized(0xA4, true).GetFullDescription();
  // The Cryptoki code 0xA4 is kept apart from the error number, which stays 0, and does not show
  // in this text.
  EXPECT_EQ(text,
            L"class QORCertMgrc::Exceptions::NotAuthorized (ErrorNumber: 0, ErrorMessage: <no message>, "
            L"ErrorDescription: Operation not authorized)");
}

TEST(CardErrorTest, CloneAndThrowKeepClassAndFields) {
  // Clone hands over an object that the unique_ptr must delete. The temporary it was made from is
  // gone after this statement, so the checks below read the clone's own fields.
  std::unique_ptr<qorstd::QORException> clone(NotAuthorized(0xA4, true).Clone());
  auto* notAuthorized = dynamic_cast<NotAuthorized*>(clone.get());
  ASSERT_NE(notAuthorized, nullptr);
  EXPECT_TRUE(notAuthorized->IsSecurityOfficerPin());
  EXPECT_EQ(notAuthorized->GetCryptokiCode(), 0xA4u);

  std::unique_ptr<qorstd::QORException> argument(InvalidArgument(0, L"key == NULL", L"key").Clone());
  try {
    argument->Throw();
  } catch (const InvalidArgument& e) {
    EXPECT_EQ(e.GetParameterName(), L"key");
    EXPECT_EQ(e.GetMessage(), L"key == NULL");
  }

  const std::unique_ptr<qorstd::QORException> samples[] = {
      std::make_unique<CardError>(0x32),
      std::make_unique<InvalidCardOperation>(0xB0),
      std::make_unique<CardNotRecognized>(),
      std::make_unique<CardOutOfMemory>(),
      std::make_unique<InvalidOperation>(L"PinDialog not set"),
      std::make_unique<InternalError>(7, L"m"),
      std::make_unique<NotImplemented>(L"w"),
      std::make_unique<UserCancelled>(),
      std::make_unique<FuncLoadFailed>(2, "C_X"),
      std::make_unique<FileOpenFailed>(2, L"/p"),
      std::make_unique<Extensions::Starcos::CarvelloModule::VersionMismatchException>(
          L"missing function m_fnGetSlotListExPtr"),
  };
  for (const auto& sample : samples) {
    std::unique_ptr<qorstd::QORException> copy(sample->Clone());
    EXPECT_EQ(typeid(*copy), typeid(*sample));
    EXPECT_EQ(copy->GetFullDescription(), sample->GetFullDescription());
    try {
      // Throw is called through a base pointer and must raise the dynamic class; throwing a copy
      // of the base would slice off the derived part, and the typeid check would fail.
      sample->Throw();
      FAIL();
    } catch (const qorstd::QORException& thrown) {
      EXPECT_EQ(typeid(thrown), typeid(*sample)) << sample->GetClassName();
      EXPECT_EQ(thrown.GetFullDescription(), sample->GetFullDescription());
    }
  }
}

TEST(CardErrorTest, VersionMismatchDescribesItselfByItsMessage) {
  Extensions::Starcos::CarvelloModule::VersionMismatchException e(
      L"missing function m_fnSetCorePINPadDialog");
  EXPECT_EQ(e.GetErrorNumber(), 100);
  EXPECT_EQ(e.GetDescription(), L"missing function m_fnSetCorePINPadDialog");
  EXPECT_EQ(e.GetClassName(),
            "class QORCertMgrc::Extensions::Starcos::CarvelloModule::VersionMismatchException");
}
