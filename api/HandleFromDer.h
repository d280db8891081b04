#pragma once

#include <cstdint>

#include "MorvaneExt.h"
#include "api/ResultCodes.h"

namespace MrvApi {

// A handle made from a DER getter's bytes; the out argument is untouched when the getter
// fails or gives nothing.
template <typename Out, typename GetDer, typename Load>
std::int32_t HandleFromDer(Out** out, GetDer&& getDer, Load&& load) {
  char* der = nullptr;
  int32_t length = 0;
  std::int32_t result = getDer(&der, &length);
  if (result == kOk && der != nullptr) result = load(der, length, out);
  MrvFreeBuffer(der);
  return result;
}

}  // namespace MrvApi
