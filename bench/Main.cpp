// fw_bench: every benchmark of bench/, then the ratios against their
// targets. Exit 1 when a ratio misses its target or a benchmark failed.
#include <benchmark/benchmark.h>

#include "Targets.h"

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return bench::CheckTargets();
}
