// The ids of a scenario's volumes and devices: one name space for both, so
// that an install step or a parent names one thing.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/scenario/ScenarioMembers.h"

namespace platform::dxe::scenario {

class ScenarioIds {
 public:
  // The "id" member of m; refused when empty or used before.
  std::string Claim(const Members &m, const char *kind);
  void AddVolume(const std::string &id) { volumeIds_.push_back(id); }
  // The index of the volume the string v names, in the order of "volumes".
  int VolumeIndex(const JsonValue &v, const std::string &key) const;
  const std::string &VolumeId(int index) const { return volumeIds_[index]; }

 private:
  std::vector<std::string> volumeIds_;
  std::map<std::string, int> ids_;  // each id and the line it was first used on
};

}  // namespace platform::dxe::scenario
