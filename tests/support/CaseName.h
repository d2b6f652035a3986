// Names table cases after their own `name` field, so ctest lists
// "Suite/Test/boundary_case" instead of a running number, and prints them by
// it too: gtest shows each parameter beside the test's name (ctest's name
// carries it), as its bytes unless a PrintTo for its type is found next to
// the type. A namespace that declares case structs says
//   using fwtest::PrintTo;
// and every struct there with a `name` prints as that name.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace fwtest {

struct CaseName {
  template <typename Case>
  std::string operator()(const ::testing::TestParamInfo<Case> &info) const {
    return std::string(info.param.name);
  }
};

template <typename Case>
requires requires(const Case &c, std::ostream &os) { os << c.name; }
void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

}  // namespace fwtest
