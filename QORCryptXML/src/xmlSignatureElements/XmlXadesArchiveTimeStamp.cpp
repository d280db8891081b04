/*
 * Gathers the bytes an archive time stamp covers, hashes them, has a token checked against the
 * hash, and records proof of existence for what the stamp protects. ComputeDigest collects
 * canonical bytes, GetArchiveTimeStampDataDigest hashes them by the algorithm of the element's own
 * token, and the base class's VerifyTokenDigest does the check. VerifySplit joins at that last
 * step with a digest stored beforehand. Collecting the bytes and recording existence both depend
 * on the element's place among its siblings in the libxml2 tree, so the element must still be
 * bound to that tree.
 */
#include "QORCryptXML/src/xmlSignatureElements/XmlXadesArchiveTimeStamp.h"

#include <libxml/xmlstring.h>

#include "QORCrypt2/src/x509/ValidationDataStore.h"
#include "QORCryptXML/src/xml/XmlEncoding.h"
#include "QORCryptXML/src/xml/XmlException.h"
#include "QORCryptXML/src/xml/XmlLogging.h"
#include "QORCryptXML/src/xml/XmlParser.h"
#include "QORCryptXML/src/xmlSignatureElements/XmlUnsignedSignatureProperties.h"
#include "QORTsp2/src/TspTimeStamp.h"

namespace QORCryptXmlLib {
namespace {

void Append(std::vector<unsigned char>& to, const std::vector<unsigned char>& part) {
  to.insert(to.end(), part.begin(), part.end());
}

// An Object that holds the signature's qualifying properties.
bool HoldsQualifyingProperties(const xmlNode* object) {
  // Only direct children are looked at; properties nested deeper do not mark the Object.
  for (const xmlNode* child = object->children; child != nullptr; child = child->next) {
    if (MatchesElementName(child, "QualifyingProperties", kXades132Namespace) ||
        MatchesElementName(child, "QualifyingProperties", kXades141Namespace)) {
      return true;
    }
  }
  return false;
}

// The list entry bound to node, or null.
template <typename T>
const T* Wrapping(const qorstd::QORVector<T>& list, const xmlNode* node) {
  // Entries are matched by node address, so the list must have been parsed from the same tree as
  // node. The result points into the list and is valid as long as the list is unchanged.
  for (const T& entry : list) {
    if (entry.GetNode() == node) return &entry;
  }
  return nullptr;
}

// Either group may be null, which lets the caller pass a lone CertificateValues or
// RevocationValues element as well as a pair.
void AddValuesPOE(const XmlCertificateValues* certificates, const XmlRevocationValues* revocations,
                  QORCrypt2Lib::ValidationDataStore& store, std::int64_t time) {
  if (certificates != nullptr) {
    for (const QORCrypt2Lib::X509Certificate& certificate : certificates->GetCertificates())
      store.AddCertificatePOE(certificate, time);
  }
  if (revocations != nullptr) {
    for (const QORCrypt2Lib::X509Crl& crl : revocations->GetCrls()) store.AddCrlPOE(crl, time);
    for (const QOROcsp2Lib::OcspResponse& response : revocations->GetOcspResponses())
      store.AddOcspResponsePOE(response, time);
  }
}

}  // namespace

XmlATSDigest::XmlATSDigest() : logger_(MakeXmlLogger(L"XmlATSDigest")) {}

// The logger is held by a unique_ptr and cannot be copied, so the copy makes its own.
XmlATSDigest::XmlATSDigest(const XmlATSDigest& other)
    : CXmlNode(other),
      DigestAlgorithm(other.DigestAlgorithm),
      DigestValue(other.DigestValue),
      logger_(MakeXmlLogger(L"XmlATSDigest")) {}

// The logger stays as it is, since it belongs to the object and not to the digest.
XmlATSDigest& XmlATSDigest::operator=(const XmlATSDigest& other) {
  if (this != &other) {
    CXmlNode::operator=(other);
    DigestAlgorithm = other.DigestAlgorithm;
    DigestValue = other.DigestValue;
  }
  return *this;
}

XmlATSDigest::~XmlATSDigest() = default;

// The base constructor has already made a logger under its own class name; this one replaces it.
XmlXadesArchiveTimeStamp::XmlXadesArchiveTimeStamp() { logger_ = MakeXmlLogger(L"XmlXadesArchiveTimeStamp"); }

// The base copy constructor likewise makes a logger with the base name, so it is replaced here
// too. The assignment operator needs no such step, because the base assignment leaves the logger
// alone.
XmlXadesArchiveTimeStamp::XmlXadesArchiveTimeStamp(const XmlXadesArchiveTimeStamp& other)
    : XmlXadesTimeStamp(other), precomputed_(other.precomputed_) {
  logger_ = MakeXmlLogger(L"XmlXadesArchiveTimeStamp");
}

XmlXadesArchiveTimeStamp& XmlXadesArchiveTimeStamp::operator=(const XmlXadesArchiveTimeStamp& other) {
  if (this != &other) {
    XmlXadesTimeStamp::operator=(other);
    precomputed_ = other.precomputed_;
  }
  return *this;
}

XmlXadesArchiveTimeStamp::~XmlXadesArchiveTimeStamp() = default;

std::vector<unsigned char> XmlXadesArchiveTimeStamp::GetCanonicalizedNodeByteArray(xmlNodePtr node) const {
  static const CanonicalizationTexts texts{
      L"XmlXadesArchiveTimeStamp::GetCanonicalizedNodeByteArray: failed to initialize transform context.",
      L"XmlXadesArchiveTimeStamp::GetCanonicalizedNodeByteArray: CanonicalizationMethod element not found, "
      L"using "
      L"default canonicalization algorithm.",
      L"XmlXadesArchiveTimeStamp::ComputeDigest: failed to create tranformation context.",
      L"XmlXadesArchiveTimeStamp::GetCanonicalizedNodeByteArray: failed to read canonicalization method from "
      L"CanonicalizationMethod element.",
      L"XmlXadesArchiveTimeStamp::GetCanonicalizedNodeByteArray: failed to create nodeset.",
      L"XmlXadesArchiveTimeStamp::GetCanonicalizedNodeByteArray: error while executing canonicalization."};
  // Has to come before the call below, which reads node->doc.
  if (node == nullptr) {
    ThrowLoggedXmlException(
        *logger_, 101,
        L"XmlXadesArchiveTimeStamp::GetCanonicalizedNodeByteArray: invalid parameter node == NULL.");
  }
  // Passing false lets a CanonicalizationMethod child of this stamp choose the method.
  return Canonicalize(node->doc, node, false, texts);
}

// Returns the bytes still to be hashed, not a digest. The order of the parts is part of the
// result: referenced data, SignedInfo, SignatureValue, KeyInfo, the preceding unsigned properties,
// other Objects. Moving one part changes the hash, and existing tokens would no longer match.
std::vector<unsigned char> XmlXadesArchiveTimeStamp::ComputeDigest(
    const CXmlNode& signature, const qorstd::QORVector<ExternalReferenceData>* externalData) const {
  CXmlNode signedInfo;
  CXmlNode signatureValue;
  if (!signature.FindChildElement(signedInfo, "SignedInfo", kDSigNamespace))
    ThrowLoggedXmlException(*logger_, 231,
                            L"XmlXadesArchiveTimeStamp::ComputeDigest: SignedInfo element not found.");
  if (!signature.FindChildElement(signatureValue, "SignatureValue", kDSigNamespace))
    ThrowLoggedXmlException(*logger_, 231,
                            L"XmlXadesArchiveTimeStamp::ComputeDigest: SignatureValue element not found.");
  // The parent is needed because the walk over the preceding properties starts at its first child.
  if (node_ == nullptr || node_->parent == nullptr)
    ThrowLoggedXmlException(*logger_, 101,
                            L"XmlXadesArchiveTimeStamp::ComputeDigest: ArchiveTimeStamp element not bound.");

  std::vector<unsigned char> input;
  const XmlParser dsig = CreateDSigParser();
  for (xmlNodePtr child = signedInfo.GetNode()->children; child != nullptr; child = child->next) {
    if (!MatchesElementName(child, "Reference", kDSigNamespace)) continue;
    XmlReference reference;
    reference.Parse(child, dsig);
    // Referenced data that parses as XML is canonicalized, while other data goes in byte for byte.
    Append(input, CanonicalizeReferenced(
                      reference.GetReferencedBytes(reference.FindExternalData(externalData, false))));
  }
  Append(input, GetCanonicalizedNodeByteArray(signedInfo.GetNode()));
  Append(input, GetCanonicalizedNodeByteArray(signatureValue.GetNode()));
  CXmlNode keyInfo;
  // KeyInfo is optional in a signature; without it nothing is added and no error arises.
  if (signature.FindChildElement(keyInfo, "KeyInfo", kDSigNamespace))
    Append(input, GetCanonicalizedNodeByteArray(keyInfo.GetNode()));
  // Every node before this one, the blank text between the properties included.
  for (xmlNodePtr preceding = node_->parent->children; preceding != nullptr && preceding != node_;
       preceding = preceding->next) {
    // The walk stops at this stamp, so properties added after it leave its input unchanged.
    Append(input, GetCanonicalizedNodeByteArray(preceding));
  }
  // An Object with qualifying properties may contain this very stamp, and a token cannot cover
  // itself. The unsigned properties it needs were added by the loop above.
  for (xmlNodePtr child = signature.GetNode()->children; child != nullptr; child = child->next) {
    if (MatchesElementName(child, "Object", kDSigNamespace) && !HoldsQualifyingProperties(child))
      Append(input, GetCanonicalizedNodeByteArray(child));
  }
  return input;
}

std::vector<unsigned char> XmlXadesArchiveTimeStamp::GetArchiveTimeStampDataDigest(
    const CXmlNode& signature, const qorstd::QORVector<ExternalReferenceData>* externalData) const {
  // The input is built before ImprintDigest looks for a token, so an error in the signature's
  // structure is reported ahead of a missing token.
  return ImprintDigest(ComputeDigest(signature, externalData),
                       L"XmlXadesArchiveTimeStamp::GetArchiveTimeStampDataDigest: m_pTimeStamp == NULL.",
                       L"XmlXadesArchiveTimeStamp::GetArchiveTimeStampDataDigest: failed to compute hash.");
}

void XmlXadesArchiveTimeStamp::VerifyDigest(const CXmlNode& signature,
                                            const QORCrypt2Lib::VerifierCades* verifier,
                                            QORCrypt2Lib::TimeStampVerificationData* data,
                                            QORCrypt2Lib::ValidationDataStore* store) {
  // The digest follows the algorithm of this element's token, while the token checked is the one
  // in data. The two must therefore agree on the algorithm, as they do when both come from the
  // same stamp.
  VerifyTokenDigest(GetArchiveTimeStampDataDigest(signature, nullptr), verifier, data, store);
}

void XmlXadesArchiveTimeStamp::VerifyDigest(const std::vector<unsigned char>& digest,
                                            const QORCrypt2Lib::VerifierCades* verifier,
                                            QORCrypt2Lib::TimeStampVerificationData* data,
                                            QORCrypt2Lib::ValidationDataStore* store) {
  VerifyTokenDigest(digest, verifier, data, store);
}

void XmlXadesArchiveTimeStamp::VerifySplit(const QORCrypt2Lib::VerifierCades* verifier,
                                           QORCrypt2Lib::TimeStampVerificationData* data,
                                           QORCrypt2Lib::ValidationDataStore* store) {
  if (precomputed_.DigestValue.IsEmpty())
    ThrowLoggedXmlException(*logger_, 102, L"VerifySplit: missing precomputed digest value.");
  qorstd::QORByteArray decoded;
  // A text that decodes to no bytes counts as a failure too, so an empty digest never reaches the
  // token check.
  if (XmlBase64Decode(precomputed_.DigestValue.GetChars(), decoded) <= 0)
    ThrowLoggedXmlException(*logger_, 111, L"VerifySplit: Failed to decode precomputed digest value.");
  if (!token_) ThrowLoggedXmlException(*logger_, 101, L"VerifySplit: m_pTimeStamp == NULL.");
  // A digest by another algorithm could not match the imprint; testing it here names the cause
  // before the token is verified.
  if (precomputed_.DigestAlgorithm != token_->GetMessageImprint().algorithm)
    ThrowLoggedXmlException(*logger_, 101, L"VerifySplit: hash algorithm mismatch.");
  VerifyTokenDigest(std::vector<unsigned char>(decoded.begin(), decoded.end()), verifier, data, store);
}

void XmlXadesArchiveTimeStamp::AddPOEToPrecedingProperties(const XmlUnsignedSignatureProperties& properties,
                                                           QORCrypt2Lib::ValidationDataStore* store,
                                                           std::int64_t time) const {
  if (store == nullptr)
    ThrowLoggedXmlException(*logger_, 102, L"AddPOEToPrecedingProperties: pStore == NULL.");
  // An unbound stamp has no preceding properties, so there is nothing to record and no error.
  if (node_ == nullptr) return;
  // Goes backwards from the nearest sibling. With CertificateValues, stamp A, this stamp and stamp
  // B in that order, A is recorded first and then CertificateValues; B is not covered by this
  // stamp and is never reached. Blank text and elements found in none of the lists are passed
  // over.
  for (const xmlNode* preceding = node_->prev; preceding != nullptr; preceding = preceding->prev) {
    if (const auto* values = Wrapping(properties.GetCertificateValues(), preceding)) {
      AddValuesPOE(values, nullptr, *store, time);
    } else if (const auto* revocations = Wrapping(properties.GetRevocationValues(), preceding)) {
      AddValuesPOE(nullptr, revocations, *store, time);
    } else if (const auto* validation = Wrapping(properties.GetTimeStampValidationData(), preceding)) {
      AddValuesPOE(&validation->GetCertificateValues(), &validation->GetRevocationValues(), *store, time);
    } else if (const auto* stamp = Wrapping(properties.GetSignatureTimeStamps(), preceding)) {
      // A stamp element can be present without a token, for example when it has no
      // EncapsulatedTimeStamp; it is passed over.
      if (stamp->GetTimeStamp() != nullptr) store->AddSignatureTimeStampPOE(*stamp->GetTimeStamp(), time);
    } else if (const auto* archive = Wrapping(properties.GetArchiveTimeStamps141(), preceding)) {
      if (archive->GetTimeStamp() != nullptr) store->AddArchiveTimeStampPOE(*archive->GetTimeStamp(), time);
    }
  }
}

}  // namespace QORCryptXmlLib
