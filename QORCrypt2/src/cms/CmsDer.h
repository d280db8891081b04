#pragma once

// DER-level reading of the SignedData fields that OpenSSL 3.0 gives no accessor for:
// the SignedData and SignerInfo versions, attribute certificates among the certificate
// choices, and "other" revocation information (RFC 5652, 5.1 and 10.2.1; RFC 5940).

#include <openssl/cms.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "foundation/qorstd/QORArray.h"

namespace QORCrypt2Lib {

// A whole DER element (identifier, length and contents) inside a buffer.
struct DerSpan {
  const unsigned char* data = nullptr;
  std::size_t size = 0;
  unsigned char tag = 0;
  std::size_t headerSize = 0;

  const unsigned char* Contents() const { return data + headerSize; }
  std::size_t ContentsSize() const { return size - headerSize; }
};

// One DER element at p (single-byte identifier, definite length of at most four octets)
// that ends at or before end; false when it does not. p moves past it.
bool ReadDerElement(const unsigned char*& p, const unsigned char* end, DerSpan& element);
// The elements of a constructed element's contents, in order; false when they do not
// fill it exactly.
bool ReadDerChildren(const DerSpan& parent, std::vector<DerSpan>& children);

struct SignedDataFields {
  std::int32_t version = 0;
  std::vector<DerSpan> certificateChoices;   // in field order
  std::vector<DerSpan> revocationChoices;    // in field order
  std::vector<std::int32_t> signerVersions;  // one per SignerInfo, in field order
  bool hasCrlsField = false;
};

// The DER of the ContentInfo with the encapsulated content left out (a structure made
// for reading its other fields; the content of the CMS object itself is untouched).
qorstd::QORByteArray EncodeWithoutContent(CMS_ContentInfo* cms);

// Splits a SignedData ContentInfo; false when the encoding does not have its shape.
// The spans point into der.
bool ReadSignedDataFields(const qorstd::QORByteArray& der, SignedDataFields& fields);

// The otherRevInfo element of an "other" RevocationInfoChoice of the OCSP-response format
// (id-ri-ocsp-response); false for any other choice.
bool GetOcspRevocationInfo(const DerSpan& choice, DerSpan& otherRevInfo);

// Appends an "other" RevocationInfoChoice of the OCSP-response format holding the DER of
// an OCSPResponse; false (nothing added) on failure.
bool AddOcspRevocationInfo(CMS_ContentInfo* cms, const qorstd::QORByteArray& ocspResponse);

}  // namespace QORCrypt2Lib
