// EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL (UEFI). Configuration addresses are
// register | function << 8 | device << 16 | bus << 24.
#pragma once
#include "uefi/Base.h"

inline constexpr EFI_GUID gEfiPciRootBridgeIoProtocolGuid = {
    0x2F707EBB, 0x4A1A, 0x11D4, {0x9A, 0x38, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};

enum EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH : UINT32 {
  EfiPciWidthUint8,
  EfiPciWidthUint16,
  EfiPciWidthUint32,
  EfiPciWidthUint64,
  // The gap from 4 to 11 belongs to the FIFO and fill widths, which have no names here.
  EfiPciWidthMaximum = 12
};

// Bus 1, device 2, function 3, register 0x10 give 0x01020310. The casts come before the shifts so
// that a bus of 0x80 or more cannot reach a sign bit. Nothing is masked: register 0x100 would
// spill into the function field.
#define EFI_PCI_ADDRESS(Bus, Device, Function, Register) \
  ((UINT64)(((UINT32)(Bus) << 24) | ((UINT32)(Device) << 16) | ((UINT32)(Function) << 8) | (UINT32)(Register)))

struct EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL;

// Count is in elements, not bytes: four elements of EfiPciWidthUint32 need a 16-byte Buffer.
typedef EFI_STATUS(EFIAPI *EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_IO_MEM)(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This,
                                                                   EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width,
                                                                   UINT64 Address, UINTN Count, VOID *Buffer);
typedef EFI_STATUS(EFIAPI *EFI_PCI_ROOT_BRIDGE_IO_UNUSED)();

struct EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_ACCESS {
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_IO_MEM Read;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_IO_MEM Write;
};

// Members this system never calls keep their slots as untyped pointers.
struct EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL {
  EFI_HANDLE ParentHandle;
  EFI_PCI_ROOT_BRIDGE_IO_UNUSED PollMem;
  EFI_PCI_ROOT_BRIDGE_IO_UNUSED PollIo;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_ACCESS Mem;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_ACCESS Io;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_ACCESS Pci;
  EFI_PCI_ROOT_BRIDGE_IO_UNUSED CopyMem;
  EFI_PCI_ROOT_BRIDGE_IO_UNUSED Map;
  EFI_PCI_ROOT_BRIDGE_IO_UNUSED Unmap;
  EFI_PCI_ROOT_BRIDGE_IO_UNUSED AllocateBuffer;
  EFI_PCI_ROOT_BRIDGE_IO_UNUSED FreeBuffer;
  EFI_PCI_ROOT_BRIDGE_IO_UNUSED Flush;
  EFI_PCI_ROOT_BRIDGE_IO_UNUSED GetAttributes;
  EFI_PCI_ROOT_BRIDGE_IO_UNUSED SetAttributes;
  EFI_PCI_ROOT_BRIDGE_IO_UNUSED Configuration;
  // Belongs to the bridge and is not part of EFI_PCI_ADDRESS; equal bus numbers on different
  // segments are different buses.
  UINT32 SegmentNumber;
};
static_assert(__builtin_offsetof(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL, Mem) == 24, "root bridge layout");
static_assert(__builtin_offsetof(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL, Pci) == 56, "root bridge layout");
static_assert(__builtin_offsetof(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL, SegmentNumber) == 144, "root bridge layout");
