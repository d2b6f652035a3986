// The bash completion script for fwsim, written from the same CLI11
// commands --help prints: commands, their options, and what each value is
// (a file, a directory, a command, one of a fixed set).
#pragma once

#include <string>

#include <CLI/CLI.hpp>

namespace fwsim {

std::string BashCompletion(const CLI::App &root);

}  // namespace fwsim
