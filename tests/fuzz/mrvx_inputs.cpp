// Outside input of the extended family: the first byte picks the reader, the rest is the
// input: strict Base64 text, the JSON certificate filter, the properties file.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "MorvaneExt.h"
#include "extapi/CertificateUserStore.h"
#include "extapi/MrvxException.h"
#include "extapi/PropertyStore.h"
#include "extapi/TextHelpers.h"
#include "tests/fuzz/exact_input.h"
#include "tests/fuzz/fuzz_work_folder.h"
#include "tests/fuzz/mrv_readers.h"

namespace {

// The properties file is written in the target's working folder.
const std::string& PropertiesFolder() { return FuzzWorkFolder("mrvx_inputs"); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (!StartLibraryOnce() || size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  try {
    switch (data[0] % 3) {
      case 0: {
        std::vector<std::uint8_t> out;
        const fuzzing::ExactInput text(input.data(), input.size());
        MrvxApi::DecodeBase64Text(text.View(), out);
        break;
      }
      case 1: {
        const fuzzing::ExactInput json = fuzzing::ExactText(input.data(), input.size());
        MrvxApi::CertificateFilter::FromJson(json.Chars());
        break;
      }
      default: {
        auto& store = MrvxApi::PropertyStore::Instance();
        store.SetCfgPath(PropertiesFolder());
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
