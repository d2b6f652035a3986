// The verify report: what the text output ends with, then for a dbx check
// the files dbx stops from booting, then every file with its verdict and
// reason in a table the script can sort and filter.
#include "report/Pages.h"

namespace fwsim::report {
namespace {

bool Stopped(const Json &image) { return !Flag(Member(image, "allowed")) && Flag(Member(image, "revoked")); }

std::string Signers(const Json &image) {
  std::string out;
  for (const Json &s : Member(image, "signatures"))
    if (const Json &signer = Member(s, "signer"); signer.is_string())
      out += (out.empty() ? "" : "<br>") + Escape(signer.get<std::string>());
  return out.empty() ? "-" : out;
}

std::string DecidedBy(const Json &image) {
  std::string out;
  for (const Json &s : Member(image, "signatures")) {
    const Json &by = Member(s, "decided_by");
    if (!by.is_object()) continue;
    out += (out.empty() ? "" : "<br>") + Escape(Text(Member(by, "database")) + " list " + Text(Member(by, "list")) +
                                                " entry " + Text(Member(by, "entry")));
  }
  return out.empty() ? "-" : out;
}

}  // namespace

Page VerifyPage(const Json &d) {
  const Json &images = Member(d, "images");
  size_t refused = 0, stopped = 0;
  for (const Json &image : images) {
    if (!Flag(Member(image, "allowed"))) ++refused;
    if (Stopped(image)) ++stopped;
  }
  const size_t n = images.size();
  const std::string summary = std::to_string(n) + (n == 1 ? " image: " : " images: ") + std::to_string(n - refused) +
                              " allowed, " + std::to_string(refused) + " refused";
  Page page;
  page.kind = "verify";
  page.title = "fwsim verify: " + summary;
  page.heading = "fwsim verify";
  std::string &out = page.body;
  out += "<section class=\"verdict " + std::string(refused == 0 ? "ok" : "fail") +
         "\" id=\"verdict\"><h2>Result</h2>"
         "<p class=\"result-line\">" +
         Escape(summary) + "</p></section>\n";
  out += ErrorParagraph(d);
  const Json &dbx = Member(d, "dbx");
  if ((dbx.is_array() && !dbx.empty()) || stopped != 0) {
    out += "<section id=\"dbx-stops\" class=\"dbx\"><h2>Stopped by dbx</h2>\n";
    if (dbx.is_array() && !dbx.empty()) {
      out += "<p>dbx from:";
      for (const Json &f : dbx) out += " <code>" + Escape(Text(f)) + "</code>";
      out += "</p>\n";
    }
    if (stopped == 0) {
      out += "<p>No file would stop booting because of dbx.</p>\n";
    } else {
      out += "<p>" + std::to_string(stopped) + (stopped == 1 ? " file" : " files") +
             " would stop booting: dbx revokes its signer or holds its digest.</p>\n<ul>\n";
      for (const Json &image : images)
        if (Stopped(image))
          out += "<li><code>" + Escape(Text(Member(image, "file"))) +
                 "</code>: " + Escape(Text(Member(image, "reason"))) + "</li>\n";
      out += "</ul>\n";
    }
    out += "</section>\n";
  }
  out +=
      "<section><h2>Every file</h2>\n<table id=\"verify-table\" class=\"sortable\" data-filter=\"verdict\">\n"
      "<caption>The firmware's verdict on each file</caption>\n<thead><tr><th scope=\"col\">file</th>"
      "<th scope=\"col\">verdict</th><th scope=\"col\">status</th><th scope=\"col\">reason</th>"
      "<th scope=\"col\">signer</th><th scope=\"col\">decided by</th></tr></thead>\n<tbody>\n";
  for (const Json &image : images) {
    const bool allowed = Flag(Member(image, "allowed"));
    const std::string verdict = allowed ? "allowed" : Stopped(image) ? "refused by dbx" : "refused";
    out += "<tr data-verdict=\"" + verdict + "\"><td><code>" + Escape(Text(Member(image, "file"))) +
           "</code></td><td class=\"verdict-cell v-" + std::string(allowed ? "allowed" : "refused") + "\">" +
           std::string(allowed ? "&#10003; " : "&#10007; ") + verdict + "</td><td>" +
           Escape(Text(Member(image, "status"))) + "</td><td>" + Escape(Text(Member(image, "reason"))) + "</td><td>" +
           Signers(image) + "</td><td>" + DecidedBy(image) + "</td></tr>\n";
  }
  out += "</tbody>\n</table>\n</section>\n";
  return page;
}

}  // namespace fwsim::report
