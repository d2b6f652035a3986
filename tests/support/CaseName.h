// Names table cases after their own `name` field, so ctest lists
// "Suite/Test/boundary_case" instead of a running number.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace fwtest {

struct CaseName {
  template <typename Case>
  std::string operator()(const ::testing::TestParamInfo<Case> &info) const {
    return std::string(info.param.name);
  }
};

}  // namespace fwtest
