// What an update image asks of the board's ME, read by the tool itself (as
// fwsim image show reads it) so that the report can judge the ME by the
// image and not only by what reached the ME: the ME file the firmware looks
// for (found as the firmware finds it), the versions of the ME image it
// carries, and why the firmware refuses that image before sending any of it
// (a table without a required partition, a malformed table, a bare
// partition a full update does not take, a file that cannot be unpacked).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace fwsim {

using MeVersions = std::vector<std::pair<std::string, std::string>>;  // partition, "a.b.c.d"

struct MeTarget {
  bool carried = false;  // the image has the ME file (readable or not)
  std::string absent;    // why there is no ME file ("" when carried)
  MeVersions versions;   // of the ME image's partitions, first entry of each name
  std::string problem;   // why the firmware refuses it before sending; "" when it does not
};

// signedArea: the image's, as the image check found it.
MeTarget ReadMeTarget(std::span<const uint8_t> image, uint32_t signedArea);

}  // namespace fwsim
