#include "kit/PeCoff.h"

#include "kit/Memory.h"

namespace {

// ImageRead takes the wanted size and gives back the size it read, so a short read is treated as a
// failure too. Every failure becomes EFI_LOAD_ERROR, whatever the callback returned.
EFI_STATUS Read(PE_COFF_LOADER_IMAGE_CONTEXT *Context, UINT64 Offset, UINTN Size, VOID *Buffer) {
  UINTN ReadSize = Size;
  const EFI_STATUS Status = Context->ImageRead(Context->Handle, static_cast<UINTN>(Offset), &ReadSize, Buffer);
  if (EFI_ERROR(Status) || ReadSize != Size) return EFI_LOAD_ERROR;
  return EFI_SUCCESS;
}

// The file holds Size bytes at Offset: its last byte can be read.
EFI_STATUS CheckInFile(PE_COFF_LOADER_IMAGE_CONTEXT *Context, UINT64 Offset, UINT64 Size) {
  // An empty range passes at any offset; without this, Offset + Size - 1 would name the byte
  // before it.
  if (Size == 0) return EFI_SUCCESS;
  // Limiting both values to 32 bits first keeps the 64-bit sum from wrapping. Offset 0xFFFFFFFF
  // with Size 1 passes, with Size 2 it fails.
  if (Offset > 0xFFFFFFFFull || Size > 0xFFFFFFFFull || Offset + Size > 0x100000000ull) return EFI_LOAD_ERROR;
  UINT8 Last = 0;
  return Read(Context, Offset + Size - 1, 1, &Last);
}

BOOLEAN IsSupportedMachine(UINT16 Machine) {
  return Machine == EFI_IMAGE_MACHINE_IA32 || Machine == EFI_IMAGE_MACHINE_X64 || Machine == EFI_IMAGE_MACHINE_EBC ||
         Machine == EFI_IMAGE_MACHINE_AARCH64;
}

EFI_STATUS Fail(PE_COFF_LOADER_IMAGE_CONTEXT *Context, EFI_STATUS Status) {
  Context->ImageError = Status;
  return Status;
}

// Every section header in the file, and every section's raw data. Offsets
// of TE sections are those of the original PE file, Adjust bytes further on.
EFI_STATUS CheckSections(PE_COFF_LOADER_IMAGE_CONTEXT *Context, UINT64 Adjust, UINT64 *ImageEnd) {
  *ImageEnd = 0;
  for (UINT32 Index = 0; Index < Context->NumberOfSections; ++Index) {
    EFI_IMAGE_SECTION_HEADER Section;
    // A section header takes 40 bytes in the file. With the table at 0x178, header 2 is at 0x178 +
    // 80 = 0x1C8.
    const UINT64 At = static_cast<UINT64>(Context->SectionHeaderOffset) + 40ull * Index;
    if (EFI_ERROR(Read(Context, At, sizeof(Section), &Section))) return EFI_LOAD_ERROR;
    // Sections need not be in address order, so the highest end is kept, not the last. The sum is
    // 64-bit and cannot wrap.
    const UINT64 End = static_cast<UINT64>(Section.VirtualAddress) + Section.VirtualSize;
    if (End > *ImageEnd) *ImageEnd = End;
    // A section without raw data still counts towards ImageEnd, but its file pointer is not
    // checked.
    if (Section.SizeOfRawData == 0) continue;
    // Keeps the subtraction below from wrapping. With Adjust 0x190, raw data at 0x400 is looked
    // for at 0x270.
    if (Section.PointerToRawData < Adjust) return EFI_LOAD_ERROR;
    if (EFI_ERROR(CheckInFile(Context, Section.PointerToRawData - Adjust, Section.SizeOfRawData)))
      return EFI_LOAD_ERROR;
  }
  return EFI_SUCCESS;
}

EFI_STATUS GetTeInfo(PE_COFF_LOADER_IMAGE_CONTEXT *Context, UINT32 Offset) {
  EFI_TE_IMAGE_HEADER Te;
  if (EFI_ERROR(Read(Context, Offset, sizeof(Te), &Te))) return EFI_LOAD_ERROR;
  if (Te.Signature != EFI_TE_IMAGE_HEADER_SIGNATURE) return EFI_LOAD_ERROR;
  Context->IsTeImage = TRUE;
  Context->Machine = Te.Machine;
  // Machine and IsTeImage are already stored here, so they stay readable after EFI_UNSUPPORTED.
  if (!IsSupportedMachine(Te.Machine)) return EFI_UNSUPPORTED;
  // The stripped headers held at least the TE header's worth of bytes.
  if (Te.StrippedSize < sizeof(Te)) return EFI_LOAD_ERROR;
  Context->PeCoffHeaderOffset = Offset;
  Context->ImageType = Te.Subsystem;
  Context->NumberOfSections = Te.NumberOfSections;
  Context->TeStrippedSize = Te.StrippedSize;
  Context->AddressOfEntryPoint = Te.AddressOfEntryPoint;
  Context->SectionHeaderOffset = Offset + static_cast<UINT32>(sizeof(Te));
  // For a header at offset 0 with three sections this is 40 + 3 * 40 = 160 bytes.
  Context->SizeOfHeaders = Context->SectionHeaderOffset + 40u * Te.NumberOfSections;
  // The base the image was linked at, as if the stripped headers were there.
  Context->ImageAddress = Te.ImageBase + Te.StrippedSize - sizeof(Te);
  if (EFI_ERROR(CheckInFile(Context, 0, Context->SizeOfHeaders))) return EFI_LOAD_ERROR;
  UINT64 ImageEnd = 0;
  if (EFI_ERROR(CheckSections(Context, Te.StrippedSize - sizeof(Te), &ImageEnd))) return EFI_LOAD_ERROR;
  // A TE header has no image size field, so the highest section end stands in for it, not rounded
  // up to any alignment.
  Context->ImageSize = ImageEnd;
  return EFI_SUCCESS;
}

// What PE32 and PE32+ share, gathered from either optional header.
struct OPTIONAL_HEADER_FIELDS {
  UINT64 ImageBase;
  UINT32 SizeOfImage;
  UINT32 SizeOfHeaders;
  UINT32 SectionAlignment;
  UINT32 AddressOfEntryPoint;
  UINT16 Subsystem;
  UINT32 NumberOfRvaAndSizes;
  UINT32 DirectoryOffset;  // offset of DataDirectory within the optional header
  // Points into the header given to Gather, so it is valid only as long as that header.
  const EFI_IMAGE_DATA_DIRECTORY *Directory;
};

// A template because the two headers differ in field widths and in where DataDirectory starts: 96
// bytes in for PE32, 112 for PE32+.
template <typename HEADER>
VOID Gather(const HEADER &Header, OPTIONAL_HEADER_FIELDS *Fields) {
  Fields->ImageBase = Header.ImageBase;
  Fields->SizeOfImage = Header.SizeOfImage;
  Fields->SizeOfHeaders = Header.SizeOfHeaders;
  Fields->SectionAlignment = Header.SectionAlignment;
  Fields->AddressOfEntryPoint = Header.AddressOfEntryPoint;
  Fields->Subsystem = Header.Subsystem;
  Fields->NumberOfRvaAndSizes = Header.NumberOfRvaAndSizes;
  Fields->DirectoryOffset = __builtin_offsetof(HEADER, DataDirectory);
  Fields->Directory = Header.DataDirectory;
}

// Room for all 16 directories; only the bytes the header declares are read.
union OPTIONAL_HEADER {
  EFI_IMAGE_OPTIONAL_HEADER32 Pe32;
  EFI_IMAGE_OPTIONAL_HEADER64 Pe32Plus;
};

// The PE signature, the file header and the optional header at Offset. The
// magic and machine are recorded as soon as they are read.
EFI_STATUS ReadPeHeaders(PE_COFF_LOADER_IMAGE_CONTEXT *Context, UINT32 Offset, EFI_IMAGE_FILE_HEADER *File,
                         OPTIONAL_HEADER *Optional) {
  UINT32 Signature = 0;
  if (EFI_ERROR(Read(Context, Offset, sizeof(Signature), &Signature))) return EFI_LOAD_ERROR;
  if (Signature != EFI_IMAGE_NT_SIGNATURE) return EFI_LOAD_ERROR;
  if (EFI_ERROR(Read(Context, Offset + 4ull, sizeof(*File), File))) return EFI_LOAD_ERROR;
  UINT16 Magic = 0;
  if (EFI_ERROR(Read(Context, Offset + 24ull, sizeof(Magic), &Magic))) return EFI_LOAD_ERROR;
  Context->Magic = Magic;
  Context->Machine = File->Machine;

  ZeroMem(Optional, sizeof(*Optional));
  UINTN Maximum = 0;
  if (Magic == EFI_IMAGE_NT_OPTIONAL_HDR32_MAGIC) {
    Maximum = sizeof(Optional->Pe32);
  } else if (Magic == EFI_IMAGE_NT_OPTIONAL_HDR64_MAGIC) {
    Maximum = sizeof(Optional->Pe32Plus);
  } else {
    return EFI_LOAD_ERROR;
  }
  if (File->SizeOfOptionalHeader > Maximum) return EFI_LOAD_ERROR;
  if (EFI_ERROR(Read(Context, Offset + 24ull, File->SizeOfOptionalHeader, Optional))) return EFI_LOAD_ERROR;
  return EFI_SUCCESS;
}

// The optional header ends with exactly the data directories it counts.
EFI_STATUS CheckDirectories(const EFI_IMAGE_FILE_HEADER &File, const OPTIONAL_HEADER_FIELDS &Fields) {
  if (File.SizeOfOptionalHeader < Fields.DirectoryOffset) return EFI_LOAD_ERROR;
  if (Fields.NumberOfRvaAndSizes > EFI_IMAGE_NUMBER_OF_DIRECTORY_ENTRIES) return EFI_LOAD_ERROR;
  if (File.SizeOfOptionalHeader - Fields.DirectoryOffset !=
      Fields.NumberOfRvaAndSizes * sizeof(EFI_IMAGE_DATA_DIRECTORY))
    return EFI_LOAD_ERROR;
  return EFI_SUCCESS;
}

VOID RecordPeFields(PE_COFF_LOADER_IMAGE_CONTEXT *Context, UINT32 Offset, const EFI_IMAGE_FILE_HEADER &File,
                    const OPTIONAL_HEADER_FIELDS &Fields) {
  Context->PeCoffHeaderOffset = Offset;
  Context->ImageAddress = Fields.ImageBase;
  Context->ImageSize = Fields.SizeOfImage;
  Context->SizeOfHeaders = Fields.SizeOfHeaders;
  Context->SectionAlignment = Fields.SectionAlignment;
  Context->AddressOfEntryPoint = Fields.AddressOfEntryPoint;
  Context->ImageType = Fields.Subsystem;
  Context->NumberOfSections = File.NumberOfSections;
  Context->SectionHeaderOffset = Offset + 24u + File.SizeOfOptionalHeader;
}

// The headers hold the section table and lie in the file, as do the sections.
EFI_STATUS CheckPeLayout(PE_COFF_LOADER_IMAGE_CONTEXT *Context, const EFI_IMAGE_FILE_HEADER &File,
                         const OPTIONAL_HEADER_FIELDS &Fields) {
  const UINT64 TableEnd = static_cast<UINT64>(Context->SectionHeaderOffset) + 40ull * File.NumberOfSections;
  if (TableEnd > Fields.SizeOfHeaders) return EFI_LOAD_ERROR;
  if (EFI_ERROR(CheckInFile(Context, 0, Fields.SizeOfHeaders))) return EFI_LOAD_ERROR;
  UINT64 ImageEnd = 0;
  if (EFI_ERROR(CheckSections(Context, 0, &ImageEnd))) return EFI_LOAD_ERROR;
  return EFI_SUCCESS;
}

// The certificate table, when the image has one, lies in the file.
EFI_STATUS RecordCertificateTable(PE_COFF_LOADER_IMAGE_CONTEXT *Context, const OPTIONAL_HEADER_FIELDS &Fields) {
  if (Fields.NumberOfRvaAndSizes <= EFI_IMAGE_DIRECTORY_ENTRY_SECURITY) return EFI_SUCCESS;
  const EFI_IMAGE_DATA_DIRECTORY &Certificates = Fields.Directory[EFI_IMAGE_DIRECTORY_ENTRY_SECURITY];
  if (Certificates.Size == 0) return EFI_SUCCESS;
  // The certificate table's "virtual address" is a file offset.
  if (EFI_ERROR(CheckInFile(Context, Certificates.VirtualAddress, Certificates.Size))) return EFI_LOAD_ERROR;
  Context->CertificateOffset = Certificates.VirtualAddress;
  Context->CertificateSize = Certificates.Size;
  return EFI_SUCCESS;
}

EFI_STATUS GetPeInfo(PE_COFF_LOADER_IMAGE_CONTEXT *Context, UINT32 Offset) {
  EFI_IMAGE_FILE_HEADER File;
  OPTIONAL_HEADER Optional;
  if (EFI_ERROR(ReadPeHeaders(Context, Offset, &File, &Optional))) return EFI_LOAD_ERROR;
  OPTIONAL_HEADER_FIELDS Fields;
  if (Context->Magic == EFI_IMAGE_NT_OPTIONAL_HDR32_MAGIC) {
    Gather(Optional.Pe32, &Fields);
  } else {
    Gather(Optional.Pe32Plus, &Fields);
  }
  if (EFI_ERROR(CheckDirectories(File, Fields))) return EFI_LOAD_ERROR;
  if (!IsSupportedMachine(File.Machine)) return EFI_UNSUPPORTED;
  RecordPeFields(Context, Offset, File, Fields);
  if (EFI_ERROR(CheckPeLayout(Context, File, Fields))) return EFI_LOAD_ERROR;
  return RecordCertificateTable(Context, Fields);
}

}  // namespace

EFI_STATUS PeCoffLoaderGetImageInfo(PE_COFF_LOADER_IMAGE_CONTEXT *ImageContext) {
  if (ImageContext == nullptr || ImageContext->ImageRead == nullptr) return EFI_INVALID_PARAMETER;
  ImageContext->ImageError = EFI_SUCCESS;
  UINT16 FirstWord = 0;
  if (EFI_ERROR(Read(ImageContext, 0, sizeof(FirstWord), &FirstWord))) return Fail(ImageContext, EFI_LOAD_ERROR);
  UINT32 Offset = 0;
  if (FirstWord == EFI_IMAGE_DOS_SIGNATURE) {
    EFI_IMAGE_DOS_HEADER Dos;
    if (EFI_ERROR(Read(ImageContext, 0, sizeof(Dos), &Dos))) return Fail(ImageContext, EFI_LOAD_ERROR);
    Offset = Dos.e_lfanew;
  }
  UINT16 Signature = 0;
  if (EFI_ERROR(Read(ImageContext, Offset, sizeof(Signature), &Signature))) return Fail(ImageContext, EFI_LOAD_ERROR);
  const EFI_STATUS Status =
      Signature == EFI_TE_IMAGE_HEADER_SIGNATURE ? GetTeInfo(ImageContext, Offset) : GetPeInfo(ImageContext, Offset);
  if (EFI_ERROR(Status)) return Fail(ImageContext, Status);
  return EFI_SUCCESS;
}
