// Update's progress as a small step chart: units done against virtual time,
// the progress record's phases as bands behind it, and the samples as a table.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fwsim::report {

struct ProgressPoint {
  uint64_t ns = 0;
  int64_t pendingUnits = 0;
  std::string phase;
};

std::string ProgressChart(const std::vector<ProgressPoint> &points, int64_t totalUnits);

}  // namespace fwsim::report
