/*
 * Keeps one list of items per kind of validation data, each item pairing an owned copy of an
 * object with the time recorded for it. Adding first searches that kind's list by content; a match
 * may have its time updated, and otherwise a copy of the object is appended. The Find calls for
 * times use the same searches, so adding and looking up agree on what counts as equal. Objects are
 * released through explicit Reset calls, which the store makes in its destructor and on failure
 * paths.
 */
#include "QORCrypt2/src/x509/ValidationDataStore.h"

#include "QORCrypt2/src/x509/X509Certificate.h"
#include "QORCrypt2/src/x509/X509Crl.h"
#include "QOROcsp2/src/OcspResponse.h"
#include "QORTsp2/src/TspTimeStamp.h"

namespace QORCrypt2Lib {

using Bytes = std::vector<unsigned char>;

// Object carries no type of its own, so Kind is what makes the cast valid; a mismatched kind gives
// null instead of a wrongly typed pointer. The other getters follow the same rule.
X509Certificate* ValidationDataPOEItem::GetCertificate() const {
  return Kind == poeCertificate ? static_cast<X509Certificate*>(Object) : nullptr;
}
X509Crl* ValidationDataPOEItem::GetCrl() const {
  return Kind == poeCrl ? static_cast<X509Crl*>(Object) : nullptr;
}
QOROcsp2Lib::OcspResponse* ValidationDataPOEItem::GetOcspResponse() const {
  return Kind == poeOcspResponse ? static_cast<QOROcsp2Lib::OcspResponse*>(Object) : nullptr;
}
// Both time-stamp kinds hold the same class, so one getter serves them.
QORTsp2Lib::TspTimeStamp* ValidationDataPOEItem::GetTimeStamp() const {
  return Kind == poeSignatureTimeStamp || Kind == poeArchiveTimeStamp
             ? static_cast<QORTsp2Lib::TspTimeStamp*>(Object)
             : nullptr;
}
Bytes* ValidationDataPOEItem::GetData() const {
  return Kind == poeData ? static_cast<Bytes*>(Object) : nullptr;
}

// Deleting goes through the typed getters so that the right destructor runs. Time is left as it
// was.
void ValidationDataPOEItem::Reset() {
  switch (Kind) {
    case poeCertificate:
      delete GetCertificate();
      break;
    case poeCrl:
      delete GetCrl();
      break;
    case poeOcspResponse:
      delete GetOcspResponse();
      break;
    case poeSignatureTimeStamp:
    case poeArchiveTimeStamp:
      delete GetTimeStamp();
      break;
    case poeData:
      delete GetData();
      break;
    default:
      break;
  }
  // Clearing both fields lets a second Reset find nothing to delete.
  Object = nullptr;
  Kind = poeNone;
}

// kind must match the real type of object, which arrives untyped. The old content is freed before
// the copy is made, so object must not be the one this item already holds. Null or an unknown kind
// leaves the item empty.
void ValidationDataPOEItem::Set(ValidationDataKind kind, const void* object) {
  Reset();
  if (object == nullptr) return;
  // The copy is made first, so a failed copy leaves the item empty.
  switch (kind) {
    case poeCertificate:
      Object = new X509Certificate(*static_cast<const X509Certificate*>(object), true);
      break;
    case poeCrl:
      Object = new X509Crl(*static_cast<const X509Crl*>(object));
      break;
    case poeOcspResponse:
      Object = new QOROcsp2Lib::OcspResponse(*static_cast<const QOROcsp2Lib::OcspResponse*>(object));
      break;
    case poeSignatureTimeStamp:
    case poeArchiveTimeStamp:
      Object = new QORTsp2Lib::TspTimeStamp(*static_cast<const QORTsp2Lib::TspTimeStamp*>(object));
      break;
    case poeData:
      Object = new Bytes(*static_cast<const Bytes*>(object));
      break;
    default:
      return;
  }
  Kind = kind;
}

ValidationDataStore::ValidationDataStore() = default;

ValidationDataStore::ValidationDataStore(const ValidationDataStore& other) {
  // A destructor does not run for an object whose constructor threw, so the outer handler has to
  // free the items already copied.
  try {
    for (const auto& list : other.Items) {
      for (const ValidationDataPOEItem& item : list) {
        // The lists are public: an item of no known kind is not copied.
        if (item.Kind < poeCertificate || item.Kind >= poeNone) continue;
        ValidationDataPOEItem copy;
        copy.Set(item.Kind, item.Object);
        copy.Time = item.Time;
        try {
          // The inner handler covers the one copy that is not in a list yet; the outer one covers
          // the rest.
          Items[item.Kind].push_back(copy);
        } catch (...) {
          copy.Reset();
          throw;
        }
      }
    }
  } catch (...) {
    for (auto& list : Items) {
      for (ValidationDataPOEItem& item : list) item.Reset();
    }
    throw;
  }
}

ValidationDataStore::~ValidationDataStore() {
  for (auto& list : Items) {
    for (ValidationDataPOEItem& item : list) item.Reset();
  }
}

// found is the result of the caller's search in the same kind's list, or null when nothing
// matched. The returned pointer refers to an item the store keeps owning.
ValidationDataPOEItem* ValidationDataStore::Add(ValidationDataKind kind, ValidationDataPOEItem* found,
                                                const void* object, std::int64_t time) {
  // With 500 stored, an incoming 300 replaces it and 700 does not; with 0 stored, 700 is taken.
  if (found != nullptr) {
    // The earliest time wins; a stored 0 means "unknown" and is always replaced.
    if (time < found->Time || found->Time == 0) found->Time = time;
    return found;
  }
  ValidationDataPOEItem item;
  item.Set(kind, object);
  item.Time = time;
  try {
    // After a successful push_back the list's item owns the object, so the local one is reset just
    // when the append fails.
    Items[kind].push_back(item);
  } catch (...) {
    item.Reset();
    throw;
  }
  return &Items[kind].back();
}

ValidationDataPOEItem* ValidationDataStore::AddCertificatePOE(const X509Certificate& certificate,
                                                              const std::int64_t& time) {
  return Add(poeCertificate, FindCertificateItem(certificate), &certificate, time);
}
ValidationDataPOEItem* ValidationDataStore::AddCrlPOE(const X509Crl& crl, const std::int64_t& time) {
  return Add(poeCrl, FindCrlItem(crl), &crl, time);
}
ValidationDataPOEItem* ValidationDataStore::AddOcspResponsePOE(const QOROcsp2Lib::OcspResponse& response,
                                                               const std::int64_t& time) {
  return Add(poeOcspResponse, FindOcspResponseItem(response), &response, time);
}
ValidationDataPOEItem* ValidationDataStore::AddSignatureTimeStampPOE(const QORTsp2Lib::TspTimeStamp& stamp,
                                                                     const std::int64_t& time) {
  // The two time-stamp kinds have separate lists, so one token can be recorded in both with
  // different times.
  return Add(poeSignatureTimeStamp, FindTimeStampItem(stamp, poeSignatureTimeStamp), &stamp, time);
}
ValidationDataPOEItem* ValidationDataStore::AddArchiveTimeStampPOE(const QORTsp2Lib::TspTimeStamp& stamp,
                                                                   const std::int64_t& time) {
  return Add(poeArchiveTimeStamp, FindTimeStampItem(stamp, poeArchiveTimeStamp), &stamp, time);
}
ValidationDataPOEItem* ValidationDataStore::AddDataPOE(const Bytes& data, const std::int64_t& time) {
  return Add(poeData, FindDataItem(data), &data, time);
}

namespace {

// time is written just when an item exists. True with time 0 means the object is stored but its
// time is unknown.
bool TimeOf(const ValidationDataPOEItem* item, std::int64_t& time) {
  if (item == nullptr) return false;
  time = item->Time;
  return true;
}

}  // namespace

bool ValidationDataStore::FindCertificatePOE(const X509Certificate& certificate, std::int64_t& time) const {
  return TimeOf(FindCertificateItem(certificate), time);
}
bool ValidationDataStore::FindCertificatePOE(const X509* certificate, std::int64_t& time) const {
  return TimeOf(FindCertificateItemByX509(certificate), time);
}
bool ValidationDataStore::FindCrlPOE(const X509_CRL* crl, std::int64_t& time) const {
  return TimeOf(FindCrlItemByX509Crl(crl), time);
}
bool ValidationDataStore::FindOcspResponsePOE(const QOROcsp2Lib::OcspResponse& response,
                                              std::int64_t& time) const {
  return TimeOf(FindOcspResponseItem(response), time);
}
bool ValidationDataStore::FindSignatureTimeStampPOE(const QORTsp2Lib::TspTimeStamp& stamp,
                                                    std::int64_t& time) const {
  return TimeOf(FindTimeStampItem(stamp, poeSignatureTimeStamp), time);
}
bool ValidationDataStore::FindArchiveTimeStampPOE(const QORTsp2Lib::TspTimeStamp& stamp,
                                                  std::int64_t& time) const {
  return TimeOf(FindTimeStampItem(stamp, poeArchiveTimeStamp), time);
}
bool ValidationDataStore::FindDataPOE(const Bytes& data, std::int64_t& time) const {
  return TimeOf(FindDataItem(data), time);
}

ValidationDataPOEItem* ValidationDataStore::FindCertificateItem(const X509Certificate& certificate) const {
  return FindCertificateItemByX509(certificate.GetX509());
}

ValidationDataPOEItem* ValidationDataStore::FindCertificateItemByX509(const X509* certificate) const {
  if (certificate == nullptr) return nullptr;
  for (const ValidationDataPOEItem& item : Items[poeCertificate]) {
    const X509Certificate* held = item.GetCertificate();
    if (held != nullptr && held->GetX509() != nullptr && X509_cmp(held->GetX509(), certificate) == 0) {
      // The search is const, yet Add has to update Time through the result, hence the cast.
      return const_cast<ValidationDataPOEItem*>(&item);
    }
  }
  return nullptr;
}

ValidationDataPOEItem* ValidationDataStore::FindCrlItem(const X509Crl& crl) const {
  return FindCrlItemByX509Crl(crl.GetX509Crl());
}

ValidationDataPOEItem* ValidationDataStore::FindCrlItemByX509Crl(const X509_CRL* crl) const {
  if (crl == nullptr) return nullptr;
  for (const ValidationDataPOEItem& item : Items[poeCrl]) {
    const X509Crl* held = item.GetCrl();
    // X509_CRL_match compares the whole CRL by digest; X509_CRL_cmp would compare issuer names
    // alone and take two successive CRLs of one issuer for the same.
    if (held != nullptr && held->GetX509Crl() != nullptr && X509_CRL_match(held->GetX509Crl(), crl) == 0) {
      return const_cast<ValidationDataPOEItem*>(&item);
    }
  }
  return nullptr;
}

ValidationDataPOEItem* ValidationDataStore::FindOcspResponseItem(
    const QOROcsp2Lib::OcspResponse& response) const {
  for (const ValidationDataPOEItem& item : Items[poeOcspResponse]) {
    const QOROcsp2Lib::OcspResponse* held = item.GetOcspResponse();
    if (held != nullptr && *held == response) return const_cast<ValidationDataPOEItem*>(&item);
  }
  return nullptr;
}

ValidationDataPOEItem* ValidationDataStore::FindTimeStampItem(const QORTsp2Lib::TspTimeStamp& stamp,
                                                              ValidationDataKind kind) const {
  // The kind is used as a list index below, so others are turned away before Items is read.
  if (kind != poeSignatureTimeStamp && kind != poeArchiveTimeStamp) return nullptr;
  // Exported once before the loop, as each Export returns a fresh copy. Passing true would throw.
  const Bytes wanted = stamp.Export(false);
  for (const ValidationDataPOEItem& item : Items[kind]) {
    const QORTsp2Lib::TspTimeStamp* held = item.GetTimeStamp();
    if (held != nullptr && held->Export(false) == wanted) return const_cast<ValidationDataPOEItem*>(&item);
  }
  return nullptr;
}

ValidationDataPOEItem* ValidationDataStore::FindDataItem(const Bytes& data) const {
  for (const ValidationDataPOEItem& item : Items[poeData]) {
    const Bytes* held = item.GetData();
    // Empty data is a valid key: it matches a stored empty vector.
    if (held != nullptr && *held == data) return const_cast<ValidationDataPOEItem*>(&item);
  }
  return nullptr;
}

}  // namespace QORCrypt2Lib
