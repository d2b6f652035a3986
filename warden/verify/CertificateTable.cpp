/*
 * Steps through a PE image's certificate table by 32-bit file offsets and checks each entry's
 * header before handing out a pointer into the image buffer. After the walk is initialised,
 * reading the entry at Offset and advancing by its Length take turns; reading does not move the
 * walk. Comparing Offset with End afterwards tells a table that was used up exactly from one where
 * the walk stopped early.
 */
#include "warden/verify/CertificateTable.h"

#include "kit/Memory.h"
#include "uefi/ImageAuthentication.h"

BOOLEAN CertificateTableWalkInit(CERTIFICATE_TABLE_WALK *Walk, UINT32 Start, UINT32 Size) {
  Walk->Start = Start;
  Walk->Offset = Start;
  Walk->End = Start;
  // Start 0xFFFFFFF0 with Size 0x10 is refused, as only 0xF is left; End then equals Start, so no
  // entry can be read.
  if (Size > 0xFFFFFFFFu - Start) return FALSE;
  Walk->End = Start + Size;
  return TRUE;
}

BOOLEAN CertificateTableConsumed(const CERTIFICATE_TABLE_WALK *Walk) { return Walk->Offset == Walk->End; }

BOOLEAN CertificateTableEntry(const CERTIFICATE_TABLE_WALK *Walk, UINT8 *ImageBase, CERTIFICATE_ENTRY *Entry) {
  if (Walk->Offset < Walk->Start || Walk->Offset >= Walk->End) return FALSE;
  const UINT32 Left = Walk->End - Walk->Offset;
  if (Left <= sizeof(WIN_CERTIFICATE)) return FALSE;
  UINT8 *At = ImageBase + Walk->Offset;
  WIN_CERTIFICATE Header;
  CopyMem(&Header, At, sizeof(Header));
  if (Left < Header.dwLength) return FALSE;
  Entry->Length = Header.dwLength;
  Entry->SignedData = nullptr;
  Entry->SignedDataSize = 0;
  if (Header.wCertificateType == WIN_CERT_TYPE_PKCS_SIGNED_DATA) {
    if (Header.dwLength <= sizeof(WIN_CERTIFICATE)) return FALSE;
    Entry->SignedData = At + sizeof(WIN_CERTIFICATE);
    Entry->SignedDataSize = Header.dwLength - sizeof(WIN_CERTIFICATE);
    return TRUE;
  }
  if (Header.wCertificateType == WIN_CERT_TYPE_EFI_GUID) {
    if (Header.dwLength <= WIN_CERTIFICATE_UEFI_GUID_HEADER_SIZE) return FALSE;
    EFI_GUID CertType;
    CopyMem(&CertType, At + sizeof(WIN_CERTIFICATE), sizeof(CertType));
    // Other GUID types succeed with SignedData still NULL, so the walk can step over them.
    if (!CompareGuid(&CertType, &gEfiCertPkcs7Guid)) return TRUE;
    Entry->SignedData = At + WIN_CERTIFICATE_UEFI_GUID_HEADER_SIZE;
    Entry->SignedDataSize = Header.dwLength - WIN_CERTIFICATE_UEFI_GUID_HEADER_SIZE;
    return TRUE;
  }
  // Refuses a dwLength of 0 too, for which CertificateTableAdvance would not move.
  return Header.dwLength >= sizeof(WIN_CERTIFICATE);
}

BOOLEAN CertificateTableAdvance(CERTIFICATE_TABLE_WALK *Walk, UINT32 Length) {
  // A Length of 9 gives a step of 16; above 0xFFFFFFF8 adding 7 would wrap.
  const UINT32 Step = Length > 0xFFFFFFF8u ? 0 : (Length + 7u) & ~7u;
  if (Length > 0xFFFFFFF8u || Step > 0xFFFFFFFFu - Walk->Offset) return FALSE;
  Walk->Offset += Step;
  return TRUE;
}
