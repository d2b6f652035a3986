// Firmware Volume Block2 protocol (PI): block-level access to the storage of
// one firmware volume, and the volume it was extracted from (ParentHandle).
#pragma once
#include "uefi/Base.h"
#include "uefi/Protocol/FirmwareVolumeHeader.h"

inline constexpr EFI_GUID gEfiFirmwareVolumeBlock2ProtocolGuid = {
    0x8F644FA9, 0xE850, 0x4DB1, {0x9C, 0xE2, 0x0B, 0x44, 0x69, 0x8E, 0x8D, 0xA4}};

struct EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL;

typedef EFI_STATUS(EFIAPI *EFI_FVB_GET_ATTRIBUTES)(const EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL *This,
                                                   EFI_FVB_ATTRIBUTES_2 *Attributes);
typedef EFI_STATUS(EFIAPI *EFI_FVB_SET_ATTRIBUTES)(const EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL *This,
                                                   EFI_FVB_ATTRIBUTES_2 *Attributes);
typedef EFI_STATUS(EFIAPI *EFI_FVB_GET_PHYSICAL_ADDRESS)(const EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL *This,
                                                         EFI_PHYSICAL_ADDRESS *Address);
typedef EFI_STATUS(EFIAPI *EFI_FVB_GET_BLOCK_SIZE)(const EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL *This, EFI_LBA Lba,
                                                   UINTN *BlockSize, UINTN *NumberOfBlocks);
typedef EFI_STATUS(EFIAPI *EFI_FVB_READ)(const EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL *This, EFI_LBA Lba, UINTN Offset,
                                         UINTN *NumBytes, UINT8 *Buffer);
typedef EFI_STATUS(EFIAPI *EFI_FVB_WRITE)(const EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL *This, EFI_LBA Lba, UINTN Offset,
                                          UINTN *NumBytes, UINT8 *Buffer);
// Variadic in the specification (LBA ranges ended by EFI_LBA_LIST_TERMINATOR).
typedef EFI_STATUS(EFIAPI *EFI_FVB_ERASE_BLOCKS)(const EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL *This, ...);

#define EFI_LBA_LIST_TERMINATOR 0xFFFFFFFFFFFFFFFFULL

struct EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL {
  EFI_FVB_GET_ATTRIBUTES GetAttributes;
  EFI_FVB_SET_ATTRIBUTES SetAttributes;
  EFI_FVB_GET_PHYSICAL_ADDRESS GetPhysicalAddress;
  EFI_FVB_GET_BLOCK_SIZE GetBlockSize;
  EFI_FVB_READ Read;
  EFI_FVB_WRITE Write;
  EFI_FVB_ERASE_BLOCKS EraseBlocks;
  EFI_HANDLE ParentHandle;
};
static_assert(__builtin_offsetof(EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL, GetPhysicalAddress) == 16, "FVB2 layout");
static_assert(__builtin_offsetof(EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL, ParentHandle) == 56, "FVB2 layout");
static_assert(sizeof(EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL) == 64, "FVB2 layout");
