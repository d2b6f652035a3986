// Device path to text, in the UEFI text forms (display-only off, shortcuts
// such as PciRoot allowed), UTF-16. Nodes are separated by '/', instances by
// ','. A node of a kind not known here, or whose body does not have its
// kind's layout, or whose short form would not read back as the same bytes,
// is written in the generic form Path(type,subtype,hexdata).
#pragma once
#include "uefi/DevicePath.h"

// Writes the text of the path read within MaxSize bytes (0 = no bound) into
// Buffer, NUL-terminated. *BufferSize holds the buffer's size in bytes and
// is set to the size the text needs, NUL included; when the buffer is
// smaller, nothing but the size is returned (EFI_BUFFER_TOO_SMALL; Buffer may
// then be NULL). A malformed path (a node shorter than its header or running
// past the bound, no End Entire, an End Entire of another length) is refused
// with EFI_INVALID_PARAMETER, and nothing is written. Allocates nothing, so
// host code may call it without boot services.
EFI_STATUS DevicePathToTextBuffer(const EFI_DEVICE_PATH_PROTOCOL *DevicePath, UINTN MaxSize, CHAR16 *Buffer,
                                  UINTN *BufferSize);

// The same text in a pool buffer the caller frees with FreePool; NULL for a
// NULL or malformed path or when the pool is out of memory.
CHAR16 *ConvertDevicePathToText(const EFI_DEVICE_PATH_PROTOCOL *DevicePath, UINTN MaxSize);
