#include "platform/board/MePartitionCheck.h"

#include <cstring>
#include <vector>

extern "C" {
#include "board/MeImage.h"
}
#include "platform/updateimage/MeImageBuild.h"
#include "platform/core/Text.h"

namespace platform::board {

namespace {

// Copies the bytes because offset need not be aligned for T. Nothing is bounds-checked here: the
// caller must first prove that offset + sizeof(T) fits in data.
template <typename T>
T At(std::span<const uint8_t> data, uint64_t offset) {
  T value;
  std::memcpy(&value, data.data() + offset, sizeof value);
  return value;
}

// One partition at the start of data, or why it is not sound.
std::string ReadPartition(std::span<const uint8_t> data, ReceivedPartition &out) {
  if (data.size() < sizeof(ME_CPD_HEADER)) return "data ends inside a directory header";
  const auto dir = At<ME_CPD_HEADER>(data, 0);
  if (dir.Signature != ME_CPD_SIGNATURE) return "no $CPD directory";
  out.name = FourCcText(dir.PartitionName);
  const std::string what = "partition " + out.name + ": ";
  if (dir.NumEntries == 0 || dir.NumEntries > ME_CPD_MAX_ENTRIES) return what + "bad directory entry count";
  if (uint64_t{dir.HeaderLength} + uint64_t{dir.NumEntries} * sizeof(ME_CPD_ENTRY) > data.size()) {
    return what + "directory runs past the data";
  }
  int64_t manifest = -1;
  for (uint32_t i = 0; i < dir.NumEntries; ++i) {
    const auto e = At<ME_CPD_ENTRY>(data, dir.HeaderLength + uint64_t{i} * sizeof(ME_CPD_ENTRY));
    if (e.Name[0] == dir.PartitionName && e.Name[1] == ME_MANIFEST_SUFFIX && e.Name[2] == 0) {
      manifest = e.Offset & ME_CPD_OFFSET_MASK;
      break;
    }
  }
  if (manifest < 0) return what + "no manifest";
  if (uint64_t(manifest) + sizeof(ME_MANIFEST_HEADER) > data.size()) return what + "manifest runs past the data";
  const auto mn = At<ME_MANIFEST_HEADER>(data, manifest);
  if (mn.Signature != ME_MN2_SIGNATURE) return what + "no $MN2 manifest";
  if (mn.Vendor != ME_MANIFEST_VENDOR) return what + "manifest of a foreign vendor " + Hex(mn.Vendor);
  if (mn.Size < ME_MANIFEST_MIN_WORDS || mn.Size > ME_MANIFEST_MAX_WORDS || mn.HeaderLength >= mn.Size ||
      uint64_t(manifest) + uint64_t{mn.Size} * 4 > data.size()) {
    return what + "bad manifest size";
  }
  uint64_t pos = uint64_t(manifest) + uint64_t{mn.HeaderLength} * 4;
  const uint64_t end = uint64_t(manifest) + uint64_t{mn.Size} * 4;
  bool found = false;
  ME_PARTITION_INFO_EXTENSION info{};
  while (end - pos >= sizeof(ME_MANIFEST_EXTENSION)) {
    const auto ext = At<ME_MANIFEST_EXTENSION>(data, pos);
    if (ext.Length < sizeof(ME_MANIFEST_EXTENSION) || ext.Length > end - pos) return what + "bad manifest extension";
    if (ext.Type == ME_EXT_PARTITION_INFO) {
      if (ext.Length < sizeof(info)) return what + "short extension 22";
      info = At<ME_PARTITION_INFO_EXTENSION>(data, pos);
      found = true;
      break;
    }
    pos += ext.Length;
  }
  if (!found) return what + "no extension 22";
  if (info.PartitionLength < sizeof(ME_CPD_HEADER) || info.PartitionLength > data.size()) {
    return what + "partition length runs past the data";
  }
  if (info.PartitionName != dir.PartitionName) return what + "extension 22 names another partition";
  const auto partition = data.first(info.PartitionLength);
  if (uint64_t(manifest) + sizeof(ME_MANIFEST_HEADER) > partition.size())
    return what + "manifest outside the partition";
  if (updateimage::MePartitionCrc(partition, static_cast<uint32_t>(manifest)) != mn.PartitionCrc)
    return what + "CRC mismatch";
  out.version = {mn.Major, mn.Minor, mn.Hotfix, mn.Build};
  out.variantKey = info.VariantKey;
  out.length = info.PartitionLength;
  return "";
}

}  // namespace

PartitionWalk WalkPartitions(std::span<const uint8_t> data) {
  PartitionWalk walk;
  uint64_t offset = 0;
  while (offset < data.size()) {
    ReceivedPartition p;
    if (std::string problem = ReadPartition(data.subspan(offset), p); !problem.empty()) {
      walk.problem = problem + " (at byte " + std::to_string(offset) + " of the data)";
      return walk;
    }
    p.offset = static_cast<uint32_t>(offset);
    walk.partitions.push_back(p);
    // Lengths 0x3000 and 0x1000 put the second partition at 0x3000 and end the walk at 0x4000.
    // Leftover bytes are read as a further partition, so padding without a directory is a problem.
    offset += p.length;
  }
  if (walk.partitions.empty()) walk.problem = "no data";
  return walk;
}

}  // namespace platform::board
