/*
 * Writes JSON documents to stdout and refusals to stderr, with an error object on stdout as well
 * when JSON is asked for.
 */
#include "Output.h"

#include <iostream>

namespace fwsim {

void PrintJson(const Json &document) {
  // An indent of -1 keeps the document on one line.
  std::cout << document.dump(-1, ' ', false, Json::error_handler_t::replace) << "\n";
}

Json ErrorObject(const std::string &command, const std::string &message, int exitCode) {
  return Json{{"error", {{"command", command}, {"message", message}, {"exit_code", exitCode}}}};
}

void PrintRefusal(const std::string &command, const std::string &message, int exitCode, bool json) {
  std::cerr << "fwsim" << (command.empty() ? "" : " " + command) << ": " << message << "\n";
  if (json) PrintJson(ErrorObject(command, message, exitCode));
}

}  // namespace fwsim
