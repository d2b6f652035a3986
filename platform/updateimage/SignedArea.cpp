/*
 * Finds, signs and verifies the signed area, whose capsule header and signature record sit at
 * offsets counted from its end. Signing and verifying both split the area around the record
 * through SignedParts, so they agree on the bytes covered. Functions that take an area need
 * exactly the signed area, since its length fixes those offsets.
 */
#include "platform/updateimage/SignedArea.h"

#include <cstring>

namespace platform::updateimage {

namespace {

// The record's own bytes are left out of what it signs.
struct Parts {
  Bytes before, after;
};

Parts SignedParts(Bytes area) {
  const uint32_t record = RecordOffset(static_cast<uint32_t>(area.size()));
  return {area.subspan(0, record), area.subspan(record + sizeof(SignatureRecord))};
}

}  // namespace

bool HasPackageMagic(Bytes image) {
  if (image.size() < PACKAGE_MAGIC_OFFSET + PACKAGE_MAGIC_SIZE) return false;
  return std::memcmp(image.data() + PACKAGE_MAGIC_OFFSET, PACKAGE_MAGIC, PACKAGE_MAGIC_SIZE) == 0;
}

bool CapsuleHeaderAt(Bytes image, uint32_t offset) {
  // The GUID and HeaderSize: the bytes the driver's header test reads.
  constexpr size_t kTested = offsetof(SIGNED_CAPSULE_HEADER, HeaderSize) + sizeof(UINT32);
  // Widened to 64 bits so that a large offset cannot wrap and pass the test.
  if (image.size() < uint64_t{offset} + kTested) return false;
  // Only the tested bytes are copied in; the fields after HeaderSize stay zero.
  SIGNED_CAPSULE_HEADER header{};
  std::memcpy(&header, image.data() + offset, kTested);
  return std::memcmp(&header.CapsuleGuid, &gSignedCapsuleGuid, sizeof gSignedCapsuleGuid) == 0 &&
         header.HeaderSize == SIGNED_HEADER_SIZE;
}

uint32_t LocateSignedArea(Bytes image) {
  if (!HasPackageMagic(image)) return 0;
  // The order decides when both places hold a header: the small size wins.
  if (CapsuleHeaderAt(image, CapsuleOffset(kSmallSignedArea))) return kSmallSignedArea;
  if (CapsuleHeaderAt(image, CapsuleOffset(kLargeSignedArea))) return kLargeSignedArea;
  return 0;
}

void SignSignedArea(std::span<uint8_t> area, const RsaKey &key) {
  const uint32_t size = static_cast<uint32_t>(area.size());
  CapsuleHeader header{};
  header.capsule.CapsuleGuid = gSignedCapsuleGuid;
  header.capsule.HeaderSize = SIGNED_HEADER_SIZE;
  header.capsule.Flags = 0;
  header.capsule.CapsuleImageSize = size;
  // The header lies within the signed bytes, so it is written before signing; the record is left
  // out of them and can follow.
  std::memcpy(area.data() + CapsuleOffset(size), &header, sizeof header);
  Parts parts = SignedParts(area);
  SignatureRecord record = key.Sign({parts.before, parts.after});
  std::memcpy(area.data() + RecordOffset(size), &record, sizeof record);
}

std::string SignedAreaProblem(Bytes area, const RsaKey &key) {
  // Comes first because the offsets below are taken from the end and need this much room.
  if (area.size() < kCapsuleFromEnd) return "the signed area is too small for its capsule header";
  const uint32_t size = static_cast<uint32_t>(area.size());
  if (!CapsuleHeaderAt(area, CapsuleOffset(size))) return "no capsule header at the end of the signed area";
  SignatureRecord record;
  std::memcpy(&record, area.data() + RecordOffset(size), sizeof record);
  // Checked before the signature itself, so a record that does not suit this key gets its own
  // message.
  if (std::string problem = RecordProblem(record, key.Id()); !problem.empty()) return problem;
  Parts parts = SignedParts(area);
  if (!key.Verify(record, {parts.before, parts.after})) return "the signature does not match the signed area";
  return "";
}

}  // namespace platform::updateimage
