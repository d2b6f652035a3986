// One simulated boot: the system table, boot and runtime services, the
// protocol database, events, pool memory, HOBs, variables, the virtual clock,
// the I/O-port bus and the physical-address map, and the driver image loader.
//
// Only one Platform exists at a time (the service tables are plain C function
// tables and find their instance through Platform::Current()); any number can
// run one after another in a process.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

extern "C" {
#include "uefi/SystemTable.h"
}
#include "kit/Hw.h"
#include "platform/core/Bus.h"
#include "platform/core/Clock.h"
#include "platform/core/Events.h"
#include "platform/core/HobBuilder.h"
#include "platform/core/Pool.h"
#include "platform/core/ProtocolDb.h"
#include "platform/core/Variables.h"

namespace platform {

// How the boot ended, if it did. A reset or a halt ends the boot without
// returning into the driver that caused it.
struct BootResult {
  enum class Kind { Running, Reset, Halt };
  Kind kind = Kind::Running;
  EFI_RESET_TYPE resetType = EfiResetCold;
  EFI_STATUS resetStatus = EFI_SUCCESS;
  std::vector<uint8_t> resetData;
  // The last status code reported before the boot ended (halts report one).
  std::optional<std::pair<uint32_t, uint32_t>> lastStatusCode;  // {type, value}
};

struct LoadedDriver {
  EFI_HANDLE imageHandle = nullptr;
  EFI_STATUS entryStatus = EFI_NOT_STARTED;
  bool started = false;  // false when the boot ended inside the entry
};

class Platform {
 public:
  Platform();
  ~Platform();
  Platform(const Platform &) = delete;
  Platform &operator=(const Platform &) = delete;

  static Platform &Current();

  EFI_SYSTEM_TABLE *SystemTable();
  EFI_BOOT_SERVICES *BootServices();
  EFI_RUNTIME_SERVICES *RuntimeServices();

  ProtocolDb &Protocols();
  EventQueue &Events();
  PoolMemory &Memory();
  HobBuilder &Hobs();
  VariableStore &Vars();
  VirtualClock &Time();
  IoBus &Io();
  PhysMap &Phys();

  // Configuration tables (same rules as the boot service: add, replace, remove with NULL).
  EFI_STATUS InstallConfigurationTable(const EFI_GUID &guid, void *table);
  void *FindConfigurationTable(const EFI_GUID &guid) const;

  // Loads a fresh copy of the host driver image at path (a shared object),
  // creates its image handle and calls its entry point. The HOB list is sealed
  // before the first driver starts.
  LoadedDriver LoadDriver(const std::string &path);
  // Path of a driver built with this project ("Flashwright", "Warden").
  static std::string DriverPath(const std::string &name);

  // Runs fn as a call into firmware. Returns false when the boot ended (reset
  // or halt) during fn, or had already ended, in which case fn did not finish.
  bool Call(const std::function<void()> &fn);

  // Ends the boot. Called by ResetSystem and by the halt of the hardware seam.
  [[noreturn]] void EndBoot(BootResult::Kind kind);
  void RecordStatusCode(uint32_t type, uint32_t value);
  const BootResult &Result() const;
  bool Ended() const;

  // Reset data of ResetSystem, kept for EndBoot.
  void SetResetInfo(EFI_RESET_TYPE type, EFI_STATUS status, const void *data, size_t size);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
