// PE/COFF and TE image headers (Microsoft PE/COFF specification, UEFI PI
// TE format) and the certificate-table entry header of Authenticode.
#pragma once
#include "uefi/Base.h"

#define EFI_IMAGE_DOS_SIGNATURE 0x5A4Du        // "MZ"
#define EFI_IMAGE_NT_SIGNATURE 0x00004550u     // "PE\0\0"
#define EFI_TE_IMAGE_HEADER_SIGNATURE 0x5A56u  // "VZ"
#define EFI_IMAGE_NT_OPTIONAL_HDR32_MAGIC 0x10Bu
#define EFI_IMAGE_NT_OPTIONAL_HDR64_MAGIC 0x20Bu
#define EFI_IMAGE_NUMBER_OF_DIRECTORY_ENTRIES 16u
#define EFI_IMAGE_DIRECTORY_ENTRY_IMPORT 1u
#define EFI_IMAGE_DIRECTORY_ENTRY_SECURITY 4u
#define EFI_IMAGE_DIRECTORY_ENTRY_BASERELOC 5u
#define EFI_IMAGE_DIRECTORY_ENTRY_TLS 9u
#define EFI_IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT 13u

#define EFI_IMAGE_MACHINE_IA32 0x014Cu
#define EFI_IMAGE_MACHINE_X64 0x8664u
#define EFI_IMAGE_MACHINE_EBC 0x0EBCu
#define EFI_IMAGE_MACHINE_AARCH64 0xAA64u

// EFI_IMAGE_FILE_HEADER.Characteristics
#define EFI_IMAGE_FILE_RELOCS_STRIPPED 0x0001u
#define EFI_IMAGE_FILE_EXECUTABLE_IMAGE 0x0002u
#define EFI_IMAGE_FILE_LARGE_ADDRESS_AWARE 0x0020u
#define EFI_IMAGE_FILE_DLL 0x2000u

// EFI_IMAGE_SECTION_HEADER.Characteristics
#define EFI_IMAGE_SCN_CNT_CODE 0x00000020u
#define EFI_IMAGE_SCN_CNT_INITIALIZED_DATA 0x00000040u
#define EFI_IMAGE_SCN_CNT_UNINITIALIZED_DATA 0x00000080u
#define EFI_IMAGE_SCN_MEM_DISCARDABLE 0x02000000u
#define EFI_IMAGE_SCN_MEM_EXECUTE 0x20000000u
#define EFI_IMAGE_SCN_MEM_READ 0x40000000u
#define EFI_IMAGE_SCN_MEM_WRITE 0x80000000u

// Base relocation types: the high 4 bits of each 16-bit entry.
#define EFI_IMAGE_REL_BASED_ABSOLUTE 0u
#define EFI_IMAGE_REL_BASED_DIR64 10u

#define EFI_IMAGE_SUBSYSTEM_EFI_APPLICATION 10u
#define EFI_IMAGE_SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER 11u
#define EFI_IMAGE_SUBSYSTEM_EFI_RUNTIME_DRIVER 12u

#define WIN_CERT_TYPE_PKCS_SIGNED_DATA 0x0002u
#define WIN_CERT_TYPE_EFI_GUID 0x0EF1u
#define WIN_CERT_REVISION_2_0 0x0200u

#pragma pack(push, 1)

struct EFI_IMAGE_DOS_HEADER {
  UINT16 e_magic;
  UINT16 e_cblp;
  UINT16 e_cp;
  UINT16 e_crlc;
  UINT16 e_cparhdr;
  UINT16 e_minalloc;
  UINT16 e_maxalloc;
  UINT16 e_ss;
  UINT16 e_sp;
  UINT16 e_csum;
  UINT16 e_ip;
  UINT16 e_cs;
  UINT16 e_lfarlc;
  UINT16 e_ovno;
  UINT16 e_res[4];
  UINT16 e_oemid;
  UINT16 e_oeminfo;
  UINT16 e_res2[10];
  UINT32 e_lfanew;
};
static_assert(sizeof(EFI_IMAGE_DOS_HEADER) == 64, "DOS header");
static_assert(__builtin_offsetof(EFI_IMAGE_DOS_HEADER, e_lfanew) == 60, "DOS header");

struct EFI_IMAGE_FILE_HEADER {
  UINT16 Machine;
  UINT16 NumberOfSections;
  UINT32 TimeDateStamp;
  UINT32 PointerToSymbolTable;
  UINT32 NumberOfSymbols;
  UINT16 SizeOfOptionalHeader;
  UINT16 Characteristics;
};
static_assert(sizeof(EFI_IMAGE_FILE_HEADER) == 20, "COFF file header");
static_assert(__builtin_offsetof(EFI_IMAGE_FILE_HEADER, NumberOfSections) == 2, "COFF file header");
static_assert(__builtin_offsetof(EFI_IMAGE_FILE_HEADER, SizeOfOptionalHeader) == 16, "COFF file header");
static_assert(__builtin_offsetof(EFI_IMAGE_FILE_HEADER, Characteristics) == 18, "COFF file header");

struct EFI_IMAGE_DATA_DIRECTORY {
  UINT32 VirtualAddress;
  UINT32 Size;
};
static_assert(sizeof(EFI_IMAGE_DATA_DIRECTORY) == 8, "data directory");

struct EFI_IMAGE_OPTIONAL_HEADER32 {
  UINT16 Magic;
  UINT8 MajorLinkerVersion;
  UINT8 MinorLinkerVersion;
  UINT32 SizeOfCode;
  UINT32 SizeOfInitializedData;
  UINT32 SizeOfUninitializedData;
  UINT32 AddressOfEntryPoint;
  UINT32 BaseOfCode;
  UINT32 BaseOfData;
  UINT32 ImageBase;
  UINT32 SectionAlignment;
  UINT32 FileAlignment;
  UINT16 MajorOperatingSystemVersion;
  UINT16 MinorOperatingSystemVersion;
  UINT16 MajorImageVersion;
  UINT16 MinorImageVersion;
  UINT16 MajorSubsystemVersion;
  UINT16 MinorSubsystemVersion;
  UINT32 Win32VersionValue;
  UINT32 SizeOfImage;
  UINT32 SizeOfHeaders;
  UINT32 CheckSum;
  UINT16 Subsystem;
  UINT16 DllCharacteristics;
  UINT32 SizeOfStackReserve;
  UINT32 SizeOfStackCommit;
  UINT32 SizeOfHeapReserve;
  UINT32 SizeOfHeapCommit;
  UINT32 LoaderFlags;
  UINT32 NumberOfRvaAndSizes;
  EFI_IMAGE_DATA_DIRECTORY DataDirectory[EFI_IMAGE_NUMBER_OF_DIRECTORY_ENTRIES];
};
static_assert(sizeof(EFI_IMAGE_OPTIONAL_HEADER32) == 224, "PE32 optional header");
static_assert(__builtin_offsetof(EFI_IMAGE_OPTIONAL_HEADER32, AddressOfEntryPoint) == 16, "PE32 optional header");
static_assert(__builtin_offsetof(EFI_IMAGE_OPTIONAL_HEADER32, ImageBase) == 28, "PE32 optional header");
static_assert(__builtin_offsetof(EFI_IMAGE_OPTIONAL_HEADER32, SectionAlignment) == 32, "PE32 optional header");
static_assert(__builtin_offsetof(EFI_IMAGE_OPTIONAL_HEADER32, FileAlignment) == 36, "PE32 optional header");
static_assert(__builtin_offsetof(EFI_IMAGE_OPTIONAL_HEADER32, MajorSubsystemVersion) == 48, "PE32 optional header");
static_assert(__builtin_offsetof(EFI_IMAGE_OPTIONAL_HEADER32, SizeOfImage) == 56, "PE32 optional header");
static_assert(__builtin_offsetof(EFI_IMAGE_OPTIONAL_HEADER32, SizeOfHeaders) == 60, "PE32 optional header");
static_assert(__builtin_offsetof(EFI_IMAGE_OPTIONAL_HEADER32, CheckSum) == 64, "PE32 optional header");
static_assert(__builtin_offsetof(EFI_IMAGE_OPTIONAL_HEADER32, Subsystem) == 68, "PE32 optional header");
static_assert(__builtin_offsetof(EFI_IMAGE_OPTIONAL_HEADER32, NumberOfRvaAndSizes) == 92, "PE32 optional header");
static_assert(__builtin_offsetof(EFI_IMAGE_OPTIONAL_HEADER32, DataDirectory) == 96, "PE32 optional header");

struct EFI_IMAGE_OPTIONAL_HEADER64 {
  UINT16 Magic;
  UINT8 MajorLinkerVersion;
  UINT8 MinorLinkerVersion;
  UINT32 SizeOfCode;
  UINT32 SizeOfInitializedData;
  UINT32 SizeOfUninitializedData;
  UINT32 AddressOfEntryPoint;
  UINT32 BaseOfCode;
  UINT64 ImageBase;
  UINT32 SectionAlignment;
  UINT32 FileAlignment;
  UINT16 MajorOperatingSystemVersion;
  UINT16 MinorOperatingSystemVersion;
  UINT16 MajorImageVersion;
  UINT16 MinorImageVersion;
  UINT16 MajorSubsystemVersion;
  UINT16 MinorSubsystemVersion;
  UINT32 Win32VersionValue;
  UINT32 SizeOfImage;
  UINT32 SizeOfHeaders;
  UINT32 CheckSum;
  UINT16 Subsystem;
  UINT16 DllCharacteristics;
  UINT64 SizeOfStackReserve;
  UINT64 SizeOfStackCommit;
  UINT64 SizeOfHeapReserve;
  UINT64 SizeOfHeapCommit;
  UINT32 LoaderFlags;
  UINT32 NumberOfRvaAndSizes;
  EFI_IMAGE_DATA_DIRECTORY DataDirectory[EFI_IMAGE_NUMBER_OF_DIRECTORY_ENTRIES];
};
static_assert(sizeof(EFI_IMAGE_OPTIONAL_HEADER64) == 240, "PE32+ optional header");
static_assert(__builtin_offsetof(EFI_IMAGE_OPTIONAL_HEADER64, AddressOfEntryPoint) == 16, "PE32+ optional header");
static_assert(__builtin_offsetof(EFI_IMAGE_OPTIONAL_HEADER64, ImageBase) == 24, "PE32+ optional header");
static_assert(__builtin_offsetof(EFI_IMAGE_OPTIONAL_HEADER64, SectionAlignment) == 32, "PE32+ optional header");
static_assert(__builtin_offsetof(EFI_IMAGE_OPTIONAL_HEADER64, FileAlignment) == 36, "PE32+ optional header");
static_assert(__builtin_offsetof(EFI_IMAGE_OPTIONAL_HEADER64, MajorSubsystemVersion) == 48, "PE32+ optional header");
static_assert(__builtin_offsetof(EFI_IMAGE_OPTIONAL_HEADER64, SizeOfImage) == 56, "PE32+ optional header");
static_assert(__builtin_offsetof(EFI_IMAGE_OPTIONAL_HEADER64, SizeOfHeaders) == 60, "PE32+ optional header");
static_assert(__builtin_offsetof(EFI_IMAGE_OPTIONAL_HEADER64, CheckSum) == 64, "PE32+ optional header");
static_assert(__builtin_offsetof(EFI_IMAGE_OPTIONAL_HEADER64, Subsystem) == 68, "PE32+ optional header");
static_assert(__builtin_offsetof(EFI_IMAGE_OPTIONAL_HEADER64, DllCharacteristics) == 70, "PE32+ optional header");
static_assert(__builtin_offsetof(EFI_IMAGE_OPTIONAL_HEADER64, NumberOfRvaAndSizes) == 108, "PE32+ optional header");
static_assert(__builtin_offsetof(EFI_IMAGE_OPTIONAL_HEADER64, DataDirectory) == 112, "PE32+ optional header");

// Signature, file header and optional header; the optional header starts at 24.
struct EFI_IMAGE_NT_HEADERS32 {
  UINT32 Signature;
  EFI_IMAGE_FILE_HEADER FileHeader;
  EFI_IMAGE_OPTIONAL_HEADER32 OptionalHeader;
};
static_assert(sizeof(EFI_IMAGE_NT_HEADERS32) == 248, "PE32 headers");
static_assert(__builtin_offsetof(EFI_IMAGE_NT_HEADERS32, OptionalHeader) == 24, "PE32 headers");

struct EFI_IMAGE_NT_HEADERS64 {
  UINT32 Signature;
  EFI_IMAGE_FILE_HEADER FileHeader;
  EFI_IMAGE_OPTIONAL_HEADER64 OptionalHeader;
};
static_assert(sizeof(EFI_IMAGE_NT_HEADERS64) == 264, "PE32+ headers");
static_assert(__builtin_offsetof(EFI_IMAGE_NT_HEADERS64, OptionalHeader) == 24, "PE32+ headers");

#define EFI_IMAGE_SIZEOF_SHORT_NAME 8u

struct EFI_IMAGE_SECTION_HEADER {
  UINT8 Name[EFI_IMAGE_SIZEOF_SHORT_NAME];
  UINT32 VirtualSize;
  UINT32 VirtualAddress;
  UINT32 SizeOfRawData;
  UINT32 PointerToRawData;
  UINT32 PointerToRelocations;
  UINT32 PointerToLinenumbers;
  UINT16 NumberOfRelocations;
  UINT16 NumberOfLinenumbers;
  UINT32 Characteristics;
};
static_assert(sizeof(EFI_IMAGE_SECTION_HEADER) == 40, "section header");
static_assert(__builtin_offsetof(EFI_IMAGE_SECTION_HEADER, VirtualSize) == 8, "section header");
static_assert(__builtin_offsetof(EFI_IMAGE_SECTION_HEADER, VirtualAddress) == 12, "section header");
static_assert(__builtin_offsetof(EFI_IMAGE_SECTION_HEADER, SizeOfRawData) == 16, "section header");
static_assert(__builtin_offsetof(EFI_IMAGE_SECTION_HEADER, PointerToRawData) == 20, "section header");
static_assert(__builtin_offsetof(EFI_IMAGE_SECTION_HEADER, Characteristics) == 36, "section header");

// Each block of the base relocation directory: the page's RVA and the
// block's size, header included, followed by 16-bit entries (type << 12 |
// offset in the page).
struct EFI_IMAGE_BASE_RELOCATION {
  UINT32 VirtualAddress;
  UINT32 SizeOfBlock;
};
static_assert(sizeof(EFI_IMAGE_BASE_RELOCATION) == 8, "base relocation block");
static_assert(__builtin_offsetof(EFI_IMAGE_BASE_RELOCATION, SizeOfBlock) == 4, "base relocation block");

// Terse executable header: replaces the DOS, file and optional headers.
struct EFI_TE_IMAGE_HEADER {
  UINT16 Signature;
  UINT16 Machine;
  UINT8 NumberOfSections;
  UINT8 Subsystem;
  UINT16 StrippedSize;
  UINT32 AddressOfEntryPoint;
  UINT32 BaseOfCode;
  UINT64 ImageBase;
  EFI_IMAGE_DATA_DIRECTORY DataDirectory[2];  // base relocations, debug
};
static_assert(sizeof(EFI_TE_IMAGE_HEADER) == 40, "TE header");
static_assert(__builtin_offsetof(EFI_TE_IMAGE_HEADER, StrippedSize) == 6, "TE header");
static_assert(__builtin_offsetof(EFI_TE_IMAGE_HEADER, ImageBase) == 16, "TE header");

// Header of each certificate-table entry; entries are 8-byte aligned.
struct WIN_CERTIFICATE {
  UINT32 dwLength;
  UINT16 wRevision;
  UINT16 wCertificateType;
};
static_assert(sizeof(WIN_CERTIFICATE) == 8, "WIN_CERTIFICATE");
static_assert(__builtin_offsetof(WIN_CERTIFICATE, wRevision) == 4, "WIN_CERTIFICATE");
static_assert(__builtin_offsetof(WIN_CERTIFICATE, wCertificateType) == 6, "WIN_CERTIFICATE");

#pragma pack(pop)
