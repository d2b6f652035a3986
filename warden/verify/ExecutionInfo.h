// The UEFI image execution information table: a record per refused image
// (and per finding in audit mode), and the one-entry signature lists the
// records carry.
#pragma once
#include "uefi/ImageAuthentication.h"

// Appends a record; nothing without a device path, nothing when an equal
// record (same name and same first signature entry) exists, nothing when
// memory or the installation fails (the old table stays).
VOID RecordImageExecution(EFI_IMAGE_EXECUTION_ACTION Action, const CHAR16 *Name,
                          const EFI_DEVICE_PATH_PROTOCOL *DevicePath, const EFI_SIGNATURE_LIST *Signature,
                          UINTN SignatureSize);
// A zeroed pool list of one entry holding Data; the caller frees it.
EFI_STATUS BuildSignatureList(const VOID *Data, UINTN DataSize, const EFI_GUID *Type, EFI_SIGNATURE_LIST **List,
                              UINTN *ListSize);
// A record of type X.509 per whole entry of a CERTIFICATE_LIST.
VOID RecordCertificateList(const UINT8 *CertificateList, UINTN ListSize, EFI_IMAGE_EXECUTION_ACTION Action,
                           const CHAR16 *Name, const EFI_DEVICE_PATH_PROTOCOL *DevicePath);
