// Configuration table the image verification publishes: where, inside the
// db variable's data, the certificate that verified the last image lies.
#pragma once
#include "uefi/Base.h"

// Installed under gVerifiedCertLocationGuid (6683D10C-CF6E-4914-B5B4-AB8ED7370ED7).
#pragma pack(push, 1)
struct VERIFIED_CERT_LOCATION {
  UINT32 CertOffset;  // offset of the EFI_SIGNATURE_DATA in the db data
  UINT32 CertSize;    // SignatureSize of its list
};
#pragma pack(pop)
static_assert(sizeof(VERIFIED_CERT_LOCATION) == 8, "VERIFIED_CERT_LOCATION");
static_assert(__builtin_offsetof(VERIFIED_CERT_LOCATION, CertSize) == 4, "VERIFIED_CERT_LOCATION");
