/*
 * Collects the closing lines that benchmarks register during static initialisation and, after the
 * run, prints them and turns a missed ratio or a recorded failure into the exit code.
 */
#include "Targets.h"

#include <cstdio>

namespace bench {

namespace {

// Built on first use, so static objects in other source files can register in whatever order they
// are initialised.
std::vector<Closing> &Closings() {
  static std::vector<Closing> closings;
  return closings;
}

bool gFailed = false;

}  // namespace

RegisterClosing::RegisterClosing(Closing closing) { Closings().push_back(std::move(closing)); }

void Fail(benchmark::State &state, const std::string &why) {
  gFailed = true;
  state.SkipWithError(why.c_str());
}

int CheckTargets() {
  bool missed = false;
  for (const Closing &closing : Closings()) {
    const std::string note = closing.note();
    if (!note.empty()) std::printf("\n%s", note.c_str());
    for (const Ratio &ratio : closing.ratios()) {
      // A value equal to its target passes; NaN compares false and counts as missed.
      const bool met = ratio.value <= ratio.target;
      missed = missed || !met;
      std::printf("%s: %.2fx (target: at most %gx)%s\n", ratio.what.c_str(), ratio.value, ratio.target,
                  met ? "" : ": MISSED");
    }
  }
  if (gFailed) std::printf("a benchmark could not measure (see its error above)\n");
  return missed || gFailed ? 1 : 0;
}

}  // namespace bench
