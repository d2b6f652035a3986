#include "platform/scenario/ScenarioIds.h"

namespace platform::dxe::scenario {

std::string ScenarioIds::Claim(const Members &m, const char *kind) {
  std::string out = m.String("id");
  if (out.empty()) Refuse(m.Need("id"), std::string("a ") + kind + " id cannot be empty");
  if (!ids_.emplace(out, m.Need("id").line).second)
    Refuse(m.Need("id"), "id \"" + out + "\" is used twice (first on line " + std::to_string(ids_[out]) + ")");
  return out;
}

int ScenarioIds::VolumeIndex(const JsonValue &v, const std::string &key) const {
  std::string id = Members::AsString(v, key);
  for (size_t i = 0; i < volumeIds_.size(); ++i)
    if (volumeIds_[i] == id) return static_cast<int>(i);
  Refuse(v, "\"" + key + "\" names no volume: \"" + id + "\"");
}

}  // namespace platform::dxe::scenario
