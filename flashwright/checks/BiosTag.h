// Identity and version check of the running firmware's BIOS tag.
#pragma once
#include "uefi/Base.h"

// Bytes searched for the tag, starting at the run's TagWindowBase.
#define BIOS_TAG_WINDOW_SIZE 0x80000u

// BIOS tag, by offset from the first byte of its signature.
#define BIOS_TAG_SIGNATURE "$BOOTEFI$"
#define BIOS_TAG_SIGNATURE_SIZE 9u
#define BIOS_TAG_OUTDATED_FLAG 11u
#define BIOS_TAG_PROJECT_NAME 14u
#define BIOS_TAG_PROJECT_NAME2 44u
#define BIOS_TAG_VENDOR_NAME 74u

// 0, or UPDATE_ERR_TAG_PROJECT / _PROJECT2 / _VENDOR / UPDATE_ERR_IMAGE_OUTDATED / UPDATE_ERR_TAG_MISSING.
UINT32 CheckBiosTag();
