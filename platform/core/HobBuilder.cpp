/*
 * Gathers HOBs as raw bytes in body_, in the order they are added, and on sealing copies them once
 * into bytes_ between a hand-off table and an end marker. The hand-off table holds absolute
 * addresses within bytes_, so that buffer must not be resized afterwards. The Add methods
 * therefore call CheckOpen first, and a repeated Seal returns early.
 */
#include "platform/core/HobBuilder.h"

#include <cstring>
#include <stdexcept>

namespace platform {

namespace {

// Rounds up to a multiple of 8: 29 becomes 32, and 32 stays 32.
constexpr size_t Align8(size_t n) { return (n + 7) & ~size_t(7); }

EFI_HOB_GENERIC_HEADER Header(uint16_t type, size_t length) {
  // 0xFFF8 is the largest multiple of 8 that fits 16 bits. std::length_error derives from
  // std::logic_error, and it is thrown before the list has changed.
  if (length > 0xFFF8) throw std::length_error("HOB longer than its 16-bit length field allows");
  return EFI_HOB_GENERIC_HEADER{type, static_cast<UINT16>(length), 0};
}

}  // namespace

void HobBuilder::CheckOpen() const {
  if (sealed_) throw std::logic_error("HobBuilder: the HOB list is sealed (a driver has started)");
}

void HobBuilder::Append(const void *data, size_t size) {
  const auto *bytes = static_cast<const uint8_t *>(data);
  body_.insert(body_.end(), bytes, bytes + size);
}

void HobBuilder::AddGuid(const EFI_GUID &name, const void *data, size_t size) {
  CheckOpen();
  // The padded length goes into the header, because readers step from HOB to HOB by it. With a
  // 24-byte GUID header, 5 data bytes make 29, stored as 32 with 3 zero bytes at the end.
  const size_t length = Align8(sizeof(EFI_HOB_GUID_TYPE) + size);
  EFI_HOB_GUID_TYPE hob{Header(EFI_HOB_TYPE_GUID_EXTENSION, length), name};
  Append(&hob, sizeof hob);
  if (size != 0) Append(data, size);
  body_.resize(body_.size() + (length - sizeof hob - size), 0);
}

void HobBuilder::AddFv(uint64_t base, uint64_t length) {
  CheckOpen();
  EFI_HOB_FIRMWARE_VOLUME hob{Header(EFI_HOB_TYPE_FV, sizeof(EFI_HOB_FIRMWARE_VOLUME)), base, length};
  Append(&hob, sizeof hob);
}

void HobBuilder::AddFv2(uint64_t base, uint64_t length, const EFI_GUID &fvName, const EFI_GUID &fileName) {
  CheckOpen();
  EFI_HOB_FIRMWARE_VOLUME2 hob{Header(EFI_HOB_TYPE_FV2, sizeof(EFI_HOB_FIRMWARE_VOLUME2)), base, length, fvName,
                               fileName};
  Append(&hob, sizeof hob);
}

void HobBuilder::AddFv3(uint64_t base, uint64_t length, uint32_t authStatus, bool extracted, const EFI_GUID &fvName,
                        const EFI_GUID &fileName) {
  CheckOpen();
  EFI_HOB_FIRMWARE_VOLUME3 hob;
  // Clears the padding around the one-byte flag too, as the whole struct is copied into the list.
  std::memset(&hob, 0, sizeof hob);
  hob.Header = Header(EFI_HOB_TYPE_FV3, sizeof(EFI_HOB_FIRMWARE_VOLUME3));
  hob.BaseAddress = base;
  hob.Length = length;
  hob.AuthenticationStatus = authStatus;
  hob.ExtractedFv = extracted ? TRUE : FALSE;
  hob.FvName = fvName;
  hob.FileName = fileName;
  Append(&hob, sizeof hob);
}

void HobBuilder::AddRaw(const void *hob, size_t size) {
  CheckOpen();
  Append(hob, size);
}

void *HobBuilder::Seal() {
  if (sealed_) return bytes_.data();
  const size_t handoffSize = sizeof(EFI_HOB_HANDOFF_INFO_TABLE);
  const size_t endSize = sizeof(EFI_HOB_GENERIC_HEADER);
  bytes_.assign(handoffSize + body_.size() + endSize, 0);
  uint8_t *base = bytes_.data();
  const auto address = reinterpret_cast<uintptr_t>(base);
  const uintptr_t endHob = address + handoffSize + body_.size();

  EFI_HOB_HANDOFF_INFO_TABLE handoff;
  std::memset(&handoff, 0, sizeof handoff);
  handoff.Header = Header(EFI_HOB_TYPE_HANDOFF, handoffSize);
  handoff.Version = EFI_HOB_HANDOFF_TABLE_VERSION;
  handoff.BootMode = 0;  // BOOT_WITH_FULL_CONFIGURATION
  handoff.EfiMemoryBottom = address;
  handoff.EfiMemoryTop = address + bytes_.size();
  // Free memory starts and ends at the top, so the range describes no free space.
  handoff.EfiFreeMemoryBottom = handoff.EfiMemoryTop;
  handoff.EfiFreeMemoryTop = handoff.EfiMemoryTop;
  handoff.EfiEndOfHobList = endHob;
  std::memcpy(base, &handoff, handoffSize);
  if (!body_.empty()) std::memcpy(base + handoffSize, body_.data(), body_.size());
  const EFI_HOB_GENERIC_HEADER end{EFI_HOB_TYPE_END_OF_HOB_LIST, static_cast<UINT16>(endSize), 0};
  std::memcpy(base + handoffSize + body_.size(), &end, endSize);
  // Set last, so List returns null until the contents are complete.
  sealed_ = true;
  return base;
}

}  // namespace platform
