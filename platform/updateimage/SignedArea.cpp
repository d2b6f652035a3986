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

bool CapsuleHeaderAt(Bytes image, uint32_t offset) {
  if (image.size() < uint64_t{offset} + 20) return false;
  uint32_t headerSize = 0;
  std::memcpy(&headerSize, image.data() + offset + 16, sizeof headerSize);
  return std::memcmp(image.data() + offset, &kSignedCapsuleGuid, sizeof kSignedCapsuleGuid) == 0 &&
         headerSize == kCapsuleHeaderSize;
}

uint32_t LocateSignedArea(Bytes image) {
  if (image.size() < kMagicOffset + sizeof kPackageMagic) return 0;
  if (std::memcmp(image.data() + kMagicOffset, kPackageMagic, sizeof kPackageMagic) != 0) return 0;
  if (CapsuleHeaderAt(image, CapsuleOffset(kSmallSignedArea))) return kSmallSignedArea;
  if (CapsuleHeaderAt(image, CapsuleOffset(kLargeSignedArea))) return kLargeSignedArea;
  return 0;
}

void SignSignedArea(std::span<uint8_t> area, const RsaKey &key) {
  const uint32_t size = static_cast<uint32_t>(area.size());
  CapsuleHeader header{};
  header.capsuleGuid = kSignedCapsuleGuid;
  header.headerSize = kCapsuleHeaderSize;
  header.flags = 0;
  header.capsuleImageSize = size;
  std::memcpy(area.data() + CapsuleOffset(size), &header, sizeof header);
  Parts parts = SignedParts(area);
  SignatureRecord record = key.Sign({parts.before, parts.after});
  std::memcpy(area.data() + RecordOffset(size), &record, sizeof record);
}

std::string SignedAreaProblem(Bytes area, const RsaKey &key) {
  if (area.size() < kCapsuleFromEnd) return "the signed area is too small for its capsule header";
  const uint32_t size = static_cast<uint32_t>(area.size());
  if (!CapsuleHeaderAt(area, CapsuleOffset(size))) return "no capsule header at the end of the signed area";
  SignatureRecord record;
  std::memcpy(&record, area.data() + RecordOffset(size), sizeof record);
  if (std::string problem = RecordProblem(record, key.Id()); !problem.empty()) return problem;
  Parts parts = SignedParts(area);
  if (!key.Verify(record, {parts.before, parts.after})) return "the signature does not match the signed area";
  return "";
}

}  // namespace platform::updateimage
