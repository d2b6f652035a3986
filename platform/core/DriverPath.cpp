// Where the drivers of the selected build are: Platform::DriverPath and the
// format switch (fwsim --driver, FWSIM_DRIVER_FORMAT).
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "platform/core/Platform.h"

namespace platform {

namespace {

// Set through SetDriverFormat and read before the environment; while empty, FWSIM_DRIVER_FORMAT
// decides.
std::optional<DriverFormat> gChosenFormat;

}  // namespace

// The match is exact and case-sensitive: "efi" is accepted, "EFI" gives nullopt.
std::optional<DriverFormat> ParseDriverFormat(std::string_view text) {
  if (text == "host") return DriverFormat::Host;
  if (text == "efi") return DriverFormat::Efi;
  return std::nullopt;
}

const char *DriverFormatName(DriverFormat format) { return format == DriverFormat::Efi ? "efi" : "host"; }

// An explicit choice wins over the environment. An unset or empty variable means Host, while any
// other unknown text throws, so a typo cannot quietly select host drivers.
DriverFormat Platform::SelectedDriverFormat() {
  if (gChosenFormat) return *gChosenFormat;
  const char *text = std::getenv("FWSIM_DRIVER_FORMAT");
  if (text == nullptr || *text == 0) return DriverFormat::Host;
  if (std::optional<DriverFormat> format = ParseDriverFormat(text)) return *format;
  throw std::invalid_argument(std::string("FWSIM_DRIVER_FORMAT must be 'host' or 'efi', not '") + text + "'");
}

void Platform::SetDriverFormat(std::optional<DriverFormat> format) { gChosenFormat = format; }

std::string Platform::DriverPath(const std::string &name) { return DriverPath(name, SelectedDriverFormat()); }

std::string Platform::DriverPath(const std::string &name, DriverFormat format) {
  namespace fs = std::filesystem;
  const bool efi = format == DriverFormat::Efi;
  const std::string file = name + (efi ? ".efi" : ".so");
  if (const char *dir = std::getenv("FWSIM_DRIVER_DIR"); dir != nullptr && *dir != 0)
    return (fs::path(dir) / file).string();
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    const fs::path beside = exe.parent_path().parent_path() / "drivers" / file;
    if (fs::is_regular_file(beside, ec)) return beside.string();
  }
  return (fs::path(efi ? FW_EFI_DIR : FW_DRIVER_DIR) / file).string();
}

}  // namespace platform
