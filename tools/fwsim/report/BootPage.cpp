// The boot report: how the boot ended (as the text output says it), a
// timeline strip of the steps with End-of-DXE and ready-to-lock marked, then
// every step in order with what Warden answered and what it left (origin,
// deferral, policy, Secure Boot verdict, execution records, measurements),
// and at the end the PCRs and whether the event log replays to them.
#include <algorithm>
#include <cstdio>

#include "report/Pages.h"

namespace fwsim::report {
namespace {

// Steps per <ol>: the browser may skip laying out those off screen.
constexpr size_t kChunk = 200;
constexpr double kStripWidth = 1000, kStripTop = 18, kStripHeight = 26;

std::string Hex32(uint64_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08llX", static_cast<unsigned long long>(v));
  return text;
}

std::string Num(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", v);
  return text;
}

std::string EndingLine(const Json &d) {
  const Json &boot = Member(d, "boot");
  const std::string result = Text(Member(boot, "result"));
  if (result == "running" || !boot.is_object()) return "Boot: still running after the last step (no halt)";
  std::string line = "Boot: " + result + " during step " + Text(Member(boot, "step"));
  if (result == "fault") line += ": " + Text(Member(boot, "fault"));
  const Json &code = Member(boot, "status_code");
  if (code.is_object())
    line += ", after status code type " + Hex32(Number(Member(code, "type"))) + " value " +
            Hex32(Number(Member(code, "value")));
  else
    line += ", no status code was reported";
  return line;
}

// What the strip and the list colour a step by.
std::string Category(const Json &step) {
  const std::string kind = Text(Member(step, "step"));
  if (!Flag(Member(step, "ran"))) return "not-run";
  if (kind == "end-of-dxe" || kind == "ready-to-lock") return "marker";
  const Json &status = Member(step, "status");
  if (kind == "request-image" || kind == "connect") {
    if (Text(status) == "EFI_SUCCESS") return "allowed";
    if (Text(Member(step, "origin")) == "not-firmware") return "deferred";
    return "refused";
  }
  if (status.is_string() && Text(status) != "EFI_SUCCESS") return "failed";
  return "other";
}

int Rank(const std::string &category) {
  if (category == "refused" || category == "failed") return 4;
  if (category == "deferred") return 3;
  if (category == "allowed") return 2;
  if (category == "not-run") return 0;
  return 1;
}

const char *CategoryFill(const std::string &category) {
  if (category == "allowed") return "#0072B2";
  if (category == "refused" || category == "failed") return "url(#p-cross)";
  if (category == "deferred") return "url(#p-stripes)";
  if (category == "not-run") return "#fff";
  return "#BBBBBB";
}

const char *CategoryLabel(const std::string &category) {
  if (category == "allowed") return "image or path allowed";
  if (category == "refused") return "refused";
  if (category == "failed") return "step failed";
  if (category == "deferred") return "refused and deferred (not firmware, before End-of-DXE)";
  if (category == "not-run") return "not run (the boot had ended)";
  if (category == "marker") return "End-of-DXE or ready-to-lock";
  return "other step";
}

std::string Swatch(const std::string &category) {
  return "<svg class=\"swatch\" width=\"16\" height=\"12\" aria-hidden=\"true\"><rect width=\"16\" height=\"12\" "
         "fill=\"" +
         std::string(CategoryFill(category)) + "\" stroke=\"#333\"/></svg>";
}

std::string StepHeading(const Json &step) {
  const std::string kind = Text(Member(step, "step"));
  if (kind == "end-of-dxe") return "End-of-DXE (the End-of-DXE group is signalled)";
  if (kind == "ready-to-lock") return "ready-to-lock (EFI_DXE_SMM_READY_TO_LOCK_PROTOCOL installed)";
  std::string out = kind;
  for (const char *key : {"path", "volume", "device", "protocol"})
    if (const Json &v = Member(step, key); v.is_string()) out += " " + v.get<std::string>();
  return out;
}

std::string Strip(const Json &steps) {
  const size_t n = steps.size();
  if (n == 0) return "";
  const size_t bins = std::min<size_t>(n, 1000);
  std::vector<std::string> binCategory(bins, "not-run");
  std::vector<size_t> binFirst(bins, 0), binLast(bins, 0);
  std::vector<bool> binSet(bins, false);
  std::string markers;
  for (size_t i = 0; i < n; ++i) {
    const Json &step = steps[i];
    const size_t bin = i * bins / n;
    const std::string category = Category(step);
    if (!binSet[bin])
      binFirst[bin] = i, binSet[bin] = true, binCategory[bin] = category;
    else if (Rank(category) > Rank(binCategory[bin]))
      binCategory[bin] = category;
    binLast[bin] = i;
    const std::string kind = Text(Member(step, "step"));
    const double x = (static_cast<double>(i) + 0.5) * kStripWidth / static_cast<double>(n);
    if (category == "marker" || Flag(Member(step, "ended_boot"))) {
      const bool ended = Flag(Member(step, "ended_boot"));
      const std::string name = kind == "end-of-dxe" ? "End-of-DXE" : kind == "ready-to-lock" ? "ready-to-lock" : "";
      const std::string label = !ended ? name : name.empty() ? "boot ended" : name + ", boot ended";
      markers += "<g class=\"marker m-" + std::string(ended ? "ended" : kind) + "\"><line x1=\"" + Num(x) + "\" x2=\"" +
                 Num(x) + "\" y1=\"" + Num(kStripTop - 4) + "\" y2=\"" + Num(kStripTop + kStripHeight + 2) +
                 "\" stroke=\"#000\" stroke-width=\"2\"" +
                 (kind == "ready-to-lock" && !ended ? " stroke-dasharray=\"3 2\"" : "") + "/><text x=\"" + Num(x) +
                 "\" y=\"" + Num(ended ? kStripTop + kStripHeight + 14 : kStripTop - 6) + "\" text-anchor=\"middle\">" +
                 label + "</text><title>step " + Text(Member(step, "index")) + ": " + label + "</title></g>";
    }
  }
  std::string out = "<figure class=\"timeline-strip\">\n<svg id=\"boot-strip\" viewBox=\"-40 0 " +
                    Num(kStripWidth + 80) +
                    " 64\" role=\"img\" aria-labelledby=\"strip-caption\" data-info-box=\"strip-info\">\n";
  const double w = kStripWidth / static_cast<double>(bins);
  for (size_t b = 0; b < bins; ++b) {
    const std::string range = binFirst[b] == binLast[b] ? "step " + std::to_string(binFirst[b] + 1)
                                                        : "steps " + std::to_string(binFirst[b] + 1) + "\u2013" +
                                                              std::to_string(binLast[b] + 1);
    out += "<a href=\"#step-" + std::to_string(binFirst[b] + 1) + "\"><rect class=\"tick c-" + binCategory[b] +
           "\" x=\"" + Num(static_cast<double>(b) * w) + "\" y=\"" + Num(kStripTop) + "\" width=\"" + Num(w) +
           "\" height=\"" + Num(kStripHeight) + "\" fill=\"" + CategoryFill(binCategory[b]) + "\"><title>" + range +
           ": " + CategoryLabel(binCategory[b]) + "</title></rect></a>";
  }
  out += "\n" + markers + "\n</svg>\n<p class=\"map-info\" id=\"strip-info\" aria-live=\"polite\"></p>\n";
  out += "<figcaption id=\"strip-caption\">The " + std::to_string(n) + " steps from left to right" +
         (bins < n ? " (" + std::to_string(bins) + " columns, each coloured by its most severe step)" : std::string()) +
         ".</figcaption>\n<ul class=\"legend\">";
  for (const char *c : {"allowed", "refused", "deferred", "other", "not-run"})
    out += "<li>" + Swatch(c) + " " + CategoryLabel(c) + "</li>";
  out +=
      "<li><svg class=\"swatch\" width=\"16\" height=\"12\" aria-hidden=\"true\"><line x1=\"8\" x2=\"8\" y1=\"0\" "
      "y2=\"12\" "
      "stroke=\"#000\" stroke-width=\"2\"/></svg> End-of-DXE, boot end</li><li><svg class=\"swatch\" width=\"16\" "
      "height=\"12\" aria-hidden=\"true\"><line x1=\"8\" x2=\"8\" y1=\"0\" y2=\"12\" stroke=\"#000\" "
      "stroke-width=\"2\" "
      "stroke-dasharray=\"3 2\"/></svg> ready-to-lock</li></ul>\n</figure>\n";
  return out;
}

std::string SecureBootRows(const Json &sb) {
  std::string verdict =
      std::string(Flag(Member(sb, "allowed")) ? "allowed" : "refused") + ": " + Text(Member(sb, "reason"));
  if (!Flag(Member(sb, "signature_service_asked"))) verdict += " (the signature service was not asked)";
  std::string out = Row("Secure Boot", Escape(verdict));
  for (const Json &s : Member(sb, "signatures")) {
    std::string line = "signature " + Text(Member(s, "index")) + ": " + Text(Member(s, "verdict"));
    if (const Json &signer = Member(s, "signer"); signer.is_string())
      line += "; signer \u201C" + signer.get<std::string>() + "\u201D";
    if (const Json &by = Member(s, "decided_by"); by.is_object())
      line += "; decided by " + Text(Member(by, "entry_text")) + " in " + Text(Member(by, "database")) + " list " +
              Text(Member(by, "list")) + " entry " + Text(Member(by, "entry"));
    out += Row("signature", Escape(line));
  }
  return out;
}

void AppendStep(std::string &out, const Json &d, const Json &step) {
  const std::string kind = Text(Member(step, "step"));
  const std::string category = Category(step);
  const std::string index = Text(Member(step, "index"));
  out += "<li id=\"step-" + index + "\" class=\"step c-" + category + (category == "marker" ? " marker" : "") +
         "\" data-index=\"" + index + "\" data-step=\"" + Escape(kind) + "\">";
  out += "<h3>" + Swatch(category) + " <span class=\"n\">" + index + "</span> " + Escape(StepHeading(step));
  if (const Json &status = Member(step, "status"); status.is_string())
    out += " <span class=\"status\">" + Escape(status.get<std::string>()) + "</span>";
  out += "</h3>\n<dl class=\"facts\">";
  out += Row("scenario line", Escape(Text(Member(step, "line"))));
  if (!Flag(Member(step, "ran"))) {
    out += Row("not run", "the boot had ended") + "</dl></li>\n";
    return;
  }
  if (const Json &state = Member(step, "state_status"); state.is_string())
    out += Row("FileAuthenticationState", Escape(state.get<std::string>()));
  if (kind == "request-image") {
    const Json &file = Member(step, "file");
    out +=
        Row("file", file.is_string() && !file.get<std::string>().empty() ? Escape(file.get<std::string>()) : "no file");
    out += Row("boot policy", Flag(Member(step, "boot_policy")) ? "yes" : "no");
    std::string origin = Text(Member(step, "observation"));
    if (const Json &entry = Member(step, "deferred_entry"); !entry.is_null())
      origin += ", deferred entry " + Text(entry);
    out += Row("origin", Escape(origin));
    out += Row("deferral", !Member(step, "deferred_entry").is_null()
                               ? "on the deferred list, entry " + Escape(Text(Member(step, "deferred_entry")))
                           : Flag(Member(step, "deferred_earlier")) ? "this path was deferred before End-of-DXE"
                                                                    : "not deferred");
  }
  if (const Json &asked = Member(step, "policy_asked"); asked.is_boolean())
    out += Row("device-path policy", !asked.get<bool>()                     ? "not asked"
                                     : Flag(Member(step, "policy_refused")) ? "refused the path"
                                                                            : "allowed the path");
  if (const Json &sb = Member(step, "secure_boot"); sb.is_object()) out += SecureBootRows(sb);
  const Json &records = Member(d, "execution_info");
  for (const Json &i : Member(step, "execution_records")) {
    const Json &r = records.is_array() && Number(i) < records.size() ? records[Number(i)] : Json();
    out += Row("execution record", Escape(Text(Member(r, "action")) + " \u201C" + Text(Member(r, "name")) + "\u201D " +
                                          Text(Member(r, "signature_type"))));
  }
  const Json &measurements = Member(d, "measurements");
  for (const Json &i : Member(step, "measurements")) {
    const Json &m = measurements.is_array() && Number(i) < measurements.size() ? measurements[Number(i)] : Json();
    out += Row("measured", "PCR " + Escape(Text(Member(m, "pcr"))) + " " + Escape(Text(Member(m, "event_type"))) +
                               " <code class=\"digest\">sha256 " + Escape(Text(Member(m, "sha256"))) + "</code>");
  }
  if (kind == "deferred-list") {
    const Json &entries = Member(step, "entries");
    out += Row("deferred list", std::to_string(entries.size()) + (entries.size() == 1 ? " entry" : " entries") +
                                    ", walk ended with " + Escape(Text(Member(step, "walk_end"))));
    for (size_t i = 0; i < entries.size(); ++i)
      out += Row("[" + std::to_string(i) + "]",
                 "<code>" + Escape(Text(Member(entries[i], "path"))) +
                     "</code> boot option: " + (Flag(Member(entries[i], "boot_option")) ? "yes" : "no"));
  }
  if (const Json &note = Member(step, "note"); note.is_string()) out += Row("note", Escape(note.get<std::string>()));
  if (Flag(Member(step, "ended_boot")))
    out += Row("the boot ended here", Escape(Text(Member(Member(d, "boot"), "result"))));
  out += "</dl></li>\n";
}

std::string Steps(const Json &d) {
  const Json &steps = Member(d, "steps");
  std::string out;
  out.reserve(steps.size() * 700 + 1024);
  out += "<section><h2>The steps, in order</h2>\n";
  for (size_t i = 0; i < steps.size(); ++i) {
    if (i % kChunk == 0) {
      if (i != 0) out += "</ol>\n";
      out += "<ol class=\"steps\" start=\"" + std::to_string(i + 1) + "\">\n";
    }
    AppendStep(out, d, steps[i]);
  }
  if (!steps.empty()) out += "</ol>\n";
  return out + "</section>\n";
}

std::string Deferred(const Json &d) {
  const Json &deferred = Member(d, "deferred");
  if (!deferred.is_array()) return "";
  std::string out =
      "<section><h2>Deferred images, as the boot manager last read them: " + std::to_string(deferred.size()) +
      "</h2>\n<ul>";
  for (const Json &e : deferred)
    out += "<li><code>" + Escape(Text(Member(e, "path"))) + "</code>" +
           (Flag(Member(e, "boot_option")) ? " (boot option)" : "") + "</li>";
  return out + "</ul>\n</section>\n";
}

std::string Measured(const Json &d) {
  const Json &measurements = Member(d, "measurements");
  if (!measurements.is_array()) return "";
  const Json &tpm = Member(d, "tpm");
  std::string out =
      "<section><h2>Measured boot</h2>\n<p>On the " +
      std::string(Text(Member(tpm, "kind")) == "swtpm" ? "swtpm TPM 2.0" : "built-in PCR bank") +
      (Member(tpm, "fallback_reason").is_string() ? " (" + Escape(Text(Member(tpm, "fallback_reason"))) + ")" : "") +
      ": " + std::to_string(measurements.size()) + " measurements.</p>\n";
  out +=
      "<table id=\"measurement-table\" class=\"sortable\"><caption>Measurements</caption><thead><tr><th "
      "scope=\"col\">#</th>"
      "<th scope=\"col\">PCR</th><th scope=\"col\">event type</th><th scope=\"col\">name</th><th "
      "scope=\"col\">sha256</th>"
      "</tr></thead><tbody>\n";
  for (size_t i = 0; i < measurements.size(); ++i) {
    const Json &m = measurements[i];
    out += "<tr><td>" + std::to_string(i) + "</td><td>" + Escape(Text(Member(m, "pcr"))) + "</td><td>" +
           Escape(Text(Member(m, "event_type"))) + "</td><td><code>" + Escape(Text(Member(m, "name"))) +
           "</code></td><td><code class=\"digest\">" + Escape(Text(Member(m, "sha256"))) + "</code></td></tr>\n";
  }
  out += "</tbody></table>\n";
  for (const Json &n : Member(d, "measurement_notes")) out += "<p>not measured: " + Escape(Text(n)) + "</p>\n";
  const Json &pcrs = Member(d, "pcrs");
  if (!pcrs.is_object()) return out + "<p>PCRs: " + Escape(Text(Member(tpm, "pcr_error"))) + "</p>\n</section>\n";
  const Json &replay = Member(d, "event_log_replay");
  std::string verdict;
  if (!replay.is_object())
    verdict = "The event log was not replayed.";
  else if (Flag(Member(replay, "matches")))
    verdict = "The event log (" + Text(Member(replay, "events")) + " events) replays to these values in both banks.";
  else {
    verdict = "The event log (" + Text(Member(replay, "events")) + " events) does not replay to PCR";
    for (const Json &p : Member(replay, "differing")) verdict += " " + Text(p);
    verdict += ".";
  }
  out += "<p class=\"replay " + std::string(Flag(Member(replay, "matches")) ? "ok" : "fail") + "\" id=\"replay\">" +
         Escape(verdict) +
         "</p>\n<table id=\"pcr-table\"><caption>PCRs at the end of the boot</caption><thead><tr>"
         "<th scope=\"col\">PCR</th><th scope=\"col\">sha256</th><th scope=\"col\">sha384</th></tr></thead><tbody>\n";
  const Json &sha256 = Member(pcrs, "sha256"), &sha384 = Member(pcrs, "sha384");
  if (sha256.is_object())
    for (auto it = sha256.begin(); it != sha256.end(); ++it)
      out += "<tr><th scope=\"row\">" + Escape(it.key()) + "</th><td><code class=\"digest\">" + Escape(Text(*it)) +
             "</code></td><td><code class=\"digest\">" + Escape(Text(Member(sha384, it.key().c_str()))) +
             "</code></td></tr>\n";
  return out + "</tbody></table>\n</section>\n";
}

std::string SecureBoot(const Json &d) {
  const Json &records = Member(d, "execution_info");
  const Json &location = Member(d, "verified_cert_location");
  if (!records.is_array() && !location.is_object()) return "";
  std::string out = "<section><h2>Secure Boot</h2>\n";
  if (!records.is_array())
    out += "<p>Image execution information table: not installed.</p>\n";
  else {
    out +=
        "<table id=\"execution-table\"><caption>Image execution information table: " + std::to_string(records.size()) +
        " records</caption><thead><tr><th scope=\"col\">#</th><th scope=\"col\">action</th><th scope=\"col\">name</th>"
        "<th scope=\"col\">signature type</th></tr></thead><tbody>\n";
    for (size_t i = 0; i < records.size(); ++i)
      out += "<tr><td>" + std::to_string(i) + "</td><td>" + Escape(Text(Member(records[i], "action"))) +
             "</td><td><code>" + Escape(Text(Member(records[i], "name"))) + "</code></td><td>" +
             Escape(Text(Member(records[i], "signature_type"))) + "</td></tr>\n";
    out += "</tbody></table>\n";
  }
  if (location.is_object())
    out += "<p>VERIFIED_CERT_LOCATION: offset " + Escape(Text(Member(location, "offset"))) + ", size " +
           Escape(Text(Member(location, "size"))) + ": " + Escape(Text(Member(location, "entry"))) +
           (Member(location, "subject").is_string()
                ? ", certificate \u201C" + Escape(Text(Member(location, "subject"))) + "\u201D"
                : "") +
           "</p>\n";
  else
    out += "<p>VERIFIED_CERT_LOCATION: not installed.</p>\n";
  return out + "</section>\n";
}

}  // namespace

Page BootPage(const Json &d) {
  Page page;
  page.kind = "boot";
  const std::string ending = EndingLine(d);
  page.title = "fwsim boot " + Text(Member(d, "scenario")) + ": " + ending;
  page.heading = "fwsim boot " + Text(Member(d, "scenario"));
  std::string body;
  if (const Json &description = Member(d, "description");
      description.is_string() && !description.get<std::string>().empty())
    body += "<p class=\"description\">" + Escape(description.get<std::string>()) + "</p>\n";
  const bool running = Text(Member(Member(d, "boot"), "result")) == "running";
  body += "<section class=\"verdict " + std::string(running ? "ok" : "fail") +
          "\" id=\"verdict\"><h2>Result</h2><p class=\"result-line\">" + Escape(ending) + "</p></section>\n";
  body += ErrorParagraph(d);
  for (const Json &f : Member(d, "model_faults"))
    body += "<p class=\"error\">model fault: " + Escape(Text(f)) + "</p>\n";
  body += Strip(Member(d, "steps"));
  std::string rest = Deferred(d) + Measured(d) + SecureBoot(d);
  page.body = std::move(body);
  page.body += Steps(d);
  page.body += rest;
  return page;
}

}  // namespace fwsim::report
