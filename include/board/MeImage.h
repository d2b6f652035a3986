// The ME vendor's image formats as the update driver and the board's ME read
// them: the flash partition table ("$FPT"), code partition directories
// ("$CPD"), manifests ("$MN2") and the manifest extension 22. Every format is
// little-endian; four-character codes compare as 32-bit words.
#pragma once
#include "uefi/Base.h"

#define ME_FOURCC(a, b, c, d) ((UINT32)(a) | ((UINT32)(b) << 8) | ((UINT32)(c) << 16) | ((UINT32)(d) << 24))

#define ME_FPT_SIGNATURE ME_FOURCC('$', 'F', 'P', 'T')
#define ME_CPD_SIGNATURE ME_FOURCC('$', 'C', 'P', 'D')
#define ME_MN2_SIGNATURE ME_FOURCC('$', 'M', 'N', '2')
#define ME_MANIFEST_SUFFIX ME_FOURCC('.', 'm', 'a', 'n')

// The table header follows 16 bytes that are not read.
#define ME_FPT_HEADER_OFFSET 16u
#define ME_FPT_MAX_ENTRIES 57u
#define ME_CPD_MAX_ENTRIES 256u
// Bits 0 to 24 of a directory entry's offset field.
#define ME_CPD_OFFSET_MASK 0x01FFFFFFu
#define ME_MANIFEST_MIN_BYTES 128u
#define ME_MANIFEST_MIN_WORDS 33u
#define ME_MANIFEST_MAX_WORDS 2048u
#define ME_EXT_PARTITION_INFO 22u
#define ME_EXT_PARTITION_INFO_MIN 88u
// Vendor word of the manifests the board's ME accepts.
#define ME_MANIFEST_VENDOR 0x8086u

#pragma pack(push, 1)
struct ME_FPT_HEADER {
  UINT32 Signature;
  UINT32 NumEntries;
  UINT8 Reserved[24];
};
static_assert(sizeof(ME_FPT_HEADER) == 32, "FPT header");
static_assert(__builtin_offsetof(ME_FPT_HEADER, NumEntries) == 4, "FPT header");

struct ME_FPT_ENTRY {
  UINT32 Name;
  UINT32 Reserved0;
  UINT32 Offset;  // from the start of the image
  UINT32 Length;  // 0: never matches a lookup
  UINT8 Reserved1[16];
};
static_assert(sizeof(ME_FPT_ENTRY) == 32, "FPT entry");
static_assert(__builtin_offsetof(ME_FPT_ENTRY, Offset) == 8, "FPT entry");
static_assert(__builtin_offsetof(ME_FPT_ENTRY, Length) == 12, "FPT entry");

struct ME_CPD_HEADER {
  UINT32 Signature;
  UINT32 NumEntries;
  UINT8 Reserved0[2];
  UINT8 HeaderLength;  // bytes from the directory start to its first entry
  UINT8 Reserved1;
  UINT32 PartitionName;
};
static_assert(sizeof(ME_CPD_HEADER) == 16, "CPD header");
static_assert(__builtin_offsetof(ME_CPD_HEADER, HeaderLength) == 10, "CPD header");
static_assert(__builtin_offsetof(ME_CPD_HEADER, PartitionName) == 12, "CPD header");

struct ME_CPD_ENTRY {
  UINT32 Name[3];  // the manifest entry: partition name, ".man", 0
  UINT32 Offset;   // bits 0 to 24: from the directory start
  UINT8 Reserved[8];
};
static_assert(sizeof(ME_CPD_ENTRY) == 24, "CPD entry");
static_assert(__builtin_offsetof(ME_CPD_ENTRY, Offset) == 12, "CPD entry");

struct ME_MANIFEST_HEADER {
  UINT32 ModuleType;
  UINT32 HeaderLength;  // 32-bit words; the extensions begin here
  UINT32 HeaderVersion;
  UINT32 Flags;
  UINT32 Vendor;  // ME_MANIFEST_VENDOR (checked by the ME, not the driver)
  UINT32 Date;
  UINT32 Size;       // 32-bit words, extensions included
  UINT32 Signature;  // "$MN2"
  UINT32 Reserved0;
  UINT16 Major;
  UINT16 Minor;
  UINT16 Hotfix;
  UINT16 Build;
  // CRC-32 of the whole partition with this field taken as 0; the ME refuses
  // a partition whose CRC does not match (the driver never reads it).
  UINT32 PartitionCrc;
  UINT8 Reserved1[80];
};
static_assert(sizeof(ME_MANIFEST_HEADER) == ME_MANIFEST_MIN_BYTES, "manifest header");
static_assert(__builtin_offsetof(ME_MANIFEST_HEADER, HeaderLength) == 4, "manifest header");
static_assert(__builtin_offsetof(ME_MANIFEST_HEADER, Vendor) == 16, "manifest header");
static_assert(__builtin_offsetof(ME_MANIFEST_HEADER, Size) == 24, "manifest header");
static_assert(__builtin_offsetof(ME_MANIFEST_HEADER, Signature) == 28, "manifest header");
static_assert(__builtin_offsetof(ME_MANIFEST_HEADER, Major) == 36, "manifest header");
static_assert(__builtin_offsetof(ME_MANIFEST_HEADER, Build) == 42, "manifest header");
static_assert(__builtin_offsetof(ME_MANIFEST_HEADER, PartitionCrc) == 44, "manifest header");

struct ME_MANIFEST_EXTENSION {
  UINT32 Type;
  UINT32 Length;  // whole extension, at least 8
};
static_assert(sizeof(ME_MANIFEST_EXTENSION) == 8, "extension header");

struct ME_PARTITION_INFO_EXTENSION {
  UINT32 Type;  // ME_EXT_PARTITION_INFO
  UINT32 Length;
  UINT32 PartitionName;
  UINT32 PartitionLength;  // whole partition, directory included
  UINT8 Reserved0[8];
  UINT32 VariantKey;
  UINT8 Reserved1[60];
};
static_assert(sizeof(ME_PARTITION_INFO_EXTENSION) == ME_EXT_PARTITION_INFO_MIN, "extension 22");
static_assert(__builtin_offsetof(ME_PARTITION_INFO_EXTENSION, PartitionLength) == 12, "extension 22");
static_assert(__builtin_offsetof(ME_PARTITION_INFO_EXTENSION, VariantKey) == 24, "extension 22");
#pragma pack(pop)

struct ME_VERSION {
  UINT16 Major;
  UINT16 Minor;
  UINT16 Hotfix;
  UINT16 Build;
};
static_assert(sizeof(ME_VERSION) == 8, "ME_VERSION");
