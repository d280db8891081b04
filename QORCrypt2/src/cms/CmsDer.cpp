/*
 * Reads and extends parts of a CMS SignedData at the level of its DER bytes. ReadDerElement checks
 * and splits off one element, ReadDerChildren repeats that over a parent's contents, and
 * ReadSignedDataFields uses both to walk from the ContentInfo down to the signer versions. The
 * spans own no memory, so the buffer they were read from, such as the result of
 * EncodeWithoutContent, has to outlive them. GetOcspRevocationInfo examines one revocation choice
 * from such a walk, and AddOcspRevocationInfo appends one to the CMS object.
 */
#include "QORCrypt2/src/cms/CmsDer.h"

#include <openssl/asn1.h>
#include <openssl/objects.h>

#include <cstring>

#include "QORCrypt2/src/cms/CmsOwners.h"
#include "opensslext/qor_cms.h"
#include "opensslext/qor_cms_layout.h"

namespace QORCrypt2Lib {

namespace {

// Identifier octets are compared whole, so a primitive element with the same context number does
// not match.
constexpr unsigned char kSequence = 0x30;
constexpr unsigned char kSet = 0x31;
constexpr unsigned char kInteger = 0x02;
constexpr unsigned char kObject = 0x06;
constexpr unsigned char kContext0 = 0xA0;  // [0] constructed
constexpr unsigned char kContext1 = 0xA1;  // [1] constructed

// id-ri-ocsp-response, 1.3.6.1.5.5.7.16.2 (RFC 5940, 4.1), contents octets.
constexpr unsigned char kOcspFormat[] = {0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x10, 0x02};

bool ReadSmallInteger(const DerSpan& element, std::int32_t& value) {
  if (element.tag != kInteger || element.ContentsSize() == 0 || element.ContentsSize() > 4) return false;
  // Starts from all ones for a negative number, so the sign carries into the upper bits: the octet
  // 80 gives -128, and 01 02 gives 258.
  std::int64_t result = (element.Contents()[0] & 0x80) ? -1 : 0;
  for (std::size_t i = 0; i < element.ContentsSize(); ++i) result = (result << 8) | element.Contents()[i];
  value = static_cast<std::int32_t>(result);
  return true;
}

}  // namespace

bool ReadDerElement(const unsigned char*& p, const unsigned char* end, DerSpan& element) {
  if (p == nullptr || end - p < 2) return false;
  const unsigned char* start = p;
  const unsigned char tag = start[0];
  if ((tag & 0x1F) == 0x1F) return false;  // multi-byte identifiers do not occur here
  std::size_t header = 2;
  std::size_t length = start[1];
  // The long form holds the number of length octets in the low seven bits. For 30 82 01 0A there
  // are two, so length is 266, header 4 and the whole element 270 bytes. A count of zero, the
  // indefinite form, is rejected.
  if (length & 0x80) {
    const std::size_t octets = length & 0x7F;
    if (octets == 0 || octets > 4 || static_cast<std::size_t>(end - start) < 2 + octets) return false;
    length = 0;
    for (std::size_t i = 0; i < octets; ++i) length = (length << 8) | start[2 + i];
    header += octets;
  }
  // Subtracting the header from the remaining bytes avoids adding to a length read from the input,
  // which could overflow. Up to here p and element are unchanged, so a failed read leaves both as
  // they were.
  if (length > static_cast<std::size_t>(end - start) - header) return false;
  element.data = start;
  element.tag = tag;
  element.headerSize = header;
  element.size = header + length;
  p = start + element.size;
  return true;
}

// Appends to children without clearing it, and on failure the elements read so far remain there.
// Empty contents succeed and add nothing.
bool ReadDerChildren(const DerSpan& parent, std::vector<DerSpan>& children) {
  const unsigned char* p = parent.Contents();
  const unsigned char* end = p + parent.ContentsSize();
  while (p < end) {
    DerSpan child;
    if (!ReadDerElement(p, end, child)) return false;
    children.push_back(child);
  }
  return true;
}

qorstd::QORByteArray EncodeWithoutContent(CMS_ContentInfo* cms) {
  qorstd::QORByteArray result;
  unsigned char* der = nullptr;
  const int length = QOR_CMS_i2d_WithoutContent(cms, &der);
  // Takes over the buffer at once, so it is released even if the copy below throws. A failed
  // encoding gives an empty array.
  OpenSslBuffer owner(der);
  if (length > 0 && der != nullptr) result.assign(der, der + length);
  return result;
}

// Resets fields first and fills them while walking, so after false they may be partly filled and
// should not be used.
bool ReadSignedDataFields(const qorstd::QORByteArray& der, SignedDataFields& fields) {
  fields = SignedDataFields();
  const unsigned char* p = der.GetData();
  const unsigned char* end = der.GetEnd();
  DerSpan contentInfo, contentType, explicitContent, signedData;
  if (!ReadDerElement(p, end, contentInfo) || contentInfo.tag != kSequence) return false;
  p = contentInfo.Contents();
  end = p + contentInfo.ContentsSize();
  if (!ReadDerElement(p, end, contentType) || contentType.tag != kObject) return false;
  if (!ReadDerElement(p, end, explicitContent) || explicitContent.tag != kContext0) return false;
  std::vector<DerSpan> wrapped;
  if (!ReadDerChildren(explicitContent, wrapped) || wrapped.size() != 1 || wrapped[0].tag != kSequence)
    return false;
  signedData = wrapped[0];
  std::vector<DerSpan> parts;
  if (!ReadDerChildren(signedData, parts) || parts.size() < 4) return false;
  // version, digestAlgorithms, encapContentInfo, [0] certificates, [1] crls, signerInfos
  if (!ReadSmallInteger(parts[0], fields.version)) return false;
  if (parts[1].tag != kSet || parts[2].tag != kSequence || parts.back().tag != kSet) return false;
  // Covers the optional fields between encapContentInfo and the closing signerInfos: none with
  // four parts, positions 3 and 4 with six.
  for (std::size_t i = 3; i + 1 < parts.size(); ++i) {
    if (parts[i].tag == kContext0 && fields.certificateChoices.empty()) {
      if (!ReadDerChildren(parts[i], fields.certificateChoices)) return false;
    } else if (parts[i].tag == kContext1 && !fields.hasCrlsField) {
      // Recorded separately because a crls field can be present but empty.
      fields.hasCrlsField = true;
      if (!ReadDerChildren(parts[i], fields.revocationChoices)) return false;
    } else {
      return false;
    }
  }
  std::vector<DerSpan> signers;
  if (!ReadDerChildren(parts.back(), signers)) return false;
  for (const DerSpan& signer : signers) {
    const unsigned char* q = signer.Contents();
    DerSpan version;
    std::int32_t value = 0;
    if (signer.tag != kSequence || !ReadDerElement(q, q + signer.ContentsSize(), version) ||
        !ReadSmallInteger(version, value))
      return false;
    fields.signerVersions.push_back(value);
  }
  return true;
}

bool GetOcspRevocationInfo(const DerSpan& choice, DerSpan& otherRevInfo) {
  if (choice.tag != kContext1) return false;  // [1] IMPLICIT OtherRevocationInfoFormat
  const unsigned char* p = choice.Contents();
  const unsigned char* end = p + choice.ContentsSize();
  DerSpan format;
  if (!ReadDerElement(p, end, format) || format.tag != kObject) return false;
  if (format.ContentsSize() != sizeof kOcspFormat ||
      std::memcmp(format.Contents(), kOcspFormat, sizeof kOcspFormat) != 0)
    return false;
  // The value must end the choice exactly. If bytes follow it, the result is false although
  // otherRevInfo has been set.
  return ReadDerElement(p, end, otherRevInfo) && p == end;
}

bool AddOcspRevocationInfo(CMS_ContentInfo* cms, const qorstd::QORByteArray& ocspResponse) {
  if (cms == nullptr || ocspResponse.empty()) return false;
  const unsigned char* p = ocspResponse.GetData();
  AsnTypeOwner value(d2i_ASN1_TYPE(nullptr, &p, static_cast<long>(ocspResponse.size())));
  AsnObjectOwner format(OBJ_txt2obj("1.3.6.1.5.5.7.16.2", 1));
  // d2i_ASN1_TYPE moves p past what it read, so this also rejects input with bytes after the first
  // element.
  if (!value || !format || p != ocspResponse.GetEnd()) return false;
  // OpenSSL 3.0 has no accessor for the "other" alternative.
  if (QOR_CMS_AddOtherRevocationInfo(cms, format.get(), value.get()) != 1) return false;
  // After success the CMS structure holds both objects, so the owners must let go or they would be
  // freed twice. On the failure paths above the owners still free them.
  static_cast<void>(format.release());
  static_cast<void>(value.release());
  return true;
}

}  // namespace QORCrypt2Lib
