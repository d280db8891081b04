/*
 * Drives PKCS11Module and Reader against the real SoftHSM2, a vendor test module that logs its
 * calls and can be given prepared answers, and a library without C_GetFunctionList. Constructing a
 * module loads the library; it is then initialised and asked for its slots, whose Reader objects
 * give slot and token data. Vendor() is shared by the tests, so the fixture resets it first, and
 * several tests clear its log just before the step whose calls they count.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>

#include "TestToken.h"
#include "certmgr/Exceptions.h"
#include "certmgr/PKCS11Module.h"
#include "certmgr/Reader.h"

using namespace QORCertMgrc;
using namespace QORCertMgrc::Exceptions;
using namespace certmgrtest;

namespace {

// to_string promotes unsigned char to int, so 2 and 40 give the digits "2.40" and not two raw
// characters.
std::string Version(unsigned char major, unsigned char minor) {
  return std::to_string(major) + "." + std::to_string(minor);
}

std::string HexNumber(CK_ULONG value) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%lx", value);
  return text;
}

// Strips blanks at the end, leaving an empty string for input that is all blanks. It is needed
// because the library keeps a serial number's padding, while the tool's line is matched without
// it.
std::string Trimmed(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

class ModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TokenEnvironment::Get();
    Vendor().Reset();
  }
};

}  // namespace

TEST_F(ModuleTest, MissingFileGivesFileOpenFailedWithThePath) {
  const std::wstring path = L"/nonexistent/folder/libpkcs11.so";
  try {
    PKCS11Module module(path);
    FAIL();
  } catch (const FileOpenFailed& e) {
    EXPECT_EQ(e.GetPath(), path);
    EXPECT_EQ(e.GetDescription(), L"Failed to open file " + path);
    EXPECT_NE(e.GetErrorNumber(), 0);
  }
}

TEST_F(ModuleTest, LibraryWithoutFunctionListIsRejectedAndReleased) {
  try {
    PKCS11Module module(Wide(MRV_TEST_NOFUNC_MODULE));
    FAIL();
  } catch (const FuncLoadFailed& e) {
    EXPECT_EQ(e.GetFunctionName(), "C_GetFunctionList");
    EXPECT_EQ(e.GetDescription(), L"Could not load functionC_GetFunctionList");
  }
  // RTLD_NOLOAD returns a handle just when the library is still loaded, so null shows that the
  // constructor closed it. The destructor cannot do this, because it does not run for an object
  // whose constructor threw.
  EXPECT_EQ(dlopen(MRV_TEST_NOFUNC_MODULE, RTLD_NOW | RTLD_NOLOAD), nullptr);
}

// What the library reads equals what pkcs11-tool shows for the same token.
TEST_F(ModuleTest, ModuleSlotAndTokenInformationMatchPkcs11Tool) {
  auto module = LoadModule(MRV_SOFTHSM2_MODULE);
  const std::string tool =
      certmgrtest::Run(std::string("pkcs11-tool --module ") + MRV_SOFTHSM2_MODULE + " -I -L 2>&1");

  const ModuleInfo& info = module->GetInfo();
  EXPECT_NE(tool.find("Cryptoki version " + Version(info.cryptokiVersionMajor, info.cryptokiVersionMinor)),
            std::string::npos)
      << tool;
  EXPECT_NE(tool.find("Manufacturer     " + Narrow(info.manufacturer) + "\n"), std::string::npos) << tool;
  EXPECT_NE(tool.find("Library          " + Narrow(info.libraryDescription) + " (ver " +
                      Version(info.libraryVersionMajor, info.libraryVersionMinor) + ")"),
            std::string::npos)
      << tool;

  // With false as the first argument the stored list is returned without a new query, so
  // LoadModule must already have filled it.
  auto& readers = module->GetSlotList(false, false);
  ASSERT_GE(readers.size(), 3u);  // two tokens and SoftHSM's free slot
  int initialised = 0;
  for (auto& reader : readers) {
    SlotInfo slot = reader->GetSlotInfo();
    EXPECT_NE(tool.find("(" + HexNumber(reader->GetSlotId()) + "): " + Narrow(slot.description) + "\n"),
              std::string::npos)
        << tool;
    if (!slot.IsTokenPresent()) continue;
    TokenInfo token = reader->GetTokenInfo();
    // Slots whose token is not initialised, such as SoftHSM's free slot, are left out of the token
    // comparison and of the count.
    if ((token.flags & CKF_TOKEN_INITIALIZED) == 0) continue;
    ++initialised;
    EXPECT_EQ(token.serialNumber.size(), 16u);
    const std::string expected[] = {
        "token label        : " + Narrow(token.label) + "\n",
        "token manufacturer : " + Narrow(token.manufacturer) + "\n",
        "token model        : " + Narrow(token.model) + "\n",
        "hardware version   : " + Version(token.hardwareVersionMajor, token.hardwareVersionMinor) + "\n",
        "firmware version   : " + Version(token.firmwareVersionMajor, token.firmwareVersionMinor) + "\n",
        "serial num         : " + Trimmed(token.serialNumber) + "\n",
        "pin min/max        : " + std::to_string(token.minPinLength) + "/" +
            std::to_string(token.maxPinLength),
    };
    for (const auto& line : expected) EXPECT_NE(tool.find(line), std::string::npos) << line << "\n" << tool;
  }
  // Makes sure the comparisons above ran for both tokens and were not skipped by the continue
  // lines.
  EXPECT_EQ(initialised, 2);
}

TEST_F(ModuleTest, AlreadyInitialisedLibraryIsUsedButNeverFinalised) {
  TokenEnvironment::Get();
  // Loading the same file again gives the same library instance, so the C_Initialize call made
  // here is already in force when the module tries its own. CKR_OK below also requires that
  // earlier tests have left SoftHSM2 finalised.
  void* handle = dlopen(MRV_SOFTHSM2_MODULE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr);
  CK_FUNCTION_LIST* functions = nullptr;
  reinterpret_cast<CK_C_GetFunctionList>(dlsym(handle, "C_GetFunctionList"))(&functions);
  ASSERT_EQ(functions->C_Initialize(nullptr), CKR_OK);
  {
    // The module dies at the end of this block, so the C_GetInfo call after it covers both the
    // explicit Finalize and the destructor.
    PKCS11Module module(Wide(MRV_SOFTHSM2_MODULE));
    module.Initialize();
    EXPECT_FALSE(module.IsInitializedHere());
    EXPECT_EQ(module.GetInfo().manufacturer, L"SoftHSM");
    module.Finalize();
  }
  CK_INFO info{};
  EXPECT_EQ(functions->C_GetInfo(&info), CKR_OK);  // still initialised: nobody finalised it
  EXPECT_EQ(functions->C_Finalize(nullptr), CKR_OK);
  dlclose(handle);
}

TEST_F(ModuleTest, FinalizeEndsCryptokiExactlyOnce) {
  {
    auto module = LoadModule(MRV_TEST_VENDOR_MODULE);
    EXPECT_TRUE(module->IsInitializedHere());
    module->Finalize();
    module->Finalize();
  }
  // Two explicit calls and the destructor together add up to one C_Finalize.
  EXPECT_EQ(Vendor().Count("C_Finalize"), 1);
  // Destruction alone finalises too.
  Vendor().ClearCalls();
  { LoadModule(MRV_TEST_VENDOR_MODULE); }
  EXPECT_EQ(Vendor().Count("C_Finalize"), 1);
}

TEST_F(ModuleTest, InitializeAnswersAreMapped) {
  {
    // Accepted, but then the (really uninitialised) backend refuses C_GetInfo.
    Vendor().Inject("C_Initialize", 0, CKR_CRYPTOKI_ALREADY_INITIALIZED);
    PKCS11Module module(Wide(MRV_TEST_VENDOR_MODULE));
    EXPECT_THROW(module.Initialize(), InvalidCardOperation);
    EXPECT_FALSE(module.IsInitializedHere());
  }
  {
    Vendor().Inject("C_Initialize", 0, CKR_FUNCTION_FAILED);
    PKCS11Module module(Wide(MRV_TEST_VENDOR_MODULE));
    EXPECT_THROW(module.Initialize(), CardError);
  }
  {
    Vendor().Inject("C_Initialize", 0, CKR_CANT_LOCK);
    PKCS11Module module(Wide(MRV_TEST_VENDOR_MODULE));
    try {
      module.Initialize();
      FAIL();
    } catch (const InternalError& e) {
      EXPECT_EQ(e.GetErrorNumber(), static_cast<std::int32_t>(CKR_CANT_LOCK));
      EXPECT_EQ(e.GetMessage(), L"Unhandled return value of C_Initialize");
    }
  }
  // None of the three modules counts as the one that started Cryptoki, so their destructors must
  // leave it alone.
  EXPECT_EQ(Vendor().Count("C_Finalize"), 0);
}

TEST_F(ModuleTest, SlotListBeforeRefreshIsEmptyWithoutCalls) {
  PKCS11Module module(Wide(MRV_TEST_VENDOR_MODULE));
  module.Initialize();
  Vendor().ClearCalls();
  EXPECT_TRUE(module.GetSlotList(false, false).empty());
  EXPECT_EQ(Vendor().Count("C_GetSlotList"), 0);
}

TEST_F(ModuleTest, EmptySlotListMakesOnlyTheCountQuery) {
  PKCS11Module module(Wide(MRV_TEST_VENDOR_MODULE));
  module.Initialize();
  // Fills the stored list first, so the empty result further down shows that a refresh drops the
  // old readers.
  module.GetSlotList(true, false);
  ASSERT_FALSE(module.GetSlotList(false, false).empty());
  Vendor().ClearCalls();
  Vendor().Inject("C_GetSlotList", 0, kNoSlots);
  EXPECT_TRUE(module.GetSlotList(true, false).empty());
  EXPECT_EQ(Vendor().Count("C_GetSlotList"), 1);
  // A null list pointer asks for the count; with a count of 0 there is nothing to fetch, and the
  // second call is left out.
  EXPECT_EQ(Vendor().Calls(), "C_GetSlotList present=0 null\n");
}

TEST_F(ModuleTest, SlotAppearingBetweenTheCallsIsAskedForAgain) {
  PKCS11Module module(Wide(MRV_TEST_VENDOR_MODULE));
  module.Initialize();
  const std::size_t real = module.GetSlotList(true, false).size();
  Vendor().ClearCalls();
  Vendor().Inject("C_GetSlotList", 1, CKR_BUFFER_TOO_SMALL);
  EXPECT_EQ(module.GetSlotList(true, false).size(), real);
  // One count query, one fetch answered with CKR_BUFFER_TOO_SMALL and one repeated fetch; asking
  // for the count again would make four.
  EXPECT_EQ(Vendor().Count("C_GetSlotList"), 3);
}

TEST_F(ModuleTest, EndlessBufferTooSmallIsBounded) {
  PKCS11Module module(Wide(MRV_TEST_VENDOR_MODULE));
  module.Initialize();
  // The first answer lets the count query pass and the others follow at once. There must be at
  // least kMaxSlotListAttempts of them, or a real answer would end the loop before the limit.
  for (int i = 0; i < 40; ++i) Vendor().Inject("C_GetSlotList", i == 0 ? 1 : 0, CKR_BUFFER_TOO_SMALL);
  try {
    module.GetSlotList(true, false);
    FAIL();
  } catch (const InternalError& e) {
    EXPECT_EQ(e.GetErrorNumber(), static_cast<std::int32_t>(CKR_BUFFER_TOO_SMALL));
    EXPECT_EQ(e.GetMessage(), L"Unhandled return value of C_GetSlotList");
  }
  EXPECT_EQ(Vendor().Count("C_GetSlotList"), 1 + PKCS11Module::kMaxSlotListAttempts);
}

TEST_F(ModuleTest, SlotListErrorsAreMapped) {
  PKCS11Module module(Wide(MRV_TEST_VENDOR_MODULE));
  module.Initialize();
  Vendor().Inject("C_GetSlotList", 0, CKR_DEVICE_ERROR);
  EXPECT_THROW(module.GetSlotList(true, false), CardError);
  // CheckRv hands this value back, so it ends as an InternalError carrying the number. Reaching
  // this point also shows that a failed refresh leaves the module usable.
  Vendor().Inject("C_GetSlotList", 0, CKR_DATA_INVALID);
  try {
    module.GetSlotList(true, false);
    FAIL();
  } catch (const InternalError& e) {
    EXPECT_EQ(e.GetErrorNumber(), static_cast<std::int32_t>(CKR_DATA_INVALID));
  }
}

TEST_F(ModuleTest, LibraryIdentification) {
  struct Case {
    int identity;
    bool carvello;
    bool gemalto;
    const wchar_t* manufacturer;
  };
  // Names arrive padded to 32 characters and are compared here without trailing blanks. Identities
  // 1 and 3 share a manufacturer, so the manufacturer alone does not make a Carvello module.
  const Case cases[] = {
      {0, false, false, L"SoftHSM"}, {1, true, false, L"Q. OR"},
      {2, false, true, L"Gemalto"},  // "Gemalto" followed by 25 blanks
      {3, false, false, L"Q. OR"},   // another description
      {4, false, false, L""},        // 32 blanks
  };
  for (const auto& c : cases) {
    Vendor().SetIdentity(c.identity);
    PKCS11Module module(Wide(MRV_TEST_VENDOR_MODULE));
    module.Initialize();
    EXPECT_EQ(module.GetInfo().manufacturer, c.manufacturer) << c.identity;
    EXPECT_EQ(module.IsCarvelloModule(), c.carvello) << c.identity;
    EXPECT_EQ(module.IsGemaltoModule(), c.gemalto) << c.identity;
  }
}

TEST_F(ModuleTest, TokenSerialNumberKeepsItsBlanks) {
  Vendor().SetSerial("A1B2");
  auto module = LoadModule(MRV_TEST_VENDOR_MODULE);
  Reader* reader = FindReader(*module);
  ASSERT_NE(reader, nullptr);
  // Four characters plus 12 blanks make the fixed length of 16; unlike the manufacturer name, the
  // serial number is not trimmed.
  EXPECT_EQ(reader->GetTokenInfo().serialNumber, "A1B2            ");
  EXPECT_EQ(reader->GetTokenInfo().utcTime.size(), 16u);
}

TEST_F(ModuleTest, TokenInfoErrorsAreMapped) {
  auto module = LoadModule(MRV_TEST_VENDOR_MODULE);
  Reader* reader = FindReader(*module);
  ASSERT_NE(reader, nullptr);
  // Set after FindReader, so that the next C_GetTokenInfo call is the one under test.
  Vendor().Inject("C_GetTokenInfo", 0, CKR_TOKEN_NOT_PRESENT);
  try {
    reader->GetTokenInfo();
    FAIL();
  } catch (const CardError& e) {
    EXPECT_EQ(e.GetDescription(), L"Cryptoki error: No card in reader");
  }
  Vendor().Inject("C_GetSlotInfo", 0, CKR_SLOT_ID_INVALID);
  EXPECT_THROW(reader->GetSlotInfo(), InvalidArgument);
}
