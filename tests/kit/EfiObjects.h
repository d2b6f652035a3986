// Inspecting the objects of the .efi build with llvm-objdump: the test is
// skipped when no .efi build is configured or the tool is missing.
#pragma once

#include "support/Capture.h"
#include "support/FindTool.h"

#include <array>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

namespace efi_objects {

inline std::string Capture(const std::string &command) { return fwtest::CaptureCommand(command); }

// The objdump to use, or "" when none is installed.
inline std::string Objdump() {
  for (const char *tool : {"llvm-objdump-14", "llvm-objdump"}) {
    if (const auto path = fwtest::FindTool(tool)) return path->string();
  }
  return {};
}

// Path of a kit object of the .efi build ("" when there is no .efi build).
inline std::filesystem::path KitObject(const std::string &name) {
  const std::string efiDir = FW_EFI_DIR;
  if (efiDir.empty()) return {};
  return std::filesystem::path(efiDir) / "kit/CMakeFiles/kit.dir" / name;
}

}  // namespace efi_objects
