// The tool's version, printed by fwsim --version.
#pragma once

namespace fwsim {
inline constexpr const char kVersion[] = "0.3.0";
}  // namespace fwsim
