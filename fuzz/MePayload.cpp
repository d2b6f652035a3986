// Flashwright's volume scan and ME payload extraction over hostile volumes
// and sections, with the board's decompressor and CRC32 section extraction
// installed. The first byte chooses what the rest is:
//   0  the whole ME area (volume headers and files are the input's)
//   1  the body of a freeform ME file (its sections) in a sound volume
//   2  the data of a compressed section in a freeform ME file (its header sound)
//   3  the body of a CRC32 GUID-defined section in a freeform ME file
// A file the scan returns lies inside the area; a payload extracted is
// freed by the caller and nothing else stays in pool.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "flashwright/me/MeVolume.h"
#include "kit/Entry.h"
#include "kit/Memory.h"
#include "platform/board/Crc32SectionExtraction.h"
#include "platform/board/DecompressProtocol.h"
#include "platform/core/Platform.h"
#include "platform/updateimage/MeVolume.h"
#include "support/Check.h"

namespace {

namespace ui = platform::updateimage;

constexpr uint32_t kVolumeSize = 0x10000;

struct Rig {
  platform::Platform platform;
  platform::board::DecompressProtocol decompress;
  platform::board::Crc32SectionExtraction crc32;
  Rig() {
    decompress.Install(platform);
    crc32.Install(platform);
    KitBindSystemTable(nullptr, platform.SystemTable());
  }
};

Rig &TheRig() {
  static Rig *rig = new Rig;
  return *rig;
}

std::vector<uint8_t> InVolume(uint8_t type, const std::vector<uint8_t> &body) {
  const std::vector<uint8_t> file = ui::BuildFfsFile(ui::kMeFullFileGuid, type, body);
  const uint32_t size = static_cast<uint32_t>((file.size() + 0x48 + 0xFFF) & ~size_t{0xFFF});
  return ui::BuildVolume({file}, size < kVolumeSize ? kVolumeSize : size);
}

std::vector<uint8_t> Area(uint8_t mode, const std::vector<uint8_t> &rest) {
  switch (mode & 3) {
    case 1: return InVolume(EFI_FV_FILETYPE_FREEFORM, rest);
    case 2: {
      // UncompressedLength from the first four bytes, the rest as the stream.
      std::vector<uint8_t> body(5, 0);
      // Bounded here: the driver allocates this length before the decompressor
      // has checked it, and gigabytes per input would only measure the host.
      uint32_t length = 0;
      if (rest.size() >= 4) std::memcpy(&length, rest.data(), 4);
      length &= 0xFFFFF;
      std::memcpy(body.data(), &length, 4);
      body[4] = EFI_STANDARD_COMPRESSION;
      if (rest.size() > 4) body.insert(body.end(), rest.begin() + 4, rest.end());
      return InVolume(EFI_FV_FILETYPE_FREEFORM, ui::Section(EFI_SECTION_COMPRESSION, body));
    }
    case 3: {
      std::vector<uint8_t> body(sizeof(EFI_GUID));
      std::memcpy(body.data(), &gEfiCrc32GuidedSectionExtractionGuid, sizeof(EFI_GUID));
      body.insert(body.end(), rest.begin(), rest.end());
      return InVolume(EFI_FV_FILETYPE_FREEFORM, ui::Section(EFI_SECTION_GUID_DEFINED, body));
    }
    default: return rest;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0 || size > 0x1000000) return 0;
  Rig &rig = TheRig();
  std::vector<uint8_t> area;
  try {
    area = Area(data[0], std::vector<uint8_t>(data + 1, data + size));
  } catch (const std::length_error &) {
    return 0;  // more than a volume holds
  }
  if (area.size() < sizeof(EFI_FIRMWARE_VOLUME_HEADER)) return 0;
  const auto *volume = reinterpret_cast<const EFI_FIRMWARE_VOLUME_HEADER *>(area.data());
  const size_t liveBefore = rig.platform.Memory().Live().size();

  const EFI_FFS_FILE_HEADER *file = FindMeFile(volume, static_cast<UINT32>(area.size()), &ui::kMeFullFileGuid);
  if (file == nullptr) return 0;
  const auto *at = reinterpret_cast<const uint8_t *>(file);
  FUZZ_CHECK(at >= area.data() && at + sizeof(EFI_FFS_FILE_HEADER) <= area.data() + area.size(),
             "a file outside the area");
  const UINT32 fileSize = FfsSize24(file->Size);
  FUZZ_CHECK(at + fileSize <= area.data() + area.size(), "a file reaching past the area");

  VOID *payload = nullptr;
  UINTN payloadSize = 0;
  const EFI_STATUS status = ExtractFilePayload(file, fileSize, &payload, &payloadSize);
  fuzz::Trace("mode %u: file of %u bytes, ExtractFilePayload 0x%llx, payload %llu bytes\n", data[0] & 3u, fileSize,
              static_cast<unsigned long long>(status), static_cast<unsigned long long>(payloadSize));
  if (EFI_ERROR(status)) {
    FUZZ_CHECK(payload == nullptr && payloadSize == 0, "a failed extraction handed out a payload");
  } else {
    FUZZ_CHECK((payload == nullptr) == (payloadSize == 0), "a payload and its size disagree");
    if (file->Type == EFI_FV_FILETYPE_RAW) {
      FUZZ_CHECK(payloadSize == fileSize - sizeof(EFI_FFS_FILE_HEADER), "a raw file's payload is not its body");
      FUZZ_CHECK(payloadSize == 0 || std::memcmp(payload, at + sizeof(EFI_FFS_FILE_HEADER), payloadSize) == 0,
                 "a raw file's payload differs from its body");
    }
    if (payload != nullptr) FreePool(payload);
  }
  FUZZ_CHECK(rig.platform.Memory().Faults().empty(), rig.platform.Memory().Faults().front());
  FUZZ_CHECK(rig.platform.Memory().Live().size() == liveBefore, rig.platform.Memory().LeakReport());
  return 0;
}
