// The platform settings the measurement handler reads: the kit's PCD
// protocol (boolean tokens; token 458 asks for the boot disk's partition
// table to be measured) and the TCG protocol, which counts only by being
// installed.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

extern "C" {
#include "board/PcdProtocol.h"
#include "uefi/Protocol/Tcg.h"
}

namespace platform {
class Platform;
}

namespace platform::dxe {

class PcdModel {
 public:
  explicit PcdModel(Platform &platform);
  ~PcdModel();
  PcdModel(const PcdModel &) = delete;
  PcdModel &operator=(const PcdModel &) = delete;

  // Tokens not set read as FALSE.
  void SetBool(uintptr_t token, bool value) { bools_[token] = value; }
  EFI_STATUS Install();
  bool Installed() const { return handle_ != nullptr; }
  // Tokens the boolean getter was asked for, in order.
  const std::vector<uintptr_t> &BoolReads() const { return reads_; }

 private:
  static UINT8 EFIAPI Get8(UINTN);
  static UINT16 EFIAPI Get16(UINTN);
  static UINT32 EFIAPI Get32(UINTN);
  static UINT64 EFIAPI Get64(UINTN);
  static VOID *EFIAPI GetPtr(UINTN);
  static BOOLEAN EFIAPI GetBool(UINTN token);
  static UINTN EFIAPI GetSize(UINTN);
  static VOID EFIAPI SetSku(UINTN);

  Platform &platform_;
  PCD_PROTOCOL protocol_{};
  EFI_HANDLE handle_ = nullptr;
  std::map<uintptr_t, bool> bools_;
  std::vector<uintptr_t> reads_;
};

class TcgProtocolModel {
 public:
  explicit TcgProtocolModel(Platform &platform) : platform_(platform) {}
  EFI_STATUS Install();
  bool Installed() const { return handle_ != nullptr; }

 private:
  Platform &platform_;
  uint64_t interface_ = 0;  // never read by its users
  EFI_HANDLE handle_ = nullptr;
};

}  // namespace platform::dxe
