// The state of one Platform, shared by the files that implement it (core,
// service tables, hardware protocol, loader). Not for use outside platform/core.
#pragma once

#include <csetjmp>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include "uefi/LoadedImage.h"
}
#include "kit/host/HostHwProtocol.h"
#include "platform/core/BootBudget.h"
#include "platform/core/EfiTraps.h"
#include "platform/core/PeLoader.h"
#include "platform/core/Platform.h"

namespace platform {

struct LoadedImageRecord {
  std::string name;
  std::string path;
  void *dl = nullptr;
  bool ownsDl = true;           // false for a resident image, which its loader keeps open
  std::unique_ptr<PeImage> pe;  // the mapping of a .efi image
  uintptr_t base = 0;
  size_t size = 0;
  EFI_HANDLE handle = nullptr;
  EFI_STATUS entryStatus = EFI_NOT_STARTED;
  EFI_LOADED_IMAGE_PROTOCOL loaded{};
  std::vector<uint8_t> filePath;  // device path of LoadedImage.FilePath
  LoadedImageRecord() = default;
  LoadedImageRecord(const LoadedImageRecord &) = delete;
  LoadedImageRecord &operator=(const LoadedImageRecord &) = delete;
  ~LoadedImageRecord();
};

struct Platform::Impl {
  // First member, so destroyed last: protocol pointers point into the images.
  std::vector<std::unique_ptr<LoadedImageRecord>> images;
  // Open from the first .efi load to the end of the boot; closed before the
  // images unmap, after everything else.
  std::unique_ptr<EfiTraps> traps;
  BootBudget budget{Platform::BootTimeout(), BudgetSpent};
  EventQueue events;
  ProtocolDb protocols{events};
  PoolMemory pool;
  HobBuilder hobs;
  VariableStore vars;
  VirtualClock clock;
  IoBus io;
  PhysMap phys{pool};

  EFI_SYSTEM_TABLE st{};
  EFI_BOOT_SERVICES bs{};
  EFI_RUNTIME_SERVICES rt{};
  std::vector<EFI_CONFIGURATION_TABLE> configTables;
  std::vector<ConfigTableChange> configLog;

  HOST_HW_PROTOCOL hw{};
  EFI_HANDLE platformHandle = nullptr;
  bool interruptsEnabled = true;
  uint64_t monotonicCount = 0;

  BootResult result;
  bool ended = false;
  std::jmp_buf *guard = nullptr;  // outermost active Call
  std::vector<std::string> unsupportedCalls;

  void UpdateSystemTable();
  // The image whose code holds address (a .efi image's executable sections,
  // a host image's extent); nullptr when none does.
  const LoadedImageRecord *CodeOwner(uintptr_t address) const;
  // The budget's signal at rip: ends the boot when rip is an image's code.
  static void BudgetSpent(uintptr_t rip);
};

// Fill the function tables with the thunks that forward to Platform::Current().
void FillBootServices(EFI_BOOT_SERVICES &bs);
void FillRuntimeServices(EFI_RUNTIME_SERVICES &rt);
void FillHostHw(HOST_HW_PROTOCOL &hw);
// Sets the header's CRC32 over its table of size bytes.
void SealTableHeader(EFI_TABLE_HEADER &hdr, size_t size);

}  // namespace platform
