/*
 * Holds an attribute that carries a time-stamp token, keeping the raw attribute beside the decoded
 * token. Decoding, building and construction from an attribute all go through Parse, which clears
 * the object, takes the attribute through SetX509Attr, checks its type and decodes the token. The
 * object may also remember the source attribute it came from. SetValue writes there and not into
 * the duplicate, so the source must still exist at that moment. Decode and CreateFromTimeStamp
 * drop the link because their attribute is freed when they return.
 */
#include "QORCrypt2/src/cms/TimeStampAttribute.h"

#include <openssl/objects.h>

#include <cstring>

#include "QORCrypt2/src/cms/CmsOwners.h"
#include "QORCrypt2/src/internal/CryptException.h"
#include "QORCrypt2/src/internal/CryptLogging.h"
#include "QORTsp2/src/TspException.h"

namespace QORCrypt2Lib {

namespace {

// The time-stamp library's code for a token without data.
constexpr int kTspTokenEmpty = 107;

std::unique_ptr<CallbackLogger> MakeLogger() {
  return std::make_unique<CallbackLogger>(CryptLogging(), L"TimeStampAttribute");
}

// Parse accepts any of the three types and does not store which one it met; GetOid still tells
// them apart.
bool IsTimeStampType(const std::string& oid) {
  return oid == TimeStampAttribute::kSignatureTimeStampOid ||
         oid == TimeStampAttribute::kArchiveTimeStampV2Oid ||
         oid == TimeStampAttribute::kArchiveTimeStampV3Oid;
}

}  // namespace

TimeStampAttribute::TimeStampAttribute() : m_pLogger(MakeLogger()) {}

TimeStampAttribute::TimeStampAttribute(X509_ATTRIBUTE* attribute) : m_pLogger(MakeLogger()) {
  try {
    m_pAttr = SetX509Attr(attribute);
    Parse(attribute);
  } catch (...) {
    // The destructor does not run for an object whose constructor throws, so the attribute taken
    // above has to be released by hand.
    ReleaseX509Attr();
    throw;
  }
}

TimeStampAttribute::TimeStampAttribute(const TimeStampAttribute& other)
    : m_pLogger(MakeLogger()), m_TimeStamp(other.m_TimeStamp) {
  if (other.m_pAttr != nullptr) {
    m_pAttr = X509_ATTRIBUTE_dup(other.m_pAttr);
    if (m_pAttr == nullptr) throw std::bad_alloc();
  }
  // The source pointer is shared, not duplicated: SetValue on the copy changes the same structure
  // as SetValue on the original.
  m_pSourceAttr = other.m_pSourceAttr;
}

TimeStampAttribute& TimeStampAttribute::operator=(const TimeStampAttribute& other) {
  if (this == &other) return *this;
  X509_ATTRIBUTE* copy = nullptr;
  if (other.m_pAttr != nullptr) {
    copy = X509_ATTRIBUTE_dup(other.m_pAttr);
    if (copy == nullptr) throw std::bad_alloc();
  }
  QORTsp2Lib::TspTimeStamp token(other.m_TimeStamp);
  // The old attribute is given up only after both copies exist, so a failed copy leaves this
  // object's content as it was.
  ReleaseX509Attr();
  m_pAttr = copy;
  m_pSourceAttr = other.m_pSourceAttr;
  m_TimeStamp = std::move(token);
  return *this;
}

TimeStampAttribute::~TimeStampAttribute() { ReleaseX509Attr(); }

void TimeStampAttribute::Clear() {
  ReleaseX509Attr();
  m_TimeStamp.Clear();
}

void TimeStampAttribute::Decode(const qorstd::QORByteArray& der) {
  if (der.empty()) ThrowCryptException(102, L"TimeStampAttribude - attr is empty");
  const unsigned char* p = der.GetData();
  X509AttributeOwner attribute(d2i_X509_ATTRIBUTE(nullptr, &p, static_cast<long>(der.size())));
  if (!attribute) ThrowCryptException(109, L"");
  Parse(attribute.get());
  // The decoded attribute goes with this scope: nothing may write back into it.
  m_pSourceAttr = nullptr;
}

void TimeStampAttribute::Parse(X509_ATTRIBUTE* attribute) {
  if (attribute == nullptr) ThrowCryptException(102, L"TimeStampAttribude - pAttr is null");
  // Comes after the null check, so a null argument leaves the old content in place; a later
  // failure does not.
  Clear();
  m_pAttr = SetX509Attr(attribute);
  if (m_pAttr == nullptr) throw std::bad_alloc();
  if (!IsTimeStampType(GetOid())) ThrowCryptException(109, L"");
  const qorstd::QORByteArray value = GetValue();
  m_TimeStamp.Decode(value.data(), static_cast<int>(value.size()));
}

void TimeStampAttribute::SetValue(const qorstd::QORByteArray& der) {
  if (m_pSourceAttr == nullptr) ThrowCryptException(102, L"pAttr=NULL");
  // The pointer leads into the source attribute itself, which is why setting the string below
  // changes the enclosing structure. m_pAttr and m_TimeStamp keep the old token.
  ASN1_TYPE* value =
      X509_ATTRIBUTE_count(m_pSourceAttr) > 0 ? X509_ATTRIBUTE_get0_type(m_pSourceAttr, 0) : nullptr;
  if (value == nullptr || value->type != V_ASN1_SEQUENCE || value->value.sequence == nullptr)
    ThrowCryptException(109, L"");
  // ASN1_STRING_set takes an int length and copies the bytes, so der may be freed afterwards.
  if (der.size() > static_cast<std::size_t>(INT32_MAX) ||
      !ASN1_STRING_set(value->value.sequence, der.GetData(), static_cast<int>(der.size())))
    ThrowCryptException(108, L"");
}

std::unique_ptr<TimeStampAttribute> TimeStampAttribute::CreateFromTimeStamp(
    std::int32_t type, const QORTsp2Lib::TspTimeStamp& token) {
  std::vector<unsigned char> der;
  try {
    der = token.Export(false);
  } catch (const QORTsp2Lib::TspException& exception) {
    // Code 107 leaves der empty and so ends as 102 below; every other code goes on to the caller
    // unchanged.
    if (exception.GetErrorNumber() != kTspTokenEmpty) throw;
  }
  if (der.empty()) ThrowCryptException(102, L"token is empty");
  // Type 1 gives the v2 archive type and 2 the v3 one; 0, or a stray 7, gives the signature time
  // stamp.
  const char* oid = type == cptArchiveTimeStampV2   ? kArchiveTimeStampV2Oid
                    : type == cptArchiveTimeStampV3 ? kArchiveTimeStampV3Oid
                                                    : kSignatureTimeStampOid;
  AsnObjectOwner object(OBJ_txt2obj(oid, 1));
  if (!object) ThrowCryptException(101, L"CreateFromTimeStamp - pAsn1Obj = NULL");
  AsnStringOwner sequence(ASN1_STRING_new());
  if (!sequence || der.size() > static_cast<std::size_t>(INT32_MAX) ||
      !ASN1_STRING_set(sequence.get(), der.data(), static_cast<int>(der.size())))
    ThrowCryptException(108, L"");
  // Length -1 marks the data as an ASN1_STRING, which OpenSSL duplicates, so object and sequence
  // stay owned here.
  X509AttributeOwner attribute(
      X509_ATTRIBUTE_create_by_OBJ(nullptr, object.get(), V_ASN1_SEQUENCE, sequence.get(), -1));
  if (!attribute) ThrowCryptException(108, L"");
  auto result = std::make_unique<TimeStampAttribute>();
  result->Parse(attribute.get());
  result->m_pSourceAttr = nullptr;  // built here: no decoded structure to write back into
  return result;
}

int TimeStampAttribute::CompareByTime(const TimeStampAttribute* first, const TimeStampAttribute* second) {
  if (first == nullptr) ThrowCryptException(102, L"pAttr1 is null");
  if (second == nullptr) ThrowCryptException(102, L"pAttr2 is null");
  const std::int64_t a = first->m_TimeStamp.GetTime();
  const std::int64_t b = second->m_TimeStamp.GetTime();
  // Compared rather than subtracted, since a 64-bit difference need not fit an int: times 100 and
  // 200 give -1.
  return a < b ? -1 : (a > b ? 1 : 0);
}

}  // namespace QORCrypt2Lib
