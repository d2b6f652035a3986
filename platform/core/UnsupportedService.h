// A service slot the model does not implement: a thunk that records the call
// by name and answers EFI_UNSUPPORTED, so a driver calling it gets a status
// instead of a jump through NULL. The thunk takes no parameters, which is
// safe for any slot under the Microsoft x64 convention (the caller owns the
// argument area) as long as the slot returns EFI_STATUS.
#pragma once

#include "platform/core/Platform.h"

namespace platform {

template <typename Tag>
EFI_STATUS EFIAPI UnsupportedServiceThunk() {
  Platform::Current().RecordUnsupportedCall(Tag::Label());
  return EFI_UNSUPPORTED;
}

}  // namespace platform

#define UNSUPPORTED_SERVICE(Name)                                               \
  ([] {                                                                         \
    struct Tag {                                                                \
      static const char *Label() { return #Name; }                              \
    };                                                                          \
    return reinterpret_cast<VOID *>(&::platform::UnsupportedServiceThunk<Tag>); \
  }())
