// What an update image holds, read without a board: its layout, container
// and capsule headers, every block with its trailer's signature, the signed
// area's signature and the ME volume with its file, the file's payload and
// the ME image's partitions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Output.h"
#include "platform/updateimage/Signing.h"

namespace fwsim {

struct BlockView {
  uint32_t index = 0;
  uint64_t imageOffset = 0;
  uint32_t flashOffset = 0, controlSize = 0, dataSize = 0;
  std::string keyId;      // "" when the trailer holds no signature record
  std::string signature;  // "valid", "invalid", "unsigned" or "not checked" (no key)
};

struct MePartitionView {
  std::string name, version;
  uint32_t variantKey = 0;
};

struct MeFileView {
  std::string guid;
  uint8_t type = 0, state = 0, attributes = 0;
  uint32_t size = 0;
  bool headerChecksumOk = false;
  std::string section;  // "none" (raw file), "raw", "compressed", "guided"; "" when unreadable
  std::vector<MePartitionView> partitions;
  std::string meError;  // "" when the payload and every partition were read
};

struct MeVolumeView {
  uint64_t offset = 0, length = 0;
  std::string fileSystem;
  uint32_t attributes = 0;
  uint16_t headerLength = 0, checksum = 0;
  uint8_t revision = 0;
  bool checksumOk = false;
  std::optional<MeFileView> file;
};

struct ImageView {
  uint64_t fileSize = 0;
  uint32_t signedArea = 0;
  uint32_t firstBlockOffset = 0, containerVersion = 0, blockCount = 0, containerSignedArea = 0;
  std::string capsuleGuid;
  uint32_t capsuleHeaderSize = 0, capsuleFlags = 0, capsuleImageSize = 0;
  std::vector<BlockView> blocks;
  std::string areaKeyId, areaSignature;
  std::optional<MeVolumeView> me;  // large images only
  bool checked = false;            // a key was given

  // How many signatures are not "valid" (with a key).
  size_t BadSignatures() const;
};

// key: the public key to check the signatures against (nullptr: not checked).
// A CommandError (exit 3) for an image the update application refuses.
ImageView InspectImage(const std::vector<uint8_t> &image, const platform::updateimage::RsaKey *key);

void PrintImageText(const std::string &file, const ImageView &view);
Json ImageJson(const std::string &file, const ImageView &view);

}  // namespace fwsim
