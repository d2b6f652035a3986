// Runs one job per input on worker processes (the platform model is one
// instance per process at a time), each job's JSON result collected in input
// order. A worker that dies leaves its unfinished jobs without a result.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "Output.h"

namespace fwsim {

std::vector<std::optional<Json>> RunOnWorkers(size_t count, unsigned workers, const std::function<Json(size_t)> &job);

}  // namespace fwsim
