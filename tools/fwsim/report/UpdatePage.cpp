// The update report: the verdict as the text output words it, the calls, the
// flash map with every block's fate, the blocks as a table, the BIOS tag,
// the ME before and after, and the progress over virtual time.
#include <algorithm>
#include <cstdio>

#include "report/FlashMap.h"
#include "report/Pages.h"
#include "report/ProgressChart.h"

namespace fwsim::report {
namespace {

const std::vector<StateStyle> &UpdateStyles() {
  static const std::vector<StateStyle> styles = {
      {"written", "#0072B2", "written, and the flash holds the image there"},
      {"refused", "url(#p-cross)", "refused by the flash service"},
      {"never-written", "url(#p-stripes)", "never written, although the flash differs from the image there"},
      {"written-differs", "url(#p-dots)", "written, but the flash differs from the image there now"},
      {"unchanged", "url(#p-grid)", "left as it was (the flash already held the image there)"},
  };
  return styles;
}

std::string CallText(const Json &call) {
  if (call.is_null()) return "not called";
  if (Member(call, "code").is_null()) return "the platform reset or halted during the call";
  char code[16];
  std::snprintf(code, sizeof code, "0x%08llX", static_cast<unsigned long long>(Number(Member(call, "code"))));
  return code + std::string(" ") + Text(Member(call, "code_name")) + " \u201C" + Text(Member(call, "status_text")) +
         "\u201D; pending units after it: " + Text(Member(call, "pending_units"));
}

std::string Verdict(const Json &d) {
  const bool ok = Flag(Member(d, "done")) || (Flag(Member(d, "validate_only")) && Flag(Member(d, "valid")));
  std::string out =
      "<section class=\"verdict " + std::string(ok ? "ok" : "fail") + "\" id=\"verdict\">\n<h2>Result</h2>\n";
  for (const Json &line : Member(d, "result_lines"))
    out += "<p class=\"result-line\"><span class=\"badge\">" + std::string(ok ? "done" : "not done") + "</span> " +
           Escape(Text(line)) + "</p>\n";
  return out + "</section>\n";
}

std::string Summary(const Json &d) {
  std::string out = "<section><h2>The run</h2>\n<dl class=\"facts\">\n";
  out += Row("Validate", Escape(CallText(Member(d, "validate"))));
  if (Flag(Member(d, "validate_only"))) {
    out += Row("Update", "not called (--validate-only); the board is unchanged");
    return out + "</dl>\n</section>\n";
  }
  out += Row("Update",
             Member(d, "update").is_null() ? "not called (Validate failed)" : Escape(CallText(Member(d, "update"))));
  if (const Json &smm = Member(d, "smm_refusal"); smm.is_string() && !smm.get<std::string>().empty())
    out += Row("SMM flash services", Escape(smm.get<std::string>()));
  out += Row("write phase", Flag(Member(d, "write_phase"))
                                ? Escape(Text(Member(d, "write_phase_seconds"))) + " s (this run, from CMOS byte 0x60)"
                                : "no write phase in this run (CMOS byte 0x60 holds " +
                                      Escape(Text(Member(d, "cmos_flash_seconds"))) + ", from an earlier run)");
  out += Row("blocks", "written: " + Escape(Text(Member(d, "blocks_written"))) +
                           ", refused: " + Escape(Text(Member(d, "blocks_refused"))) + "; the passes hand over " +
                           Escape(Text(Member(d, "blocks_expected"))) + ", of which the flash differs in " +
                           Escape(Text(Member(d, "blocks_differing"))));
  for (const Json &why : Member(d, "refusals")) out += Row("refused", Escape(Text(why)));
  out += Row("flash", Flag(Member(d, "flash_changed")) ? "changed" : "unchanged");
  const Json &reset = Member(d, "reset");
  out += Row("reset", Flag(Member(reset, "armed")) ? Escape(Text(Member(reset, "type"))) + " reset armed, data " +
                                                         Escape(Text(Member(reset, "data")))
                                                   : "none armed");
  return out + "</dl>\n</section>\n";
}

std::string BlockTitle(const Json &b, const StateStyle *style) {
  const uint64_t offset = Number(Member(b, "flash_offset")), size = Number(Member(b, "size"));
  std::string title = "block " + Text(Member(b, "index")) + ": flash " + HexText(offset) + "\u2013" +
                      HexText(offset + size) + " (" + SizeText(size) + "), " +
                      (style ? style->label : Text(Member(b, "state")));
  if (!Member(b, "refusal").is_null()) title += ": " + Text(Member(b, "refusal"));
  return title;
}

std::string Map(const Json &d) {
  FlashMap map;
  map.flashSize = Number(Member(d, "flash_size"), map.flashSize);
  map.styles = UpdateStyles();
  for (const Json &r : Member(d, "pass_ranges")) {
    const uint64_t start = Number(Member(r, "start")), end = Number(Member(r, "end"));
    map.passRanges.push_back(
        {start, end, "range the region passes write: " + HexText(start) + "\u2013" + HexText(end)});
  }
  const Json &tag = Member(d, "bios_tag");
  if (const Json &window = Member(tag, "window"); window.is_object()) {
    const uint64_t start = Number(Member(window, "start")), end = Number(Member(window, "end"));
    map.tagWindow = MapRange{start, end, "BIOS tag window " + HexText(start) + "\u2013" + HexText(end)};
  }
  if (const Json &after = Member(tag, "after"); after.is_object()) map.tagAt = Number(Member(after, "flash_offset"));
  for (const Json &b : Member(d, "blocks")) {
    const std::string state = Text(Member(b, "state"));
    map.blocks.push_back({Number(Member(b, "index")), Number(Member(b, "flash_offset")), Number(Member(b, "size")),
                          state, BlockTitle(b, StyleOf(map.styles, state))});
  }
  map.caption = "The flash part (" + SizeText(map.flashSize) + ") at true scale, 256 KiB a row: each of the image's " +
                std::to_string(map.blocks.size()) + " blocks where it lies, by what became of it.";
  std::string out = "<section><h2>The flash part</h2>\n" + FlashMapFigure(map);
  out +=
      "<table id=\"block-table\" class=\"sortable\" data-filter=\"state\">\n<caption>Every block of the "
      "image</caption>\n"
      "<thead><tr><th scope=\"col\">block</th><th scope=\"col\">flash offset</th><th scope=\"col\">end</th>"
      "<th scope=\"col\">size</th><th scope=\"col\">image data at</th><th scope=\"col\">a pass hands it over</th>"
      "<th scope=\"col\">what happened</th><th scope=\"col\">flash held it before</th><th scope=\"col\">why "
      "refused</th>"
      "</tr></thead>\n<tbody>\n";
  for (const Json &b : Member(d, "blocks")) {
    const uint64_t offset = Number(Member(b, "flash_offset")), size = Number(Member(b, "size"));
    const std::string state = Text(Member(b, "state"));
    out += "<tr id=\"block-" + Text(Member(b, "index")) + "\" data-state=\"" + Escape(state) + "\"><td>" +
           Escape(Text(Member(b, "index"))) + "</td><td data-sort=\"" + std::to_string(offset) + "\"><code>" +
           HexText(offset) + "</code></td><td data-sort=\"" + std::to_string(offset + size) + "\"><code>" +
           HexText(offset + size) + "</code></td><td data-sort=\"" + std::to_string(size) + "\">" + SizeText(size) +
           "</td><td data-sort=\"" + std::to_string(Number(Member(b, "data_offset"))) + "\"><code>" +
           HexText(Number(Member(b, "data_offset"))) + "</code></td><td>" +
           (Flag(Member(b, "handed_over")) ? "yes" : "no") + "</td><td class=\"state\">" +
           StateCell(map.styles, state) + "</td><td>" + (Flag(Member(b, "held_before")) ? "yes" : "no") + "</td><td>" +
           (Member(b, "refusal").is_null() ? "" : Escape(Text(Member(b, "refusal")))) + "</td></tr>\n";
  }
  return out + "</tbody>\n</table>\n</section>\n";
}

std::string TagText(const Json &tag) {
  if (!tag.is_object()) return "none in the tag window";
  return "at flash offset <code>" + HexText(Number(Member(tag, "flash_offset"))) + "</code>: project \u201C" +
         Escape(Text(Member(tag, "project_name"))) + "\u201D / \u201C" + Escape(Text(Member(tag, "project_name2"))) +
         "\u201D, vendor \u201C" + Escape(Text(Member(tag, "vendor_name"))) + "\u201D, outdated flag " +
         Escape(Text(Member(tag, "outdated_flag")));
}

std::string Tag(const Json &d) {
  const Json &tag = Member(d, "bios_tag");
  if (!tag.is_object()) return "";
  return "<section><h2>The BIOS tag</h2>\n<dl class=\"facts\">\n" + Row("before", TagText(Member(tag, "before"))) +
         Row("after", TagText(Member(tag, "after"))) + "</dl>\n</section>\n";
}

std::string Me(const Json &d) {
  const Json &me = Member(d, "me");
  std::string out = "<section><h2>The ME</h2>\n";
  if (!me.is_object()) return out + "<p>The board has no ME.</p>\n</section>\n";
  out += "<p class=\"me-line\">ME update: " + Escape(Text(Member(me, "line"))) + "</p>\n<dl class=\"facts\">\n";
  out += Row("final status",
             Member(me, "final_status").is_null() ? "none this run" : HexText(Number(Member(me, "final_status"))));
  if (!Member(me, "refusal").is_null()) out += Row("the ME refused", Escape(Text(Member(me, "refusal"))));
  if (!Member(me, "fault").is_null()) out += Row("fault made", Escape(Text(Member(me, "fault"))));
  out +=
      "</dl>\n<table id=\"me-table\"><caption>The ME's partitions</caption>\n<thead><tr><th "
      "scope=\"col\">partition</th>"
      "<th scope=\"col\">version before</th><th scope=\"col\">version after</th><th "
      "scope=\"col\">changed</th></tr></thead>\n<tbody>\n";
  const Json &before = Member(me, "versions_before"), &after = Member(me, "versions_after");
  std::vector<std::string> names;
  for (const Json *versions : {&before, &after})
    if (versions->is_object())
      for (auto it = versions->begin(); it != versions->end(); ++it)
        if (std::find(names.begin(), names.end(), it.key()) == names.end()) names.push_back(it.key());
  for (const std::string &name : names) {
    const std::string was = Text(Member(before, name.c_str())), is = Text(Member(after, name.c_str()));
    out += "<tr><th scope=\"row\">" + Escape(name) + "</th><td>" + Escape(was) + "</td><td>" + Escape(is) +
           "</td><td>" + (was == is ? "no" : "<strong>yes</strong>") + "</td></tr>\n";
  }
  return out + "</tbody>\n</table>\n</section>\n";
}

std::string Progress(const Json &d) {
  const Json &progress = Member(d, "progress");
  const Json &samples = Member(progress, "samples");
  if (!samples.is_array() || samples.empty()) return "";
  std::vector<ProgressPoint> points;
  for (const Json &s : samples)
    points.push_back(
        {Number(Member(s, "ns")),
         static_cast<int64_t>(Member(s, "pending_units").is_number() ? Member(s, "pending_units").get<int64_t>() : 0),
         Text(Member(s, "phase"))});
  return "<section><h2>Progress over virtual time</h2>\n" +
         ProgressChart(points, static_cast<int64_t>(Number(Member(progress, "total_units")))) + "</section>\n";
}

}  // namespace

Page UpdatePage(const Json &d) {
  const bool ok = Flag(Member(d, "done")) || (Flag(Member(d, "validate_only")) && Flag(Member(d, "valid")));
  Page page;
  page.kind = "update";
  page.title = std::string("fwsim update: ") + (ok ? "done" : "not done");
  page.heading = "fwsim update";
  page.body = Verdict(d) + ErrorParagraph(d) + Summary(d) + Map(d) + Tag(d) + Me(d) + Progress(d);
  return page;
}

}  // namespace fwsim::report
