// The signed area of an update image: where it ends, its capsule header, and
// the signature that covers it. Shared by the packer (which signs), the
// board's SMM side (which verifies) and the image check of the application.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "platform/updateimage/Signing.h"

namespace platform::updateimage {

// "_ZELPFAT" at offset 8 (false for an image too short to hold it).
bool HasPackageMagic(Bytes image);

// The capsule GUID and HeaderSize 0x800 at offset; false when the image is
// too short to hold them there.
bool CapsuleHeaderAt(Bytes image, uint32_t offset);

// 0xD10000 or 0x1320000 as the driver decides it (magic first, the small
// header before the large one), but never reading past the image; 0 when
// there is no signed area.
uint32_t LocateSignedArea(Bytes image);

// Fills the capsule header at the end of area (the whole signed area) and
// signs the area with key.
void SignSignedArea(std::span<uint8_t> area, const RsaKey &key);

// "" when area (exactly the signed area) carries a valid signature by key;
// otherwise why not.
std::string SignedAreaProblem(Bytes area, const RsaKey &key);

}  // namespace platform::updateimage
