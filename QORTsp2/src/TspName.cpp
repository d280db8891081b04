/*
 * Keeps its own copy of an X.509 name and reads selected attributes from it into wide strings. The
 * constructor duplicates the name and then calls Fill, which lists the entries as UTF-8 and sorts
 * them into fields by OID. Entries with other OIDs are skipped, and absent attributes leave their
 * fields empty.
 */
#include "QORTsp2/src/TspName.h"

#include <cstring>
#include <new>

#include "QORTsp2/src/TspException.h"
#include "foundation/qorstd/Convert.h"
#include "opensslext/qor_x509name.h"

namespace QORTsp2Lib {

namespace {

constexpr char kSerialPrefix[] = "QOR - ";

struct ItemsOwner {
  void operator()(QOR_X509NAME_ITEM** items) const noexcept { QOR_X509Name_FreeItems(items); }
};

}  // namespace

TspName::TspName(const X509_NAME* name) {
  if (name == nullptr) ThrowTspException(102, L"pName=NULL");
  name_.reset(X509_NAME_dup(name));
  if (!name_) throw std::bad_alloc();
  Fill();
}

TspName::TspName(const TspName& other) { *this = other; }

TspName& TspName::operator=(const TspName& other) {
  if (this == &other) return *this;
  // The duplicate is made before any member changes, so a failed allocation leaves the target's
  // old name and fields intact.
  platform::X509NamePtr copy;
  if (other.name_) {
    copy.reset(X509_NAME_dup(other.name_.get()));
    if (!copy) throw std::bad_alloc();
  }
  name_ = std::move(copy);
  country_ = other.country_;
  stateOrProvince_ = other.stateOrProvince_;
  locality_ = other.locality_;
  organization_ = other.organization_;
  organizationalUnit_ = other.organizationalUnit_;
  commonName_ = other.commonName_;
  serialNumber_ = other.serialNumber_;
  email_ = other.email_;
  return *this;
}

TspName::~TspName() = default;

void TspName::Clear() { *this = TspName(); }

void TspName::Fill() {
  // The owner frees the list on every way out, including a conversion that throws midway.
  std::unique_ptr<QOR_X509NAME_ITEM*, ItemsOwner> items(QOR_X509Name_GetItems(name_.get(), "UTF-8", ' '));
  if (!items) ThrowTspException(114, L"pNameValues=NULL");
  const struct {
    const char* oid;
    std::wstring TspName::*field;
  } kFields[] = {
      {"2.5.4.6", &TspName::country_},
      {"2.5.4.8", &TspName::stateOrProvince_},
      {"2.5.4.7", &TspName::locality_},
      {"2.5.4.10", &TspName::organization_},
      {"2.5.4.11", &TspName::organizationalUnit_},
      {"2.5.4.3", &TspName::commonName_},
      {"1.2.840.113549.1.9.1", &TspName::email_},
  };
  for (QOR_X509NAME_ITEM** item = items.get(); *item != nullptr; ++item) {
    const char* oid = (*item)->oid;
    const char* value = (*item)->value;
    if (oid == nullptr || value == nullptr) continue;
    if (std::strcmp(oid, "2.5.4.5") == 0) {
      // sizeof counts the terminating null, so the prefix length is 7 - 1 = 6: "QOR - 123" is
      // stored as "123", and a plain "123" leaves the field empty.
      if (std::strncmp(value, kSerialPrefix, sizeof kSerialPrefix - 1) == 0) {
        serialNumber_ = qorstd::ConvertToWide(value + sizeof kSerialPrefix - 1, "UTF-8");
      }
      continue;
    }
    for (const auto& field : kFields) {
      // When an OID is listed more than once, the later value replaces the earlier one.
      if (std::strcmp(oid, field.oid) == 0) this->*field.field = qorstd::ConvertToWide(value, "UTF-8");
    }
  }
}

}  // namespace QORTsp2Lib
