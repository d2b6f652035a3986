// The flash part drawn at true scale: rows of 256 KiB, each block one SVG
// path over the rows it spans, filled by its state (colour and pattern), with
// its offsets and size in a <title>; the ranges the region passes write and
// the BIOS tag window behind it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace fwsim::report {

struct StateStyle {
  std::string state;  // as the JSON names it
  std::string fill;   // colour or url(#pattern)
  std::string label;  // for people, in the legend and the tables
};

struct MapBlock {
  uint64_t index = 0, offset = 0, size = 0;
  std::string state;
  std::string title;  // the hover text
};

struct MapRange {
  uint64_t start = 0, end = 0;
  std::string label;
};

struct FlashMap {
  uint64_t flashSize = 16 * 1024 * 1024;
  std::vector<MapRange> passRanges;
  std::optional<MapRange> tagWindow;
  std::optional<uint64_t> tagAt;
  std::vector<MapBlock> blocks;
  std::vector<StateStyle> styles;
  std::string caption;
};

// The figure: the SVG map, its legend and the line hover fills in.
std::string FlashMapFigure(const FlashMap &map);

const StateStyle *StyleOf(const std::vector<StateStyle> &styles, const std::string &state);
// A swatch and the state's label, for table cells and legends.
std::string StateCell(const std::vector<StateStyle> &styles, const std::string &state);

}  // namespace fwsim::report
