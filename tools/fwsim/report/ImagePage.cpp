// The image show report: the image's layout and headers, its blocks drawn
// where they land on the flash part and coloured by their signatures, the
// blocks as a table, and the ME volume with its partitions.
#include "report/FlashMap.h"
#include "report/Pages.h"

namespace fwsim::report {
namespace {

const std::vector<StateStyle> &SignatureStyles() {
  static const std::vector<StateStyle> styles = {
      {"valid", "#0072B2", "signature valid"},
      {"invalid", "url(#p-cross)", "signature invalid"},
      {"unsigned", "url(#p-stripes)", "unsigned"},
      {"not checked", "url(#p-grid)", "signature not checked (no key given)"},
  };
  return styles;
}

}  // namespace

Page ImagePage(const Json &d) {
  Page page;
  page.kind = "image";
  page.title = "fwsim image show " + Text(Member(d, "image"));
  page.heading = page.title;
  std::string &out = page.body;
  out += ErrorParagraph(d);
  const Json &container = Member(d, "container"), &capsule = Member(d, "capsule"), &signature = Member(d, "signature");
  out += "<section><h2>The image</h2>\n<dl class=\"facts\">\n";
  out += Row("layout", Escape(Text(Member(d, "layout"))) + ", " + SizeText(Number(Member(d, "file_size"))) +
                           " (signed area " + HexText(Number(Member(d, "signed_area"))) + ", " +
                           Escape(Text(Member(d, "trailing_bytes"))) + " bytes after it)");
  out += Row("container", "version " + Escape(Text(Member(container, "version"))) + ", " +
                              Escape(Text(Member(container, "block_count"))) + " blocks, the first at " +
                              HexText(Number(Member(container, "first_block_offset"))));
  out += Row("capsule", Escape(Text(Member(capsule, "guid"))) + " at " + HexText(Number(Member(capsule, "offset"))) +
                            ", flags " + HexText(Number(Member(capsule, "flags"))));
  out += Row("signed area's signature",
             Escape(Text(Member(signature, "status"))) + " (key " + Escape(Text(Member(signature, "key_id"))) + ")");
  out += "</dl>\n</section>\n";

  FlashMap map;
  map.flashSize = Number(Member(d, "flash_size"), map.flashSize);
  map.styles = SignatureStyles();
  for (const Json &r : Member(d, "pass_ranges")) {
    const uint64_t start = Number(Member(r, "start")), end = Number(Member(r, "end"));
    map.passRanges.push_back(
        {start, end, "range the region passes write: " + HexText(start) + "\u2013" + HexText(end)});
  }
  for (const Json &b : Member(d, "blocks")) {
    const uint64_t offset = Number(Member(b, "flash_offset")), size = Number(Member(b, "data_size"));
    const std::string state = Text(Member(b, "signature"));
    const StateStyle *style = StyleOf(map.styles, state);
    map.blocks.push_back({Number(Member(b, "index")), offset, size, state,
                          "block " + Text(Member(b, "index")) + ": flash " + HexText(offset) + "\u2013" +
                              HexText(offset + size) + " (" + SizeText(size) + "), " + (style ? style->label : state)});
  }
  map.caption = "Where the image's " + std::to_string(map.blocks.size()) + " blocks land on a " +
                SizeText(map.flashSize) + " flash part, at true scale, 256 KiB a row, by their signatures.";
  out += "<section><h2>The blocks on the flash part</h2>\n" + FlashMapFigure(map);
  out +=
      "<table id=\"block-table\" class=\"sortable\" data-filter=\"state\"><caption>Every block</caption><thead><tr>"
      "<th scope=\"col\">block</th><th scope=\"col\">image offset</th><th scope=\"col\">flash offset</th>"
      "<th scope=\"col\">size</th><th scope=\"col\">signature</th><th scope=\"col\">key id</th></tr></thead><tbody>\n";
  for (const Json &b : Member(d, "blocks")) {
    const std::string state = Text(Member(b, "signature"));
    out +=
        "<tr id=\"block-" + Text(Member(b, "index")) + "\" data-state=\"" + Escape(state) + "\"><td>" +
        Escape(Text(Member(b, "index"))) + "</td><td data-sort=\"" + std::to_string(Number(Member(b, "image_offset"))) +
        "\"><code>" + HexText(Number(Member(b, "image_offset"))) + "</code></td><td data-sort=\"" +
        std::to_string(Number(Member(b, "flash_offset"))) + "\"><code>" + HexText(Number(Member(b, "flash_offset"))) +
        "</code></td><td data-sort=\"" + std::to_string(Number(Member(b, "data_size"))) + "\">" +
        SizeText(Number(Member(b, "data_size"))) + "</td><td>" + StateCell(map.styles, state) + "</td><td><code>" +
        Escape(Text(Member(b, "key_id"))) + "</code></td></tr>\n";
  }
  out += "</tbody></table>\n</section>\n";

  const Json &me = Member(d, "me_volume");
  if (me.is_object()) {
    out += "<section><h2>The ME volume</h2>\n<dl class=\"facts\">\n";
    out += Row("volume", Flag(Member(me, "present")) ? "at " + HexText(Number(Member(me, "offset"))) + ", " +
                                                           SizeText(Number(Member(me, "length"))) + ", checksum " +
                                                           (Flag(Member(me, "checksum_ok")) ? "good" : "bad")
                                                     : "none");
    const Json &file = Member(me, "file");
    if (file.is_object()) {
      out += Row("file", Escape(Text(Member(file, "guid"))) + ", " + SizeText(Number(Member(file, "size"))) +
                             ", section " + Escape(Text(Member(file, "section"))));
      if (Member(file, "me_error").is_string()) out += Row("problem", Escape(Text(Member(file, "me_error"))));
    }
    out += "</dl>\n";
    if (file.is_object()) {
      out +=
          "<table id=\"me-table\"><caption>The ME image's partitions</caption><thead><tr><th "
          "scope=\"col\">partition</th>"
          "<th scope=\"col\">version</th><th scope=\"col\">variant key</th></tr></thead><tbody>\n";
      for (const Json &p : Member(file, "partitions"))
        out += "<tr><th scope=\"row\">" + Escape(Text(Member(p, "name"))) + "</th><td>" +
               Escape(Text(Member(p, "version"))) + "</td><td>" + HexText(Number(Member(p, "variant_key"))) +
               "</td></tr>\n";
      out += "</tbody></table>\n";
    }
    out += "</section>\n";
  }
  return page;
}

}  // namespace fwsim::report
