#include "report/FlashMap.h"

#include <algorithm>
#include <cstdio>

#include "report/Html.h"

namespace fwsim::report {
namespace {

constexpr uint64_t kRowBytes = 0x40000;  // 256 KiB a row
constexpr double kRowWidth = 1024;       // so 256 bytes a unit
constexpr double kLeft = 78, kTop = 4, kRowHeight = 11, kRowGap = 3;

std::string Num(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", v);
  std::string s = text;
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  return s;
}

double X(uint64_t inRow) { return kLeft + static_cast<double>(inRow) * kRowWidth / kRowBytes; }
double Y(uint64_t row) { return kTop + static_cast<double>(row) * (kRowHeight + kRowGap); }

// [start, end) as one path: a rectangle on every row it touches. Anything
// narrower than a unit is drawn a unit wide so it can be seen and hovered.
std::string RangePath(uint64_t start, uint64_t end, double inset = 0) {
  std::string d;
  for (uint64_t at = start; at < end;) {
    const uint64_t row = at / kRowBytes;
    const uint64_t rowEnd = std::min(end, (row + 1) * kRowBytes);
    const double x = X(at % kRowBytes);
    const double w = std::max(1.0, X(rowEnd - row * kRowBytes) - x);
    d += "M" + Num(x) + " " + Num(Y(row) + inset) + "h" + Num(w) + "v" + Num(kRowHeight - 2 * inset) + "h" + Num(-w) +
         "z";
    at = rowEnd;
  }
  return d;
}

}  // namespace

const StateStyle *StyleOf(const std::vector<StateStyle> &styles, const std::string &state) {
  for (const StateStyle &s : styles)
    if (s.state == state) return &s;
  return nullptr;
}

std::string StateCell(const std::vector<StateStyle> &styles, const std::string &state) {
  const StateStyle *style = StyleOf(styles, state);
  const std::string fill = style ? style->fill : "#fff";
  return "<svg class=\"swatch\" width=\"16\" height=\"12\" aria-hidden=\"true\"><rect width=\"16\" height=\"12\" "
         "fill=\"" +
         fill + "\" stroke=\"#333\" stroke-width=\"1\"/></svg> " + Escape(style ? style->label : state);
}

std::string FlashMapFigure(const FlashMap &m) {
  const uint64_t rows = std::max<uint64_t>(1, (m.flashSize + kRowBytes - 1) / kRowBytes);
  const double height = Y(rows) + kTop;
  std::string out;
  out.reserve(m.blocks.size() * 260 + rows * 120 + 4096);
  out += "<figure class=\"flash-map\">\n<svg id=\"flash-map\" class=\"map\" viewBox=\"0 0 " +
         Num(kLeft + kRowWidth + 6) + " " + Num(height) +
         "\" role=\"img\" aria-labelledby=\"flash-map-caption\" data-info-box=\"flash-map-info\">\n";
  // Rows: the part's extent, each labelled with its first offset.
  out += "<g class=\"rows\">";
  for (uint64_t row = 0; row < rows; ++row) {
    const uint64_t rowStart = row * kRowBytes;
    const uint64_t rowEnd = std::min(m.flashSize, rowStart + kRowBytes);
    out += "<rect x=\"" + Num(kLeft) + "\" y=\"" + Num(Y(row)) + "\" width=\"" + Num(X(rowEnd - rowStart) - kLeft) +
           "\" height=\"" + Num(kRowHeight) + "\" fill=\"#fff\" stroke=\"#bbb\" stroke-width=\".5\"/>";
    if (row % 4 == 0)
      out += "<text x=\"" + Num(kLeft - 4) + "\" y=\"" + Num(Y(row) + kRowHeight - 2) + "\" text-anchor=\"end\">" +
             HexText(rowStart) + "</text>";
  }
  out += "</g>\n<g class=\"pass-ranges\">";
  for (const MapRange &r : m.passRanges)
    out += "<path class=\"pass-range\" d=\"" + RangePath(r.start, r.end) +
           "\" fill=\"#56B4E9\" fill-opacity=\".28\"><title>" + Escape(r.label) + "</title></path>";
  out += "</g>\n";
  if (m.tagWindow)
    out += "<path class=\"tag-window\" d=\"" + RangePath(m.tagWindow->start, m.tagWindow->end) +
           "\" fill=\"none\" stroke=\"#000\" stroke-width=\"1.2\" stroke-dasharray=\"3 2\"><title>" +
           Escape(m.tagWindow->label) + "</title></path>\n";
  out += "<g class=\"blocks\">\n";
  for (const MapBlock &b : m.blocks) {
    const StateStyle *style = StyleOf(m.styles, b.state);
    out += "<a href=\"#block-" + std::to_string(b.index) + "\"><path class=\"block s-" + Escape(b.state) +
           "\" data-block=\"" + std::to_string(b.index) + "\" data-state=\"" + Escape(b.state) + "\" data-offset=\"" +
           std::to_string(b.offset) + "\" data-size=\"" + std::to_string(b.size) + "\" d=\"" +
           RangePath(b.offset, b.offset + b.size, 1) + "\" fill=\"" + (style ? style->fill : "#fff") +
           "\" stroke=\"#222\" stroke-width=\".5\"><title>" + Escape(b.title) + "</title></path></a>\n";
  }
  out += "</g>\n";
  if (m.tagAt) {
    const uint64_t row = *m.tagAt / kRowBytes;
    const double x = X(*m.tagAt % kRowBytes);
    out += "<path class=\"tag\" d=\"M" + Num(x) + " " + Num(Y(row) - 2) +
           "l4 -4h-8z\" fill=\"#000\"><title>BIOS tag at flash offset " + HexText(*m.tagAt) + "</title></path>\n";
  }
  out +=
      "</svg>\n<p class=\"map-info\" id=\"flash-map-info\" aria-live=\"polite\">Point at a block for its offsets "
      "(they are in the table below too).</p>\n<figcaption id=\"flash-map-caption\">" +
      Escape(m.caption) + "</figcaption>\n<ul class=\"legend\">";
  for (const StateStyle &s : m.styles) {
    const size_t count = static_cast<size_t>(
        std::count_if(m.blocks.begin(), m.blocks.end(), [&](const MapBlock &b) { return b.state == s.state; }));
    out += "<li>" + StateCell(m.styles, s.state) + " <span class=\"count\">(" + std::to_string(count) + ")</span></li>";
  }
  if (!m.passRanges.empty())
    out +=
        "<li><svg class=\"swatch\" width=\"16\" height=\"12\" aria-hidden=\"true\"><rect width=\"16\" height=\"12\" "
        "fill=\"#56B4E9\" fill-opacity=\".28\" stroke=\"#333\"/></svg> a range the region passes write</li>";
  if (m.tagWindow)
    out +=
        "<li><svg class=\"swatch\" width=\"16\" height=\"12\" aria-hidden=\"true\"><rect width=\"16\" height=\"12\" "
        "fill=\"none\" stroke=\"#000\" stroke-dasharray=\"3 2\"/></svg> the BIOS tag window" +
        std::string(m.tagAt ? " (&#9660; the tag)" : "") + "</li>";
  out += "</ul>\n</figure>\n";
  return out;
}

}  // namespace fwsim::report
