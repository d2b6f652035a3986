// The files a scenario names (images, Secure Boot databases), read relative
// to the scenario file's folder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/scenario/JsonReader.h"

namespace platform::dxe::scenario {

class ScenarioFiles {
 public:
  explicit ScenarioFiles(const std::string &baseDir) : baseDir_(baseDir) {}

  const std::string &BaseDir() const { return baseDir_; }

  // The whole file name names, refused at v when it cannot be read, is
  // empty or is larger than image files may be.
  std::vector<uint8_t> ReadFile(const JsonValue &v, const std::string &name,
                                const std::string &what = "image file") const;

 private:
  std::string baseDir_;
};

}  // namespace platform::dxe::scenario
