// The option rules every command shares: a value option may be given more
// than once only with the same value, and numbers are read by the one
// parser of the host side.
#pragma once

#include <cstdint>
#include <string>

#include <CLI/CLI.hpp>

namespace fwsim {

// --name VALUE (or --name=VALUE) into target.
CLI::Option *AddValue(CLI::App &command, const std::string &name, std::string &target, const std::string &help);

// The 32-bit number an option gave, or a usage error naming the option.
uint32_t ParseWord(const std::string &option, const std::string &text);

// "--name=" with nothing after the '=': CLI11 would take the next argument
// as the value. Empty when there is none.
std::string EmptyValueArgument(int argc, char **argv);

}  // namespace fwsim
