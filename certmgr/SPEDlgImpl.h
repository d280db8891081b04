#pragma once

// The vendor middleware's PIN-pad dialog interface, as its C_SetCorePINPadDialog
// expects it. The destructor is the last slot, unlike the card manager's own
// interfaces.
namespace Carvello::Core {

class SPEDlgImpl {
 public:
  virtual int Show(int kind, void* argument1, void* argument2) = 0;
  virtual void Hide() = 0;
  virtual ~SPEDlgImpl() = default;
};

}  // namespace Carvello::Core
