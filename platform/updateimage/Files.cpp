#include "platform/updateimage/Files.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

namespace platform::updateimage {

namespace fs = std::filesystem;

std::vector<uint8_t> ReadBinaryFile(const fs::path &file) {
  std::error_code error;
  if (fs::is_directory(file, error)) throw FileError(file.string() + ": is a directory");
  std::ifstream in(file, std::ios::binary);
  if (!in) throw FileError(file.string() + ": cannot be read: " + std::strerror(errno));
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw FileError(file.string() + ": read error");
  return bytes;
}

void WriteBinaryFile(const fs::path &file, const void *data, size_t size) {
  fs::path temp = file;
  temp += ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) throw FileError(file.string() + ": cannot be written: " + std::strerror(errno));
    out.write(static_cast<const char *>(data), static_cast<std::streamsize>(size));
    out.flush();
    if (!out) {
      out.close();
      fs::remove(temp);
      throw FileError(file.string() + ": write failed");
    }
  }
  std::error_code error;
  fs::rename(temp, file, error);
  if (error) {
    fs::remove(temp);
    throw FileError(file.string() + ": cannot be replaced: " + error.message());
  }
}

}  // namespace platform::updateimage
