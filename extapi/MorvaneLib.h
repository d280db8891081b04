#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "MorvaneExt.h"
#include "extapi/AdapterText.h"
#include "foundation/qorstd/Wiped.h"

namespace MrvxApi {

// One certificate of an opened first-family store: its index in that store and its PEM.
struct StoreCertificate {
  std::int32_t index = 0;
  std::string pem;
};
using PemList = std::vector<StoreCertificate>;

// The library paths MorvaneLib::Initialize needs.
struct InitializePaths {
  std::wstring homeFolder;  // "FreeSans.ttf" is joined to it as it stands
};

// The only way from the extended family to the first export family. Every operation
// returns the first family's code unchanged (0 on success) and copies every text the
// first family returns into a string of the caller, releasing the first family's buffer
// at once; the signing operations may instead hand that buffer over as it stands (TextOut),
// and borrow their content texts (TextArg). Text results: on 0 without a text the output stays unchanged.
// Holds the stores of the user key store ("MY" with "REQUEST", or the card store) and
// picks, for each signature or decryption, the store that holds the signer's key.
class MorvaneLib {
 public:
  static MorvaneLib& Instance();

  virtual ~MorvaneLib() = default;

  virtual std::int32_t Initialize(const InitializePaths& paths);
  virtual std::int32_t Finalize();
  virtual std::int32_t InitializeLogging(const LogCallbackTable* table);
  virtual std::int32_t FreeBuffer(void* buffer);
  virtual std::int32_t GetVersion(std::wstring& version);

  virtual std::int32_t OpenWinCertStore(bool cardStore, PemList& pems);
  virtual std::int32_t OpenPkcs11CertStore(PemList& pems);
  virtual std::int32_t OpenMemCertStore(const std::string& pkcs12, const qorstd::WipedWideText& password,
                                        PemList& pems);

  virtual std::int32_t LoadCertificatePem(const std::string& pem, MrvCertificateHandle** handle);
  virtual std::int32_t FreeCertificate(MrvCertificateHandle* handle);
  virtual std::int32_t VerifyCertificateTimeValidity(MrvCertificateHandle* handle);
  virtual std::int32_t GetSerialNumDec(MrvCertificateHandle* handle, std::string& out);
  virtual std::int32_t GetSerialNumHex(MrvCertificateHandle* handle, std::string& out);
  virtual std::int32_t GetSubjectName(MrvCertificateHandle* handle, std::uint32_t attribute,
                                      std::wstring& out);
  virtual std::int32_t GetSubjectAltNames(MrvCertificateHandle* handle, std::uint32_t type,
                                          std::vector<std::wstring>& names);
  virtual std::int32_t GetSubjectStrX500(MrvCertificateHandle* handle, std::wstring& out);
  virtual std::int32_t GetIssuerStrX500(MrvCertificateHandle* handle, std::wstring& out);
  virtual std::int32_t GetKeyUsage(MrvCertificateHandle* handle, std::int32_t& bits);
  virtual std::int32_t GetNotBefore(MrvCertificateHandle* handle, const char* format, std::wstring& out);
  virtual std::int32_t GetNotAfter(MrvCertificateHandle* handle, const char* format, std::wstring& out);
  virtual std::int32_t GetDaysToExpiration(MrvCertificateHandle* handle, std::string& out);
  virtual std::int32_t IsQualifiedCertificate(MrvCertificateHandle* handle, std::int32_t& flag);
  virtual std::int32_t IsQualifiedCertificateOnQscd(MrvCertificateHandle* handle, std::int32_t& flag);
  virtual std::int32_t IsQorTwinsCertificate(MrvCertificateHandle* handle, std::int32_t& flag);
  virtual std::int32_t IsHashAlgorithmSupported(std::int32_t index, std::int32_t& flag);
  virtual std::int32_t CompareCertificate(MrvCertificateHandle* a, MrvCertificateHandle* b,
                                          std::int32_t& equal);
  virtual std::int32_t CompareCertificateSubject(MrvCertificateHandle* a, MrvCertificateHandle* b,
                                                 std::int32_t& equal);
  virtual std::int32_t CompareCertificateIssuer(MrvCertificateHandle* a, MrvCertificateHandle* b,
                                                std::int32_t& equal);
  // seconds = notAfter(a) - notAfter(b).
  virtual std::int32_t CompareNotAfter(MrvCertificateHandle* a, MrvCertificateHandle* b, double& seconds);
  // 0 when the chosen store holds a certificate with the PEM's public key.
  virtual std::int32_t FindCertificate(const std::string& pem);

  // The caller owns the handles (MorvaneLib::FreeTimeStamp).
  virtual std::int32_t GetCadesTimeStamps(TextArg signedData, std::vector<MrvTimeStampHandle*>& stamps);
  virtual std::int32_t FreeTimeStamp(MrvTimeStampHandle* handle);
  virtual std::int32_t GetTimeStampSerialNumHex(MrvTimeStampHandle* handle, std::string& out);
  virtual std::int32_t GetTimeStampNonceHex(MrvTimeStampHandle* handle, std::string& out);
  virtual std::int32_t GetTimeStampPolicyOid(MrvTimeStampHandle* handle, std::string& out);
  virtual std::int32_t GetTimeStampGeneralizedTime(MrvTimeStampHandle* handle, std::string& out);
  virtual std::int32_t SetTimeStampOptions(const MrvTimeStampOptions* options);

  virtual std::int32_t SignCms(const std::string& pem, TextArg content, TextOut out);
  virtual std::int32_t SignCmsDetached(const std::string& pem, TextArg content, TextOut out);
  virtual std::int32_t CoSignCms(const std::string& pem, TextArg signedData, TextOut out);
  virtual std::int32_t CoSignCmsDetached(const std::string& pem, TextArg signedData, TextArg content,
                                         TextOut out);
  virtual std::int32_t SignCades(const std::string& pem, TextArg content, std::int32_t level, TextOut out);
  virtual std::int32_t SignCadesDetached(const std::string& pem, TextArg content, std::int32_t level,
                                         TextOut out);
  virtual std::int32_t CoSignCades(const std::string& pem, TextArg signedData, std::int32_t level,
                                   TextOut out);
  virtual std::int32_t CoSignCadesDetached(const std::string& pem, TextArg signedData, TextArg content,
                                           std::int32_t level, TextOut out);

  virtual std::int32_t ComputeHash(TextArg data, std::int32_t hashNumber, std::string& out);
  virtual std::int32_t Base64Decode(const std::string& text, std::vector<std::uint8_t>& bytes);
  virtual std::int32_t Base64Encode(const std::vector<std::uint8_t>& bytes, TextOut out);
  virtual std::int32_t CreateCipher(std::int32_t algorithm, std::int32_t mode, MrvCipherHandle** handle);
  virtual std::int32_t FreeCipher(MrvCipherHandle* handle);
  // Keys (Base64 text) travel in wiped strings.
  virtual std::int32_t GenerateSecretKey(MrvCipherHandle* handle, qorstd::WipedText& out);
  virtual std::int32_t EncryptInit(MrvCipherHandle* handle, const qorstd::WipedText& key,
                                   const qorstd::WipedText& iv, std::int32_t noPadding);
  virtual std::int32_t EncryptUpdate(MrvCipherHandle* handle, const std::string& data, std::string& out);
  virtual std::int32_t EncryptFinal(MrvCipherHandle* handle, std::string& out);
  // The plain side of these two is a key.
  virtual std::int32_t CertificatePrivateDecrypt(const std::string& pem, const std::string& data,
                                                 qorstd::WipedText& out);
  virtual std::int32_t CertificatePublicEncrypt(const std::string& pem, const qorstd::WipedText& data,
                                                std::string& out);
  virtual std::int32_t GetErrorMessage(std::int32_t code, std::int32_t language, std::wstring& out);

  virtual std::int32_t SetPadesFont(const std::wstring& fontPath);
  virtual std::int32_t SignPades(const std::string& pem, TextArg pdf, const MrvPdfSignOptions* options,
                                 TextOut out);
  virtual std::int32_t SignXadesDetached(const std::string& pem, TextArg content,
                                         const std::wstring& contentUri, std::int32_t level, TextOut out);
  // 0 when the data reference digest of every signature equals the content's digest,
  // 0x8782001D when one differs, 0x8782000A when one cannot be compared; a document
  // without signatures gives 0.
  virtual std::int32_t VerifyXadesHashDetached(TextArg content, TextArg signedXml);
  // The caller owns the handles (MorvaneLib::FreeTimeStamp).
  virtual std::int32_t GetPadesTimeStamps(TextArg pdf, std::vector<MrvTimeStampHandle*>& stamps);

  // Appends the PEM of every certificate of the store with its store index; an index the
  // store cannot give is skipped (the others keep their own index).
  std::int32_t ListCertificates(MrvStoreHandle* store, PemList& pems);
  // The store that holds the key of the certificate: "MY" when it is there, else
  // "REQUEST" while that is open; otherwise the main store (null when none is open).
  MrvStoreHandle* ChooseStore(const std::string& pem);

 protected:
  MorvaneLib() = default;

 private:
  void CloseStores();

  std::mutex storesMutex_;
  MrvStoreHandle* mainStore_ = nullptr;
  MrvStoreHandle* requestStore_ = nullptr;
};

// "sha1" 1 .. "sha512" 5 (exact, case-sensitive); anything else 0.
std::int32_t HashNumberFromName(const std::string& name);
// "AES/ECB", "AES/CBC" (no padding: switch 1) or with a third part "PKCS5PADDING"
// (switch 0). Empty parts of leading, trailing or doubled "/" are dropped.
bool ParseCipherSpec(const std::string& spec, std::string& algorithm, std::int32_t& mode,
                     std::int32_t* noPadding = nullptr);
// ("AES", 128/192/256) -> 2/3/4; anything else 0.
std::int32_t AesAlgorithmFromKeyLength(const std::string& algorithm, std::int32_t keyBits);

}  // namespace MrvxApi
