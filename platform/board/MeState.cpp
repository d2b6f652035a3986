#include "platform/board/MeState.h"

#include <nlohmann/json.hpp>

namespace platform::board {

MeState MeState::Default() {
  const MeVersion v{16, 1, 25, 1932};
  MeState state;
  state.partitions = {{"FTPR", v, 0},    {"NFTP", v, 0},    {"RBEP", v, 0}, {"PMCP", v, 0},
                      {"LOCL", v, 0x11}, {"WCOD", v, 0x21}, {"ISHC", v, 0}};
  return state;
}

// Linear search; nullptr when the name is absent. The pointer goes into the partitions vector, so
// adding or removing entries can invalidate it.
MePartitionState *MeState::Find(const std::string &name) {
  for (auto &p : partitions)
    if (p.name == name) return &p;
  return nullptr;
}

const MePartitionState *MeState::Find(const std::string &name) const { return const_cast<MeState *>(this)->Find(name); }

std::string MeState::ToJson() const {
  // ordered_json keeps insertion order, so the keys appear in the text as they are added here.
  nlohmann::ordered_json j;
  j["partitions"] = nlohmann::ordered_json::array();
  for (const auto &p : partitions) {
    j["partitions"].push_back({{"name", p.name}, {"version", VersionText(p.version)}, {"variant_key", p.variantKey}});
  }
  j["last_final_status"] = lastFinalStatus;
  j["last_update_applied"] = lastUpdateApplied;
  return j.dump(2) + "\n";
}

MeState MeState::FromJson(const std::string &text) {
  nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) throw std::invalid_argument("ME state is not a JSON object");
  if (!j.contains("partitions") || !j["partitions"].is_array())
    throw std::invalid_argument("ME state has no partitions");
  if (j["partitions"].size() > 20) throw std::invalid_argument("ME state lists more than 20 partitions");
  MeState state;
  for (const auto &p : j["partitions"]) {
    if (!p.is_object() || !p.contains("name") || !p["name"].is_string() || !p.contains("version") ||
        !p["version"].is_string()) {
      throw std::invalid_argument("ME partition needs a name and a version");
    }
    MePartitionState part;
    part.name = p["name"].get<std::string>();
    if (part.name.size() != 4) throw std::invalid_argument("ME partition name '" + part.name + "' is not 4 characters");
    if (state.Find(part.name)) throw std::invalid_argument("ME partition " + part.name + " is listed twice");
    auto version = updateimage::ParseMeVersion(p["version"].get<std::string>());
    if (!version) throw std::invalid_argument("ME partition " + part.name + " has a malformed version");
    part.version = *version;
    if (p.contains("variant_key")) {
      if (!p["variant_key"].is_number_unsigned() || p["variant_key"].get<uint64_t>() > 0xFFFFFFFFu) {
        throw std::invalid_argument("ME partition " + part.name + " has a malformed variant key");
      }
      part.variantKey = p["variant_key"].get<uint32_t>();
    }
    state.partitions.push_back(part);
  }
  if (j.contains("last_final_status")) {
    if (!j["last_final_status"].is_number_unsigned()) throw std::invalid_argument("malformed last_final_status");
    state.lastFinalStatus = j["last_final_status"].get<uint32_t>();
  }
  if (j.contains("last_update_applied")) {
    if (!j["last_update_applied"].is_boolean()) throw std::invalid_argument("malformed last_update_applied");
    state.lastUpdateApplied = j["last_update_applied"].get<bool>();
  }
  return state;
}

}  // namespace platform::board
