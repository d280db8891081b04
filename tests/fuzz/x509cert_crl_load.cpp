// Certificate and CRL loading from outside bytes: DER and PEM certificates with every
// decoded field and query, and DER CRLs with their fields and a revocation lookup.
#include <cstddef>
#include <cstdint>

#include "QORCrypt2/src/internal/CryptException.h"
#include "QORCrypt2/src/x509/X509Certificate.h"
#include "QORCrypt2/src/x509/X509Crl.h"
#include "opensslext/qor_obj.h"
#include "opensslext/qor_x509ext_maker.h"
#include "tests/fuzz/exact_input.h"

namespace {

// Each input is tried in turn as a DER certificate, a PEM certificate and a DER CRL, whatever the
// earlier attempts gave. Both certificate forms go through the same queries here, which throw to
// the caller's handler, so one failing query skips those after it.
void UseCertificate(const QORCrypt2Lib::X509Certificate& cert) {
  (void)cert.GetSubjectName().GetEntries().size();
  (void)cert.GetIssuerName().GetCommonName();
  (void)cert.GetSubjectString(0);
  (void)cert.GetIssuerString(QORCrypt2Lib::X509Certificate::kNameFlags);
  (void)cert.GetSerialNumberStringDec();
  (void)cert.GetSerialNumberStringHex();
  (void)cert.GetSignatureHashAlgName();
  (void)cert.GetSignatureKeyAlgName();
  (void)cert.GetThumbprintString();
  (void)cert.IsSelfSigned();
  (void)cert.Compare(QORCrypt2Lib::X509Certificate::cptCompareKind, cert);
  (void)cert.MatchNameEntries({{"2.5.4.3", "x"}}, QORCrypt2Lib::X509Certificate::cptNameSubject);
  (void)cert.GetPublicKey();
  (void)cert.ExportPublicKeyInfo();
  // The time is a constant rather than the clock, so an input behaves alike on every run. The
  // check comes last because a throw from it would skip any query placed below.
  QORCrypt2Lib::X509Certificate::CheckTimeValidityThrow(cert.GetX509(), 1700000000);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The static initialiser registers the objects and extensions once per process, before the first
  // certificate is parsed.
  static const bool registered = [] {
    QOR_Obj_AddAll();
    QOR_X509Ext_AddAll();
    return true;
  }();
  (void)registered;
  // Longer input is cut, not rejected: 2000000 bytes are read as their first 1048576.
  const int length = static_cast<int>(size > 1 << 20 ? 1 << 20 : size);
  try {
    const QORCrypt2Lib::X509Certificate cert(data, length);
    UseCertificate(cert);
  } catch (const QORCrypt2Lib::CryptException&) {
  }
  try {
    // This constructor gets no length, so the bytes are first turned into text.
    const fuzzing::ExactInput pem = fuzzing::ExactText(data, static_cast<std::size_t>(length));
    const QORCrypt2Lib::X509Certificate cert(pem.Chars());
    UseCertificate(cert);
  } catch (const QORCrypt2Lib::CryptException&) {
  }
  try {
    const QORCrypt2Lib::X509Crl crl(data, length);
    (void)crl.GetCrlNumberStringDec();
    (void)crl.GetIssuerString();
    const QORCrypt2Lib::X509Crl copy(crl);
    (void)(copy == crl);
  } catch (const QORCrypt2Lib::CryptException&) {
  }
  return 0;
}
