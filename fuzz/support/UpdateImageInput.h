// The input of the update-image harnesses: a mode byte, then bytes that go
// into an update image of the size a real one has. The image lies in an
// allocation of exactly that size, so anything that reads past its end is
// caught; everything the input does not cover is erased flash (0xFF) apart
// from the capsule header that makes it a signed container.
//
// Mode bits:
//   0  large image: signed area 0x1320000, capsule header at 0x131F700
//      (else small: 0xD10000, header at 0xD0F700)
//   1  no capsule header
//   2  the bytes go to the ME volume at 0xD00000; offset 0 holds an empty
//      package (magic and an end marker)
//   3-7  the harness's own
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace fuzz {

inline constexpr uint8_t kModeLarge = 1u << 0;
inline constexpr uint8_t kModeNoCapsule = 1u << 1;
inline constexpr uint8_t kModeMeVolume = 1u << 2;

struct UpdateImage {
  const uint8_t *data;
  size_t size;
  uint8_t mode;
};

// Two images (small and large) allocated once; Place writes one input into
// one of them and the next Place undoes it first.
class UpdateImageBuffers {
 public:
  UpdateImageBuffers();
  UpdateImageBuffers(const UpdateImageBuffers &) = delete;
  UpdateImageBuffers &operator=(const UpdateImageBuffers &) = delete;

  UpdateImage Place(const uint8_t *input, size_t size);

 private:
  struct Buffer {
    std::unique_ptr<uint8_t[]> bytes;
    uint32_t size;
  };
  struct Dirty {
    uint8_t *at;
    size_t size;
  };
  void Undo();
  void Write(uint8_t *at, const void *from, size_t size);

  Buffer small_, large_;
  std::vector<Dirty> dirty_;
};

}  // namespace fuzz
