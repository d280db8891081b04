/*
 * Declares password-based handlers that decrypt and encrypt the bytes of PDF objects. Strings and
 * streams reach them through the PDFSecurityHandler interface of their document. The revision 5
 * class reuses the general one, passes it 5 as the revision, and replaces the key computation and
 * the user password check.
 */
#pragma once

#include <cstdint>

#include "foundation/qorstd/Wiped.h"
#include "pdfcore/PDFObj.h"
#include "pdfcore/PDFSecurityHandler.h"

namespace QORPDFCoreLib {

class PDFStandardEncryptionDictionary;

// The standard (password) security handler, revisions 2 to 4 (ISO 32000-1, 7.6.3), with
// the empty user password only.
class PDFStandardSecurityHandler : public PDFSecurityHandler {
 public:
  PDFStandardSecurityHandler(std::int32_t revision, PDFStandardEncryptionDictionary* dictionary);

  // Strings and streams pass themselves to this form and store the answer as their new bytes.
  ByteVector Decrypt(PDFObj* object) override;
  ByteVector Encrypt(PDFObj* object) override;
  ByteVector Decrypt(PDFObj* object, const ByteVector& data) override;
  // The bytes come apart from the object, so a string or stream being written gets an encrypted
  // copy while its own data stays plain.
  ByteVector Encrypt(PDFObj* object, const ByteVector& data) override;
  void ComputeEncryptionKey(ByteVector password) override;
  ByteVector ComputeUValue(const ByteVector& password) override;
  bool AuthenticateUserPassword(const ByteVector& password) override;

  ByteVector ProcessObject(PDFObj* object, const ByteVector& data, bool decrypt);
  static ByteVector GetData(PDFObj* object);
  std::wstring GetCryptFilter(PDFObj* object) const;
  static int GetEncryptionMethodFromCFM(const std::wstring& name);
  ByteVector GetFileIdentifier() const;

  std::int32_t GetRevision() const { return revision_; }
  const qorstd::WipedBytes& GetKey() const { return key_; }

 protected:
  PDFStandardEncryptionDictionary* Dictionary() const { return dictionary_; }

 private:
  std::int32_t revision_;
  // A plain pointer, not deleted here: the dictionary must live as long as the handler uses it.
  PDFStandardEncryptionDictionary* dictionary_;
  qorstd::WipedBytes key_;
};

// Revision 5 (AES-256 extension level 3): the user password is checked; no key is derived.
class PDFStandardSecurityHandlerRev5 : public PDFStandardSecurityHandler {
 public:
  explicit PDFStandardSecurityHandlerRev5(PDFStandardEncryptionDictionary* dictionary)
      : PDFStandardSecurityHandler(5, dictionary) {}

  void ComputeEncryptionKey(ByteVector) override {}
  bool AuthenticateUserPassword(const ByteVector& password) override;
  static ByteVector GetValidationSalt(const ByteVector& u);
};

}  // namespace QORPDFCoreLib
