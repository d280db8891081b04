#pragma once

namespace QORCrypt2Lib {

// What a value class does with an OpenSSL object handed to its constructor.
enum Action : int {
  cptActionDuplicate = 0,      // the caller keeps its object; a copy is made
  cptActionTakeOwnership = 1,  // the object becomes the value's
  cptActionAddReference = 2,   // both share it (one more reference)
};

}  // namespace QORCrypt2Lib
