// Encrypted documents: files encrypted by qpdf open with the empty user password, read as
// pdfinfo reads them, and survive an incremental update.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <span>

#include "PdfTestSupport.h"
#include "doc_support.h"
#include "foundation/qorstd/Wiped.h"
#include "pdfcore/PDFCrypto.h"
#include "pdfcore/PDFDictionary.h"
#include "pdfcore/PDFDoc.h"
#include "pdfcore/PDFEncryptionDictionary.h"
#include "pdfcore/PDFPage.h"
#include "pdfcore/PDFPrimitives.h"
#include "pdfcore/PDFResolve.h"
#include "pdfcore/PDFStandardSecurityHandler.h"
#include "pdfcore/PDFStreamContent.h"
#include "pdfcore/PDFString.h"
#include "tests/support/FreedBlocks.h"

using namespace QORPDFCoreLib;

namespace {

std::string Encrypted(const std::string& arguments, const std::string& name) {
  return doctest::Qpdf(arguments, doctest::SamplePdf(), name + ".pdf");
}

// The file is named by its size, so two documents of equal length share a path; each call has its
// text before the next one saves. Errors of qpdf land in the text too, so a failed run shows up
// where two texts are compared.
std::string ShowEncryption(const std::string& bytes) {
  std::string path = doctest::Save("enc-" + std::to_string(bytes.size()) + ".pdf", bytes);
  std::string text;
  pdftest::RunCommand("qpdf --show-encryption '" + path + "' 2>&1", &text);
  return text;
}

struct EncryptionCase {
  // Serves as the suffix of the test name, as the name of the encrypted file and, by an "aes"
  // inside it, as the switch for the AES form of the object keys.
  const char* name;
  const char* arguments;
  // The revision the handler must report. KeyMaterial takes its key length and number of rounds
  // from the handler, so a wrong revision would show there as well.
  std::int32_t revision;
};

class EncryptedDocTest : public ::testing::TestWithParam<EncryptionCase> {};

// Runs once for each EncryptionCase. What is read is held against pdfinfo and qpdf rather than
// fixed values, then one property is changed and the written file is read by both tools and by
// this library.
TEST_P(EncryptedDocTest, OpensReadsAndSurvivesAnUpdate) {
  std::string input = Encrypted(GetParam().arguments, GetParam().name);
  ASSERT_FALSE(input.empty());
  auto file = doctest::Open(input);
  PDFDoc* doc = file->GetDoc();
  ASSERT_TRUE(doc->IsEncrypted());
  auto* handler = dynamic_cast<PDFStandardSecurityHandler*>(doc->GetSecurityHandler());
  ASSERT_NE(nullptr, handler);
  EXPECT_EQ(GetParam().revision, handler->GetRevision());
  EXPECT_EQ(doctest::PdfInfoField(input, "Title"), doctest::Narrow(doc->GetInfoProperty(L"Title")));
  EXPECT_EQ(doctest::QpdfPageCount(input), doc->GetPageCount());
  PDFPage* page = doc->GetPage(1, -1);
  ASSERT_NE(nullptr, page);
  auto* content = ResolvePDFObj<PDFStreamContent>(page->GetDictEntry(L"Contents"), doc);
  ASSERT_NE(nullptr, content);
  ByteVector text = content->GetDecodedData(doc);
  EXPECT_NE(std::string::npos, std::string(text.begin(), text.end()).find("(Hello) Tj"));

  doc->SetInfoProperty(L"Title", L"Encrypted update");
  std::string out = doctest::Output(*file);
  // An update may only append: the output must start with every byte of the input.
  EXPECT_EQ(0, out.compare(0, input.size(), input));
  std::string report;
  EXPECT_TRUE(doctest::QpdfCheckClean(out, &report)) << report;
  // The update must go on with the encryption the file had, so qpdf has to report the same
  // settings for both files.
  EXPECT_EQ(ShowEncryption(input), ShowEncryption(out));
  EXPECT_EQ("Encrypted update", doctest::PdfInfoField(out, "Title"));
  // The new Title is stored encrypted, not in the clear.
  EXPECT_EQ(std::string::npos, out.find("Encrypted update"));
  // pdfinfo alone would not show that this library can read back what it encrypted, and this
  // library alone would miss an error made the same way in both directions.
  EXPECT_EQ(L"Encrypted update", doctest::Open(out)->GetDoc()->GetInfoProperty(L"Title"));
}

using SecretBytes = qorstd::WipedBytes;

// Key bytes the test works out are kept where they are wiped too: a copy given back unwiped
// would show in a block the heap hands out again during the scan.
SecretBytes Md5Of(std::span<const unsigned char> data) {
  // The buffer starts at the largest size OpenSSL may write and is then cut to what EVP_Digest
  // reports, 16 bytes for MD5.
  SecretBytes digest(EVP_MAX_MD_SIZE);
  unsigned int size = 0;
  EXPECT_EQ(1, EVP_Digest(data.data(), data.size(), digest.data(), &size, EVP_md5(), nullptr));
  digest.resize(size);
  return digest;
}

// Appends the low bytes of value, lowest first: 0x0102 with bytes = 3 gives 02 01 00. At most 4
// bytes make sense, since the shift must stay below the 32 bits of value.
void AppendLittleEndian(SecretBytes& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

// The key bytes the handler of a document makes with the empty user password, worked out
// here with OpenSSL's MD5: the file key, the digests of the 50 rounds it comes from, and the
// keys of the objects holding `objects`.
std::vector<SecretBytes> KeyMaterial(PDFDoc* doc, const std::vector<PDFObj*>& objects, bool aes) {
  // An empty password puts no bytes of its own in front, so all 32 of these go into the digest.
  static const unsigned char kPadding[32] = {0x28, 0xBF, 0x4E, 0x5E, 0x4E, 0x75, 0x8A, 0x41, 0x64, 0x00, 0x4E,
                                             0x56, 0xFF, 0xFA, 0x01, 0x08, 0x2E, 0x2E, 0x00, 0xB6, 0xD0, 0x68,
                                             0x3E, 0x80, 0x2F, 0x0C, 0xA9, 0xFE, 0x64, 0x53, 0x69, 0x7A};
  auto* handler = dynamic_cast<PDFStandardSecurityHandler*>(doc->GetSecurityHandler());
  PDFTrailerContent& trailer = doc->GetXRefTable()->FindLastTrailerContent(-1);
  // Resolving covers both forms of the entry, a reference to the dictionary and the dictionary
  // itself.
  auto* dict = dynamic_cast<PDFStandardEncryptionDictionary*>(
      ResolvePDFObj<PDFDictionary>(trailer.find(L"Encrypt")->second.get(), doc));
  if (handler == nullptr || dict == nullptr) {
    ADD_FAILURE() << "no standard security handler";
    return {};
  }
  // The order of the parts decides the digest: padding, O, P, file identifier and, for some files,
  // four more bytes. Swapping any two gives another key.
  SecretBytes input(kPadding, kPadding + sizeof kPadding);
  const ByteVector o = dict->GetOValue();
  input.insert(input.end(), o.begin(), o.end());
  // P is a signed number; the cast keeps its bit pattern, so -4 goes in as FC FF FF FF.
  AppendLittleEndian(input, static_cast<std::uint32_t>(dict->GetPValue()), 4);
  const ByteVector id = handler->GetFileIdentifier();
  input.insert(input.end(), id.begin(), id.end());
  if (handler->GetRevision() >= 4 && !dict->GetEncryptMetadata()) AppendLittleEndian(input, 0xFFFFFFFFu, 4);
  // Revision 2 has a fixed key of 5 bytes. Later ones state the length in bits, so 128 gives 16
  // bytes.
  const std::size_t n = handler->GetRevision() == 2 ? 5 : static_cast<std::size_t>(dict->GetLength() / 8);
  const int rounds = handler->GetRevision() >= 3 ? 50 : 0;
  std::vector<SecretBytes> keys;
  keys.reserve(1 + rounds + objects.size());
  SecretBytes digest = Md5Of(input);
  keys.emplace_back(digest.begin(), digest.begin() + n);
  // Each round hashes just the first n bytes of the digest before it. Every result is kept, as
  // each was key material in memory for a time: 51 entries with 50 rounds, one with none. The last
  // entry is the file key in both cases.
  for (int round = 0; round < rounds; ++round) {
    digest = Md5Of(std::span(digest).first(n));
    keys.emplace_back(digest.begin(), digest.begin() + n);
  }
  const SecretBytes fileKey = keys.back();
  // Without this check an error in the derivation above would go unnoticed: the scan would search
  // for bytes that never existed and find none.
  EXPECT_TRUE(std::ranges::equal(fileKey, handler->GetKey())) << "the key the handler made";
  // A direct object has no number of its own, so its key comes from the indirect object around it;
  // for the Title that is the Info dictionary.
  for (PDFObj* holder : objects) {
    while (holder->IsDirect()) holder = holder->GetParent();
    SecretBytes objectInput = fileKey;
    // Three bytes of the object number and two of the generation follow the file key: object 5,
    // generation 0 adds 05 00 00 00 00.
    AppendLittleEndian(objectInput, static_cast<std::uint32_t>(holder->GetObjectNumber()), 3);
    AppendLittleEndian(objectInput, static_cast<std::uint32_t>(holder->GetGenerationNumber()), 2);
    if (aes) objectInput.insert(objectInput.end(), {'s', 'A', 'l', 'T'});
    const SecretBytes objectKey = Md5Of(objectInput);
    // An object key is five bytes longer than the file key, but no longer than an MD5 digest: n =
    // 5 gives 10 bytes, n = 16 gives 16 and not 21.
    keys.emplace_back(objectKey.begin(), objectKey.begin() + std::min<std::size_t>(n + 5, 16));
  }
  return keys;
}

// The objects whose keys KeyMaterial adds: the Info dictionary's Title and the first
// page's content stream.
std::vector<PDFObj*> TitleAndContent(PDFDoc* doc) {
  auto* info =
      static_cast<PDFDictionary*>(doc->GetObject(doc->GetXRefTable()->FindLastInfoObjNum(-1), -1, true));
  // Callers rely on this order: the string comes first, the stream second, and they cast the
  // entries accordingly.
  return {info->GetDictEntry(L"Title"),
          ResolvePDFObj<PDFStreamContent>(doc->GetPage(1, -1)->GetDictEntry(L"Contents"), doc)};
}

// Opening the document, decrypting and encrypting with its handler and closing it again
// leaves none of the key bytes in a block given back to the heap: the buffers that hold
// them are wiped when they grow and when they go.
TEST_P(EncryptedDocTest, NoFreedBlockHoldsKeyBytes) {
  const std::string input = Encrypted(GetParam().arguments, GetParam().name);
  ASSERT_FALSE(input.empty());
  const bool aes = std::string(GetParam().name).find("aes") != std::string::npos;
  std::vector<SecretBytes> keys;
  {
    // A first opening only serves to learn the keys. It ends with this block, before the scan
    // begins, so that the blocks it frees are not counted.
    auto file = doctest::Open(input);
    keys = KeyMaterial(file->GetDoc(), TitleAndContent(file->GetDoc()), aes);
  }
  ASSERT_FALSE(keys.empty());
  const auto forms = mrvtest::KeyForms(std::vector<std::span<const unsigned char>>(keys.begin(), keys.end()));
  // Must exist before the document is opened again, so that it sees the blocks freed while the
  // keys are made and used.
  mrvtest::FreedBlockScan scan(forms);
  {
    auto file = doctest::Open(input);
    PDFDoc* doc = file->GetDoc();
    const std::vector<PDFObj*> objects = TitleAndContent(doc);
    const ByteVector content = static_cast<PDFStreamContent*>(objects[1])->GetDecodedData(doc);
    EXPECT_NE(std::string::npos, std::string(content.begin(), content.end()).find("(Hello) Tj"));
    PDFSecurityHandler* handler = doc->GetSecurityHandler();
    const ByteVector title = static_cast<PDFString*>(objects[0])->GetByteString();
    // Decoding the content used the stream's key; this round trip uses the string's key in both
    // directions.
    EXPECT_EQ(title, handler->Decrypt(objects[0], handler->Encrypt(objects[0], title)));
  }
  // Asked only after the block above has closed the document, so that the buffers freed with the
  // handler are covered.
  EXPECT_EQ(scan.Found(), 0) << "freed blocks of " << scan.FoundSizes() << " bytes held key bytes";
  // A scan that saw no freed block would pass the check above without proving anything.
  EXPECT_GT(scan.Seen(), 0);
}

// The cases cover RC4 with short and long keys and AES, the last of them also with objects packed
// into object streams.
INSTANTIATE_TEST_SUITE_P(
    Handlers, EncryptedDocTest,
    ::testing::Values(EncryptionCase{"rc4_40", "--allow-weak-crypto --encrypt \"\" owner 40 --", 2},
                      EncryptionCase{"rc4_128", "--allow-weak-crypto --encrypt \"\" owner 128 --use-aes=n --",
                                     3},
                      EncryptionCase{"aes_128", "--encrypt \"\" owner 128 --use-aes=y --", 4},
                      EncryptionCase{"aes_128_objstm",
                                     "--object-streams=generate --encrypt \"\" owner 128 --use-aes=y --", 4}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SecurityTest, DirectEncryptDictionaryInTrailerIsWrittenAsStored) {
  // The trailer holds the encryption dictionary itself instead of a reference to it; its
  // O and U strings are never encrypted, also when the update writes the trailer anew.
  std::string input = Encrypted("--allow-weak-crypto --encrypt \"\" owner 40 --", "rc4_40_direct");
  ASSERT_FALSE(input.empty());
  // Searching from the last trailer on keeps an "/Encrypt " elsewhere in the file from being taken
  // for the entry.
  std::size_t trailer = input.rfind("trailer");
  std::size_t ref = input.find("/Encrypt ", trailer);
  ASSERT_NE(std::string::npos, ref);
  std::size_t refEnd = input.find(" 0 R", ref);
  // Nine is the length of "/Encrypt ", so "/Encrypt 12 0 R" gives "12".
  std::string number = input.substr(ref + 9, refEnd - ref - 9);
  // The leading line break keeps object 12 from being found inside "112 0 obj".
  std::size_t body = input.find("\n" + number + " 0 obj\n");
  ASSERT_NE(std::string::npos, body);
  // body stands on the line break before the object number; the next break ends the "obj" line,
  // and the dictionary starts right after it.
  body = input.find('\n', body + 1) + 1;
  std::string dictionary = input.substr(body, input.find("\nendobj", body) - body);
  // The number and the four characters of " 0 R" make way for the dictionary. The trailer comes
  // after the objects and the cross-reference table, so its growth moves none of the offsets
  // recorded there.
  input.replace(ref + 9, refEnd + 4 - ref - 9, dictionary);

  auto file = doctest::Open(input);
  ASSERT_TRUE(file->GetDoc()->IsEncrypted());
  file->GetDoc()->SetInfoProperty(L"Title", L"Direct dictionary");
  std::string out = doctest::Output(*file);
  std::string report;
  EXPECT_TRUE(doctest::QpdfCheckClean(out, &report)) << report;
  EXPECT_EQ("Direct dictionary", doctest::PdfInfoField(out, "Title"));
}

// Gives 0 when the document opens. Otherwise the number is that of the outermost exception, while
// the message is that of the innermost one, which names the actual cause.
std::int32_t OpenCode(const std::string& bytes, std::wstring* message = nullptr) {
  try {
    doctest::Open(bytes);
  } catch (const PDFException& e) {
    const PDFException* inner = &e;
    while (inner->GetInnerException() != nullptr) inner = inner->GetInnerException();
    if (message != nullptr) *message = inner->GetMessage();
    return e.GetErrorNumber();
  }
  return 0;
}

TEST(SecurityTest, RevisionSixAndUserPasswordsAreRefused) {
  std::wstring message;
  EXPECT_EQ(3, OpenCode(Encrypted("--encrypt \"\" owner 256 --", "aes256"), &message));
  EXPECT_EQ(L"Unsupported revision of standard security handler", message);
  EXPECT_EQ(13, OpenCode(Encrypted("--encrypt user owner 128 --use-aes=y --", "userpw"), &message));
  EXPECT_EQ(L"User password is required before the document can be opened", message);
  EXPECT_EQ(13, OpenCode(Encrypted("--allow-weak-crypto --encrypt user owner 40 --", "userpw40"), &message));
}

TEST(SecurityTest, MissingFileIdentifierStopsTheKeyComputation) {
  std::string input = Encrypted("--allow-weak-crypto --encrypt \"\" owner 40 --", "noid");
  // Blank out the trailer's ID so that the same length remains.
  std::size_t id = input.rfind("/ID [");
  ASSERT_NE(std::string::npos, id);
  input.replace(id, 3, "/XX");
  std::wstring message;
  // The file identifier is part of the digest the key comes from, so opening has to stop here
  // instead of going on with a wrong key.
  EXPECT_EQ(2, OpenCode(input, &message));
  EXPECT_EQ(L"Trailer does not contain File Identifier (ID entry)", message);
}

TEST(SecurityTest, AesEncryptionUsesAFreshIvEachTime) {
  auto file = doctest::Open(Encrypted("--encrypt \"\" owner 128 --use-aes=y --", "aes_iv"));
  PDFDoc* doc = file->GetDoc();
  auto* info =
      static_cast<PDFDictionary*>(doc->GetObject(doc->GetXRefTable()->FindLastInfoObjNum(-1), -1, true));
  PDFObj* title = info->GetDictEntry(L"Title");
  PDFSecurityHandler* handler = doc->GetSecurityHandler();
  ByteVector plain = static_cast<PDFString*>(title)->GetByteString();
  ByteVector a = handler->Encrypt(title, plain);
  ByteVector b = handler->Encrypt(title, plain);
  // Equal plain text must not give equal results. Both still decrypt, since each result carries
  // its own IV.
  EXPECT_NE(a, b);
  EXPECT_EQ(plain, handler->Decrypt(title, a));
  EXPECT_EQ(plain, handler->Decrypt(title, b));
  // The IV takes the first 16 bytes, so 15 cannot even hold that. With exactly 16 there is an IV
  // but no encrypted block after it, and the cipher fails when it is finalized.
  EXPECT_PDF_MESSAGE(handler->Decrypt(title, ByteVector(15, 1)), 2, L"Encrypted string is too short");
  EXPECT_PDF_MESSAGE(handler->Decrypt(title, ByteVector(16, 1)), 17, L"Error finalizing cipher");
  auto direct = PDFInteger::Create(3);
  EXPECT_PDF_MESSAGE(handler->Decrypt(direct.get()), 23, L"Invalid object type");
  // A string that belongs to no object has no object number to make a key from.
  auto loose = PDFLiteralString::Create(L"x", PDFString::ASCIIString);
  EXPECT_PDF_MESSAGE(handler->Decrypt(loose.get()), 57, L"Parent object was not found");
}

// A revision 5 dictionary whose U accepts the empty password.
std::unique_ptr<PDFStandardEncryptionDictionary> Revision5(bool matching) {
  // U is laid out as 32 bytes of SHA-256, 8 bytes of salt and 8 more that stay zero, 48 in all.
  // The empty password adds nothing to the hash, so it covers the salt alone.
  ByteVector salt(8, 0x5A);
  CryptHash hash(CryptHash::SHA256);
  hash.Update(salt);
  ByteVector u;
  hash.Finish(u);
  // One changed bit in the hash is enough for the password to be refused, while the sizes stay
  // right.
  if (!matching) u[0] ^= 1;
  u.insert(u.end(), salt.begin(), salt.end());
  u.resize(48, 0);
  auto dict = std::make_unique<PDFStandardEncryptionDictionary>();
  dict->SetDictEntry(L"R", PDFInteger::Create(5));
  dict->SetDictEntry(L"V", PDFInteger::Create(5));
  dict->SetDictEntry(L"U", PDFHexString::Create(u));
  dict->SetDictEntry(L"O", PDFHexString::Create(ByteVector(48, 0)));
  auto filter = std::make_unique<PDFDictionary>();
  filter->SetDictEntry(L"CFM", PDFName::Create(L"AESV3"));
  auto cf = std::make_unique<PDFDictionary>();
  cf->SetDictEntry(L"StdCF", std::move(filter));
  dict->SetDictEntry(L"CF", std::move(cf));
  // Only streams are sent to the AESV3 filter. StrF is left out and falls back to Identity, which
  // is why the test can decrypt a string but not a stream.
  dict->SetDictEntry(L"StmF", PDFName::Create(L"StdCF"));
  return dict;
}

TEST(SecurityTest, RevisionFiveChecksThePasswordButProcessesNoAesV3) {
  auto dict = Revision5(true);
  std::unique_ptr<PDFSecurityHandler> handler = PDFSecurityHandler::Load(dict.get());
  ASSERT_NE(nullptr, dynamic_cast<PDFStandardSecurityHandlerRev5*>(handler.get()));
  EXPECT_TRUE(handler->AuthenticateUserPassword({}));
  auto stream = std::make_unique<PDFStreamContent>();
  stream->SetData({1, 2, 3});
  stream->SetIsDirect(false);
  EXPECT_PDF_MESSAGE(handler->Decrypt(stream.get()), 2,
                     L"Unsupported encryption/decryption method specified in crypt filter dictionary");
  auto string = PDFHexString::Create({7, 8});
  string->SetIsDirect(false);
  EXPECT_EQ(ByteVector({7, 8}), handler->Decrypt(string.get()));  // StrF is Identity

  auto wrong = Revision5(false);
  EXPECT_FALSE(PDFSecurityHandler::Load(wrong.get())->AuthenticateUserPassword({}));
  auto shortU = Revision5(true);
  // 40 bytes hold the hash and the salt but not the last 8, so the size check must refuse it
  // although the hash would match.
  shortU->SetDictEntry(L"U", PDFHexString::Create(ByteVector(40, 0)));
  EXPECT_PDF_MESSAGE(PDFSecurityHandler::Load(shortU.get())->AuthenticateUserPassword({}), 2,
                     L"Incorrect size of the U entry or O entry in the encryption dictionary");
}

TEST(SecurityTest, OtherHandlersAreRefused) {
  PDFDictionary plain;
  EXPECT_PDF_MESSAGE(PDFSecurityHandler::Load(&plain), 3, L"Unsupported security handler");
  auto r6 = Revision5(true);
  // Only R changes and V stays 5, so the refusal comes from the revision.
  r6->SetDictEntry(L"R", PDFInteger::Create(6));
  EXPECT_PDF_MESSAGE(PDFSecurityHandler::Load(r6.get()), 3,
                     L"Unsupported revision of standard security handler");
  PDFDictionary nothing;
  // R has no default and throws when it is missing; the other entries asked for here fall back to
  // theirs.
  PDFStandardEncryptionDictionary empty(nothing);
  EXPECT_PDF_MESSAGE(empty.GetR(), 6, L"R entry not present");
  EXPECT_EQ(40, empty.GetLength());
  EXPECT_EQ(L"Identity", empty.GetStrF());
  EXPECT_TRUE(empty.GetEncryptMetadata());
}

TEST(SecurityTest, CryptoWrappersMatchKnownVectors) {
  CryptHash md5(CryptHash::MD5);
  md5.Update(reinterpret_cast<const unsigned char*>("abc"), 3);
  ByteVector digest;
  ASSERT_EQ(16u, md5.Finish(digest));
  EXPECT_EQ(0x90, digest[0]);
  EXPECT_EQ(0x72, digest[15]);
  // After Reset the earlier "abc" must no longer count, so finishing at once gives the digest of
  // no input.
  md5.Reset();
  md5.Finish(digest);
  EXPECT_EQ(0xD4, digest[0]);  // MD5 of nothing: d41d8cd9...

  // RC4 test vector: key "Key", plain text "Plaintext".
  RC4 rc4(ByteVector{'K', 'e', 'y'});
  ByteVector cipher = rc4.Perform(ByteVector{'P', 'l', 'a', 'i', 'n', 't', 'e', 'x', 't'}, false);
  EXPECT_EQ((ByteVector{0xBB, 0xF3, 0x16, 0xE8, 0xD9, 0x40, 0xAF, 0x0A, 0xD3}), cipher);

  // Key and IV sizes fit the arguments in both AES calls, 10 bytes for 80 bits and 16 for 128, so
  // each error comes from the one value that is wrong.
  EXPECT_PDF_MESSAGE(AES(80, AES::CBC, ByteVector(10, 0), ByteVector(16, 0)), 17,
                     L"Unsupported key bit length");
  EXPECT_PDF_MESSAGE(AES(128, 9, ByteVector(16, 0), ByteVector(16, 0)), 3, L"Invalid value of OperationMode");
  EXPECT_PDF_MESSAGE(CryptHash(7), 15, L"Error loading Message Digest");
  // The bytes are random, so only their number can be checked.
  EXPECT_EQ(32u, CryptRandom().GetBytes(32).size());
}

}  // namespace
