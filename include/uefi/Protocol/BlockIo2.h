// Block I/O 2 protocol (asynchronous block access). Media comes first here.
#pragma once
#include "uefi/Protocol/BlockIo.h"

inline constexpr EFI_GUID gEfiBlockIo2ProtocolGuid = {
    0xA77B2472, 0xE282, 0x4E9F, {0xA2, 0x45, 0xC2, 0xC0, 0xE2, 0x7B, 0xBC, 0xC1}};

struct EFI_BLOCK_IO2_TOKEN {
  EFI_EVENT Event;
  // Meaningful for a queued request once Event has been signalled; the call's own return value
  // just tells whether it was accepted.
  EFI_STATUS TransactionStatus;
};

struct EFI_BLOCK_IO2_PROTOCOL;

typedef EFI_STATUS(EFIAPI *EFI_BLOCK_RESET_EX)(EFI_BLOCK_IO2_PROTOCOL *This, BOOLEAN ExtendedVerification);
typedef EFI_STATUS(EFIAPI *EFI_BLOCK_READ_EX)(EFI_BLOCK_IO2_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba,
                                              EFI_BLOCK_IO2_TOKEN *Token, UINTN BufferSize, VOID *Buffer);
typedef EFI_STATUS(EFIAPI *EFI_BLOCK_WRITE_EX)(EFI_BLOCK_IO2_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba,
                                               EFI_BLOCK_IO2_TOKEN *Token, UINTN BufferSize, VOID *Buffer);
typedef EFI_STATUS(EFIAPI *EFI_BLOCK_FLUSH_EX)(EFI_BLOCK_IO2_PROTOCOL *This, EFI_BLOCK_IO2_TOKEN *Token);

struct EFI_BLOCK_IO2_PROTOCOL {
  EFI_BLOCK_IO_MEDIA *Media;
  EFI_BLOCK_RESET_EX Reset;
  EFI_BLOCK_READ_EX ReadBlocksEx;
  EFI_BLOCK_WRITE_EX WriteBlocksEx;
  EFI_BLOCK_FLUSH_EX FlushBlocksEx;
};
static_assert(__builtin_offsetof(EFI_BLOCK_IO2_PROTOCOL, Media) == 0, "Block I/O 2 layout");
static_assert(sizeof(EFI_BLOCK_IO2_PROTOCOL) == 40, "Block I/O 2 layout");
