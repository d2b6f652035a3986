// How every command prints: one JSON document on stdout with --json (written
// by nlohmann-json), and the same error object for every refusal:
//   {"error": {"command": "update", "message": "...", "exit_code": 3}}
// A command that ran and reports a result that is not what was asked puts
// that object beside its result, in the same document.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace fwsim {

using Json = nlohmann::ordered_json;

// One line; bytes that are not UTF-8 (names read from a flash part) print as U+FFFD.
void PrintJson(const Json &document);

Json ErrorObject(const std::string &command, const std::string &message, int exitCode);

// The refusal on stderr ("fwsim COMMAND: message"), and with json the error
// object on stdout.
void PrintRefusal(const std::string &command, const std::string &message, int exitCode, bool json);

}  // namespace fwsim
