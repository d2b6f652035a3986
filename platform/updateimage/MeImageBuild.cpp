#include "platform/updateimage/MeImageBuild.h"

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <stdexcept>

#include <nlohmann/json.hpp>

extern "C" {
#include "board/MeImage.h"
}
#include "platform/core/Crc32.h"

namespace platform::updateimage {

namespace {

constexpr uint32_t kDirHeader = 16;
constexpr uint32_t kManifestAt = kDirHeader + sizeof(ME_CPD_ENTRY);  // one entry
constexpr uint32_t kManifestBytes = sizeof(ME_MANIFEST_HEADER) + sizeof(ME_PARTITION_INFO_EXTENSION);
constexpr uint32_t kTableAlignment = 0x100;
// Larger than any ME region; keeps a description from asking for gigabytes.
constexpr uint64_t kMaxImageSize = 32u << 20;
constexpr uint32_t kMaxBodySize = 16u << 20;
constexpr uint32_t kMaxTableEntries = 1024;

template <typename T>
void Put(std::vector<uint8_t> &out, size_t at, const T &value) {
  std::memcpy(out.data() + at, &value, sizeof value);
}

uint64_t PartitionSize(const MePartitionSpec &spec) { return uint64_t{kManifestAt} + kManifestBytes + spec.bodySize; }

bool IsName(const std::string &name) {
  return name.size() == 4 && std::all_of(name.begin(), name.end(), [](char c) { return c > 0x20 && c < 0x7F; });
}

void CheckPartition(const MePartitionSpec &spec) {
  if (!IsName(spec.name))
    throw std::invalid_argument("ME partition name '" + spec.name + "' is not 4 printable characters");
  if (spec.bodySize > kMaxBodySize) throw std::invalid_argument("ME partition " + spec.name + " body is too large");
}

}  // namespace

std::optional<MeVersion> ParseMeVersion(const std::string &text) {
  MeVersion v{};
  size_t start = 0;
  for (int i = 0; i < 4; ++i) {
    const size_t dot = text.find('.', start);
    const bool last = i == 3;
    if (last != (dot == std::string::npos)) return std::nullopt;
    const std::string part = text.substr(start, last ? std::string::npos : dot - start);
    if (part.empty() || part.size() > 5 || part.find_first_not_of("0123456789") != std::string::npos)
      return std::nullopt;
    const unsigned long value = std::stoul(part);
    if (value > 0xFFFF) return std::nullopt;
    v[i] = static_cast<uint16_t>(value);
    start = dot + 1;
  }
  return v;
}

std::string MeVersionText(const MeVersion &version) {
  return std::to_string(version[0]) + "." + std::to_string(version[1]) + "." + std::to_string(version[2]) + "." +
         std::to_string(version[3]);
}

std::string MeFourCcText(uint32_t code) {
  std::string text;
  for (int i = 0; i < 4; ++i) {
    const char c = static_cast<char>(code >> (8 * i));
    text += (c >= 0x20 && c < 0x7F) ? c : '?';
  }
  return text;
}

uint32_t MeFourCc(const std::string &name) {
  uint32_t code = 0;
  for (size_t i = 0; i < 4 && i < name.size(); ++i) code |= uint32_t{static_cast<uint8_t>(name[i])} << (8 * i);
  return code;
}

uint32_t MePartitionCrc(std::span<const uint8_t> partition, uint32_t manifestOffset) {
  std::vector<uint8_t> copy(partition.begin(), partition.end());
  const size_t field = size_t{manifestOffset} + __builtin_offsetof(ME_MANIFEST_HEADER, PartitionCrc);
  if (field + 4 <= copy.size()) std::memset(copy.data() + field, 0, 4);
  return Crc32(copy.data(), copy.size());
}

std::vector<uint8_t> BuildMePartition(const MePartitionSpec &spec) {
  CheckPartition(spec);
  const uint32_t length = static_cast<uint32_t>(PartitionSize(spec));
  std::vector<uint8_t> out(length, 0);
  const uint32_t name = MeFourCc(spec.name);
  ME_CPD_HEADER dir{};
  dir.Signature = ME_CPD_SIGNATURE;
  dir.NumEntries = 1;
  // Header version 1 (the 16-byte header without a checksum), entry version 1.
  dir.Reserved0[0] = 1;
  dir.Reserved0[1] = 1;
  dir.HeaderLength = kDirHeader;
  dir.PartitionName = name;
  Put(out, 0, dir);
  ME_CPD_ENTRY entry{};
  entry.Name[0] = name;
  entry.Name[1] = ME_MANIFEST_SUFFIX;
  entry.Offset = kManifestAt;
  // The entry's length (the word after its offset) covers the manifest and its extension.
  std::memcpy(entry.Reserved, &kManifestBytes, sizeof kManifestBytes);
  Put(out, kDirHeader, entry);
  ME_MANIFEST_HEADER mn{};
  mn.HeaderLength = sizeof(ME_MANIFEST_HEADER) / 4;
  mn.Size = kManifestBytes / 4;
  mn.Signature = ME_MN2_SIGNATURE;
  mn.Vendor = spec.vendor;
  mn.Major = spec.version[0];
  mn.Minor = spec.version[1];
  mn.Hotfix = spec.version[2];
  mn.Build = spec.version[3];
  ME_PARTITION_INFO_EXTENSION ext{};
  ext.Type = ME_EXT_PARTITION_INFO;
  ext.Length = sizeof ext;
  ext.PartitionName = name;
  ext.PartitionLength = length;
  ext.VariantKey = spec.variantKey;
  Put(out, kManifestAt + sizeof mn, ext);
  // Filler that differs per partition and variant, so a swapped partition shows.
  std::mt19937 random(name ^ spec.variantKey);
  for (uint32_t i = kManifestAt + kManifestBytes; i < length; ++i) out[i] = static_cast<uint8_t>(random());
  Put(out, kManifestAt, mn);
  mn.PartitionCrc = MePartitionCrc(out, kManifestAt);
  Put(out, kManifestAt, mn);
  return out;
}

std::vector<uint8_t> BuildMeImage(const MeImageSpec &spec) {
  if (spec.partitions.empty()) throw std::invalid_argument("an ME image needs at least one partition");
  const uint32_t entries = std::max<uint32_t>(spec.tableEntries, static_cast<uint32_t>(spec.partitions.size()));
  // Past ME_FPT_MAX_ENTRIES on purpose only: tests build tables the driver must refuse.
  if (entries > kMaxTableEntries) throw std::invalid_argument("too many ME partition table entries");
  std::set<std::string> names;
  uint64_t total = 0;
  for (const auto &p : spec.partitions) {
    CheckPartition(p);
    if (!names.insert(p.name).second) throw std::invalid_argument("ME partition " + p.name + " is listed twice");
    total += PartitionSize(p);
  }
  for (const auto &p : spec.extraVariants) {
    CheckPartition(p);
    total += PartitionSize(p);
  }
  if (total > kMaxImageSize) throw std::invalid_argument("the ME image would be larger than 32 MiB");

  std::vector<uint8_t> out;
  if (!spec.bareCpd.empty()) {
    auto bare = std::find_if(spec.partitions.begin(), spec.partitions.end(),
                             [&](const MePartitionSpec &p) { return p.name == spec.bareCpd; });
    if (bare == spec.partitions.end()) {
      throw std::invalid_argument("bare_cpd names " + spec.bareCpd + ", which is not a listed partition");
    }
    out = BuildMePartition(*bare);
  } else {
    const uint32_t tableEnd = ME_FPT_HEADER_OFFSET + sizeof(ME_FPT_HEADER) + sizeof(ME_FPT_ENTRY) * entries;
    out.assign((tableEnd + kTableAlignment - 1) & ~(kTableAlignment - 1), 0xFF);
    ME_FPT_HEADER fpt{};
    fpt.Signature = ME_FPT_SIGNATURE;
    fpt.NumEntries = entries;
    Put(out, ME_FPT_HEADER_OFFSET, fpt);
    for (uint32_t i = 0; i < entries; ++i) {
      ME_FPT_ENTRY e{};
      if (i < spec.partitions.size()) {
        const std::vector<uint8_t> part = BuildMePartition(spec.partitions[i]);
        e.Name = MeFourCc(spec.partitions[i].name);
        e.Offset = static_cast<uint32_t>(out.size());
        e.Length = static_cast<uint32_t>(part.size());
        out.insert(out.end(), part.begin(), part.end());
      }
      Put(out, ME_FPT_HEADER_OFFSET + sizeof fpt + i * sizeof e, e);
    }
  }
  for (const auto &extra : spec.extraVariants) {
    const std::vector<uint8_t> part = BuildMePartition(extra);
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

namespace {

using Json = nlohmann::json;

uint32_t Word(const Json &value, const std::string &what) {
  if (!value.is_number_unsigned() || value.get<uint64_t>() > 0xFFFFFFFFu) {
    throw std::invalid_argument(what + " is not a number from 0 to 4294967295");
  }
  return value.get<uint32_t>();
}

void OnlyKeys(const Json &object, std::initializer_list<const char *> keys, const std::string &what) {
  for (const auto &item : object.items()) {
    const std::string &key = item.key();
    if (std::none_of(keys.begin(), keys.end(), [&](const char *k) { return key == k; })) {
      throw std::invalid_argument(what + " has an unknown member \"" + key + "\"");
    }
  }
}

MePartitionSpec ReadPartition(const Json &p, const std::string &list, size_t index) {
  const std::string where = list + "[" + std::to_string(index) + "]";
  if (!p.is_object()) throw std::invalid_argument(where + " is not an object");
  OnlyKeys(p, {"name", "version", "variant_key", "body_size"}, where);
  if (!p.contains("name") || !p["name"].is_string()) throw std::invalid_argument(where + " needs a \"name\" string");
  MePartitionSpec spec;
  spec.name = p["name"].get<std::string>();
  if (!IsName(spec.name))
    throw std::invalid_argument(where + ": name '" + spec.name + "' is not 4 printable characters");
  if (!p.contains("version") || !p["version"].is_string()) {
    throw std::invalid_argument(where + " (" + spec.name + ") needs a \"version\" string");
  }
  const std::optional<MeVersion> version = ParseMeVersion(p["version"].get<std::string>());
  if (!version) {
    throw std::invalid_argument(where + " (" + spec.name + "): version \"" + p["version"].get<std::string>() +
                                "\" is not four numbers a.b.c.d of 0 to 65535");
  }
  spec.version = *version;
  if (p.contains("variant_key")) spec.variantKey = Word(p["variant_key"], where + " variant_key");
  if (p.contains("body_size")) {
    spec.bodySize = Word(p["body_size"], where + " body_size");
    if (spec.bodySize > kMaxBodySize) throw std::invalid_argument(where + " body_size is larger than 16 MiB");
  }
  return spec;
}

std::vector<MePartitionSpec> ReadList(const Json &j, const char *key) {
  std::vector<MePartitionSpec> list;
  if (!j.contains(key)) return list;
  if (!j[key].is_array()) throw std::invalid_argument(std::string("\"") + key + "\" is not an array");
  if (j[key].size() > ME_FPT_MAX_ENTRIES) {
    throw std::invalid_argument(std::string("\"") + key + "\" lists more than " + std::to_string(ME_FPT_MAX_ENTRIES));
  }
  for (size_t i = 0; i < j[key].size(); ++i) list.push_back(ReadPartition(j[key][i], key, i));
  return list;
}

}  // namespace

MeImageSpec ParseMeImageDescription(const std::string &text) {
  Json j;
  try {
    j = Json::parse(text);
  } catch (const Json::parse_error &e) {
    throw std::invalid_argument(std::string("not JSON: ") + e.what());
  }
  if (!j.is_object()) throw std::invalid_argument("the description is not a JSON object");
  OnlyKeys(j, {"partitions", "extra_variants", "bare_cpd", "table_entries"}, "the description");
  if (!j.contains("partitions")) throw std::invalid_argument("the description has no \"partitions\"");
  MeImageSpec spec;
  spec.partitions = ReadList(j, "partitions");
  if (spec.partitions.empty()) throw std::invalid_argument("\"partitions\" is empty");
  spec.extraVariants = ReadList(j, "extra_variants");
  if (j.contains("table_entries")) {
    spec.tableEntries = Word(j["table_entries"], "table_entries");
    if (spec.tableEntries > ME_FPT_MAX_ENTRIES) {
      throw std::invalid_argument("table_entries is more than " + std::to_string(ME_FPT_MAX_ENTRIES));
    }
  }
  if (j.contains("bare_cpd")) {
    if (!j["bare_cpd"].is_string()) throw std::invalid_argument("\"bare_cpd\" is not a partition name");
    spec.bareCpd = j["bare_cpd"].get<std::string>();
    if (spec.tableEntries != 0) throw std::invalid_argument("a bare_cpd image has no table for table_entries");
  }
  std::set<std::string> names;
  for (const auto &p : spec.partitions)
    if (!names.insert(p.name).second) throw std::invalid_argument("ME partition " + p.name + " is listed twice");
  if (!spec.bareCpd.empty() && !names.contains(spec.bareCpd)) {
    throw std::invalid_argument("bare_cpd names " + spec.bareCpd + ", which is not a listed partition");
  }
  return spec;
}

}  // namespace platform::updateimage
