#include "platform/updateimage/Files.h"

#include <fcntl.h>
#include <unistd.h>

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

void WriteBinaryFile(const fs::path &file, const void *data, size_t size, FileAccess access) {
  fs::path temp = file;
  temp += ".tmp";
  // A leftover temp file would keep its old mode through O_TRUNC.
  ::unlink(temp.c_str());
  const mode_t mode = access == FileAccess::OwnerOnly ? 0600 : 0644;
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) throw FileError(file.string() + ": cannot be written: " + std::strerror(errno));
  const auto *bytes = static_cast<const char *>(data);
  size_t written = 0;
  while (written < size) {
    ssize_t n = ::write(fd, bytes + written, size - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int saved = errno;
      ::close(fd);
      ::unlink(temp.c_str());
      throw FileError(file.string() + ": write failed: " + std::strerror(saved));
    }
    written += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) {
    ::unlink(temp.c_str());
    throw FileError(file.string() + ": write failed: " + std::strerror(errno));
  }
  std::error_code error;
  fs::rename(temp, file, error);
  if (error) {
    fs::remove(temp);
    throw FileError(file.string() + ": cannot be replaced: " + error.message());
  }
}

}  // namespace platform::updateimage
