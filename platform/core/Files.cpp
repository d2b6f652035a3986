#include "platform/core/Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include "platform/core/Text.h"

namespace platform {

namespace fs = std::filesystem;

namespace {

std::string Why() { return std::strerror(errno); }

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd &) = delete;
  Fd &operator=(const Fd &) = delete;
  int Get() const { return fd_; }
  int Release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// read(2), again when a signal interrupts it.
ssize_t ReadSome(int fd, void *into, size_t size) {
  while (true) {
    const ssize_t n = ::read(fd, into, size);
    if (n >= 0 || errno != EINTR) return n;
  }
}

fs::path TempFor(const fs::path &file) {
  fs::path temp = file;
  temp += ".tmp";
  return temp;
}

// Writes bytes to a fresh temporary file beside target and syncs it; "" or why not.
std::string WriteTemp(const FileContents &contents) {
  const fs::path temp = TempFor(contents.file);
  // A leftover temp file would keep its old mode.
  ::unlink(temp.c_str());
  const mode_t mode = contents.access == FileAccess::OwnerOnly ? 0600 : 0644;
  Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
  if (fd.Get() < 0) return "cannot be written: " + Why();
  const auto *bytes = reinterpret_cast<const char *>(contents.bytes.data());
  size_t written = 0;
  while (written < contents.bytes.size()) {
    ssize_t n = ::write(fd.Get(), bytes + written, contents.bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return "write failed: " + (n < 0 ? Why() : std::string("no progress"));
    written += static_cast<size_t>(n);
  }
  if (::fsync(fd.Get()) != 0) return "sync failed: " + Why();
  if (::close(fd.Release()) != 0) return "write failed: " + Why();
  return "";
}

void SyncDirectory(const fs::path &dir) {
  Fd fd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.Get() >= 0) ::fsync(fd.Get());
}

std::string Names(const std::vector<FileContents> &files, size_t from, size_t to) {
  std::string text;
  for (size_t i = from; i < to; ++i) text += (text.empty() ? "" : ", ") + files[i].file.string();
  return text;
}

}  // namespace

FileRead ReadFileUpTo(const fs::path &file, std::optional<size_t> maxSize) {
  FileRead r;
  auto fail = [&r](ReadFault fault) -> FileRead & {
    const bool system = fault == ReadFault::Missing || fault == ReadFault::CannotOpen || fault == ReadFault::ReadError;
    r.why = system ? Why() : "";
    r.fault = fault;
    r.bytes.clear();
    return r;
  };
  Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.Get() < 0) return fail(errno == ENOENT || errno == ENOTDIR ? ReadFault::Missing : ReadFault::CannotOpen);
  struct stat info {};
  if (::fstat(fd.Get(), &info) != 0) return fail(ReadFault::CannotOpen);
  if (S_ISDIR(info.st_mode)) return fail(ReadFault::Directory);
  r.regular = S_ISREG(info.st_mode);
  r.size = r.regular ? static_cast<uint64_t>(info.st_size) : 0;
  if (maxSize && r.size > *maxSize) return fail(ReadFault::TooLong);
  // One byte past the bound tells a file that is too long from one that fits.
  const size_t cap = maxSize ? *maxSize + 1 : SIZE_MAX;
  // The size it has, in one read (a short one goes on where it stopped).
  r.bytes.resize(static_cast<size_t>(r.size));
  size_t filled = 0;
  while (filled < r.bytes.size()) {
    const ssize_t n = ReadSome(fd.Get(), r.bytes.data() + filled, r.bytes.size() - filled);
    if (n < 0) return fail(ReadFault::ReadError);
    if (n == 0) break;
    filled += static_cast<size_t>(n);
  }
  r.bytes.resize(filled);
  // Past that (a file that grew, a device, a pipe, a /proc file): in chunks up to the cap.
  uint8_t chunk[64 * 1024];
  while (r.bytes.size() < cap) {
    const ssize_t n = ReadSome(fd.Get(), chunk, std::min(sizeof chunk, cap - r.bytes.size()));
    if (n < 0) return fail(ReadFault::ReadError);
    if (n == 0) break;
    r.bytes.insert(r.bytes.end(), chunk, chunk + n);
  }
  if (maxSize && r.bytes.size() > *maxSize) return fail(ReadFault::TooLong);
  return r;
}

std::string ReadFaultText(const FileRead &read, std::optional<size_t> maxSize) {
  const std::string tooLong = maxSize ? "longer than " + Hex(*maxSize) + " bytes, the most it may hold" : "too long";
  switch (read.fault) {
    case ReadFault::None: return "";
    case ReadFault::Missing:
    case ReadFault::CannotOpen: return "cannot be read: " + read.why;
    case ReadFault::Directory: return "is a directory, not a file";
    case ReadFault::TooLong:
      if (maxSize && read.regular && read.size > *maxSize) return tooLong + " (it is " + Hex(read.size) + " bytes)";
      return tooLong + " (reading stopped there)";
    case ReadFault::ReadError: return "read error: " + read.why;
  }
  return "";
}

std::vector<uint8_t> ReadBinaryFile(const fs::path &file, std::optional<size_t> maxSize) {
  FileRead read = ReadFileUpTo(file, maxSize);
  if (read.fault != ReadFault::None) throw FileError(file.string() + ": " + ReadFaultText(read, maxSize));
  return std::move(read.bytes);
}

void WriteFilesTogether(const std::vector<FileContents> &files) {
  for (size_t i = 0; i < files.size(); ++i) {
    if (std::string problem = WriteTemp(files[i]); !problem.empty()) {
      for (size_t j = 0; j <= i; ++j) ::unlink(TempFor(files[j].file).c_str());
      throw FileError(files[i].file.string() + ": " + problem +
                      "; no file was replaced, kept as they were: " + Names(files, 0, files.size()));
    }
  }
  for (size_t i = 0; i < files.size(); ++i) {
    std::error_code error;
    fs::rename(TempFor(files[i].file), files[i].file, error);
    if (error) {
      for (size_t j = i; j < files.size(); ++j) ::unlink(TempFor(files[j].file).c_str());
      std::string replaced = i == 0 ? "none" : Names(files, 0, i);
      throw FileError(files[i].file.string() + ": cannot be replaced: " + error.message() + "; replaced: " + replaced +
                      "; kept as they were: " + Names(files, i, files.size()));
    }
  }
  for (const FileContents &contents : files) SyncDirectory(contents.file.parent_path());
}

void WriteBinaryFile(const fs::path &file, const void *data, size_t size, FileAccess access) {
  const auto *bytes = static_cast<const uint8_t *>(data);
  WriteFilesTogether({{file, std::vector<uint8_t>(bytes, bytes + size), access}});
}

}  // namespace platform
