// The update image as the packer writes it and the board's SMM side and
// flash service read it. docs/update-images.md draws the same layout.
//
//   0x000000  container: FirstBlockOffset, version, "_ZELPFAT", block count
//   0x000020  blocks: 48-byte header, body (control section, data section),
//             524-byte trailer holding the block's signature
//   ...       end marker (a header of 0xFF bytes), then 0xFF up to 0xD00000
//   0xD00000  ME area (a firmware volume in a large image)
//   S-0x900   capsule header (GUID, HeaderSize 0x800) with the signed-area
//             signature record at capsule offset 0x20
//   S         end of the signed area: 0xD10000 small, 0x1320000 large
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {
#include "uefi/Base.h"
}

namespace platform::updateimage {

inline constexpr uint64_t kFlashSize = 0x1000000;

inline constexpr uint32_t kSmallSignedArea = 0xD10000;
inline constexpr uint32_t kLargeSignedArea = 0x1320000;
inline constexpr uint32_t kCapsuleFromEnd = 0x900;
inline constexpr uint32_t kCapsuleHeaderSize = 0x800;
// Blocks are only looked for below the end of a small signed area.
inline constexpr uint32_t kPackageAreaEnd = 0xD10000;
inline constexpr uint32_t kMeVolumeOffset = 0xD00000;
inline constexpr uint32_t kUploadChunk = 0x10000;

inline constexpr char kPackageMagic[8] = {'_', 'Z', 'E', 'L', 'P', 'F', 'A', 'T'};
inline constexpr uint32_t kMagicOffset = 8;
inline constexpr uint32_t kEndMarker = 0xFFFFFFFF;

inline constexpr uint32_t kBlockHeaderSize = 48;
inline constexpr uint32_t kBlockTrailerSize = 524;
inline constexpr uint32_t kBlockDataSize = 0x10000;  // what the packer puts in one block
// The stream the packer covers: every range a region pass writes lies below.
inline constexpr uint32_t kPackedFlashEnd = 0xCE0000;

inline constexpr EFI_GUID kSignedCapsuleGuid = {0x4A3CA68B, 0x7723, 0x48FB, {0x80, 0x3D, 0x57, 0x8C, 0xC1, 0xFE, 0xC4, 0x4D}};
inline constexpr EFI_GUID kMeFullFileGuid = {0xDE90FFA8, 0xB985, 0x4575, {0xAB, 0x8D, 0xAD, 0xE5, 0x2C, 0x36, 0x2C, 0xA3}};
inline constexpr EFI_GUID kFfs2Guid = {0x8C8CE578, 0x8A3D, 0x4F1C, {0x99, 0x35, 0x89, 0x61, 0x85, 0xC3, 0x2D, 0xD3}};

#pragma pack(push, 1)

struct ContainerHeader {
  uint32_t firstBlockOffset;
  uint32_t version;  // kContainerVersion
  char magic[8];     // kPackageMagic
  uint32_t blockCount;
  uint32_t signedAreaSize;
  uint8_t reserved[8];
};
static_assert(sizeof(ContainerHeader) == 32);
static_assert(offsetof(ContainerHeader, magic) == kMagicOffset);
inline constexpr uint32_t kContainerVersion = 1;

// A block's data goes to flashOffset in the flash part; the packer makes
// that equal to the block's position in the flash data stream.
struct BlockHeader {
  char signature[4];  // kBlockSignature
  uint16_t version;   // kBlockVersion
  uint16_t headerSize;
  uint32_t flashOffset;
  uint32_t flags;
  uint32_t index;
  uint8_t reserved1[8];
  uint32_t controlSize;  // kEndMarker: the package ends here
  uint32_t dataSize;
  uint8_t reserved2[12];
};
static_assert(sizeof(BlockHeader) == kBlockHeaderSize);
static_assert(offsetof(BlockHeader, controlSize) == 28);
static_assert(offsetof(BlockHeader, dataSize) == 32);
inline constexpr char kBlockSignature[4] = {'F', 'W', 'B', 'K'};
inline constexpr uint16_t kBlockVersion = 1;

// RSA-3072 with PKCS#1 v1.5 padding over SHA-384. keyId names the key: the
// SHA-256 of its DER SubjectPublicKeyInfo (what "openssl pkey -pubin
// -outform DER | sha256sum" prints).
struct SignatureRecord {
  char magic[4];  // kSignatureMagic
  uint16_t algorithm;
  uint16_t signatureSize;
  uint8_t keyId[32];
  uint8_t signature[384];
};
static_assert(sizeof(SignatureRecord) == 424);
inline constexpr char kSignatureMagic[4] = {'F', 'W', 'S', 'G'};
inline constexpr uint16_t kAlgorithmRsa3072Sha384 = 1;
inline constexpr uint16_t kRsa3072SignatureSize = 384;

// The trailer signs the block's header and body.
struct BlockTrailer {
  SignatureRecord record;
  uint8_t reserved[kBlockTrailerSize - sizeof(SignatureRecord)];
};
static_assert(sizeof(BlockTrailer) == kBlockTrailerSize);

// EFI_CAPSULE_HEADER, then the signed-area signature record. The record
// signs the whole signed area except the record's own bytes.
struct CapsuleHeader {
  EFI_GUID capsuleGuid;  // kSignedCapsuleGuid
  uint32_t headerSize;   // kCapsuleHeaderSize
  uint32_t flags;
  uint32_t capsuleImageSize;  // the signed-area size
  uint8_t reserved[4];
  SignatureRecord record;
};
static_assert(offsetof(CapsuleHeader, headerSize) == 16);
static_assert(offsetof(CapsuleHeader, record) == 0x20);
static_assert(sizeof(CapsuleHeader) <= kCapsuleHeaderSize);

#pragma pack(pop)

inline constexpr uint32_t CapsuleOffset(uint32_t signedArea) { return signedArea - kCapsuleFromEnd; }
inline constexpr uint32_t RecordOffset(uint32_t signedArea) {
  return CapsuleOffset(signedArea) + static_cast<uint32_t>(offsetof(CapsuleHeader, record));
}
inline constexpr uint64_t BlockSpan(const BlockHeader &h) {
  return uint64_t{kBlockHeaderSize} + h.controlSize + h.dataSize + kBlockTrailerSize;
}

}  // namespace platform::updateimage
