// The update image as the packer writes it: the formats the driver reads
// are in include/board/UpdateImage.h; this adds the board's own signing
// records (the block trailer's and the capsule's) and the packer's choices.
// docs/update-images.md draws the whole layout.
#pragma once

#include <cstddef>
#include <cstdint>

#include "board/FlashMap.h"
#include "board/UpdateImage.h"

namespace platform::updateimage {

inline constexpr uint64_t kFlashSize = FLASH_PART_SIZE;

inline constexpr uint32_t kSmallSignedArea = SIGNED_AREA_SMALL;
inline constexpr uint32_t kLargeSignedArea = SIGNED_AREA_LARGE;
inline constexpr uint32_t kCapsuleFromEnd = SIGNED_HEADER_DISTANCE;
inline constexpr uint32_t kBlockHeaderSize = PACKAGE_BLOCK_HEADER_SIZE;
inline constexpr uint32_t kBlockTrailerSize = PACKAGE_BLOCK_TRAILER_SIZE;

inline constexpr uint32_t kBlockDataSize = 0x10000;  // what the packer puts in one block
// The stream the packer covers: every range a region pass writes lies below.
inline constexpr uint32_t kPackedFlashEnd = 0xCE0000;

// The raw file that carries the ME firmware in the ME volume.
inline constexpr EFI_GUID kMeFullFileGuid = {
    0xDE90FFA8, 0xB985, 0x4575, {0xAB, 0x8D, 0xAD, 0xE5, 0x2C, 0x36, 0x2C, 0xA3}};

#pragma pack(push, 1)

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

// The block trailer as the board fills it: a record that signs the block's
// header and body.
struct BlockTrailer {
  SignatureRecord record;
  uint8_t reserved[PACKAGE_BLOCK_TRAILER_SIZE - sizeof(SignatureRecord)];
};
static_assert(sizeof(BlockTrailer) == PACKAGE_BLOCK_TRAILER_SIZE);

// The capsule header, then the signed-area signature record. The record
// signs the whole signed area except the record's own bytes.
struct CapsuleHeader {
  SIGNED_CAPSULE_HEADER capsule;  // CapsuleImageSize: the signed-area size
  uint8_t reserved[4];
  SignatureRecord record;
};
static_assert(offsetof(CapsuleHeader, record) == 0x20);
static_assert(sizeof(CapsuleHeader) <= SIGNED_HEADER_SIZE);

#pragma pack(pop)

inline constexpr uint32_t CapsuleOffset(uint32_t signedArea) { return SignedHeaderOffset(signedArea); }
inline constexpr uint32_t RecordOffset(uint32_t signedArea) {
  return CapsuleOffset(signedArea) + static_cast<uint32_t>(offsetof(CapsuleHeader, record));
}
inline uint64_t BlockSpan(const PACKAGE_BLOCK_HEADER &h) {
  return PackageBlockBodyEnd(&h) + PACKAGE_BLOCK_TRAILER_SIZE;
}

}  // namespace platform::updateimage
