// Configuration table the image verification publishes: where, inside the
// db variable's data, the certificate that verified the last image lies.
#pragma once
#include "uefi/Base.h"

inline constexpr EFI_GUID gVerifiedCertLocationGuid = {
    0x6683D10C, 0xCF6E, 0x4914, {0xB5, 0xB4, 0xAB, 0x8E, 0xD7, 0x37, 0x0E, 0xD7}};

#pragma pack(push, 1)
struct VERIFIED_CERT_LOCATION {
  UINT32 CertOffset;  // offset of the EFI_SIGNATURE_DATA in the db data
  UINT32 CertSize;    // SignatureSize of its list
};
#pragma pack(pop)
static_assert(sizeof(VERIFIED_CERT_LOCATION) == 8, "VERIFIED_CERT_LOCATION");
static_assert(__builtin_offsetof(VERIFIED_CERT_LOCATION, CertSize) == 4, "VERIFIED_CERT_LOCATION");
