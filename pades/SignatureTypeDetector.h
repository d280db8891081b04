#pragma once

#include <cstdint>
#include <vector>

namespace QORPades2Lib {

class SignedPadesBase;

// The PAdES level of each CAdES signature of a listed document, from its own attributes,
// the document time stamps after it and the validation data its security store gained.
class SignatureTypeDetector {
 public:
  virtual ~SignatureTypeDetector() = default;

  // Sets the level and profile list of every PAdES-BES signature; answers the number of
  // signatures.
  std::int32_t Detect(SignedPadesBase& document);
  // True when the security store gained an item in the revisions of signature index (after
  // the previous signature's); an index outside the list throws StdLibException 100.
  virtual bool HasValidationData(SignedPadesBase& document, std::int32_t index);

  // The profile identifiers of a level (0 to 4).
  static std::vector<std::int32_t> ProfilesOf(std::uint8_t level);
};

}  // namespace QORPades2Lib
