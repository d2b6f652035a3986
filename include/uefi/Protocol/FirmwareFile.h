// PI firmware file system: file and section headers as they lie in a volume.
#pragma once
#include "uefi/Base.h"

#ifndef EFI_FV_FILETYPE_RAW
// FirmwareVolume2.h defines the same name without a guard. This guard covers that header coming
// first; in the other order the redefinition is legal because the replacement text is identical,
// so keep both spellings alike.
#define EFI_FV_FILETYPE_RAW 0x01
#endif
#ifndef EFI_FV_FILETYPE_FREEFORM
#define EFI_FV_FILETYPE_FREEFORM 0x02
#endif
#define EFI_SECTION_COMPRESSION 0x01
#define EFI_SECTION_GUID_DEFINED 0x02
#ifndef EFI_SECTION_RAW
#define EFI_SECTION_RAW 0x19
#endif

#define EFI_NOT_COMPRESSED 0x00
#define EFI_STANDARD_COMPRESSION 0x01

// A 24-bit size of all ones: the 32-bit extended size follows the header.
#define EFI_SECTION_SIZE_EXTENDED 0xFFFFFFu

// With this bit set, the bytes at DataOffset need the extraction that SectionDefinitionGuid names
// before they can be parsed as sections.
#define EFI_GUIDED_SECTION_PROCESSING_REQUIRED 0x01
#define EFI_GUIDED_SECTION_AUTH_STATUS_VALID 0x02

inline constexpr EFI_GUID gEfiCrc32GuidedSectionExtractionGuid = {
    0xFC1BCDB0, 0x7D31, 0x49AA, {0x93, 0x6A, 0xA4, 0x60, 0x0D, 0x9D, 0xD0, 0x83}};

#pragma pack(push, 1)
struct EFI_FFS_FILE_HEADER {
  EFI_GUID Name;
  UINT8 IntegrityCheck[2];
  UINT8 Type;
  UINT8 Attributes;
  UINT8 Size[3];
  UINT8 State;
};
static_assert(sizeof(EFI_FFS_FILE_HEADER) == 24, "FFS file header");
static_assert(__builtin_offsetof(EFI_FFS_FILE_HEADER, Type) == 18, "FFS file header");
static_assert(__builtin_offsetof(EFI_FFS_FILE_HEADER, Size) == 20, "FFS file header");

struct EFI_COMMON_SECTION_HEADER {
  // Little-endian byte count that includes this header, so a section without content has size 4.
  UINT8 Size[3];
  UINT8 Type;
};
static_assert(sizeof(EFI_COMMON_SECTION_HEADER) == 4, "section header");

struct EFI_COMMON_SECTION_HEADER2 {
  UINT8 Size[3];  // all ones
  UINT8 Type;
  UINT32 ExtendedSize;
};
static_assert(sizeof(EFI_COMMON_SECTION_HEADER2) == 8, "section header 2");

// Packing matters here: the compressed bytes start at offset 9, straight after CompressionType,
// where natural alignment would make the struct 12 bytes long.
struct EFI_COMPRESSION_SECTION {
  EFI_COMMON_SECTION_HEADER CommonHeader;
  UINT32 UncompressedLength;
  UINT8 CompressionType;
};
static_assert(sizeof(EFI_COMPRESSION_SECTION) == 9, "compression section");

struct EFI_COMPRESSION_SECTION2 {
  EFI_COMMON_SECTION_HEADER2 CommonHeader;
  UINT32 UncompressedLength;
  UINT8 CompressionType;
};
static_assert(sizeof(EFI_COMPRESSION_SECTION2) == 13, "compression section 2");

struct EFI_GUID_DEFINED_SECTION {
  EFI_COMMON_SECTION_HEADER CommonHeader;
  EFI_GUID SectionDefinitionGuid;
  UINT16 DataOffset;
  UINT16 Attributes;
};
static_assert(sizeof(EFI_GUID_DEFINED_SECTION) == 24, "GUID-defined section");
static_assert(__builtin_offsetof(EFI_GUID_DEFINED_SECTION, SectionDefinitionGuid) == 4, "GUID-defined section");

// The extended size moves the fields after the common header by four bytes, so the header form
// must be chosen from Size before the GUID is read.
struct EFI_GUID_DEFINED_SECTION2 {
  EFI_COMMON_SECTION_HEADER2 CommonHeader;
  EFI_GUID SectionDefinitionGuid;
  UINT16 DataOffset;
  UINT16 Attributes;
};
static_assert(sizeof(EFI_GUID_DEFINED_SECTION2) == 28, "GUID-defined section 2");

// The CRC32 GUID-defined section: the CRC of the data from DataOffset on.
struct EFI_CRC32_GUIDED_SECTION {
  EFI_GUID_DEFINED_SECTION GuidedSectionHeader;
  UINT32 Crc32;
};
static_assert(sizeof(EFI_CRC32_GUIDED_SECTION) == 28, "CRC32 section");
#pragma pack(pop)

// Joins the bytes lowest first: {0x34, 0x12, 0x01} gives 0x011234. The bytewise reads need no
// alignment. For a section, a result of EFI_SECTION_SIZE_EXTENDED is a marker, and the length is
// in ExtendedSize.
inline UINT32 FfsSize24(const UINT8 Size[3]) {
  return (UINT32)Size[0] | ((UINT32)Size[1] << 8) | ((UINT32)Size[2] << 16);
}
