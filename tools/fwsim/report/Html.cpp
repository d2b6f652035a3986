#include "report/Html.h"

#include <cstdio>

namespace fwsim::report {
namespace {

const char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

// Length of the UTF-8 sequence at text[i], or 0 when it is not one
// (overlong forms, surrogates and values past U+10FFFF included).
size_t SequenceLength(std::string_view text, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  if (lead < 0x80) return 1;
  size_t length = 0;
  uint32_t value = 0;
  if (lead >= 0xC2 && lead <= 0xDF)
    length = 2, value = lead & 0x1F;
  else if (lead >= 0xE0 && lead <= 0xEF)
    length = 3, value = lead & 0x0F;
  else if (lead >= 0xF0 && lead <= 0xF4)
    length = 4, value = lead & 0x07;
  else
    return 0;
  if (i + length > text.size()) return 0;
  for (size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    value = (value << 6) | (byte(i + k) & 0x3F);
  }
  if ((length == 3 && value < 0x800) || (length == 4 && (value < 0x10000 || value > 0x10FFFF))) return 0;
  if (value >= 0xD800 && value <= 0xDFFF) return 0;
  return length;
}

}  // namespace

std::string Escape(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    const size_t length = SequenceLength(text, i);
    if (length == 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    if (length > 1) {
      out.append(text.substr(i, length));
      i += length;
      continue;
    }
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      case '\t':
      case '\n': out += c; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
          out += kReplacement;
        else
          out += c;
    }
    ++i;
  }
  return out;
}

std::string ScriptJson(const Json &document) {
  const std::string json = document.dump(-1, ' ', false, Json::error_handler_t::replace);
  std::string out;
  out.reserve(json.size() + json.size() / 16);
  for (size_t i = 0; i < json.size(); ++i) {
    const char c = json[i];
    if (c == '<')
      out += "\\u003c";
    else if (c == '>')
      out += "\\u003e";
    else if (c == '&')
      out += "\\u0026";
    else if (c == '\xE2' && i + 2 < json.size() && json[i + 1] == '\x80' &&
             (json[i + 2] == '\xA8' || json[i + 2] == '\xA9')) {
      out += json[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

std::string HexText(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

std::string SizeText(uint64_t bytes) {
  char text[48];
  if (bytes >= 0x100000 && bytes % 0x10000 == 0) {
    std::snprintf(text, sizeof text, "%g MiB", static_cast<double>(bytes) / 0x100000);
  } else if (bytes >= 0x400 && bytes % 0x400 == 0) {
    std::snprintf(text, sizeof text, "%llu KiB", static_cast<unsigned long long>(bytes / 0x400));
  } else {
    std::snprintf(text, sizeof text, "%llu byte%s", static_cast<unsigned long long>(bytes), bytes == 1 ? "" : "s");
  }
  return text;
}

const Json &Member(const Json &object, const char *key) {
  static const Json kNull;
  if (!object.is_object()) return kNull;
  const auto it = object.find(key);
  return it == object.end() ? kNull : *it;
}

std::string Text(const Json &value) {
  if (value.is_null()) return "-";
  if (value.is_string()) return value.get<std::string>();
  if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

uint64_t Number(const Json &value, uint64_t fallback) {
  if (value.is_number_unsigned()) return value.get<uint64_t>();
  if (value.is_number_integer()) {
    const int64_t v = value.get<int64_t>();
    return v < 0 ? fallback : static_cast<uint64_t>(v);
  }
  return fallback;
}

bool Flag(const Json &value) { return value.is_boolean() && value.get<bool>(); }

std::string PatternDefinitions() {
  // Patterns tell the states apart without colour (and in print).
  return "<svg class=\"defs\" aria-hidden=\"true\" focusable=\"false\" width=\"0\" height=\"0\"><defs>"
         "<pattern id=\"p-stripes\" width=\"6\" height=\"6\" patternUnits=\"userSpaceOnUse\" "
         "patternTransform=\"rotate(45)\">"
         "<rect width=\"6\" height=\"6\" fill=\"#E69F00\"/><rect width=\"2.5\" height=\"6\" fill=\"#000\" "
         "fill-opacity=\".55\"/></pattern>"
         "<pattern id=\"p-cross\" width=\"6\" height=\"6\" patternUnits=\"userSpaceOnUse\">"
         "<rect width=\"6\" height=\"6\" fill=\"#D55E00\"/><path d=\"M0 0L6 6M6 0L0 6\" stroke=\"#fff\" "
         "stroke-width=\"1.4\"/></pattern>"
         "<pattern id=\"p-dots\" width=\"5\" height=\"5\" patternUnits=\"userSpaceOnUse\">"
         "<rect width=\"5\" height=\"5\" fill=\"#CC79A7\"/><circle cx=\"2.5\" cy=\"2.5\" r=\"1.2\" "
         "fill=\"#000\"/></pattern>"
         "<pattern id=\"p-grid\" width=\"4\" height=\"4\" patternUnits=\"userSpaceOnUse\">"
         "<rect width=\"4\" height=\"4\" fill=\"#E8E8E8\"/><path d=\"M0 0H4V4\" fill=\"none\" stroke=\"#999\" "
         "stroke-width=\".6\"/></pattern>"
         "</defs></svg>";
}

std::string RenderPage(const Page &page, const Json &document, const std::string &version) {
  std::string out;
  out.reserve(page.body.size() + 32768);
  out +=
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      // Nothing may be fetched: the page is read from a file or a mail attachment.
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'; "
      "script-src 'unsafe-inline'; base-uri 'none'; form-action 'none'\">\n"
      "<meta name=\"generator\" content=\"fwsim " +
      Escape(version) +
      "\">\n"
      "<title>" +
      Escape(page.title) + "</title>\n<style>\n";
  out += kStyle;
  out += "</style>\n</head>\n<body class=\"report-" + Escape(page.kind) + "\">\n";
  out += PatternDefinitions();
  out += "\n<header><h1>" + Escape(page.heading) + "</h1></header>\n<main>\n";
  out += page.body;
  out += "</main>\n<footer><p>Written by fwsim " + Escape(version) +
         ". The command's JSON document is embedded in this page (script block <code>fwsim-document</code>); "
         "everything above is drawn from it.</p></footer>\n";
  out += "<script type=\"application/json\" id=\"fwsim-document\">";
  out += ScriptJson(document);
  out += "</script>\n<script>\n";
  out += kScript;
  out += "</script>\n</body>\n</html>\n";
  return out;
}

}  // namespace fwsim::report
