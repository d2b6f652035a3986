// The pieces every report page is built from: text made safe for HTML, the
// document made safe inside its <script> block, numbers as people read them,
// and the page around a body.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "report/Report.h"

namespace fwsim::report {

// Text for HTML content and quoted attribute values: & < > " ' as
// references; bytes that are not UTF-8, and control characters other than
// tab and newline, as U+FFFD.
std::string Escape(std::string_view text);

// The document as JSON text that cannot end or confuse the
// <script type="application/json"> block holding it: every < > & and U+2028,
// U+2029 as \uXXXX escapes (they occur only inside strings, so the text
// parses to the same document), bytes that are not UTF-8 as U+FFFD.
std::string ScriptJson(const Json &document);

std::string HexText(uint64_t value);   // "0x1A0000"
std::string SizeText(uint64_t bytes);  // "64 KiB", "1.5 MiB", "300 bytes"

// A member of an object, or null when absent (or not an object).
const Json &Member(const Json &object, const char *key);
// A scalar as text: strings as they are, numbers in decimal, true/false, "-" for null.
std::string Text(const Json &value);
uint64_t Number(const Json &value, uint64_t fallback = 0);
bool Flag(const Json &value);  // true only for true

struct Page {
  std::string kind;     // "update", "boot", ...: the body's class
  std::string title;    // <title>
  std::string heading;  // <h1>
  std::string body;     // HTML inside <main>
};
std::string RenderPage(const Page &page, const Json &document, const std::string &version);

// The shared legend swatch and pattern definitions (defined once per page).
std::string PatternDefinitions();

// The page's style sheet and script.
extern const char kStyle[];
extern const char kScript[];

}  // namespace fwsim::report
