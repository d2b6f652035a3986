// PI status-code runtime protocol, with the status-code types and the code
// values this system reports.
#pragma once
#include "uefi/Base.h"

typedef UINT32 EFI_STATUS_CODE_TYPE;
typedef UINT32 EFI_STATUS_CODE_VALUE;

// Type: the code kind in the low byte, the severity in the high byte.
#define EFI_STATUS_CODE_TYPE_MASK 0x000000FFu
#define EFI_STATUS_CODE_SEVERITY_MASK 0xFF000000u
#define EFI_PROGRESS_CODE 0x00000001u
#define EFI_ERROR_CODE 0x00000002u
#define EFI_DEBUG_CODE 0x00000003u
#define EFI_ERROR_MINOR 0x40000000u
#define EFI_ERROR_MAJOR 0x80000000u
#define EFI_ERROR_UNRECOVERED 0x90000000u
#define EFI_ERROR_UNCONTAINED 0xA0000000u

// Value: class, subclass and operation.
#define EFI_STATUS_CODE_CLASS_MASK 0xFF000000u
#define EFI_STATUS_CODE_SUBCLASS_MASK 0x00FF0000u
#define EFI_STATUS_CODE_OPERATION_MASK 0x0000FFFFu
#define EFI_SOFTWARE 0x03000000u
#define EFI_SOFTWARE_DXE_BS_DRIVER (EFI_SOFTWARE | 0x00050000u)
#define EFI_SW_EC_ILLEGAL_SOFTWARE_STATE 0x00000007u

#pragma pack(push, 1)
// Header of the optional extended data; the data itself follows it.
struct EFI_STATUS_CODE_DATA {
  UINT16 HeaderSize;
  UINT16 Size;
  EFI_GUID Type;
};
static_assert(sizeof(EFI_STATUS_CODE_DATA) == 20, "status code data header is 20 bytes");
static_assert(__builtin_offsetof(EFI_STATUS_CODE_DATA, Type) == 4, "status code data header");
#pragma pack(pop)

typedef EFI_STATUS(EFIAPI *EFI_REPORT_STATUS_CODE)(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value,
                                                   UINT32 Instance, const EFI_GUID *CallerId,
                                                   const EFI_STATUS_CODE_DATA *Data);

struct EFI_STATUS_CODE_RUNTIME_PROTOCOL {
  EFI_REPORT_STATUS_CODE ReportStatusCode;
};
static_assert(sizeof(EFI_STATUS_CODE_RUNTIME_PROTOCOL) == 8, "status code protocol has one member");

inline constexpr EFI_GUID gEfiStatusCodeRuntimeProtocolGuid = {
    0xD2B2B828, 0x0826, 0x48A7, {0xB3, 0xDF, 0x98, 0x3C, 0x00, 0x60, 0x24, 0xF0}};
