// fwsim's reports: one self-contained HTML page per command, drawn from the
// command's JSON document (the one --json prints) and carrying it. The page
// has its styles, SVG and a little script inline and asks for nothing over
// any network; the tables and drawings are written here, so it reads the
// same without script, and prints.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace fwsim::report {

using Json = nlohmann::ordered_json;

// The page for command ("update", "boot", "verify", "image show").
std::string Render(const std::string &command, const Json &document, const std::string &version);

// Writes text to a temporary file beside path and renames it over path, so a
// reader never sees half a page; false with the reason in *error.
bool WriteFile(const std::string &path, const std::string &text, std::string *error);

}  // namespace fwsim::report
