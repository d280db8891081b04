#pragma once

#include <vector>

namespace QORPDFCoreLib {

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
};

}  // namespace QORPDFCoreLib
