#pragma once

#include <openssl/x509.h>

#include <array>
#include <cstdint>
#include <vector>

#include "foundation/qorstd/QORVector.h"

namespace QOROcsp2Lib {
class OcspResponse;
}
namespace QORTsp2Lib {
class TspTimeStamp;
}

namespace QORCrypt2Lib {

class X509Certificate;
class X509Crl;

enum ValidationDataKind : std::int32_t {
  poeCertificate = 0,
  poeCrl = 1,
  poeOcspResponse = 2,
  poeSignatureTimeStamp = 3,
  poeArchiveTimeStamp = 4,
  poeData = 5,
  poeNone = 6,
};

// One object with its proof of existence. A plain record: copies point at the same
// object and own nothing; the store is the one owner of its items' objects.
struct ValidationDataPOEItem {
  std::int64_t Time = 0;
  void* Object = nullptr;
  ValidationDataKind Kind = poeNone;

  X509Certificate* GetCertificate() const;
  X509Crl* GetCrl() const;
  QOROcsp2Lib::OcspResponse* GetOcspResponse() const;
  QORTsp2Lib::TspTimeStamp* GetTimeStamp() const;
  std::vector<unsigned char>* GetData() const;
  // Deletes the object and leaves the item empty (kind 6).
  void Reset();
  // Reset, then a new copy of object of the given kind (a kind above 5 stays empty).
  void Set(ValidationDataKind kind, const void* object);
};

// The validation data of a long-term signature with the earliest time at which each
// object is known to have existed. Owns a copy of every object given to it.
class ValidationDataStore {
 public:
  ValidationDataStore();
  ValidationDataStore(const ValidationDataStore& other);
  ValidationDataStore& operator=(const ValidationDataStore&) = delete;
  virtual ~ValidationDataStore();

  ValidationDataPOEItem* AddCertificatePOE(const X509Certificate& certificate, const std::int64_t& time);
  ValidationDataPOEItem* AddCrlPOE(const X509Crl& crl, const std::int64_t& time);
  ValidationDataPOEItem* AddOcspResponsePOE(const QOROcsp2Lib::OcspResponse& response,
                                            const std::int64_t& time);
  ValidationDataPOEItem* AddSignatureTimeStampPOE(const QORTsp2Lib::TspTimeStamp& stamp,
                                                  const std::int64_t& time);
  ValidationDataPOEItem* AddArchiveTimeStampPOE(const QORTsp2Lib::TspTimeStamp& stamp,
                                                const std::int64_t& time);
  ValidationDataPOEItem* AddDataPOE(const std::vector<unsigned char>& data, const std::int64_t& time);

  bool FindCertificatePOE(const X509Certificate& certificate, std::int64_t& time) const;
  bool FindCertificatePOE(const X509* certificate, std::int64_t& time) const;
  bool FindCrlPOE(const X509_CRL* crl, std::int64_t& time) const;
  bool FindOcspResponsePOE(const QOROcsp2Lib::OcspResponse& response, std::int64_t& time) const;
  bool FindSignatureTimeStampPOE(const QORTsp2Lib::TspTimeStamp& stamp, std::int64_t& time) const;
  bool FindArchiveTimeStampPOE(const QORTsp2Lib::TspTimeStamp& stamp, std::int64_t& time) const;
  bool FindDataPOE(const std::vector<unsigned char>& data, std::int64_t& time) const;

  ValidationDataPOEItem* FindCertificateItem(const X509Certificate& certificate) const;
  ValidationDataPOEItem* FindCertificateItemByX509(const X509* certificate) const;
  ValidationDataPOEItem* FindCrlItem(const X509Crl& crl) const;
  ValidationDataPOEItem* FindCrlItemByX509Crl(const X509_CRL* crl) const;
  ValidationDataPOEItem* FindOcspResponseItem(const QOROcsp2Lib::OcspResponse& response) const;
  ValidationDataPOEItem* FindTimeStampItem(const QORTsp2Lib::TspTimeStamp& stamp,
                                           ValidationDataKind kind) const;
  ValidationDataPOEItem* FindDataItem(const std::vector<unsigned char>& data) const;

  // One list per kind 0 to 5; every item of list k has kind k.
  std::array<qorstd::QORVector<ValidationDataPOEItem>, 6> Items;

 private:
  ValidationDataPOEItem* Add(ValidationDataKind kind, ValidationDataPOEItem* found, const void* object,
                             std::int64_t time);
};

}  // namespace QORCrypt2Lib
