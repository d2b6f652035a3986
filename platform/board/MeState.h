// What the board's ME keeps between boots: its partitions with their running
// versions and variant keys, and the outcome of the last update. A plain
// value that saves to and loads from JSON text.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/updateimage/MeImageBuild.h"

namespace platform::board {

using MeVersion = updateimage::MeVersion;  // major, minor, hotfix, build

struct MePartitionState {
  std::string name;  // four characters
  MeVersion version{};
  uint32_t variantKey = 0;
  bool operator==(const MePartitionState &) const = default;
};

struct MeState {
  std::vector<MePartitionState> partitions;
  // Status of the last end reply (0: applied), and whether an image was applied.
  uint32_t lastFinalStatus = 0;
  bool lastUpdateApplied = false;
  bool operator==(const MeState &) const = default;

  // FTPR, NFTP, RBEP, PMCP, LOCL (key 0x11), WCOD (key 0x21), ISHC, all at 16.1.25.1932.
  static MeState Default();
  MePartitionState *Find(const std::string &name);
  const MePartitionState *Find(const std::string &name) const;

  std::string ToJson() const;
  // std::invalid_argument with the reason for malformed text.
  static MeState FromJson(const std::string &text);
};

// "a.b.c.d"; the update-image library's text, one form for both sides.
inline std::string VersionText(const MeVersion &version) { return updateimage::MeVersionText(version); }
// The ME's four-character code as text (updateimage::MeFourCc the other way).
inline std::string FourCcText(uint32_t code) { return updateimage::MeFourCcText(code); }

}  // namespace platform::board
