// Taking the payload out of an ME file: a raw file, or a file whose first
// section is raw, compressed or GUID-defined. Every header is checked
// against the bytes that hold it before it is read.
#include "flashwright/me/MeVolume.h"
#include "kit/Entry.h"
#include "kit/Memory.h"
#include "uefi/Protocol/Decompress.h"
#include "uefi/Protocol/GuidedSectionExtraction.h"

// Size and header length of the section at Section, which has Room bytes.
static BOOLEAN ReadSectionSize(const UINT8 *Section, UINT64 Room, UINT32 *Size, UINT32 *HeaderLength) {
  if (Room < sizeof(EFI_COMMON_SECTION_HEADER)) return FALSE;
  const auto *Header = reinterpret_cast<const EFI_COMMON_SECTION_HEADER *>(Section);
  *Size = FfsSize24(Header->Size);
  *HeaderLength = sizeof(EFI_COMMON_SECTION_HEADER);
  if (*Size == EFI_SECTION_SIZE_EXTENDED) {
    if (Room < sizeof(EFI_COMMON_SECTION_HEADER2)) return FALSE;
    *Size = reinterpret_cast<const EFI_COMMON_SECTION_HEADER2 *>(Section)->ExtendedSize;
    *HeaderLength = sizeof(EFI_COMMON_SECTION_HEADER2);
  }
  return *Size >= *HeaderLength && *Size <= Room;
}

static EFI_STATUS CopyOut(const UINT8 *Body, UINT32 Length, VOID **Payload, UINTN *PayloadSize) {
  *Payload = nullptr;
  *PayloadSize = 0;
  if (Length == 0) return EFI_SUCCESS;
  *Payload = AllocateCopyPool(Length, Body);
  if (*Payload == nullptr) return EFI_OUT_OF_RESOURCES;
  *PayloadSize = Length;
  return EFI_SUCCESS;
}

// The body of the first section of decompressed or extracted data.
static EFI_STATUS FirstSectionBody(const UINT8 *Data, UINT64 Size, VOID **Payload, UINTN *PayloadSize) {
  UINT32 SectionSize;
  UINT32 HeaderLength;
  if (!ReadSectionSize(Data, Size, &SectionSize, &HeaderLength)) return EFI_VOLUME_CORRUPTED;
  return CopyOut(Data + HeaderLength, SectionSize - HeaderLength, Payload, PayloadSize);
}

// Decompresses a stream whose section declares Declared bytes. The
// decompressor's GetInfo must confirm that length (EFI_BAD_BUFFER_SIZE when
// it does not) before anything of that size is allocated: the field is the
// image's, any 32-bit value.
static EFI_STATUS DecompressSection(const UINT8 *Source, UINT32 SourceSize, UINT32 Declared, VOID **Payload,
                                    UINTN *PayloadSize) {
  VOID *Interface = nullptr;
  EFI_STATUS Status = gBS->LocateProtocol(&gEfiDecompressProtocolGuid, nullptr, &Interface);
  if (EFI_ERROR(Status)) return Status;
  auto *Decompressor = static_cast<EFI_DECOMPRESS_PROTOCOL *>(Interface);
  UINT32 Reported = 0;
  UINT32 ScratchSize = 0;
  VOID *Input = const_cast<UINT8 *>(Source);
  Status = Decompressor->GetInfo(Decompressor, Input, SourceSize, &Reported, &ScratchSize);
  if (EFI_ERROR(Status)) return Status;
  if (Reported != Declared) return EFI_BAD_BUFFER_SIZE;
  UINT8 *Destination = static_cast<UINT8 *>(AllocatePool(Declared));
  if (Destination == nullptr) return EFI_OUT_OF_RESOURCES;
  VOID *Scratch = AllocatePool(ScratchSize != 0 ? ScratchSize : 1);
  if (Scratch == nullptr) {
    FreePool(Destination);
    return EFI_OUT_OF_RESOURCES;
  }
  Status = Decompressor->Decompress(Decompressor, Input, SourceSize, Destination, Declared, Scratch, ScratchSize);
  FreePool(Scratch);
  if (!EFI_ERROR(Status)) Status = FirstSectionBody(Destination, Declared, Payload, PayloadSize);
  FreePool(Destination);
  return Status;
}

static EFI_STATUS FromCompressed(const UINT8 *Section, UINT32 Size, UINT32 HeaderLength, VOID **Payload,
                                 UINTN *PayloadSize) {
  const UINT32 FullHeader = HeaderLength + 5;  // UncompressedLength and CompressionType
  if (Size < FullHeader) return EFI_VOLUME_CORRUPTED;
  UINT32 Uncompressed;
  CopyMem(&Uncompressed, Section + HeaderLength, sizeof(Uncompressed));
  const UINT8 Type = Section[HeaderLength + 4];
  const UINT8 *Data = Section + FullHeader;
  const UINT32 DataLength = Size - FullHeader;
  if (Uncompressed == 0) return EFI_VOLUME_CORRUPTED;
  if (Type != EFI_NOT_COMPRESSED && Type != EFI_STANDARD_COMPRESSION) return EFI_UNSUPPORTED;
  if (Type == EFI_STANDARD_COMPRESSION) return DecompressSection(Data, DataLength, Uncompressed, Payload, PayloadSize);
  // Stored: the data in the section is the uncompressed section stream.
  if (DataLength != Uncompressed) return EFI_VOLUME_CORRUPTED;
  return FirstSectionBody(Data, Uncompressed, Payload, PayloadSize);
}

static EFI_STATUS FromGuidDefined(const UINT8 *Section, UINT32 Size, UINT32 HeaderLength, VOID **Payload,
                                  UINTN *PayloadSize) {
  if (Size < HeaderLength + sizeof(EFI_GUID) + 4) return EFI_VOLUME_CORRUPTED;
  // SectionDefinitionGuid follows the common header: at offset 4, or at 8
  // behind the extended size of a section of 16 MiB or more (or one that
  // writes its size that way), as EFI_GUID_DEFINED_SECTION2 lays it out.
  EFI_GUID Definition;
  CopyMem(&Definition, Section + HeaderLength, sizeof(Definition));
  VOID *Interface = nullptr;
  EFI_STATUS Status = gBS->LocateProtocol(&Definition, nullptr, &Interface);
  if (EFI_ERROR(Status)) return Status;
  auto *Extractor = static_cast<EFI_GUIDED_SECTION_EXTRACTION_PROTOCOL *>(Interface);
  VOID *Output = nullptr;
  UINTN OutputSize = 0;
  UINT32 AuthenticationStatus = 0;
  Status = Extractor->ExtractSection(Extractor, Section, &Output, &OutputSize, &AuthenticationStatus);
  if (EFI_ERROR(Status)) return Status;
  if (Output == nullptr) return EFI_VOLUME_CORRUPTED;
  Status = FirstSectionBody(static_cast<const UINT8 *>(Output), OutputSize, Payload, PayloadSize);
  FreePool(Output);
  return Status;
}

EFI_STATUS ExtractFilePayload(const EFI_FFS_FILE_HEADER *File, UINT32 FileSize, VOID **Payload, UINTN *PayloadSize) {
  if (File == nullptr || Payload == nullptr || PayloadSize == nullptr) return EFI_INVALID_PARAMETER;
  *Payload = nullptr;
  *PayloadSize = 0;
  if (FileSize < sizeof(EFI_FFS_FILE_HEADER)) return EFI_VOLUME_CORRUPTED;
  const UINT8 *Body = reinterpret_cast<const UINT8 *>(File) + sizeof(EFI_FFS_FILE_HEADER);
  const UINT32 BodySize = FileSize - sizeof(EFI_FFS_FILE_HEADER);
  if (File->Type == EFI_FV_FILETYPE_RAW) return CopyOut(Body, BodySize, Payload, PayloadSize);

  UINT32 SectionSize;
  UINT32 HeaderLength;
  if (!ReadSectionSize(Body, BodySize, &SectionSize, &HeaderLength)) return EFI_VOLUME_CORRUPTED;
  switch (reinterpret_cast<const EFI_COMMON_SECTION_HEADER *>(Body)->Type) {
    case EFI_SECTION_RAW:
      // The raw section is taken to fill the rest of the file.
      return CopyOut(Body + HeaderLength, BodySize - HeaderLength, Payload, PayloadSize);
    case EFI_SECTION_COMPRESSION: return FromCompressed(Body, SectionSize, HeaderLength, Payload, PayloadSize);
    case EFI_SECTION_GUID_DEFINED: return FromGuidDefined(Body, SectionSize, HeaderLength, Payload, PayloadSize);
    default: return EFI_UNSUPPORTED;
  }
}
