/*
 * Checks how PKCS11Module and Reader find and keep extension objects, and how a dialog call made
 * inside the library ends at a PINPadDialog. A test typically sets the forwarding module's
 * controls, loads that module through the class under test, and compares the recorded calls or
 * dialog events with exact text. The controls and the class act on the same loaded library, so an
 * identity has to be set before Initialize reads it. The call log is cleared just before a
 * measured step, because Initialize leaves lines of its own.
 */
#include <gtest/gtest.h>

#include <functional>

#include "TestToken.h"
#include "certmgr/CarvelloModule.h"
#include "certmgr/PKCS11Module.h"
#include "certmgr/Reader.h"

using namespace QORCertMgrc;
using namespace QORCertMgrc::Extensions;
using namespace QORCertMgrc::Extensions::Starcos;
using namespace certmgrtest;

namespace {

class VendorExtensionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TokenEnvironment::Get();
    // This resets the full vendor module only. Each build of the forwarding module keeps its own
    // state, so a test using another build resets that one itself.
    Vendor().Reset();
  }
};

// Its true answer lets the creator test recognise that the object it gets back is the one its
// creator made.
class FixedPinReader : public ReaderInfo {
 public:
  bool UsesFixedPin() override { return true; }
};

}  // namespace

TEST_F(VendorExtensionTest, CarvelloLibraryListsSlotsThroughTheExtendedCall) {
  Vendor().SetIdentity(1);
  PKCS11Module module(Wide(MRV_TEST_VENDOR_MODULE));
  module.Initialize();
  Vendor().ClearCalls();
  // Two labelled tokens plus the uninitialised slot that SoftHSM2 adds give the minimum of three.
  const std::size_t slots = module.GetSlotList(true, true).size();
  EXPECT_GE(slots, 3u);
  EXPECT_EQ(module.GetSlotList(true, false).size(), slots);
  // Each listing is a count query with a null list followed by the fetch, and the second argument
  // arrives as the extended flag. Comparing the whole log also proves that plain C_GetSlotList was
  // not used.
  EXPECT_EQ(Vendor().Calls(),
            "C_GetSlotListEx present=0 null extended=1\n"
            "C_GetSlotListEx present=0 list extended=1\n"
            "C_GetSlotListEx present=0 null extended=0\n"
            "C_GetSlotListEx present=0 list extended=0\n");
  EXPECT_NE(module.GetExtension<CarvelloModule>(), nullptr);
  EXPECT_TRUE(module.GetExtension<CarvelloModule>()->IsAvailable());
}

TEST_F(VendorExtensionTest, NoExtensionWithoutTheMandatoryEntries) {
  ProxyControl noPad(MRV_TEST_VENDOR_NOPAD_MODULE);
  noPad.Reset();
  noPad.SetIdentity(1);
  PKCS11Module module(Wide(MRV_TEST_VENDOR_NOPAD_MODULE));
  module.Initialize();
  // The reported identity is enough for this check, while the extension lookup also depends on the
  // library's entries.
  EXPECT_TRUE(module.IsCarvelloModule());
  EXPECT_EQ(module.GetExtension<CarvelloModule>(), nullptr);
  noPad.ClearCalls();
  module.GetSlotList(true, false);
  EXPECT_EQ(noPad.Count("C_GetSlotListEx"), 0);
  // The space after the name keeps C_GetSlotListEx lines out of this count. The two calls are the
  // count query and the fetch.
  EXPECT_EQ(noPad.Count("C_GetSlotList "), 2);
}

TEST_F(VendorExtensionTest, NoExtensionForAnotherLibraryOfTheMaker) {
  // Identity 3 has the same manufacturer text as identity 1 and differs in the library
  // description.
  Vendor().SetIdentity(3);
  PKCS11Module module(Wide(MRV_TEST_VENDOR_MODULE));
  module.Initialize();
  EXPECT_EQ(module.GetExtension<CarvelloModule>(), nullptr);
  // Lookup answers an unsuitable module with null, but constructing the extension directly throws.
  EXPECT_THROW(CarvelloModule extension(&module), Exceptions::InvalidArgument);
  try {
    CarvelloModule extension(nullptr);
  } catch (const Exceptions::InvalidArgument& e) {
    EXPECT_EQ(e.GetMessage(), L"Extension target is null");
    EXPECT_EQ(e.GetParameterName(), L"target");
  }
}

TEST_F(VendorExtensionTest, LookupTriesAgainWhileThereIsNoExtension) {
  Vendor().SetIdentity(1);
  PKCS11Module module(Wide(MRV_TEST_VENDOR_MODULE));
  EXPECT_EQ(module.GetExtension<CarvelloModule>(), nullptr);  // no module info yet
  module.Initialize();
  // The null result above must not be remembered, or this lookup would still fail after
  // Initialize.
  CarvelloModule* extension = module.GetExtension<CarvelloModule>();
  ASSERT_NE(extension, nullptr);
  EXPECT_EQ(module.GetExtension<CarvelloModule>(), extension);
  EXPECT_EQ(extension->GetTarget(), &module);
}

TEST_F(VendorExtensionTest, AdapterMapsTheMiddlewareDialogKinds) {
  // The text is the operation and PIN kind as the recording dialog writes them, so kind 3 must
  // arrive as Show(3, 2). Kinds 12 and -1 lie outside the mapped range and give the same pair as
  // kind 0.
  const struct {
    int kind;
    const char* shown;
  } cases[] = {{0, "show 0 1"}, {1, "show 0 4"}, {2, "show 0 1"},  {3, "show 3 2"},
               {4, "show 3 1"}, {5, "show 3 4"}, {6, "show 1 1"},  {7, "show 1 4"},
               {8, "show 2 1"}, {9, "show 2 4"}, {12, "show 0 1"}, {-1, "show 0 1"}};
  RecordingPinPadDialog notice;
  SPEDlgAdapter adapter;
  adapter.SetTarget(&notice);
  for (const auto& c : cases) {
    notice.events.clear();
    adapter.Show(c.kind, nullptr, nullptr);
    ASSERT_EQ(notice.events.size(), 1u);
    EXPECT_EQ(notice.events[0], c.shown) << c.kind;
  }
  adapter.Hide();
  EXPECT_EQ(notice.events.back(), "hide");
  // With no target set, both calls must do nothing and Show still answers 0.
  SPEDlgAdapter unbound;
  EXPECT_EQ(unbound.Show(2, nullptr, nullptr), 0);
  unbound.Hide();
}

TEST_F(VendorExtensionTest, MiddlewareDialogReachesTheCardManagersNotice) {
  Vendor().SetIdentity(1);
  PKCS11Module module(Wide(MRV_TEST_VENDOR_MODULE));
  module.Initialize();
  CarvelloModule* extension = module.GetExtension<CarvelloModule>();
  ASSERT_NE(extension, nullptr);
  RecordingPinPadDialog notice;
  extension->SetPINPadDialog(&notice);
  // The control calls Show on the dialog registered in the library, whose adapter turns kind 3
  // into operation 3 and PIN kind 2.
  EXPECT_EQ(Vendor().CoreDialogShow(3), 0);
  EXPECT_EQ(Vendor().CoreDialogHide(), 0);
  EXPECT_EQ(notice.events, (std::vector<std::string>{"show 3 2", "hide"}));
  // Detaching matters here because the notice is destroyed before the module. The library then
  // holds no dialog, which the -1 below confirms.
  extension->SetPINPadDialog(nullptr);
  EXPECT_EQ(Vendor().CallLines("C_SetCorePINPadDialog"),
            (std::vector<std::string>{"C_SetCorePINPadDialog set", "C_SetCorePINPadDialog null"}));
  EXPECT_EQ(Vendor().CoreDialogShow(3), -1);
}

TEST_F(VendorExtensionTest, LibraryWithoutCoreDialogEntryIgnoresTheDialog) {
  ProxyControl noCore(MRV_TEST_VENDOR_NOCORE_MODULE);
  noCore.Reset();
  noCore.SetIdentity(1);
  PKCS11Module module(Wide(MRV_TEST_VENDOR_NOCORE_MODULE));
  module.Initialize();
  CarvelloModule* extension = module.GetExtension<CarvelloModule>();
  ASSERT_NE(extension, nullptr);
  RecordingPinPadDialog notice;
  noCore.ClearCalls();
  // The general setter tolerates the absent entry, while the direct call further down reports it
  // by throwing.
  EXPECT_NO_THROW(extension->SetPINPadDialog(&notice));
  EXPECT_EQ(noCore.Calls(), "");
  try {
    extension->SetCorePINPadDialog(nullptr);
    FAIL();
  } catch (const CarvelloModule::VersionMismatchException& e) {
    EXPECT_EQ(e.GetErrorNumber(), 100);
    EXPECT_EQ(e.GetMessage(), L"missing function m_fnSetCorePINPadDialog");
  }
}

TEST_F(VendorExtensionTest, RegisteredCreatorsExtendReaders) {
  auto module = LoadModule(MRV_TEST_VENDOR_MODULE);
  Reader* reader = module->GetSlotList(false, false).front().get();
  EXPECT_EQ(reader->GetExtension<ReaderInfo>(), nullptr);

  int calls = 0;
  Factory<Reader>::RegisterCreator<ReaderInfo>([&calls](Reader&) -> std::unique_ptr<ExtensionBase> {
    ++calls;
    return std::make_unique<FixedPinReader>();
  });
  ReaderInfo* info = reader->GetExtension<ReaderInfo>();
  ASSERT_NE(info, nullptr);
  EXPECT_TRUE(info->UsesFixedPin());
  EXPECT_EQ(reader->GetExtension<ReaderInfo>(), info);
  // Two successful lookups cost one creator call, so the second was served from the reader.
  EXPECT_EQ(calls, 1);
  // The creator refers to the local counter and is registered for the type, not for one reader, so
  // it must not outlive this test.
  Factory<Reader>::ClearCreators();

  Factory<Reader>::RegisterCreator<ReaderInfo>(Factory<Reader>::Creator());
  // A different reader is needed, since the first already holds its extension and would not call
  // the empty creator.
  Reader* other = module->GetSlotList(false, false).back().get();
  EXPECT_THROW(other->GetExtension<ReaderInfo>(), std::bad_function_call);
  Factory<Reader>::ClearCreators();
}
