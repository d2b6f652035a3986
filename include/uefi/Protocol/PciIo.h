// PCI I/O protocol. The members up to Attributes are typed as this system
// calls them or serves them; the rest keep their place so the layout is exact.
#pragma once
#include "uefi/Base.h"

inline constexpr EFI_GUID gEfiPciIoProtocolGuid = {
    0x4CF5B200, 0x68B8, 0x4CA5, {0x9E, 0xEC, 0xB2, 0x3E, 0x3F, 0x50, 0x02, 0x9A}};

enum EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION : UINT32 {
  EfiPciIoAttributeOperationGet,
  EfiPciIoAttributeOperationSet,
  EfiPciIoAttributeOperationEnable,
  EfiPciIoAttributeOperationDisable,
  EfiPciIoAttributeOperationSupported,
  // A bound for range checks, not an operation; its value is 5 because the codes count from zero.
  EfiPciIoAttributeOperationMaximum
};

// The attribute values are single bits and can be combined: IO, MEMORY and BUS_MASTER together
// make 0x0700.
#define EFI_PCI_IO_ATTRIBUTE_IO 0x0100ULL
#define EFI_PCI_IO_ATTRIBUTE_MEMORY 0x0200ULL
#define EFI_PCI_IO_ATTRIBUTE_BUS_MASTER 0x0400ULL
#define EFI_PCI_IO_ATTRIBUTE_EMBEDDED_DEVICE 0x2000ULL
#define EFI_PCI_IO_ATTRIBUTE_EMBEDDED_ROM 0x4000ULL

struct EFI_PCI_IO_PROTOCOL;

// One Read/Write pair of the Mem, Io and Pci groups.
struct EFI_PCI_IO_PROTOCOL_ACCESS {
  // An untyped address: it must be cast to the exact EFIAPI function type before a call, or the
  // arguments go to the wrong places.
  VOID *Read;
  VOID *Write;
};
static_assert(sizeof(EFI_PCI_IO_PROTOCOL_ACCESS) == 16, "PCI I/O access pair");

typedef EFI_STATUS(EFIAPI *EFI_PCI_IO_PROTOCOL_GET_LOCATION)(EFI_PCI_IO_PROTOCOL *This, UINTN *SegmentNumber,
                                                             UINTN *BusNumber, UINTN *DeviceNumber,
                                                             UINTN *FunctionNumber);
// Result receives the mask for Get and Supported. Enable and Disable change just the bits given in
// Attributes, while Set replaces the current setting.
typedef EFI_STATUS(EFIAPI *EFI_PCI_IO_PROTOCOL_ATTRIBUTES)(EFI_PCI_IO_PROTOCOL *This,
                                                           EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION Operation,
                                                           UINT64 Attributes, UINT64 *Result);

struct EFI_PCI_IO_PROTOCOL {
  VOID *PollMem;
  VOID *PollIo;
  EFI_PCI_IO_PROTOCOL_ACCESS Mem;
  EFI_PCI_IO_PROTOCOL_ACCESS Io;
  EFI_PCI_IO_PROTOCOL_ACCESS Pci;
  VOID *CopyMem;
  VOID *Map;
  VOID *Unmap;
  VOID *AllocateBuffer;
  VOID *FreeBuffer;
  VOID *Flush;
  // Two poll slots, three access pairs and six more pointers come first: 16 + 48 + 48 = 112.
  // Removing an unused slot would shift this call.
  EFI_PCI_IO_PROTOCOL_GET_LOCATION GetLocation;
  EFI_PCI_IO_PROTOCOL_ATTRIBUTES Attributes;
  VOID *GetBarAttributes;
  VOID *SetBarAttributes;
  UINT64 RomSize;
  VOID *RomImage;
};
static_assert(__builtin_offsetof(EFI_PCI_IO_PROTOCOL, Mem) == 16, "PCI I/O layout");
static_assert(__builtin_offsetof(EFI_PCI_IO_PROTOCOL, CopyMem) == 64, "PCI I/O layout");
static_assert(__builtin_offsetof(EFI_PCI_IO_PROTOCOL, GetLocation) == 112, "PCI I/O layout");
static_assert(__builtin_offsetof(EFI_PCI_IO_PROTOCOL, Attributes) == 120, "PCI I/O layout");
static_assert(__builtin_offsetof(EFI_PCI_IO_PROTOCOL, RomSize) == 144, "PCI I/O layout");
static_assert(sizeof(EFI_PCI_IO_PROTOCOL) == 160, "PCI I/O layout");
