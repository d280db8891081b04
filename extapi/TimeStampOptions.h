#pragma once

// The time-stamp options of the extended family and the first family's record built from
// them before a time-stamped signature.

#include <cstdint>
#include <mutex>
#include <string>

#include "MorvaneExt.h"
#include "extapi/Certificate.h"
#include "foundation/qorstd/Wiped.h"

namespace MrvxApi {

class TimeStampOptions {
 public:
  static TimeStampOptions& Instance();

  // Replaces the record with one built from the current values; it stays valid until the
  // next build or reset.
  const MrvTimeStampOptions& BuildRecord();
  // All defaults; the user names and passwords are wiped.
  void Reset();

  // The hash-name table's name of a number, or null.
  static const char* HashName(std::int32_t number);

  std::wstring url;
  qorstd::WipedWideText authUser;
  qorstd::WipedWideText authPassword;
  Certificate authCertificate;
  std::int32_t useProxyServer = 0;
  std::wstring proxyAddress;
  qorstd::WipedWideText proxyUser;
  qorstd::WipedWideText proxyPassword;
  std::int32_t hashAlgorithm = 0;

  // Hosts set options and sign on one thread at a time; the lock keeps concurrent use
  // from corrupting the object.
  std::recursive_mutex mutex;

 private:
  TimeStampOptions() = default;
  ~TimeStampOptions();

  MrvTimeStampOptions record_{};
  MrvCertificateHandle* recordHandle_ = nullptr;
};

}  // namespace MrvxApi
