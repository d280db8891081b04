#pragma once

#include <memory>
#include <vector>

namespace QORPDFCoreLib {

class PDFDictionary;
class PDFObj;

// Decrypts and encrypts the bytes of strings and streams of an encrypted document.
class PDFSecurityHandler {
 public:
  virtual ~PDFSecurityHandler() = default;
  // The object's own bytes (a string's bytes or a stream's data), processed.
  virtual std::vector<unsigned char> Decrypt(PDFObj* object) = 0;
  virtual std::vector<unsigned char> Encrypt(PDFObj* object) = 0;
  // The given bytes, processed with the key of the given object.
  virtual std::vector<unsigned char> Decrypt(PDFObj* object, const std::vector<unsigned char>& data) = 0;
  virtual std::vector<unsigned char> Encrypt(PDFObj* object, const std::vector<unsigned char>& data) = 0;
  // Derives and keeps the file key.
  virtual void ComputeEncryptionKey(std::vector<unsigned char> password) = 0;
  // The U value the password would give.
  virtual std::vector<unsigned char> ComputeUValue(const std::vector<unsigned char>& password) = 0;
  virtual bool AuthenticateUserPassword(const std::vector<unsigned char>& password) = 0;

  // The handler for the document's encryption dictionary: the standard security handler
  // of revisions 2 to 5; anything else throws PDFException 3.
  static std::unique_ptr<PDFSecurityHandler> Load(PDFDictionary* encryptionDictionary);
};

}  // namespace QORPDFCoreLib
