#include "ImageInspect.h"

#include <cstring>
#include <iostream>
#include <span>

#include "Command.h"
#include "platform/board/MeState.h"
#include "platform/core/GuidText.h"
#include "platform/core/Text.h"
#include "platform/updateimage/ImageCheck.h"
#include "platform/updateimage/Layout.h"
#include "platform/updateimage/MeImageRead.h"
#include "platform/updateimage/MeVolume.h"
#include "platform/updateimage/Packer.h"

extern "C" {
#include "uefi/Protocol/FirmwareFile.h"
#include "uefi/Protocol/FirmwareVolumeHeader.h"
}

namespace fwsim {
namespace {

namespace ui = platform::updateimage;
using platform::Hex;

// Size of the fixed file header: the least room a file needs after the volume header, and the
// number of bytes tested for erased flash.
constexpr uint32_t kFfsHeaderSize = sizeof(EFI_FFS_FILE_HEADER);

// Copies the bytes out, so offset need not be aligned for T. There is no bounds check: the caller
// must know that offset plus sizeof(T) lies within the image, and T must be a type that may be
// filled by memcpy.
template <typename T>
T At(std::span<const uint8_t> image, uint64_t offset) {
  T value{};
  std::memcpy(&value, image.data() + offset, sizeof value);
  return value;
}

// What a record slot holds and, with a key, whether it verifies.
void Judge(const std::vector<uint8_t> &image, const ui::SignatureSlot &slot, const ui::RsaKey *key, std::string &keyId,
           std::string &verdict) {
  const ui::SignatureRecord record = At<ui::SignatureRecord>(image, slot.recordOffset);
  const bool present = std::memcmp(record.magic, ui::kSignatureMagic, sizeof record.magic) == 0;
  ui::KeyId id{};
  std::memcpy(id.data(), record.keyId, id.size());
  keyId = present ? ui::HexKeyId(id) : "";
  if (!present)
    verdict = "unsigned";
  else if (key == nullptr)
    verdict = "not checked";
  else
    verdict = ui::SlotVerifies(image, slot, *key) ? "valid" : "invalid";
}

// The ME image the file carries, bounded by the ME area (file: the bytes
// from the file's header to the end of the area).
void ReadMePayload(std::span<const uint8_t> file, MeFileView &view) {
  // Two stages can fail. If the payload cannot be taken out of the file, partitions stays empty
  // and just section and the problem are kept.
  const ui::MeFilePayload payload = ui::ReadMeFilePayload(file);
  view.section = payload.section;
  if (!payload.problem.empty()) {
    view.meError = payload.problem;
    return;
  }
  const ui::MeImageContents contents = ui::ReadMeImage(payload.bytes);
  for (const ui::MeImagePartition &p : contents.partitions) {
    view.partitions.push_back({platform::board::FourCcText(p.name), ui::MeVersionText(p.version), p.variantKey});
  }
  // Copied after the loop and without clearing the list, so a view can hold both the partitions
  // that were read and the reason why reading stopped.
  view.meError = contents.problem;
}

// The result has four levels: nullopt for a small image, length 0 when there is no volume
// signature, a volume without file, and a volume with file. Both output functions tell these
// apart, so a new early return has to leave the view in one of these states.
std::optional<MeVolumeView> MeVolume(std::span<const uint8_t> image, uint32_t signedArea) {
  if (signedArea != ui::kLargeSignedArea) return std::nullopt;
  MeVolumeView me;
  me.offset = ME_VOLUME_OFFSET;
  const auto header = At<EFI_FIRMWARE_VOLUME_HEADER>(image, ME_VOLUME_OFFSET);
  // length is set after this test and not before, since a length of 0 is how the output functions
  // recognize a missing volume.
  if (header.Signature != EFI_FVH_SIGNATURE) return me;
  me.length = header.FvLength;
  me.fileSystem = platform::GuidToText(header.FileSystemGuid);
  me.attributes = header.Attributes;
  me.headerLength = header.HeaderLength;
  me.checksum = header.Checksum;
  me.revision = header.Revision;
  // Bytes from the start of the volume to the capsule header, which bounds the reads below. The
  // volume's own FvLength is shown but not relied on.
  const uint64_t room = ui::CapsuleOffset(signedArea) - ME_VOLUME_OFFSET;
  // HeaderLength comes from the image, so it is checked before it is used as the length of the
  // checksum. On this return checksumOk stays false.
  if (header.HeaderLength < sizeof header || header.HeaderLength > room) return me;
  // A volume header is valid when its 16-bit words, the checksum field included, add up to 0
  // modulo 0x10000.
  me.checksumOk = ui::Sum16(image.data() + ME_VOLUME_OFFSET, header.HeaderLength) == 0;
  const uint64_t fileAt = ME_VOLUME_OFFSET + header.HeaderLength;
  // A whole file header must fit behind the volume header: with HeaderLength 0x48 and a 24-byte
  // file header, room must be at least 0x60. This also keeps the subtraction in the ReadMePayload
  // call from wrapping.
  if (header.HeaderLength + kFfsHeaderSize > room) return me;
  const uint8_t *f = image.data() + fileAt;
  // Erased flash reads as 0xFF, so a header made of nothing else is free space and the volume
  // holds no file. One differing byte is enough to treat it as a file.
  bool erased = true;
  for (uint32_t i = 0; i < kFfsHeaderSize; ++i) erased = erased && f[i] == 0xFF;
  if (erased) return me;
  auto ffs = At<EFI_FFS_FILE_HEADER>(image, fileAt);
  MeFileView file;
  file.guid = platform::GuidToText(ffs.Name);
  file.type = ffs.Type;
  file.attributes = ffs.Attributes;
  file.size = FfsSize24(ffs.Size);
  // Has to be read before State is cleared for the checksum below, or the view would always show
  // 0. The clearing touches the local copy ffs, not the image.
  file.state = ffs.State;
  // The header sums to zero with State and the file checksum taken as 0.
  ffs.IntegrityCheck[1] = 0;
  ffs.State = 0;
  file.headerChecksumOk = ui::Sum8(reinterpret_cast<const uint8_t *>(&ffs), sizeof ffs) == 0;
  // Passes everything from the file header to the end of the ME area, not just the size the header
  // claims.
  ReadMePayload(image.subspan(fileAt, room - header.HeaderLength), file);
  me.file = file;
  return me;
}

}  // namespace

size_t ImageView::BadSignatures() const {
  // Compares with "valid" exactly, so "unsigned", "invalid" and "not checked" all count. Three
  // blocks of which one is unsigned, plus an invalid area signature, give 2. The number means
  // something just when checked is true.
  size_t bad = areaSignature == "valid" ? 0 : 1;
  for (const BlockView &b : blocks) bad += b.signature == "valid" ? 0 : 1;
  return bad;
}

ImageView InspectImage(const std::vector<uint8_t> &image, const ui::RsaKey *key) {
  // Must come first: the fixed offsets and the signed area size used below are meaningful for an
  // accepted image alone.
  ui::ImageCheck check = ui::CheckImage(image);
  if (!check.Ok()) throw CommandError(kExitBadInput, check.problem);
  ImageView v;
  v.fileSize = image.size();
  v.signedArea = check.signedArea;
  v.checked = key != nullptr;
  const auto container = At<PACKAGE_CONTAINER>(image, 0);
  v.firstBlockOffset = container.FirstBlockOffset;
  v.containerVersion = container.Version;
  v.blockCount = container.BlockCount;
  // The size the container states, kept apart from signedArea, which is the one CheckImage
  // returned and the one used to compute offsets.
  v.containerSignedArea = container.SignedAreaSize;
  const auto capsule = At<SIGNED_CAPSULE_HEADER>(image, ui::CapsuleOffset(check.signedArea));
  v.capsuleGuid = platform::GuidToText(capsule.CapsuleGuid);
  v.capsuleHeaderSize = capsule.HeaderSize;
  v.capsuleFlags = capsule.Flags;
  v.capsuleImageSize = capsule.CapsuleImageSize;
  std::vector<ui::SignatureSlot> slots = ui::SignatureSlots(image);
  // The last slot belongs to the signed area, so the loop stops one short of it and slots.back()
  // is judged separately. Writing i + 1 < size() avoids the wrap that size() - 1 would have on an
  // empty list.
  for (size_t i = 0; i + 1 < slots.size(); ++i) {
    // The slot's first part starts at the block header inside this very vector, so the pointer
    // difference is the block's offset in the image. It would be meaningless for slots taken from
    // a copy.
    const uint64_t offset = slots[i].parts[0].data() - image.data();
    const auto header = At<PACKAGE_BLOCK_HEADER>(image, offset);
    BlockView b{static_cast<uint32_t>(i), offset, header.FlashOffset, header.ControlSize, header.DataSize, "", ""};
    Judge(image, slots[i], key, b.keyId, b.signature);
    v.blocks.push_back(b);
  }
  Judge(image, slots.back(), key, v.areaKeyId, v.areaSignature);
  v.me = MeVolume(image, check.signedArea);
  return v;
}

void PrintImageText(const std::string &file, const ImageView &v) {
  const bool large = v.signedArea == ui::kLargeSignedArea;
  std::cout << file << ": " << (large ? "large" : "small") << " update image, signed area " << Hex(v.signedArea)
            << " bytes, file " << Hex(v.fileSize) << " bytes\n";
  if (v.fileSize > v.signedArea) {
    std::cout << "  " << (v.fileSize - v.signedArea) << " bytes after the signed area (ignored by the firmware)\n";
  }
  std::cout << "container: first block at " << Hex(v.firstBlockOffset) << ", version " << v.containerVersion << ", "
            << v.blockCount << " blocks, signed area " << Hex(v.containerSignedArea) << "\n"
            << "capsule header at " << Hex(ui::CapsuleOffset(v.signedArea)) << ": GUID " << v.capsuleGuid
            << ", header size " << Hex(v.capsuleHeaderSize) << ", flags " << Hex(v.capsuleFlags) << ", image size "
            << Hex(v.capsuleImageSize) << "\n"
            << "signed area signature: " << v.areaSignature << (v.areaKeyId.empty() ? "" : " (key " + v.areaKeyId + ")")
            << "\n"
            << "blocks (" << v.blocks.size() << "):\n";
  for (const BlockView &b : v.blocks) {
    std::printf("  %3u  image %-9s flash %-9s data %-8s %s\n", b.index, Hex(b.imageOffset).c_str(),
                Hex(b.flashOffset).c_str(), Hex(b.dataSize).c_str(), b.signature.c_str());
  }
  if (!v.me) return;
  const MeVolumeView &me = *v.me;
  if (me.length == 0) {
    std::cout << "ME volume at " << Hex(me.offset) << ": none (no \"_FVH\" signature)\n";
    return;
  }
  std::cout << "ME volume at " << Hex(me.offset) << ": length " << Hex(me.length) << ", file system " << me.fileSystem
            << ", attributes " << Hex(me.attributes) << ", header length " << Hex(me.headerLength) << ", checksum "
            << Hex(me.checksum) << (me.checksumOk ? " (good)" : " (bad)") << ", revision " << unsigned{me.revision}
            << "\n";
  if (!me.file) {
    std::cout << "  no file\n";
    return;
  }
  const MeFileView &f = *me.file;
  std::cout << "  file " << f.guid << ": type " << Hex(f.type) << ", size " << Hex(f.size) << ", state " << Hex(f.state)
            << ", header checksum " << (f.headerChecksumOk ? "good" : "bad") << ", section "
            << (f.section.empty() ? "unreadable" : f.section) << "\n";
  for (const MePartitionView &p : f.partitions) {
    std::cout << "    " << p.name << " " << p.version << " (variant key " << p.variantKey << ")\n";
  }
  if (!f.meError.empty()) std::cout << "    ME image unreadable: " << f.meError << "\n";
}

Json ImageJson(const std::string &file, const ImageView &v) {
  Json blocks = Json::array();
  for (const BlockView &b : v.blocks) {
    blocks.push_back({{"index", b.index},
                      {"image_offset", b.imageOffset},
                      {"flash_offset", b.flashOffset},
                      {"control_size", b.controlSize},
                      {"data_size", b.dataSize},
                      {"key_id", b.keyId},
                      {"signature", b.signature}});
  }
  Json me = nullptr;
  if (v.me) {
    Json f = nullptr;
    if (v.me->file) {
      Json partitions = Json::array();
      for (const MePartitionView &p : v.me->file->partitions) {
        partitions.push_back({{"name", p.name}, {"version", p.version}, {"variant_key", p.variantKey}});
      }
      f = {{"guid", v.me->file->guid},
           {"type", v.me->file->type},
           {"attributes", v.me->file->attributes},
           {"size", v.me->file->size},
           {"state", v.me->file->state},
           {"header_checksum_ok", v.me->file->headerChecksumOk},
           {"section", v.me->file->section.empty() ? Json(nullptr) : Json(v.me->file->section)},
           {"partitions", partitions}};
      if (!v.me->file->meError.empty()) f["me_error"] = v.me->file->meError;
    }
    me = {{"offset", v.me->offset},         {"present", v.me->length != 0},
          {"length", v.me->length},         {"file_system", v.me->fileSystem},
          {"attributes", v.me->attributes}, {"header_length", v.me->headerLength},
          {"checksum", v.me->checksum},     {"checksum_ok", v.me->checksumOk},
          {"revision", v.me->revision},     {"file", f}};
  }
  return Json{{"image", file},
              {"layout", v.signedArea == ui::kLargeSignedArea ? "large" : "small"},
              {"file_size", v.fileSize},
              {"signed_area", v.signedArea},
              {"trailing_bytes", v.fileSize - v.signedArea},
              {"container",
               {{"first_block_offset", v.firstBlockOffset},
                {"version", v.containerVersion},
                {"block_count", v.blockCount},
                {"signed_area_size", v.containerSignedArea}}},
              {"capsule",
               {{"offset", ui::CapsuleOffset(v.signedArea)},
                {"guid", v.capsuleGuid},
                {"header_size", v.capsuleHeaderSize},
                {"flags", v.capsuleFlags},
                {"capsule_image_size", v.capsuleImageSize}}},
              {"signature", {{"key_id", v.areaKeyId}, {"status", v.areaSignature}}},
              {"blocks", blocks},
              {"me_volume", me}};
}

}  // namespace fwsim
