// One simulated boot: the system table, boot and runtime services, the
// protocol database, events, pool memory, HOBs, variables, the virtual clock,
// the I/O-port bus and the physical-address map, and the driver image loader.
//
// Only one Platform exists at a time (the service tables are plain C function
// tables and find their instance through Platform::Current()); any number can
// run one after another in a process.
//
// Every call from host code into firmware (a driver entry, a protocol
// function, a notification) runs inside Call(). A reset or a halt ends the
// boot with a longjmp to the outermost active Call, so nothing more of the
// boot runs. The frames between that Call and the driver are skipped without
// running destructors: code there must not hold objects with non-trivial
// destructors across the driver call (driver frames themselves are plain
// C-like frames). Board devices and services called by drivers must not
// throw.
//
// The firmware of one boot has a budget of host time (BootTimeout): an image
// that never returns ends the boot with a fault naming where it was.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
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

class EfiTraps;

// How the boot ended, if it did. A reset, a halt or a fault ends the boot
// without returning into the driver that caused it. A fault is what the model
// cannot perform for a driver (an instruction of a .efi image it does not
// know, a CPU fault there) or an image that did not return in the boot's time.
struct BootResult {
  enum class Kind { Running, Reset, Halt, Fault };
  Kind kind = Kind::Running;
  std::string fault;  // Kind::Fault: what happened, naming the address and the bytes
  EFI_RESET_TYPE resetType = EfiResetCold;
  EFI_STATUS resetStatus = EFI_SUCCESS;
  std::vector<uint8_t> resetData;
  // The last status code reported before the boot ended (halts report one).
  std::optional<std::pair<uint32_t, uint32_t>> lastStatusCode;  // {type, value}
};

struct LoadedDriver {
  EFI_HANDLE imageHandle = nullptr;
  EFI_STATUS entryStatus = EFI_NOT_STARTED;
  bool started = false;  // false when the image did not load or the boot ended inside the entry
  std::string name;      // image name ("Flashwright"): the owner of its pool allocations
  std::string error;     // why the image did not load ("" when it did)
};

// Which build of the drivers DriverPath names: the host shared objects or
// the .efi images.
enum class DriverFormat { Host, Efi };
// "host" or "efi"; nullopt for anything else.
std::optional<DriverFormat> ParseDriverFormat(std::string_view text);
const char *DriverFormatName(DriverFormat format);

struct DriverLoadOptions {
  // Where a .efi image is mapped (page aligned, free); 0 lets the system
  // choose. Host shared objects ignore it.
  uint64_t efiBase = 0;
};

struct ImageInfo {
  std::string name;
  std::string path;
  EFI_HANDLE handle;
  EFI_STATUS entryStatus;
  uintptr_t base;
  size_t size;
};

struct ConfigTableChange {
  EFI_GUID guid;
  void *table;  // nullptr: removal
  EFI_STATUS status;
};

class Platform {
 public:
  // Throws std::logic_error when another Platform is alive.
  Platform();
  ~Platform();
  Platform(const Platform &) = delete;
  Platform &operator=(const Platform &) = delete;

  // The live platform; aborts with a message when there is none.
  static Platform &Current();
  static Platform *CurrentOrNull();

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

  // The handle carrying the platform's own protocols (HOST_HW_PROTOCOL).
  EFI_HANDLE PlatformHandle() const;
  bool InterruptsEnabled() const;
  void SetInterruptsEnabled(bool enabled);

  // Configuration tables (same rules as the boot service: add, replace,
  // remove with NULL; removing a missing one is EFI_NOT_FOUND). The event
  // group named by the GUID is signalled on every change.
  EFI_STATUS InstallConfigurationTable(const EFI_GUID &guid, void *table);
  void *FindConfigurationTable(const EFI_GUID &guid) const;
  const std::vector<ConfigTableChange> &ConfigTableLog() const;

  // Seals the HOB list and installs it as the gEfiHobListGuid table. Done
  // automatically before the first driver starts; later calls do nothing.
  void SealHobs();

  // Loads a fresh copy of the driver image at path, creates its image handle
  // with EFI_LOADED_IMAGE_PROTOCOL and calls its entry point. The file says
  // which build it is: a PE32+ .efi image ("MZ") is mapped and relocated by
  // the model's PE loader and runs with the hardware traps of EfiTraps, open
  // from its first load to the end of the boot; anything else is a host
  // shared object. The HOB list is sealed before the first driver starts.
  // Call it from host code, not inside Call.
  LoadedDriver LoadDriver(const std::string &path, const DriverLoadOptions &options = {});
  // The same for a .efi image file already in memory; path names it.
  LoadedDriver LoadEfiImage(const std::string &path, std::span<const uint8_t> file,
                            const DriverLoadOptions &options = {});
  // Starts an image that the caller opened itself (dl, from dlopen of path)
  // and keeps open, the way LoadDriver starts a fresh copy: an image record,
  // so its pool allocations are charged to it, a handle with
  // EFI_LOADED_IMAGE_PROTOCOL, and the entry call. The platform neither copies
  // nor closes dl; the caller restores the image's module state beforehand.
  // For a fuzzing harness, which must keep one copy for the whole process.
  LoadedDriver StartResidentImage(const std::string &path, void *dl);
  // The trap session of the .efi images of this boot; nullptr before the first.
  const EfiTraps *Traps() const;

  // The driver build DriverPath names: the one set by SetDriverFormat (fwsim
  // --driver), else $FWSIM_DRIVER_FORMAT ("host" or "efi"), else host.
  // Throws std::invalid_argument when the variable holds anything else.
  static DriverFormat SelectedDriverFormat();
  static void SetDriverFormat(std::optional<DriverFormat> format);
  // Path of a driver built with this project ("Flashwright", "Warden") in the
  // selected format. The first that applies:
  //   1. $FWSIM_DRIVER_DIR/<name>.<so|efi> when the variable is set;
  //   2. <dir of the executable>/../drivers/<name>.<so|efi> when that file
  //      exists (an installed tool with its drivers beside it);
  //   3. the build's own: <host build>/drivers/<name>.so, or
  //      <FW_EFI_DIR>/<name>.efi (the .efi build directory, build/efi).
  static std::string DriverPath(const std::string &name);
  static std::string DriverPath(const std::string &name, DriverFormat format);
  std::vector<ImageInfo> Images() const;
  // The loaded image whose code contains address, else "platform". Pool
  // owners come from the return address of the service call, so a driver
  // function that tail-calls AllocatePool is charged to its caller.
  std::string OwnerOf(const void *address) const;

  // Runs fn as a call into firmware. Returns false when the boot ended (reset,
  // halt or fault) during fn, or had already ended, in which case fn did not finish
  // (or did not run). Nested calls run fn directly; the outermost one catches
  // the end of the boot.
  bool Call(const std::function<void()> &fn);

  // Ends the boot. Called by ResetSystem and by the halt of the hardware seam.
  // Outside any Call there is no frame to return to: the process aborts.
  [[noreturn]] void EndBoot(BootResult::Kind kind);
  // Ends the boot with a fault described by what.
  [[noreturn]] void EndBootWithFault(const std::string &what);
  void RecordStatusCode(uint32_t type, uint32_t value);
  const BootResult &Result() const;
  bool Ended() const;

  // The thread CPU time the firmware of a boot may use: the time inside the
  // outermost Call (drivers and the services they call), summed over the
  // boot. When it is spent the boot ends with a fault naming the image and
  // offset it interrupted. Process-wide, read by each Platform when it is
  // made; zero: no limit. Generous by default, for slow runs: the longest
  // boot of the test suite (an update whose ME never finishes, polling to
  // its bound in virtual time) uses 1.4 s, 33 s under valgrind. A Debug
  // build with AddressSanitizer runs the same firmware tens of times slower
  // (a boot with two such updates took over 120 s there), so its default is
  // ten times longer.
#if defined(__SANITIZE_ADDRESS__)
  static constexpr std::chrono::milliseconds kDefaultBootTimeout{1'200'000};
#else
  static constexpr std::chrono::milliseconds kDefaultBootTimeout{120'000};
#endif
  static void SetBootTimeout(std::chrono::milliseconds limit);
  static std::chrono::milliseconds BootTimeout();

  // Reset data of ResetSystem, kept for EndBoot.
  void SetResetInfo(EFI_RESET_TYPE type, EFI_STATUS status, const void *data, size_t size);

  // Boot and runtime services called that the model does not implement
  // (they answered EFI_UNSUPPORTED), by name, in order.
  const std::vector<std::string> &UnsupportedCalls() const;
  void RecordUnsupportedCall(const char *service);
  uint64_t NextMonotonicCount();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
