// Warden's public types: image origins, the handler operation bits, the
// handler signature, the Secure Boot setup record and the GUIDs that callers
// and the platform share with the driver.
#pragma once
#include "uefi/DevicePath.h"
#include "uefi/Protocol/FlashAreaRecord.h"

// Where an image came from, decided from its device path.
enum ImageOrigin : UINT32 {
  ORIGIN_UNKNOWN = 0,
  ORIGIN_FIRMWARE = 1,
  ORIGIN_OPTION_ROM = 2,
  ORIGIN_REMOVABLE_MEDIA = 3,
  ORIGIN_FIXED_MEDIA = 4
};

// Operation bits of a registered handler.
#define SEC_OP_VERIFY 0x00000001u
#define SEC_OP_DEFER 0x00000002u
#define SEC_OP_MEASURE 0x00000004u  // runs after every other handler
#define SEC_OP_CONNECT 0x00000008u
#define SEC_OP_STATE 0x00000010u
#define SEC_OP_NEEDS_IMAGE 0x80000000u  // carried in the mask, never tested by the dispatch

#define SEC_OPS_IMAGE 0x00000007u     // apply when an image buffer is given
#define SEC_OPS_NO_IMAGE 0x00000018u  // apply when none is given

// The operation FileAuthentication asks for.
#define SEC_OPS_FILE_AUTHENTICATION (SEC_OP_VERIFY | SEC_OP_DEFER | SEC_OP_MEASURE | SEC_OP_CONNECT)

typedef EFI_STATUS(EFIAPI *AuthHandler)(UINT32 AuthenticationStatus, const EFI_DEVICE_PATH_PROTOCOL *File,
                                        VOID *FileBuffer, UINTN FileSize, BOOLEAN BootPolicy);

// "SecureBootSetup" variable, read into an 8-byte record; bytes 4 to 6 are
// the verification policies per origin and are always set to 4 after reading.
#define SECURE_BOOT_SETUP_VARIABLE_NAME u"SecureBootSetup"
#define SECURE_BOOT_SETUP_SIZE 8u
#define SECURE_BOOT_SETUP_OPTION_ROM_POLICY 4u
#define SECURE_BOOT_SETUP_REMOVABLE_MEDIA_POLICY 5u
#define SECURE_BOOT_SETUP_FIXED_MEDIA_POLICY 6u
#define SECURE_BOOT_POLICY_DENY_ON_VIOLATION 4u

inline constexpr EFI_GUID gSecureBootSetupVariableGuid = {
    0x7B59104A, 0xC00D, 0x4158, {0x87, 0xFF, 0xF0, 0x4D, 0x63, 0x96, 0xA9, 0x15}};

// Identity of the driver, the caller ID of its status code.
inline constexpr EFI_GUID gWardenCallerIdGuid = {
    0xF80697E9, 0x7FD6, 0x4665, {0x86, 0x46, 0x88, 0xE3, 0x3E, 0xF7, 0x1D, 0xFC}};

// Vendor GUID of the media vendor node that starts the path of images served
// by the firmware's own load-file handle.
inline constexpr EFI_GUID gFirmwareLoadFileGuid = {
    0x5023B95C, 0xDB26, 0x429B, {0xA6, 0x48, 0xBD, 0x47, 0x66, 0x4C, 0x80, 0x12}};

// Status code reported before the ready-to-lock halt.
#define WARDEN_HALT_STATUS_CODE_TYPE 0x90000002u   // EFI_ERROR_CODE | EFI_ERROR_UNRECOVERED
#define WARDEN_HALT_STATUS_CODE_VALUE 0x03050007u  // EFI_SOFTWARE_DXE_BS_DRIVER | EFI_SW_EC_ILLEGAL_SOFTWARE_STATE
