/*
 * Decodes the three versions of the ats-hash-index attribute and matches their stored hashes
 * against certificates, CRLs, OCSP responses and unsigned attributes. Decode and the constructors
 * that take an attribute go through Parse to ParseIndex, which fills the hash algorithm and the
 * three hash lists. The HashOf methods hash an object with that algorithm, so parsing has to come
 * before verification or AddPOE. VerifyHashIndex throws when a listed hash has no matching object,
 * while AddPOE records a time in a ValidationDataStore for the objects that are listed.
 */
#include "QORCrypt2/src/cms/ATSHashIndexAttribute.h"

#include <openssl/objects.h>

#include <algorithm>
#include <string>

#include "QORCrypt2/src/cms/CmsDer.h"
#include "QORCrypt2/src/cms/CmsOwners.h"
#include "QORCrypt2/src/internal/CryptException.h"
#include "QORCrypt2/src/x509/DerEncode.h"
#include "QORCrypt2/src/x509/ValidationDataStore.h"

namespace QORCrypt2Lib {

namespace {

// DER of id-ri-ocsp-response (1.3.6.1.5.5.7.16.2).
constexpr unsigned char kOcspResponseFormatOid[] = {0x06, 0x08, 0x2B, 0x06, 0x01,
                                                    0x05, 0x05, 0x07, 0x10, 0x02};

struct VersionTexts {
  const char* oid;
  const wchar_t* nullAttribute;
  const wchar_t* type;
  const wchar_t* value;
  const wchar_t* decoding;
  const wchar_t* algorithm;
};

// Indexed by version_ - 1, so the rows must stay in version order: version 2 reads kTexts[1].
const VersionTexts kTexts[] = {
    {ATSHashIndexAttribute::kOid, L"ATSHashIndexAttribute - pAttr is null",
     L"ATSHashIndexAttribute - oid.compare(OID_ATS_HASH_INDEX_V2) != 0",
     L"ATSHashIndexAttribute - seq == NULL", L"ATSHashIndexAttribute - hashIndex == NULL",
     L"ATSHashIndexAttribute - alg == NULL"},
    {ATSHashIndexV2Attribute::kOid, L"ATSHashIndexV2Attribute - pAttr is null",
     L"ATSHashIndexV2Attribute - oid.compare(OID_ATS_HASH_INDEX_V2) != 0",
     L"ATSHashIndexV2Attribute - seq == NULL", L"ATSHashIndexV2Attribute - hashIndex == NULL",
     L"ATSHashIndexV2Attribute - alg == NULL"},
    {ATSHashIndexV3Attribute::kOid, L"ATSHashIndexV3Attribute - pAttr is null",
     L"ATSHashIndexV3Attribute - oid.compare(OID_ATS_HASH_INDEX_V2) != 0",
     L"ATSHashIndexV3Attribute - seq == NULL", L"ATSHashIndexV3Attribute - hashIndex == NULL",
     L"ATSHashIndexV3Attribute - alg == NULL"},
};

// Appends a DER length: one byte below 128, otherwise 0x80 plus the number of length bytes, then
// those bytes with the highest first. For 300 (0x012C) the output is 82 01 2C.
void AppendDerLength(qorstd::QORByteArray& out, std::size_t length) {
  if (length < 0x80) {
    out.push_back(static_cast<unsigned char>(length));
    return;
  }
  unsigned char bytes[sizeof(std::size_t)];
  int count = 0;
  for (std::size_t rest = length; rest != 0; rest >>= 8)
    bytes[count++] = static_cast<unsigned char>(rest & 0xFF);
  out.push_back(static_cast<unsigned char>(0x80 | count));
  while (count > 0) out.push_back(bytes[--count]);
}

// The OCTET STRINGs of a SEQUENCE OF OCTET STRING, in order; false when it is not one.
bool ReadHashList(const DerSpan& sequence, ATSHashIndexAttributeBase::HashList& out) {
  if (sequence.tag != 0x30) return false;
  const unsigned char* p = sequence.Contents();
  const unsigned char* end = p + sequence.ContentsSize();
  // Filled apart from out, so a failure halfway leaves the caller's list as it was. An empty
  // SEQUENCE skips the loop and gives an empty list with true.
  ATSHashIndexAttributeBase::HashList list;
  while (p < end) {
    DerSpan hash;
    if (!ReadDerElement(p, end, hash) || hash.tag != 0x04) return false;
    list.emplace_back(hash.Contents(), hash.Contents() + hash.ContentsSize());
  }
  out.swap(list);
  return true;
}

// A sorted copy, for lookups that stay fast on large lists.
ATSHashIndexAttributeBase::HashList Sorted(ATSHashIndexAttributeBase::HashList list) {
  std::sort(list.begin(), list.end());
  return list;
}

bool Contains(const ATSHashIndexAttributeBase::HashList& sorted, const qorstd::QORByteArray& hash) {
  return std::binary_search(sorted.begin(), sorted.end(), hash);
}

// Every entry of index is among the computed hashes.
bool AllFound(const ATSHashIndexAttributeBase::HashList& index,
              ATSHashIndexAttributeBase::HashList computed) {
  // The computed side is sorted because it is the one searched; index may come in any order. An
  // empty index gives true.
  computed = Sorted(std::move(computed));
  return std::all_of(index.begin(), index.end(),
                     [&](const qorstd::QORByteArray& entry) { return Contains(computed, entry); });
}

// OpenSSL returns -1 as the size of a null stack, which would become a huge number in the size_t
// comparison of VerifyUnsignedAttrValues; null therefore counts as no attributes.
int AttributeCount(const STACK_OF(X509_ATTRIBUTE) * attributes) {
  return attributes != nullptr ? sk_X509_ATTRIBUTE_num(attributes) : 0;
}

}  // namespace

qorstd::QORByteArray OcspRevocationInfoChoiceDer(const QOROcsp2Lib::OcspResponse& response) {
  const std::vector<unsigned char> der = response.Export();
  if (der.empty()) ThrowCryptException(108, L"");
  qorstd::QORByteArray out;
  // 0xA1 is the constructed context tag [1]. It replaces the SEQUENCE tag of
  // OtherRevocationInfoFormat, so the OID and the response follow directly. A response of 500
  // bytes gives 510 content bytes with the 10 of the OID, hence the header A1 82 01 FE.
  out.push_back(0xA1);
  AppendDerLength(out, sizeof(kOcspResponseFormatOid) + der.size());
  out.insert(out.end(), std::begin(kOcspResponseFormatOid), std::end(kOcspResponseFormatOid));
  out.insert(out.end(), der.begin(), der.end());
  return out;
}

ATSHashIndexAttributeBase::ATSHashIndexAttributeBase(int version) : version_(version) {}

ATSHashIndexAttributeBase::~ATSHashIndexAttributeBase() { ReleaseX509Attr(); }

void ATSHashIndexAttributeBase::Clear() {
  ReleaseX509Attr();
  _certificatesHashIndex.clear();
  _crlsHashIndex.clear();
  _unsignedAttrValuesHashIndex.clear();
  _hashAlgorithm = CryptHash::cptHashNone;
}

// Builds a temporary X509_ATTRIBUTE, which its owner frees on return, and hands it to the virtual
// Parse. d2i moves the pointer it is given, hence the separate p.
void ATSHashIndexAttributeBase::Decode(const qorstd::QORByteArray& der) {
  if (der.empty()) ThrowCryptException(102, L"SigningCertificateAttribute - attr is empty");
  const unsigned char* p = der.data();
  X509AttributeOwner attribute(d2i_X509_ATTRIBUTE(nullptr, &p, static_cast<long>(der.size())));
  if (!attribute) ThrowCryptException(109, L"");
  Parse(attribute.get());
}

// Checks run from the outside in: type OID, single value, outer SEQUENCE, field count, algorithm,
// hash lists. A null attribute is refused before Clear and leaves the old contents in place; later
// failures leave the three lists empty, as they are filled in the last steps.
void ATSHashIndexAttributeBase::ParseIndex(X509_ATTRIBUTE* attribute) {
  const VersionTexts& texts = kTexts[version_ - 1];
  if (attribute == nullptr) ThrowCryptException(102, texts.nullAttribute);
  Clear();
  m_pAttr = SetX509Attr(attribute);
  if (m_pAttr == nullptr) throw std::bad_alloc();
  if (DottedOid(X509_ATTRIBUTE_get0_object(m_pAttr)) != texts.oid) ThrowCryptException(109, texts.type);
  // Exactly one value: a second one would be an index nobody checks.
  const ASN1_TYPE* value =
      X509_ATTRIBUTE_count(m_pAttr) == 1 ? X509_ATTRIBUTE_get0_type(m_pAttr, 0) : nullptr;
  if (value == nullptr) ThrowCryptException(109, texts.value);
  if (value->type != V_ASN1_SEQUENCE || value->value.sequence == nullptr)
    ThrowCryptException(109, texts.decoding);

  // SEQUENCE { hashIndAlgorithm AlgorithmIdentifier DEFAULT sha256, certificatesHashIndex,
  // crlsHashIndex, unsignedAttrValuesHashIndex }: four elements with the algorithm, three
  // without it (DER leaves the default out).
  const unsigned char* p = ASN1_STRING_get0_data(value->value.sequence);
  const unsigned char* end = p + ASN1_STRING_length(value->value.sequence);
  DerSpan outer;
  // OpenSSL keeps a SEQUENCE value as the whole encoded element, tag and length included, so the
  // outer header is read here first. p has to land on end, which rules out bytes after the
  // SEQUENCE.
  if (!ReadDerElement(p, end, outer) || outer.tag != 0x30 || p != end)
    ThrowCryptException(109, texts.decoding);
  std::vector<DerSpan> fields;
  p = outer.Contents();
  const unsigned char* fieldsEnd = p + outer.ContentsSize();
  // Stopping at five fields bounds the work on oversized input and still exposes it, since the
  // check below refuses a count of five.
  while (p < fieldsEnd && fields.size() < 5) {
    DerSpan field;
    if (!ReadDerElement(p, fieldsEnd, field)) ThrowCryptException(109, texts.decoding);
    fields.push_back(field);
  }
  if (p != fieldsEnd || (fields.size() != 3 && fields.size() != 4)) ThrowCryptException(109, texts.decoding);
  // next skips the algorithm when it is present: with four fields it becomes 1 and the lists are
  // fields 1 to 3, with three it stays 0 and they are fields 0 to 2.
  std::size_t next = 0;
  _hashAlgorithm = CryptHash::cptHashSha256;
  if (fields.size() == 4) {
    const DerSpan& algorithm = fields[next++];
    const unsigned char* a = algorithm.Contents();
    const unsigned char* aEnd = a + algorithm.ContentsSize();
    DerSpan oid;
    if (algorithm.tag != 0x30 || !ReadDerElement(a, aEnd, oid) || oid.tag != 0x06)
      ThrowCryptException(109, texts.algorithm);
    // d2i_ASN1_OBJECT expects the tag and length as well, so it gets the whole element and not
    // just its contents. Parameters that follow the OID are not looked at.
    const unsigned char* objectBytes = oid.data;
    AsnObjectOwner object(d2i_ASN1_OBJECT(nullptr, &objectBytes, static_cast<long>(oid.size)));
    if (!object) ThrowCryptException(109, texts.algorithm);
    _hashAlgorithm = CryptHash::GetHashAlgFromNid(OBJ_obj2nid(object.get()));
  }
  HashList certificates;
  HashList crls;
  HashList attributes;
  if (!ReadHashList(fields[next], certificates) || !ReadHashList(fields[next + 1], crls) ||
      !ReadHashList(fields[next + 2], attributes))
    ThrowCryptException(109, texts.decoding);
  _certificatesHashIndex.swap(certificates);
  _crlsHashIndex.swap(crls);
  _unsignedAttrValuesHashIndex.swap(attributes);
}

// Uses the algorithm that ParseIndex stored. An encoded object has at least a tag and a length, so
// empty input cannot stand for one and throws 108.
qorstd::QORByteArray ATSHashIndexAttributeBase::Hash(const qorstd::QORByteArray& data) const {
  if (data.empty()) ThrowCryptException(108, L"");
  CryptHash hash(_hashAlgorithm);
  hash.UpdateBytes(data);
  qorstd::QORByteArray digest;
  hash.Final(digest);
  return digest;
}

qorstd::QORByteArray ATSHashIndexAttributeBase::HashOf(const X509Certificate& certificate) const {
  return Hash(certificate.Export());
}

qorstd::QORByteArray ATSHashIndexAttributeBase::HashOf(const X509Crl& crl) const {
  return Hash(crl.Export());
}

qorstd::QORByteArray ATSHashIndexAttributeBase::HashOf(const QOROcsp2Lib::OcspResponse& response) const {
  return Hash(OcspRevocationInfoChoiceDer(response));
}

qorstd::QORByteArray ATSHashIndexAttributeBase::HashOfAttribute(const X509_ATTRIBUTE* attribute) const {
  if (attribute == nullptr) ThrowCryptException(101, L"pAttr == NULL");
  qorstd::QORByteArray input;
  if (version_ == 1) {
    if (!EncodeDer(attribute, i2d_X509_ATTRIBUTE, input)) ThrowCryptException(108, L"");
    return Hash(input);
  }
  if (version_ == 2) {
    const std::string oid = DottedOid(X509_ATTRIBUTE_get0_object(const_cast<X509_ATTRIBUTE*>(attribute)));
    input.assign(oid.begin(), oid.end());
  } else {
    input = GetAttributeTypeDer(attribute);
  }
  const qorstd::QORByteArray value = GetAttributeValueDer(attribute);
  input.insert(input.end(), value.begin(), value.end());
  return Hash(input);
}

// Checks each list against freshly computed hashes and stops at the first one that fails. An empty
// list is skipped, and objects the index does not mention raise no error.
void ATSHashIndexAttributeBase::VerifyHashIndex(
    const qorstd::QORVector<X509Certificate>& certificates, const qorstd::QORVector<X509Crl>& crls,
    const qorstd::QORVector<QOROcsp2Lib::OcspResponse>& ocspResponses,
    const STACK_OF(X509_ATTRIBUTE) * unsignedAttributes) const {
  if (!_certificatesHashIndex.empty()) {
    if (certificates.size() < _certificatesHashIndex.size()) ThrowCryptException(159, L"");
    HashList computed;
    for (const X509Certificate& certificate : certificates) computed.push_back(HashOf(certificate));
    if (!AllFound(_certificatesHashIndex, std::move(computed))) ThrowCryptException(159, L"");
  }
  if (!_crlsHashIndex.empty()) {
    // CRLs and OCSP responses share one list in the index, so their numbers are added and their
    // hashes pooled before the search: one CRL and two responses can answer three entries.
    if (crls.size() + ocspResponses.size() < _crlsHashIndex.size()) ThrowCryptException(160, L"");
    HashList computed;
    for (const X509Crl& crl : crls) computed.push_back(HashOf(crl));
    for (const QOROcsp2Lib::OcspResponse& response : ocspResponses) computed.push_back(HashOf(response));
    if (!AllFound(_crlsHashIndex, std::move(computed))) ThrowCryptException(160, L"");
  }
  VerifyUnsignedAttrValues(unsignedAttributes);
}

void ATSHashIndexAttributeBase::VerifyUnsignedAttrValues(const STACK_OF(X509_ATTRIBUTE) *
                                                         unsignedAttributes) const {
  if (_unsignedAttrValuesHashIndex.empty()) return;
  const int count = AttributeCount(unsignedAttributes);
  if (static_cast<std::size_t>(count) < _unsignedAttrValuesHashIndex.size())
    ThrowCryptException(161, L"_unsignedAttrValuesHashIndex.GetSize() > unsignedAttrCount");
  HashList computed;
  for (int i = 0; i < count; ++i)
    computed.push_back(HashOfAttribute(sk_X509_ATTRIBUTE_value(unsignedAttributes, i)));
  if (!AllFound(_unsignedAttrValuesHashIndex, std::move(computed))) ThrowCryptException(161, L"");
}

void ATSHashIndexAttributeBase::AddUnsignedAttrValuesPOE(
    const std::vector<TimeStampAttribute>& signatureTimeStamps,
    const std::vector<TimeStampAttribute>& archiveTimeStampsV3, const std::int64_t& time,
    ValidationDataStore* store) const {
  if (_unsignedAttrValuesHashIndex.empty()) return;
  if (store == nullptr) ThrowCryptException(102, L"pStore == NULL");
  // Here the index is the side that is sorted and searched, the reverse of AllFound, since the
  // question is whether a present object is listed. Sorting a copy leaves the member in the order
  // of the attribute.
  const HashList index = Sorted(_unsignedAttrValuesHashIndex);
  for (const TimeStampAttribute& stamp : signatureTimeStamps) {
    if (Contains(index, HashOfAttribute(stamp.GetX509Attr())))
      store->AddSignatureTimeStampPOE(stamp.GetTimeStamp(), time);
  }
  for (const TimeStampAttribute& stamp : archiveTimeStampsV3) {
    if (Contains(index, HashOfAttribute(stamp.GetX509Attr())))
      store->AddArchiveTimeStampPOE(stamp.GetTimeStamp(), time);
  }
}

// Does not verify: objects missing from the index are passed over, and an entry without an object
// goes unreported, which is what VerifyHashIndex is for. Unlike AddUnsignedAttrValuesPOE it
// refuses a null store even when the lists are empty.
void ATSHashIndexAttributeBase::AddPOE(const qorstd::QORVector<X509Certificate>& certificates,
                                       const qorstd::QORVector<X509Crl>& crls,
                                       const qorstd::QORVector<QOROcsp2Lib::OcspResponse>& ocspResponses,
                                       const std::vector<TimeStampAttribute>& signatureTimeStamps,
                                       const std::vector<TimeStampAttribute>& archiveTimeStampsV3,
                                       const std::int64_t& time, ValidationDataStore* store) const {
  if (store == nullptr) ThrowCryptException(102, L"pStore == NULL");
  if (!_certificatesHashIndex.empty()) {
    const HashList index = Sorted(_certificatesHashIndex);
    for (const X509Certificate& certificate : certificates) {
      if (Contains(index, HashOf(certificate))) store->AddCertificatePOE(certificate, time);
    }
  }
  if (!_crlsHashIndex.empty()) {
    const HashList index = Sorted(_crlsHashIndex);
    for (const X509Crl& crl : crls) {
      if (Contains(index, HashOf(crl))) store->AddCrlPOE(crl, time);
    }
    for (const QOROcsp2Lib::OcspResponse& response : ocspResponses) {
      if (Contains(index, HashOf(response))) store->AddOcspResponsePOE(response, time);
    }
  }
  AddUnsignedAttrValuesPOE(signatureTimeStamps, archiveTimeStampsV3, time, store);
}

ATSHashIndexAttribute::ATSHashIndexAttribute() : ATSHashIndexAttributeBase(1) {}
// Parse is called here because a virtual call from the base constructor would not reach this
// class's override.
ATSHashIndexAttribute::ATSHashIndexAttribute(X509_ATTRIBUTE* attribute) : ATSHashIndexAttributeBase(1) {
  Parse(attribute);
}
void ATSHashIndexAttribute::Parse(X509_ATTRIBUTE* attribute) { ParseIndex(attribute); }

ATSHashIndexV2Attribute::ATSHashIndexV2Attribute() : ATSHashIndexAttributeBase(2) {}
ATSHashIndexV2Attribute::ATSHashIndexV2Attribute(X509_ATTRIBUTE* attribute) : ATSHashIndexAttributeBase(2) {
  Parse(attribute);
}
void ATSHashIndexV2Attribute::Parse(X509_ATTRIBUTE* attribute) { ParseIndex(attribute); }

ATSHashIndexV3Attribute::ATSHashIndexV3Attribute() : ATSHashIndexAttributeBase(3) {}
ATSHashIndexV3Attribute::ATSHashIndexV3Attribute(X509_ATTRIBUTE* attribute) : ATSHashIndexAttributeBase(3) {
  Parse(attribute);
}
void ATSHashIndexV3Attribute::Parse(X509_ATTRIBUTE* attribute) { ParseIndex(attribute); }

}  // namespace QORCrypt2Lib
