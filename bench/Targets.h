// The ratios the benchmarks measure and the most each may be. fw_bench
// prints them after the run and exits 1 when one misses its target, or when
// a benchmark could not measure (a failed update, a refused stream).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace bench {

struct Ratio {
  std::string what;  // "decompress / copy, ME image"
  double value = 0;
  double target = 0;  // at most
};

// A benchmark's closing lines: the note it prints and the ratios it
// measured; a ratio whose benchmarks did not run (filtered out) is left out.
struct Closing {
  std::function<std::string()> note;
  std::function<std::vector<Ratio>()> ratios;
};

struct RegisterClosing {
  explicit RegisterClosing(Closing closing);
};

// SkipWithError, remembered: the run then fails.
void Fail(benchmark::State &state, const std::string &why);

// Prints every note and ratio against its target; 0 when all are met.
int CheckTargets();

}  // namespace bench
