#include "MeTarget.h"

#include <algorithm>
#include <optional>

#include "platform/board/MeState.h"
#include "platform/core/ByteView.h"
#include "platform/updateimage/Layout.h"
#include "platform/updateimage/MeImageRead.h"

extern "C" {
#include "board/MeImage.h"
#include "uefi/Protocol/FirmwareVolumeHeader.h"
}

namespace fwsim {
namespace {

namespace ui = platform::updateimage;

// A full update from a table carries these; a bare partition must be FTPR.
constexpr const char *kRequired[] = {"FTPR", "NFTP", "RBEP"};
constexpr const char *kBareFullUpdate = "FTPR";

bool IsTable(std::span<const uint8_t> me) {
  const platform::ByteView bytes{me};
  return bytes.Has(ME_FPT_HEADER_OFFSET, sizeof(uint32_t)) &&
         bytes.At<uint32_t>(ME_FPT_HEADER_OFFSET) == ME_FPT_SIGNATURE;
}

// Why a full update of contents (read from me) is refused before sending.
std::string FullUpdateProblem(std::span<const uint8_t> me, const MeVersions &versions) {
  auto has = [&](const std::string &name) {
    return std::any_of(versions.begin(), versions.end(), [&](const auto &v) { return v.first == name; });
  };
  if (IsTable(me)) {
    for (const char *name : kRequired) {
      if (!has(name))
        return std::string("the ME image's table has no ") + name + " partition, which a full update must carry";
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
  const auto volume = platform::ByteView{area}.At<EFI_FIRMWARE_VOLUME_HEADER>(0);
  if (volume.Signature != EFI_FVH_SIGNATURE || volume.BlockMap[0].NumBlocks * volume.BlockMap[0].Length == 0) {
    target.absent = "no ME volume at 0xD00000";
    return target;
  }
  const std::optional<uint64_t> file = ui::FindMeFile(area, ui::kMeFullFileGuid);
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
    const bool seen =
        std::any_of(target.versions.begin(), target.versions.end(), [&](const auto &v) { return v.first == name; });
    if (!seen) target.versions.push_back({name, ui::MeVersionText(p.version)});
  }
  target.problem = FullUpdateProblem(payload.bytes, target.versions);
  return target;
}

}  // namespace fwsim
