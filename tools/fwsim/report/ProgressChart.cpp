#include "report/ProgressChart.h"

#include <algorithm>
#include <cstdio>

#include "report/Html.h"

namespace fwsim::report {
namespace {

constexpr double kWidth = 640, kHeight = 190, kLeft = 60, kRight = 12, kTop = 10, kBottom = 34;

std::string Num(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", v);
  return text;
}

std::string Ms(uint64_t ns) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f ms", static_cast<double>(ns) / 1e6);
  return text;
}

const char *PhaseFill(const std::string &phase) {
  if (phase == "writing") return "#56B4E9";
  if (phase == "done") return "#009E73";
  return nullptr;
}

}  // namespace

std::string ProgressChart(const std::vector<ProgressPoint> &points, int64_t total) {
  if (points.empty()) return "";
  const uint64_t t0 = points.front().ns;
  const uint64_t span = std::max<uint64_t>(1, points.back().ns - t0);
  const int64_t top = std::max<int64_t>(1, total);
  const double w = kWidth - kLeft - kRight, h = kHeight - kTop - kBottom;
  auto x = [&](uint64_t ns) { return kLeft + static_cast<double>(ns - t0) * w / static_cast<double>(span); };
  auto y = [&](int64_t pending) {
    const int64_t done = std::clamp<int64_t>(total - pending, 0, top);
    return kTop + h - static_cast<double>(done) * h / static_cast<double>(top);
  };
  std::string out = "<figure class=\"progress\">\n<svg id=\"progress-chart\" viewBox=\"0 0 " + Num(kWidth) + " " +
                    Num(kHeight) + "\" role=\"img\" aria-labelledby=\"progress-caption\">\n";
  // Phase bands.
  for (size_t i = 0; i + 1 < points.size(); ++i) {
    const char *fill = PhaseFill(points[i].phase);
    if (fill == nullptr || points[i + 1].ns == points[i].ns) continue;
    out += "<rect class=\"phase phase-" + Escape(points[i].phase) + "\" x=\"" + Num(x(points[i].ns)) + "\" y=\"" +
           Num(kTop) + "\" width=\"" + Num(x(points[i + 1].ns) - x(points[i].ns)) + "\" height=\"" + Num(h) +
           "\" fill=\"" + fill + "\" fill-opacity=\".22\"/>";
  }
  out += "\n<path class=\"axis\" d=\"M" + Num(kLeft) + " " + Num(kTop) + "V" + Num(kTop + h) + "H" + Num(kLeft + w) +
         "\" fill=\"none\" stroke=\"#333\"/>\n";
  out += "<text x=\"" + Num(kLeft - 6) + "\" y=\"" + Num(kTop + 8) + "\" text-anchor=\"end\">" + std::to_string(total) +
         "</text><text x=\"" + Num(kLeft - 6) + "\" y=\"" + Num(kTop + h) + "\" text-anchor=\"end\">0</text>";
  out += "<text x=\"" + Num(kLeft) + "\" y=\"" + Num(kHeight - 18) + "\">0 ms</text><text x=\"" + Num(kLeft + w) +
         "\" y=\"" + Num(kHeight - 18) + "\" text-anchor=\"end\">" + Ms(span) + "</text>";
  out += "<text x=\"" + Num(kLeft + w / 2) + "\" y=\"" + Num(kHeight - 4) +
         "\" text-anchor=\"middle\">virtual time since Update began</text>";
  out += "<text transform=\"translate(12 " + Num(kTop + h / 2) +
         ") rotate(-90)\" text-anchor=\"middle\">units done</text>\n";
  std::string d = "M" + Num(x(points.front().ns)) + " " + Num(y(points.front().pendingUnits));
  for (size_t i = 1; i < points.size(); ++i) d += "H" + Num(x(points[i].ns)) + "V" + Num(y(points[i].pendingUnits));
  out += "<path class=\"line\" d=\"" + d + "\" fill=\"none\" stroke=\"#0072B2\" stroke-width=\"2\"/>\n</svg>\n";

  uint64_t writeFrom = 0, writeTo = 0;
  bool writing = false;
  for (const ProgressPoint &p : points) {
    if (p.phase == "writing" && !writing) writeFrom = p.ns, writing = true;
    if (p.phase != "idle") writeTo = p.ns;
  }
  out += "<figcaption id=\"progress-caption\">Units of 4 KiB of work done (" + std::to_string(total) +
         " in all, as Validate counted them) over " + Ms(span) + " of virtual time, from " +
         std::to_string(points.size()) + " progress callbacks";
  if (writing) out += "; the write phase ran from " + Ms(writeFrom - t0) + " to " + Ms(writeTo - t0);
  out +=
      ".</figcaption>\n<ul class=\"legend\"><li><svg class=\"swatch\" width=\"16\" height=\"12\" "
      "aria-hidden=\"true\"><rect "
      "width=\"16\" height=\"12\" fill=\"#56B4E9\" fill-opacity=\".22\" stroke=\"#333\"/></svg> phase: "
      "writing</li><li><svg "
      "class=\"swatch\" width=\"16\" height=\"12\" aria-hidden=\"true\"><rect width=\"16\" height=\"12\" "
      "fill=\"#009E73\" "
      "fill-opacity=\".22\" stroke=\"#333\"/></svg> phase: done</li></ul>\n";
  out +=
      "<details><summary>The progress samples</summary>\n<table class=\"samples\"><thead><tr><th scope=\"col\">virtual "
      "time</th>"
      "<th scope=\"col\">units still to do</th><th scope=\"col\">phase</th></tr></thead><tbody>\n";
  for (const ProgressPoint &p : points)
    out += "<tr><td>" + Ms(p.ns - t0) + "</td><td>" + std::to_string(p.pendingUnits) + "</td><td>" + Escape(p.phase) +
           "</td></tr>\n";
  return out + "</tbody></table>\n</details>\n</figure>\n";
}

}  // namespace fwsim::report
