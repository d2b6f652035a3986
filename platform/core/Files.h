// Whole-file reads and writes for driver images, update images, flash
// contents, keys and scenarios. A read can be bounded, so an endless or
// oversized input is refused without being read whole. Writes go to a file beside the target that is synced and then
// renamed over it, so a failed write never leaves a half-written file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace platform {

class FileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Why a whole-file read stopped.
enum class ReadFault {
  None,
  Missing,     // no such file, or a path through something that is not a directory
  CannotOpen,  // there, but it cannot be opened or examined
  Directory,
  TooLong,  // longer than the bound: by its size, or by what reading gave
  ReadError,
};

struct FileRead {
  std::vector<uint8_t> bytes;  // the whole file when fault is None, else empty
  ReadFault fault = ReadFault::None;
  bool regular = false;  // a regular file, its size known before reading
  uint64_t size = 0;     // that size
  std::string why;       // the system's reason for Missing, CannotOpen and ReadError
};

// The whole file, never thrown. A regular file is read with one read of its
// size (then to its end, should it have grown); anything else (a device, a
// pipe) in chunks. With maxSize, a longer file is TooLong: found from its
// size, or by reading at most maxSize + 1 bytes of an endless one such as
// /dev/zero.
FileRead ReadFileUpTo(const std::filesystem::path &file, std::optional<size_t> maxSize = std::nullopt);

// What went wrong, after the file's name: "cannot be read: ...", "is a
// directory, not a file", "longer than 0x... bytes, the most it may hold
// (...)", "read error: ...". maxSize: the bound the read had.
std::string ReadFaultText(const FileRead &read, std::optional<size_t> maxSize);

// The whole file, or a FileError "<file>: <ReadFaultText>".
std::vector<uint8_t> ReadBinaryFile(const std::filesystem::path &file, std::optional<size_t> maxSize = std::nullopt);

// A secret file (a private key) is readable by its owner only from the moment it exists.
enum class FileAccess { Shared, OwnerOnly };

struct FileContents {
  std::filesystem::path file;
  std::vector<uint8_t> bytes;
  FileAccess access = FileAccess::Shared;
};

// Replaces the files all or not at all, as far as a file system allows:
// every new content goes to a temporary file beside its target and is
// synced first; only when all are written are they renamed over the old
// files. When a write fails no file has changed; the FileError says so.
void WriteFilesTogether(const std::vector<FileContents> &files);

// Replaces file atomically (written beside it, synced, then renamed).
void WriteBinaryFile(const std::filesystem::path &file, const void *data, size_t size,
                     FileAccess access = FileAccess::Shared);
inline void WriteBinaryFile(const std::filesystem::path &file, const std::vector<uint8_t> &bytes) {
  WriteBinaryFile(file, bytes.data(), bytes.size());
}
inline void WriteTextFile(const std::filesystem::path &file, const std::string &text) {
  WriteBinaryFile(file, text.data(), text.size());
}

}  // namespace platform
