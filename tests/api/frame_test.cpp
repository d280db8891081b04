// Handles, result buffers, result codes and error texts of the first export family.

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "QORCrypt2/src/internal/CryptException.h"
#include "QORTsp2/src/TspException.h"
#include "api/Base64Data.h"
#include "api/ExceptionMapper.h"
#include "api/HandleRegistry.h"
#include "api/LibraryContext.h"
#include "api/ResultBuffers.h"
#include "certmgr/Exceptions.h"
#include "foundation/qorstd/QORException.h"
#include "httpclient/QORHttpClientException.h"
#include "pades/PadesException.h"
#include "pdfcore/PDFException.h"
#include "tests/api/ApiTestSupport.h"

namespace {

using namespace apitest;

// A handle is accepted only while it is live and only by calls of its own kind. The first call
// with the right kind shows that the store works, so the refusals that follow come from the check
// of the handle and not from a broken store.
TEST(Handles, OnlyLiveHandlesOfTheirOwnKindAreAccepted) {
  Store store = OpenPkcs12("ee-rsa.p12");
  Certificate certificate = LoadPem("ee-rsa.pem");
  std::uint32_t count = 0;
  ASSERT_EQ(MrvGetCountCertificates(store.get(), &count), MRV_OK);
  EXPECT_EQ(count, 1u);

  // A certificate handle as a store, a store handle as a certificate.
  EXPECT_EQ(MrvGetCountCertificates(reinterpret_cast<MrvStoreHandle*>(certificate.get()), &count),
            MRV_NTE_INVALID_HANDLE);
  std::int32_t version = 0;
  EXPECT_EQ(MrvGetCertificateVersion(reinterpret_cast<MrvCertificateHandle*>(store.get()), &version),
            MRV_NTE_INVALID_HANDLE);

  // Null, small integers, readable memory of the caller, unmapped addresses.
  char readable[64];
  // Gives the caller's buffer defined, non-zero contents, so a check that looked into the memory
  // behind a pointer would read valid bytes here and still has to refuse it.
  std::memset(readable, 0x4D, sizeof readable);
  // The last entry is a near miss: a live store's handle value plus 8. It has to be refused as
  // well, so a value must match exactly and not merely lie close to a live one.
  for (void* wild : std::vector<void*>{nullptr, reinterpret_cast<void*>(1), readable,
                                       reinterpret_cast<void*>(0xDEAD0000DEAD0000ull),
                                       reinterpret_cast<char*>(store.get()) + 8})
    EXPECT_EQ(MrvGetCountCertificates(static_cast<MrvStoreHandle*>(wild), &count), MRV_NTE_INVALID_HANDLE);

  // A closed handle stays invalid: values are never given out again.
  MrvStoreHandle* closed = store.release();
  // The wrapper gave up its ownership with release() just above, so the store is closed here by
  // hand and not a second time when the wrapper goes out of scope.
  ASSERT_EQ(MrvCloseCertStore(closed), MRV_OK);
  EXPECT_EQ(MrvGetCountCertificates(closed, &count), MRV_NTE_INVALID_HANDLE);
  EXPECT_EQ(MrvCloseCertStore(closed), MRV_NTE_INVALID_HANDLE);
  // The set starts with the closed value, and insert().second is false for a value already in it.
  // Each store opened in the loop ends with its round, so a registry that gave a freed value out
  // again would be caught as early as the first or second round.
  std::set<void*> seen{closed};
  for (int i = 0; i < 50; ++i) {
    Store again = OpenPkcs12("ee-ec.p12");
    EXPECT_TRUE(seen.insert(again.get()).second);
  }
}

// Each call here has more than one bad argument or exactly one, and the code returned tells which
// check came first. With both bad the answer is the invalid handle; the invalid parameter appears
// only once each handle is good.
TEST(Handles, TheHandleIsCheckedBeforeTheOutputPointer) {
  EXPECT_EQ(MrvGetCountCertificates(nullptr, nullptr), MRV_NTE_INVALID_HANDLE);
  EXPECT_EQ(MrvGetCertificateVersion(nullptr, nullptr), MRV_NTE_INVALID_HANDLE);
  EXPECT_EQ(MrvCompareCertificate(nullptr, nullptr, nullptr), MRV_NTE_INVALID_HANDLE);
  Certificate certificate = LoadPem("ee-rsa.pem");
  EXPECT_EQ(MrvGetCertificateVersion(certificate.get(), nullptr), MRV_NTE_INVALID_PARAMETER);
  // The second handle is null and so is the output pointer: the handle's code wins, so both
  // handles are checked before the output.
  EXPECT_EQ(MrvCompareCertificate(certificate.get(), nullptr, nullptr), MRV_NTE_INVALID_HANDLE);
  EXPECT_EQ(MrvCompareCertificate(certificate.get(), certificate.get(), nullptr), MRV_NTE_INVALID_PARAMETER);
}

// A record that says when it goes.
struct Probe : MrvApi::HandleRecord {
  static constexpr MrvApi::HandleKind kKind = MrvApi::HandleKind::kCipher;
  // Only the address of the flag is kept, so the flag must outlive the record.
  explicit Probe(bool* gone) : HandleRecord(kKind), gone(gone) {}
  ~Probe() override { *gone = true; }
  bool* gone;
};

// The registry receives the only shared_ptr to the probe. Remove ends the registry's share, while
// the lock taken before it keeps the record alive until the inner block closes. The flag set by
// the destructor shows the moment of destruction.
TEST(Handles, AClosedRecordLivesUntilItsLastCallEnds) {
  auto& registry = MrvApi::HandleRegistry::Instance();
  bool gone = false;
  const std::uintptr_t value = registry.Register(std::make_shared<Probe>(&gone));
  auto* handle = reinterpret_cast<void*>(value);
  {
    MrvApi::LockedHandle<Probe> running = MrvApi::LockHandle<Probe>(handle);
    ASSERT_TRUE(running);
    // The pointer Remove returns is a temporary that goes at the end of this statement, so from
    // here on only the running lock holds the record.
    EXPECT_NE(registry.Remove(handle, MrvApi::HandleKind::kCipher), nullptr);
    EXPECT_FALSE(MrvApi::LockHandle<Probe>(handle));  // no new call gets it
    EXPECT_FALSE(gone);                               // the running call still has it
  }
  // Leaving the block destroyed the lock and with it the last reference, so the destructor has run
  // by now.
  EXPECT_TRUE(gone);
}

// Both arguments name the same record. Locking it once per argument would make the thread wait for
// itself if the lock is not recursive, so that the call returns at all is part of what is tested.
TEST(Handles, TwoHandleCallsOnOneHandleLockItOnce) {
  Certificate certificate = LoadPem("ee-rsa.pem");
  std::int32_t equal = 0;
  EXPECT_EQ(MrvCompareCertificate(certificate.get(), certificate.get(), &equal), MRV_OK);
  EXPECT_EQ(equal, 1);
}

TEST(ResultBuffers, ForeignAndReleasedPointersAreIgnored) {
  // Counts are compared with this starting value, so buffers still held elsewhere in the process
  // do not disturb the test.
  const std::size_t before = MrvApi::LiveResultBufferCount();
  wchar_t* version = nullptr;
  ASSERT_EQ(MrvGetVersionLibrary(&version), MRV_OK);
  EXPECT_EQ(MrvApi::LiveResultBufferCount(), before + 1);
  char foreign[32] = "not a result buffer";
  EXPECT_EQ(MrvFreeBuffer(foreign), MRV_OK);
  EXPECT_STREQ(foreign, "not a result buffer");
  // Four bytes past the start is an address within a live buffer but not the one handed out. The
  // call reports success, yet the count below must stay at before + 1.
  EXPECT_EQ(MrvFreeBuffer(reinterpret_cast<char*>(version) + 4), MRV_OK);  // inside a buffer
  EXPECT_EQ(MrvApi::LiveResultBufferCount(), before + 1);
  EXPECT_EQ(MrvFreeBuffer(version), MRV_OK);
  // The second release must be a no-op: the count has to end at before, not one lower.
  EXPECT_EQ(MrvFreeBuffer(version), MRV_OK);  // twice
  EXPECT_EQ(MrvFreeBuffer(nullptr), MRV_OK);
  EXPECT_EQ(MrvApi::LiveResultBufferCount(), before);
}

TEST(ResultBuffers, ExactSizesAndEmptyResults) {
  char* text = nullptr;
  // The explicit length of 7 keeps the embedded NUL and "def" in the std::string; the returned
  // text still ends after three characters.
  ASSERT_EQ(MrvApi::ReturnText(std::string("abc\0def", 7), &text), MRV_OK);  // up to the first NUL
  EXPECT_STREQ(text, "abc");
  MrvFreeBuffer(text);
  // The pointer starts out non-null, holding its own address, so the null checked below can only
  // have been written by the call.
  text = reinterpret_cast<char*>(&text);
  EXPECT_EQ(MrvApi::ReturnText("", &text), MRV_OK);
  EXPECT_EQ(text, nullptr);

  wchar_t* wide = nullptr;
  ASSERT_EQ(MrvApi::ReturnWideText(L"\u017dlu\u0165", &wide), MRV_OK);
  EXPECT_EQ(std::wstring(wide), L"\u017dlu\u0165");
  MrvFreeBuffer(wide);

  // Both outputs start with values other than the expected ones, so an empty result must actively
  // set the pointer to null and the length to 0.
  char* bytes = reinterpret_cast<char*>(&bytes);
  std::int32_t length = 7;
  EXPECT_EQ(MrvApi::ReturnBytes(nullptr, 0, &bytes, &length), MRV_OK);
  EXPECT_EQ(bytes, nullptr);
  EXPECT_EQ(length, 0);
  // A result longer than its int length can say is refused, never cut short.
  const char one = 1;
  bytes = nullptr;
  // 1 << 31 is 2147483648, one more than the largest 32-bit signed length, 2147483647. Only one
  // byte stands behind the pointer, so the refusal must come before anything is copied.
  EXPECT_EQ(MrvApi::ReturnBytes(&one, std::size_t{1} << 31, &bytes, &length), MRV_NTE_NO_MEMORY);
  EXPECT_EQ(bytes, nullptr);
}

TEST(ResultBuffers, ReleasedOnAnyThread) {
  std::vector<wchar_t*> buffers(16, nullptr);
  for (auto& buffer : buffers) ASSERT_EQ(MrvGetVersionLibrary(&buffer), MRV_OK);
  // Taken after all 16 buffers exist; once every thread is joined the count must be exactly 16
  // lower, whichever thread released which buffer.
  const std::size_t live = MrvApi::LiveResultBufferCount();
  std::vector<std::thread> threads;
  for (auto* buffer : buffers) threads.emplace_back([buffer] { MrvFreeBuffer(buffer); });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(MrvApi::LiveResultBufferCount(), live - buffers.size());
}

struct MessageCase {
  std::uint32_t code;
  const wchar_t* text;  // null: no text (NTE_NOT_FOUND)
};

TEST(ErrorMessages, TextsByFamily) {
  // The upper 16 bits select the family and its prefix, the lower 16 the error within it.
  // 0x87810FFF has a known family but no text of its own and gets that family's general text,
  // while 0x87820011 and the codes outside these families get none.
  const MessageCase cases[] = {
      {0x8781006Fu, L"QORCrypt2:Base64 decoding error."},
      {0x87810076u,
       L"QORCrypt2:Certificate or one of the certificates in the certificate chain is not time valid."},
      {0x87810FFFu, L"QORCrypt2:Unspecified error"},
      {0x87830066u, L"QORTsp2:Bad parameter value."},
      {0x87840005u, L"QORCertMgrc:Cryptoki error: General error"},
      {0x878400E0u, L"QORCertMgrc:Cryptoki error: No card in reader"},
      {0x87850066u, L"QORPades2:Not enough space for signature allocated."},
      {0x87851234u, L"QORPades2:Unknown error."},
      {0x87860000u, L"QORPDFCore:No error description available, PDFCore error"},
      {0x8786ABCDu, L"QORPDFCore:No error description available, PDFCore error"},
      {0x87870096u, nullptr},  // filled below from the HTTP library's own table
      {0x878800C8u, L"QORCryptXML:Error parsing XML document."},
      {0x87880111u, L"QORCryptXML:Struktura elementu neodpovídá schématu."},
      {0x87820011u, nullptr},
      {0u, nullptr},
      {0x80090027u, nullptr},
      {0x80090020u, nullptr},
      {0x12345678u, nullptr},
  };
  for (const MessageCase& c : cases) {
    SCOPED_TRACE(c.code);
    // Starts non-null, so the null expected for a code without text must be written by the call.
    wchar_t* text = reinterpret_cast<wchar_t*>(&text);
    const std::int32_t result = MrvGetErrorMessage(static_cast<std::int32_t>(c.code), 2, &text);
    // This row's null text does not mean "not found", so it has to be handled before the null
    // check below. Only the prefix is compared: rfind with position 0 matches at the very start or
    // not at all.
    if (c.code == 0x87870096u) {
      ASSERT_EQ(result, MRV_OK);
      EXPECT_EQ(TakeWideText(text).rfind(L"QORHttpClient:", 0), 0u);
      continue;
    }
    if (c.text == nullptr) {
      EXPECT_EQ(result, MRV_NTE_NOT_FOUND);
      EXPECT_EQ(text, nullptr);
    } else {
      ASSERT_EQ(result, MRV_OK);
      EXPECT_EQ(TakeWideText(text), c.text);
    }
  }
  EXPECT_EQ(MrvGetErrorMessage(static_cast<std::int32_t>(0x8781006Fu), 0, nullptr),
            MRV_NTE_INVALID_PARAMETER);
}

TEST(ErrorMessages, LanguageIsNotConsulted) {
  std::wstring first;
  for (std::int32_t language : {0, 1, 2, 99, -1}) {
    wchar_t* text = nullptr;
    ASSERT_EQ(MrvGetErrorMessage(static_cast<std::int32_t>(0x87850064u), language, &text), MRV_OK);
    const std::wstring value = TakeWideText(text);
    // The first language's text becomes the reference for the others; the check after the loop
    // then fixes what that text is.
    if (first.empty()) first = value;
    EXPECT_EQ(value, first);
  }
  EXPECT_EQ(first, L"QORPades2:Invalid parameter value.");
}

TEST(ErrorMessages, VersionText) {
  wchar_t* version = nullptr;
  ASSERT_EQ(MrvGetVersionLibrary(&version), MRV_OK);
  EXPECT_EQ(TakeWideText(version), L"Morvane Version 4.3.3.0");
  EXPECT_EQ(MrvGetVersionLibrary(nullptr), MRV_NTE_INVALID_PARAMETER);
}

// The code an exception becomes under a map.
template <typename Exception>
std::int32_t Mapped(const MrvApi::ExceptionMap& map, const Exception& exception) {
  // The exception is thrown with its own static type, so the handlers see the full class and not a
  // sliced base. The lambda needs its explicit return type because it has no return statement to
  // deduce one from.
  return MrvApi::Guarded(map, [&]() -> std::int32_t { throw exception; });
}

TEST(ExceptionMapper, FamiliesAndTheirLow16Bits) {
  using MrvApi::ExceptionMap;
  // 0x7F sets the seven lowest family bits, and the second value is the code for whatever no
  // family claims, as the runtime_error below shows.
  const ExceptionMap all{0x7F, MRV_NTE_FAIL};
  // Only the low 16 bits survive: 0x10064 becomes 0x0064 under 0x8781. In the next line decimal
  // 108 is 0x6C, giving 0x8783006C.
  EXPECT_EQ(Mapped(all, QORCrypt2Lib::CryptException(0x10064, L"")), static_cast<std::int32_t>(0x87810064u));
  EXPECT_EQ(Mapped(all, QORTsp2Lib::TspException(108, L"")), static_cast<std::int32_t>(0x8783006Cu));
  // The card family carries the PKCS#11 return value, not the error number.
  EXPECT_EQ(Mapped(all, QORCertMgrc::Exceptions::CardError(0x1A0, 7)),
            static_cast<std::int32_t>(0x878401A0u));
  EXPECT_EQ(Mapped(all, QORPades2Lib::PadesException(102, L"")), static_cast<std::int32_t>(0x87850066u));
  EXPECT_EQ(Mapped(all, QORPDFCoreLib::PDFCoreException(5, L"")), static_cast<std::int32_t>(0x87860005u));
  // The HTTP library's Base64 exception is no HTTP client exception.
  EXPECT_EQ(Mapped(all, QORHttpClientLib::QORHttpClientException(101, L"")), MRV_NTE_FAIL);
  EXPECT_EQ(Mapped(all, qorstd::StdLibException(100, nullptr)), MRV_NTE_INVALID_PARAMETER);
  EXPECT_EQ(Mapped(all, std::bad_alloc()), MRV_NTE_NO_MEMORY);
  EXPECT_EQ(Mapped(all, std::runtime_error("x")), MRV_NTE_FAIL);
  // An int is no std::exception, so this passes only if the guard catches everything.
  EXPECT_EQ(Mapped(all, 42), MRV_NTE_FAIL);
  // A family the export does not map takes the export's own code.
  EXPECT_EQ(Mapped(MrvApi::kStoreOpen, QORTsp2Lib::TspException(108, L"")), MRV_NTE_NO_MEMORY);
  // The same card error under two maps: the upgrade map does not carry the card family and falls
  // back to its own code, while the signing map lets 0x1A0 through.
  EXPECT_EQ(Mapped(MrvApi::kUpgrade, QORCertMgrc::Exceptions::CardError(0x1A0)), MRV_NTE_FAIL);
  EXPECT_EQ(Mapped(MrvApi::kSigning, QORCertMgrc::Exceptions::CardError(0x1A0)),
            static_cast<std::int32_t>(0x878401A0u));
}

// The cut is at the last slash or backslash, whichever comes later, as the two mixed paths show. A
// path without a separator is kept whole as the folder, a null or empty one gives "/schemas/", and
// the part added is written with forward slashes even after a Windows path.
TEST(Setup, SchemaFolderIsCutAtTheLastSeparator) {
  struct Case {
    const wchar_t* path;
    const wchar_t* folder;
  } cases[] = {
      {nullptr, L"/schemas/"},
      {L"", L"/schemas/"},
      {L"libMorvaneExt.so", L"libMorvaneExt.so/schemas/"},
      {L"/opt/morvane/libMorvaneExt.so", L"/opt/morvane/schemas/"},
      {L"/opt/morvane/", L"/opt/morvane/schemas/"},
      {L"C:\\Program Files\\Morvane\\MorvaneExt.dll", L"C:\\Program Files\\Morvane/schemas/"},
      {L"/a\\b/c", L"/a\\b/schemas/"},
      {L"\\a/b\\c", L"\\a/b/schemas/"},
  };
  for (const Case& c : cases) EXPECT_EQ(MrvApi::SchemaFolderOf(c.path), c.folder);
}

TEST(Setup, LibraryPathIsKeptAndRegistrationsNeedLiveStores) {
  auto& context = MrvApi::MrvLibraryContext::Instance();
  // 1 + 400 + 17 = 418 characters, so a copy into a shorter fixed buffer would show up as a cut
  // path.
  const std::wstring longPath = L"/" + std::wstring(400, L'x') + L"/libMorvaneExt.so";
  ASSERT_EQ(MrvInitializeLibrary(longPath.c_str()), MRV_OK);
  EXPECT_EQ(context.GetLibraryPath(), longPath);
  ASSERT_EQ(MrvInitializeLibrary(nullptr), MRV_OK);
  EXPECT_EQ(context.GetLibraryPath(), longPath);  // null and empty paths leave it

  Store store = OpenPkcs12("ee-rsa.p12");
  ASSERT_EQ(MrvSetCertStoreRoot(store.get()), MRV_OK);
  ASSERT_EQ(MrvSetCertStoreCa(store.get()), MRV_OK);
  EXPECT_EQ(MrvSetCertStoreRoot(nullptr), MRV_NTE_INVALID_HANDLE);
  Certificate certificate = LoadPem("ee-rsa.pem");
  EXPECT_EQ(MrvSetCertStoreCa(reinterpret_cast<MrvStoreHandle*>(certificate.get())), MRV_NTE_INVALID_HANDLE);
  // The two refused calls above must leave the earlier registrations in place, and the context
  // gives back the same handle value that was registered.
  EXPECT_EQ(context.GetRootStore(), store.get());
  EXPECT_EQ(context.GetCaStore(), store.get());
}

// The second round starts the library after it has been finalized, so state left over from the
// first would show here. A logging table with nothing set and no table at all are both accepted.
TEST(Setup, StartAndStopTwice) {
  LogCallbackTable none{};
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(MrvInitializeLibrary(L"/opt/morvane/libMorvaneExt.so"), MRV_OK);
    EXPECT_EQ(MrvInitializeLogging(&none), MRV_OK);
    EXPECT_EQ(MrvInitializeLogging(nullptr), MRV_OK);
    Store store = OpenPkcs12("ee-ec.p12");
    std::uint32_t count = 0;
    EXPECT_EQ(MrvGetCountCertificates(store.get(), &count), MRV_OK);
    EXPECT_EQ(count, 1u);
    // The store is closed before the library is finalized, not at the end of the round, when its
    // closing call would come after the finalize.
    store.reset();
    EXPECT_EQ(MrvFinalizeLibrary(), MRV_OK);
  }
  // Both rounds ended with a finalize, so the library is started again before the PKCS#11 call.
  EXPECT_EQ(MrvInitializeLibrary(nullptr), MRV_OK);
  EXPECT_EQ(MrvFinalizePkcs11(), MRV_OK);  // nothing loaded: nothing to do
}

}  // namespace

namespace {

// Foreign bytes are dropped first, and what remains must form complete groups of four: "QU JD\r\n"
// is read as "QUJD" and gives 3 bytes, while "QQ" lacks its padding and is refused. More data
// after the padding is refused too, and text made of foreign bytes alone gives an empty result,
// not an error.
TEST(Base64, DecodingSkipsForeignBytesAndStopsAtPadding) {
  struct Case {
    const char* text;
    const char* bytes;  // null: refused with 111
  } cases[] = {
      {"QUJD", "ABC"}, {"QU JD\r\n", "ABC"}, {"QUI=", "AB"},      {"QUI=QUJD", nullptr},
      {"QQ==", "A"},   {"QQ", nullptr},      {"QUJ", nullptr},    {"Q", nullptr},
      {"@@@@", ""},    {"QUJDRA==", "ABCD"}, {"QU\x80JD", "ABC"}, {"QUJDREVG", "ABCDEF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      const std::vector<unsigned char> bytes = MrvApi::DecodeBase64(c.text);
      // Reached only when decoding succeeded. It must stop the test for a row that expects a
      // refusal, since the comparison below would otherwise read a null string.
      ASSERT_NE(c.bytes, nullptr);
      EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.bytes);
    } catch (const QORCrypt2Lib::CryptException& e) {
      EXPECT_EQ(c.bytes, nullptr);
      EXPECT_EQ(e.GetErrorNumber(), 111);
    }
  }
  // Any data, encoded by OpenSSL and broken into lines, comes back byte for byte.
  std::mt19937 random(23);
  // The fixed seed gives the same data on each run. Sizes go from 0 to 299, so empty data and all
  // three padding cases come up.
  for (int round = 0; round < 200; ++round) {
    std::vector<std::uint8_t> data(random() % 300);
    for (auto& byte : data) byte = static_cast<std::uint8_t>(random());
    std::string text = apitest::Base64Of(data);
    // The first line break goes in front of the text, the next ones 1 to 80 positions further on.
    // A step of 1 puts two breaks in a row, and the size is read anew each time because the text
    // grows; empty text gets none.
    for (std::size_t at = 0; at < text.size(); at += 1 + random() % 80) text.insert(at, "\n");
    const std::vector<unsigned char> bytes = MrvApi::DecodeBase64(text.c_str());
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), data);
  }
}

}  // namespace
