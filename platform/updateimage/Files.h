// Whole-file reads and writes for images, flash contents and keys. A write
// goes to a file beside the target that is then renamed over it, so a failed
// write never leaves a half-written file behind.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace platform::updateimage {

class FileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::vector<uint8_t> ReadBinaryFile(const std::filesystem::path &file);
// Replaces file atomically (written beside it, then renamed). A secret file
// (a private key) is readable by its owner only from the moment it exists.
enum class FileAccess { Shared, OwnerOnly };
void WriteBinaryFile(const std::filesystem::path &file, const void *data, size_t size,
                     FileAccess access = FileAccess::Shared);
inline void WriteBinaryFile(const std::filesystem::path &file, const std::vector<uint8_t> &bytes) {
  WriteBinaryFile(file, bytes.data(), bytes.size());
}
inline void WriteTextFile(const std::filesystem::path &file, const std::string &text) {
  WriteBinaryFile(file, text.data(), text.size());
}

}  // namespace platform::updateimage
