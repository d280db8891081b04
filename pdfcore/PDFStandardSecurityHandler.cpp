/*
 * Implements the password-based standard security handler of PDF: it derives the file key,
 * verifies the user password and encrypts or decrypts strings and streams. Load picks the class by
 * revision, 2 to 4 or 5. For revisions 2 to 4 the key must be computed first, directly or through
 * AuthenticateUserPassword, because ProcessObject mixes the stored key with the object's number to
 * get a key for each object. Algorithm choice and key lengths come from the encryption dictionary.
 */
#include "pdfcore/PDFStandardSecurityHandler.h"

#include <openssl/crypto.h>

#include <algorithm>

#include "pdfcore/PDFArray.h"
#include "pdfcore/PDFCrypto.h"
#include "pdfcore/PDFDoc.h"
#include "pdfcore/PDFEncryptionDictionary.h"
#include "pdfcore/PDFException.h"
#include "pdfcore/PDFResolve.h"
#include "pdfcore/PDFStreamContent.h"
#include "pdfcore/PDFString.h"

namespace QORPDFCoreLib {
namespace {

constexpr const char* kClass = "PDFStandardSecurityHandler";
constexpr int kMethodRC4 = 0;
constexpr int kMethodAES = 1;

// ISO 32000-1, 7.6.3.3, Algorithm 2 step a.
const unsigned char kPadding[32] = {0x28, 0xBF, 0x4E, 0x5E, 0x4E, 0x75, 0x8A, 0x41, 0x64, 0x00, 0x4E,
                                    0x56, 0xFF, 0xFA, 0x01, 0x08, 0x2E, 0x2E, 0x00, 0xB6, 0xD0, 0x68,
                                    0x3E, 0x80, 0x2F, 0x0C, 0xA9, 0xFE, 0x64, 0x53, 0x69, 0x7A};

// Every digest here is key bytes or made from them: it is kept where it is wiped.
qorstd::WipedBytes Md5(ByteView data) {
  CryptHash hash(CryptHash::MD5);
  hash.Update(data);
  qorstd::WipedBytes digest;
  hash.Finish(digest);
  return digest;
}

// Lowest byte first, and bits above the requested bytes are dropped: object number 300 (0x12C) in
// three bytes gives 2C 01 00.
void AppendLittleEndian(qorstd::WipedBytes& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

// Key bytes from a /Length in bits: 40 to 128 bits are what the standard handler allows.
std::size_t KeyBytes(std::int32_t lengthBits) {
  // Integer division drops spare bits: 128 gives 16 bytes and 47 gives 5, while 39 gives 4 and is
  // refused.
  std::int32_t bytes = lengthBits / 8;
  if (bytes < 5 || bytes > 16)
    ThrowPDFException(17, L"Unsupported key bit length", kClass, "ComputeEncryptionKey");
  return static_cast<std::size_t>(bytes);
}

}  // namespace

// A null pointer or another kind of dictionary fails the cast and ends in error 3. The dictionary
// must outlive the handler, which goes on reading its entries.
std::unique_ptr<PDFSecurityHandler> PDFSecurityHandler::Load(PDFDictionary* encryptionDictionary) {
  auto* dict = dynamic_cast<PDFStandardEncryptionDictionary*>(encryptionDictionary);
  if (dict == nullptr) ThrowPDFException(3, L"Unsupported security handler", "PDFSecurityHandler", "Load");
  std::int32_t r = dict->GetR();
  if (r >= 2 && r <= 4) return std::make_unique<PDFStandardSecurityHandler>(r, dict);
  if (r == 5) return std::make_unique<PDFStandardSecurityHandlerRev5>(dict);
  ThrowPDFException(3, L"Unsupported revision of standard security handler", "PDFSecurityHandler", "Load");
}

PDFStandardSecurityHandler::PDFStandardSecurityHandler(std::int32_t revision,
                                                       PDFStandardEncryptionDictionary* dictionary)
    : revision_(revision), dictionary_(dictionary) {}

// These forms take the bytes from the object itself. The two-argument forms process the given data
// and use the object only to find the crypt filter and the object number.
ByteVector PDFStandardSecurityHandler::Decrypt(PDFObj* object) { return Decrypt(object, GetData(object)); }
ByteVector PDFStandardSecurityHandler::Encrypt(PDFObj* object) { return Encrypt(object, GetData(object)); }
ByteVector PDFStandardSecurityHandler::Decrypt(PDFObj* object, const ByteVector& data) {
  return ProcessObject(object, data, true);
}
ByteVector PDFStandardSecurityHandler::Encrypt(PDFObj* object, const ByteVector& data) {
  return ProcessObject(object, data, false);
}

ByteVector PDFStandardSecurityHandler::GetData(PDFObj* object) {
  if (auto* stream = dynamic_cast<PDFStreamContent*>(object)) return stream->GetData();
  if (auto* string = dynamic_cast<PDFString*>(object)) return string->GetByteString();
  ThrowPDFException(23, L"Invalid object type", kClass, "GetData");
}

// Streams and strings can name different filters, so one document may encrypt them differently.
std::wstring PDFStandardSecurityHandler::GetCryptFilter(PDFObj* object) const {
  if (dynamic_cast<PDFStreamContent*>(object) != nullptr) return dictionary_->GetStmF();
  if (dynamic_cast<PDFString*>(object) != nullptr) return dictionary_->GetStrF();
  ThrowPDFException(23, L"Invalid object type", kClass, "GetCryptFilter");
}

int PDFStandardSecurityHandler::GetEncryptionMethodFromCFM(const std::wstring& name) {
  if (name == L"V2") return kMethodRC4;
  if (name == L"AESV2") return kMethodAES;
  ThrowPDFException(2, L"Unsupported encryption/decryption method specified in crypt filter dictionary",
                    kClass, "GetEncryptionMethodFromCFM");
}

// Returns the first of the two identifiers. By the PDF standard it stays the same when a file is
// updated, while the second changes, so a key derived from it remains valid.
ByteVector PDFStandardSecurityHandler::GetFileIdentifier() const {
  auto fail = [](const wchar_t* message) {
    PDFException error(message, 2, kClass, "GetFileIdentifier", nullptr);
    error.Log();
    throw error;
  };
  PDFDoc* doc = dictionary_->GetDoc();
  if (doc == nullptr) fail(L"Trailer does not contain File Identifier (ID entry)");
  PDFTrailerContent& trailer = doc->GetXRefTable()->FindLastTrailerContent(-1);
  auto it = trailer.find(L"ID");
  PDFArray* id =
      it == trailer.end() ? nullptr : ResolvePDFObj<PDFArray>(it->second.get(), doc, 0, false, true);
  if (id == nullptr) fail(L"Trailer does not contain File Identifier (ID entry)");
  if (id->GetSize() != 2) fail(L"Incorrect size of the File Identifier array");
  PDFString* first = ResolvePDFObj<PDFString>(id->GetEntry(0), doc, 0, false, true);
  if (first == nullptr) fail(L"Incorrect type of entry in the File Identifier array");
  return first->GetByteString();
}

// The order of the parts is fixed by the standard, and a change gives a different key. The
// password is taken by value so that this copy can be wiped. The stored key is replaced only in
// the last step, so an exception leaves the earlier one in place.
void PDFStandardSecurityHandler::ComputeEncryptionKey(ByteVector password) {
  qorstd::WipedBytes input(password.begin(), password.begin() + std::min<std::size_t>(password.size(), 32));
  OPENSSL_cleanse(password.data(), password.size());
  // Brings the password part to exactly 32 bytes: 6 password bytes are followed by 26 padding
  // bytes, and bytes after the 32nd were already cut off.
  input.insert(input.end(), kPadding, kPadding + (32 - input.size()));
  ByteVector o = dictionary_->GetOValue();
  input.insert(input.end(), o.begin(), o.end());
  AppendLittleEndian(input, static_cast<std::uint32_t>(dictionary_->GetPValue()), 4);
  ByteVector id = GetFileIdentifier();
  input.insert(input.end(), id.begin(), id.end());
  if (revision_ >= 4 && !dictionary_->GetEncryptMetadata()) AppendLittleEndian(input, 0xFFFFFFFFu, 4);
  qorstd::WipedBytes digest = Md5(input);
  // Revision 2 uses 5 bytes whatever /Length says. KeyBytes limits the others to 16, the size of
  // an MD5 digest, so the slices below stay inside it.
  std::size_t n = revision_ == 2 ? 5 : KeyBytes(dictionary_->GetLength());
  if (revision_ >= 3) {
    for (int i = 0; i < 50; ++i) digest = Md5(ByteView(digest).first(n));
  }
  key_ = qorstd::WipedBytes(digest.begin(), digest.begin() + n);  // the old key's block goes wiped
}

// Also replaces the stored key, as the value is made with the key of the given password.
ByteVector PDFStandardSecurityHandler::ComputeUValue(const ByteVector& password) {
  ComputeEncryptionKey(password);
  if (revision_ == 2) return RC4(key_).Perform(ByteVector(kPadding, kPadding + 32), false);
  ByteVector input(kPadding, kPadding + 32);
  ByteVector id = GetFileIdentifier();
  input.insert(input.end(), id.begin(), id.end());
  ByteVector value = RC4(key_).Perform(Md5(input), false);
  // Each of the 19 extra passes uses the key with every byte XORed with the pass number: in pass 5
  // a key byte of 0x3A becomes 0x3F.
  for (int i = 1; i <= 19; ++i) {
    qorstd::WipedBytes passKey(key_);
    for (unsigned char& b : passKey) b = static_cast<unsigned char>(b ^ i);
    value = RC4(passKey).Perform(value, false);
  }
  value.resize(32, 0);  // filler bytes take part in no comparison
  return value;
}

// From revision 3 on only 16 bytes are compared, because the rest of the computed value is filler.
// After a false result the stored key belongs to the rejected password, so it must not be used.
// CRYPTO_memcmp takes the same time wherever the bytes differ.
bool PDFStandardSecurityHandler::AuthenticateUserPassword(const ByteVector& password) {
  ByteVector computed = ComputeUValue(password);
  ByteVector stored = dictionary_->GetUValue();
  std::size_t compared = revision_ == 2 ? 32 : 16;
  if (stored.size() < compared || computed.size() < compared) return false;
  return CRYPTO_memcmp(computed.data(), stored.data(), compared) == 0;
}

ByteVector PDFStandardSecurityHandler::ProcessObject(PDFObj* object, const ByteVector& data, bool decrypt) {
  std::int32_t v = dictionary_->GetV();
  if (v == 0 || v == 3)
    ThrowPDFException(2, L"An undocumented or unpublished algorithm specified in the encryption dictionary",
                      kClass, "ProcessObject");
  // Revisions below 4 have no crypt filters here and use RC4.
  int method = kMethodRC4;
  if (revision_ >= 4) {
    std::wstring filterName = GetCryptFilter(object);
    // Identity means no encryption, so the data goes back unchanged before a parent or key is
    // needed.
    if (filterName == L"Identity") return data;
    PDFDictionary* cf = dictionary_->GetCF();
    PDFObj* entry = cf != nullptr ? cf->GetDictEntry(filterName) : nullptr;
    PDFDictionary* filter =
        entry != nullptr ? ResolvePDFObj<PDFDictionary>(entry, dictionary_->GetDoc()) : nullptr;
    if (filter == nullptr)
      ThrowPDFException(2, L"Crypt Filter dictionary not found", kClass, "ProcessObject");
    method = GetEncryptionMethodFromCFM(filter->GetDictEntryValue(L"CFM"));
  }
  // Only indirect objects have a number, so a direct string climbs to its container: inside object
  // 12 0 it is keyed with 12 and 0.
  PDFObj* holder = object;
  while (holder != nullptr && holder->IsDirect()) holder = holder->GetParent();
  if (holder == nullptr) ThrowPDFException(57, L"Parent object was not found", kClass, "ProcessObject");

  // ISO 32000-1, 7.6.2, Algorithm 1.
  qorstd::WipedBytes input(key_);
  AppendLittleEndian(input, static_cast<std::uint32_t>(holder->GetObjectNumber()), 3);
  AppendLittleEndian(input, static_cast<std::uint32_t>(holder->GetGenerationNumber()), 2);
  if (method == kMethodAES) input.insert(input.end(), {'s', 'A', 'l', 'T'});
  const qorstd::WipedBytes digest = Md5(input);
  std::size_t n = v < 2 ? 5 : static_cast<std::size_t>(std::max(0, dictionary_->GetLength() / 8));
  // The object key is five bytes longer than the file key, up to 16: 5 bytes give 10, and 16 stay
  // 16. It is a view into digest, which must live as long as the view is used.
  const ByteView objectKey = ByteView(digest).first(std::min<std::size_t>(n + 5, 16));

  if (method == kMethodRC4) return RC4(objectKey).Perform(data, decrypt);
  const int keyBits = static_cast<int>(objectKey.size() * 8);
  if (decrypt) {
    if (data.size() < 16) ThrowPDFException(2, L"Encrypted string is too short", kClass, "ProcessObject");
    // The first 16 bytes are the initialization vector that encryption put in front; only the rest
    // is ciphertext.
    ByteVector iv(data.begin(), data.begin() + 16);
    return AES(keyBits, AES::CBC, objectKey, iv).Decrypt(data.data() + 16, data.size() - 16);
  }
  // A new random vector for each call makes equal plaintexts encrypt differently. It is placed
  // before the result, where decryption expects it.
  ByteVector iv = CryptRandom().GetBytes(16);
  ByteVector result = AES(keyBits, AES::CBC, objectKey, iv).Encrypt(data.data(), data.size());
  result.insert(result.begin(), iv.begin(), iv.end());
  return result;
}

// Bytes 0 to 31 of the entry hold the hash and bytes 32 to 39 the validation salt. The full 48
// bytes are required even though the last eight are not used here.
ByteVector PDFStandardSecurityHandlerRev5::GetValidationSalt(const ByteVector& u) {
  if (u.size() < 48)
    ThrowPDFException(2, L"Incorrect size of the U entry or O entry in the encryption dictionary",
                      "PDFStandardSecurityHandlerRev5", "GetValidationSalt");
  return ByteVector(u.begin() + 32, u.begin() + 40);
}

// Hashes the password followed by the salt and compares with the first 32 bytes of /U.
// GetValidationSalt has already thrown if the entry is too short for that. No file key is computed
// here.
bool PDFStandardSecurityHandlerRev5::AuthenticateUserPassword(const ByteVector& password) {
  ByteVector u = Dictionary()->GetUValue();
  ByteVector salt = GetValidationSalt(u);
  CryptHash hash(CryptHash::SHA256);
  hash.Update(password);
  hash.Update(salt);
  ByteVector digest;
  hash.Finish(digest);
  return digest.size() == 32 && CRYPTO_memcmp(digest.data(), u.data(), 32) == 0;
}

}  // namespace QORPDFCoreLib
