// A property a harness checks on every input. A broken one aborts, so the
// fuzzer (or the corpus run) stops on the input that broke it and says why.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace fuzz {

[[noreturn]] inline void Fail(const char *file, int line, const char *condition, const std::string &detail) {
  std::fprintf(stderr, "%s:%d: property broken: %s%s%s\n", file, line, condition, detail.empty() ? "" : ": ",
               detail.c_str());
  std::abort();
}

// With FUZZ_TRACE set in the environment a harness says what each input did,
// for reading a reproducer.
inline bool Tracing() {
  static const bool on = std::getenv("FUZZ_TRACE") != nullptr;
  return on;
}

template <typename... Args>
void Trace(const char *format, Args... args) {
  if (Tracing()) std::fprintf(stderr, format, args...);
}

}  // namespace fuzz

#define FUZZ_CHECK(condition, detail)                                         \
  do {                                                                        \
    if (!(condition)) ::fuzz::Fail(__FILE__, __LINE__, #condition, (detail)); \
  } while (0)
