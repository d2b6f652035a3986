#include "MeTarget.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "platform/board/MeState.h"
#include "platform/updateimage/Layout.h"
#include "platform/updateimage/MeImageRead.h"

extern "C" {
#include "board/MeImage.h"
#include "uefi/Protocol/FirmwareFile.h"
#include "uefi/Protocol/FirmwareVolumeHeader.h"
}

namespace fwsim {
namespace {

namespace ui = platform::updateimage;

// The firmware's volume scan steps this far outside volumes; files lie on
// 8-byte boundaries.
constexpr uint64_t kScanStep = 16;
constexpr uint64_t kFileAlignment = 8;
constexpr uint32_t kErasedSize = 0xFFFFFF;
// A full update from a table carries these; a bare partition must be FTPR.
constexpr const char *kRequired[] = {"FTPR", "NFTP", "RBEP"};
constexpr const char *kBareFullUpdate = "FTPR";

template <typename T>
T At(std::span<const uint8_t> bytes, uint64_t offset) {
  T value;
  std::memcpy(&value, bytes.data() + offset, sizeof value);
  return value;
}

// The file named name among the files of the volume that area begins with,
// as the firmware searches it; its offset in area.
std::optional<uint64_t> SearchVolume(std::span<const uint8_t> area, const EFI_GUID &name) {
  const auto volume = At<EFI_FIRMWARE_VOLUME_HEADER>(area, 0);
  for (uint64_t at = volume.HeaderLength; at + sizeof(EFI_FFS_FILE_HEADER) <= area.size();) {
    const auto file = At<EFI_FFS_FILE_HEADER>(area, at);
    const uint32_t size = FfsSize24(file.Size);
    if (size == 0 || size == kErasedSize) return std::nullopt;
    if (size < sizeof file || at + size > area.size()) return std::nullopt;
    if (std::memcmp(&file.Name, &name, sizeof name) == 0) return at;
    at = (at + size + kFileAlignment - 1) & ~(kFileAlignment - 1);
  }
  return std::nullopt;
}

// Volumes found by their file system in 16-byte steps over the first
// volume's length, each searched for the file.
std::optional<uint64_t> FindMeFile(std::span<const uint8_t> area, const EFI_GUID &name) {
  const uint64_t length = std::min<uint64_t>(static_cast<uint32_t>(At<EFI_FIRMWARE_VOLUME_HEADER>(area, 0).FvLength),
                                             area.size());
  for (uint64_t at = 0; at + kScanStep < length;) {
    const uint64_t left = length - at;
    if (left < sizeof(EFI_FIRMWARE_VOLUME_HEADER) ||
        std::memcmp(area.data() + at + kScanStep, &gEfiFirmwareFileSystem2Guid, sizeof(EFI_GUID)) != 0) {
      at += kScanStep;
      continue;
    }
    const uint64_t volumeLength = static_cast<uint32_t>(At<EFI_FIRMWARE_VOLUME_HEADER>(area, at).FvLength);
    if (auto file = SearchVolume(area.subspan(at, std::min(volumeLength, left)), name)) return at + *file;
    at += std::max(volumeLength, kScanStep);
  }
  return std::nullopt;
}

bool IsTable(std::span<const uint8_t> me) {
  return me.size() >= ME_FPT_HEADER_OFFSET + sizeof(uint32_t) && At<uint32_t>(me, ME_FPT_HEADER_OFFSET) == ME_FPT_SIGNATURE;
}

// Why a full update of contents (read from me) is refused before sending.
std::string FullUpdateProblem(std::span<const uint8_t> me, const MeVersions &versions) {
  auto has = [&](const std::string &name) {
    return std::any_of(versions.begin(), versions.end(), [&](const auto &v) { return v.first == name; });
  };
  if (IsTable(me)) {
    for (const char *name : kRequired) {
      if (!has(name)) return std::string("the ME image's table has no ") + name + " partition, which a full update must carry";
    }
    return "";
  }
  if (versions.size() == 1 && versions[0].first != kBareFullUpdate) {
    return "the ME image is a bare " + versions[0].first + " partition; a full update takes a bare " + kBareFullUpdate +
           " partition only";
  }
  return "";
}

}  // namespace

MeTarget ReadMeTarget(std::span<const uint8_t> image, uint32_t signedArea) {
  MeTarget target;
  if (signedArea != ui::kLargeSignedArea || image.size() < signedArea) {
    target.absent = "a small update image has no ME area";
    return target;
  }
  const std::span<const uint8_t> area = image.subspan(ME_VOLUME_OFFSET, signedArea - ME_VOLUME_OFFSET);
  const auto volume = At<EFI_FIRMWARE_VOLUME_HEADER>(area, 0);
  if (volume.Signature != EFI_FVH_SIGNATURE || volume.BlockMap[0].NumBlocks * volume.BlockMap[0].Length == 0) {
    target.absent = "no ME volume at 0xD00000";
    return target;
  }
  const std::optional<uint64_t> file = FindMeFile(area, ui::kMeFullFileGuid);
  if (!file) {
    target.absent = "the ME volume holds no ME file";
    return target;
  }
  target.carried = true;
  const ui::MeFilePayload payload = ui::ReadMeFilePayload(area.subspan(*file));
  if (!payload.problem.empty()) {
    target.problem = "the ME file cannot be unpacked: " + payload.problem;
    return target;
  }
  const ui::MeImageContents contents = ui::ReadMeImage(payload.bytes);
  if (!contents.problem.empty()) {
    target.problem = "the ME image is malformed: " + contents.problem;
    return target;
  }
  for (const ui::MeImagePartition &p : contents.partitions) {
    const std::string name = platform::board::FourCcText(p.name);
    const bool seen = std::any_of(target.versions.begin(), target.versions.end(),
                                  [&](const auto &v) { return v.first == name; });
    if (!seen) target.versions.push_back({name, ui::MeVersionText(p.version)});
  }
  target.problem = FullUpdateProblem(payload.bytes, target.versions);
  return target;
}

}  // namespace fwsim
