// Outside input of the extended family: the first byte picks the reader, the rest is the
// input: strict Base64 text, the JSON certificate filter, the properties file.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "MorvaneExt.h"
#include "extapi/CertificateUserStore.h"
#include "extapi/MrvxException.h"
#include "extapi/PropertyStore.h"
#include "extapi/TextHelpers.h"

namespace {

const bool kStarted = MrvInitializeLibrary(nullptr) == MRV_OK;

const std::string& PropertiesFolder() {
  static const std::string folder = [] {
    char pattern[] = "/tmp/mrvx-fuzz-XXXXXX";
    return std::string(::mkdtemp(pattern) ? pattern : "/tmp");
  }();
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)kStarted;
  if (size == 0) return 0;
  const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
  try {
    switch (data[0] % 3) {
      case 0: {
        std::vector<std::uint8_t> out;
        MrvxApi::DecodeBase64Text(input, out);
        break;
      }
      case 1:
        MrvxApi::CertificateFilter::FromJson(input.c_str());
        break;
      default: {
        auto& store = MrvxApi::PropertyStore::Instance();
        store.SetCfgPath(MrvxApi::FromUtf8(PropertiesFolder().c_str()));
        std::ofstream(PropertiesFolder() + "/morvaneext.properties", std::ios::binary | std::ios::trunc)
            << input;
        store.Load();
        break;
      }
    }
  } catch (const MrvxApi::MrvxException&) {
  } catch (std::int32_t) {
  }
  return 0;
}
