/*
 * Keeps one process-wide set of time-stamp settings and turns it into a record on request. The
 * record borrows pointers from the settings' own strings, so changing a setting can leave it stale
 * until the next build. Callers hold the mutex from the build until they are done with the record.
 */
#include "extapi/TimeStampOptions.h"

#include "extapi/ContentStore.h"

namespace MrvxApi {

TimeStampOptions& TimeStampOptions::Instance() {
  // Never destroyed: the certificate handle is not freed through OpenSSL at unload.
  static TimeStampOptions* options = new TimeStampOptions;
  return *options;
}

TimeStampOptions::~TimeStampOptions() { Reset(); }

const char* TimeStampOptions::HashName(std::int32_t number) {
  static const char* const kNames[] = {"SHA-1", "SHA-224", "SHA-256", "SHA-384", "SHA-512"};
  for (const char* name : kNames)
    if (HashNumberFromTableName(name) == number) return name;
  return nullptr;
}

const MrvTimeStampOptions& TimeStampOptions::BuildRecord() {
  record_ = MrvTimeStampOptions{};
  record_.transportKind = useProxyServer != 0 ? 2 : 1;
  record_.proxyAddress = proxyAddress.c_str();
  record_.proxyUser = proxyUser.c_str();
  record_.proxyPassword = proxyPassword.c_str();
  record_.url = url.c_str();
  record_.hashAlgorithm = hashAlgorithm;
  record_.policyOid = "";
  // The handle sits in a member because the record stores its address, not its value. A
  // certificate wins over a user name, and kind 1 is left when both are missing.
  recordHandle_ = authCertificate.Handle();
  if (recordHandle_ != nullptr) {
    record_.authKind = 3;
    record_.authCertificate = &recordHandle_;
  } else if (!authUser.empty()) {
    record_.authKind = 2;
    record_.authUser = authUser.c_str();
    record_.authPassword = authPassword.c_str();
  } else {
    record_.authKind = 1;
  }
  return record_;
}

void TimeStampOptions::Reset() {
  record_ = MrvTimeStampOptions{};
  recordHandle_ = nullptr;
  url.clear();
  authUser.clear();
  authPassword.clear();
  authCertificate.Clear();
  useProxyServer = 0;
  proxyAddress.clear();
  proxyUser.clear();
  proxyPassword.clear();
  hashAlgorithm = 0;
}

}  // namespace MrvxApi
