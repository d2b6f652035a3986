// fwsim pack as a library: turns a 16 MiB flash image into a signed update
// image, and signs single blocks for tests that build their own packages.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/updateimage/MeVolume.h"
#include "platform/updateimage/Signing.h"

namespace platform::updateimage {

class PackError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct PackOptions {
  bool large = false;                       // signed area 0x1320000 with an ME volume at 0xD00000
  std::vector<uint8_t> mePayload;           // ME firmware for that volume (large images only)
  MeFileForm meForm = MeFileForm::RawFile;  // how the ME file of ME_FILE_TABLE carries it
};

// flash must be exactly 16 MiB; key must hold the private half.
std::vector<uint8_t> Pack(Bytes flash, const RsaKey &key, const PackOptions &options = {});

// An image with every signature left out: block trailers and the signed
// area's record are zero, the rest is what Pack writes. SignImage fills it.
std::vector<uint8_t> PackUnsigned(Bytes flash, const PackOptions &options = {});

// Whatever makes the raw signature the board checks: RSA-3072, PKCS#1 v1.5,
// SHA-384 over data (384 bytes, what "openssl dgst -sha384 -sign KEY"
// writes). keyId names the public half.
struct Signer {
  KeyId keyId{};
  std::function<std::vector<uint8_t>(Bytes data)> sign;
};
Signer KeySigner(const RsaKey &key);

// One signature an image carries, in the order they must be made: every
// block's trailer (over the block's header and body), then the signed
// area's record (over the whole signed area but the record), which covers
// the block trailers and so comes last.
struct SignatureSlot {
  std::string name;           // "block 5" or "signed area"
  uint64_t recordOffset = 0;  // of its SignatureRecord in the image
  std::vector<Bytes> parts;   // what it signs, in order
};
// The slots of an image whose signed area and package the image check
// accepts; a PackError otherwise.
std::vector<SignatureSlot> SignatureSlots(Bytes image);
std::vector<uint8_t> SlotData(const SignatureSlot &slot);
// Stores signature (exactly 384 bytes, else a PackError) as keyId's record.
void PutSignature(std::span<uint8_t> image, const SignatureSlot &slot, const KeyId &keyId, Bytes signature);
bool SlotVerifies(Bytes image, const SignatureSlot &slot, const RsaKey &key);
// Signs every slot in order.
void SignImage(std::span<uint8_t> image, const Signer &signer);

// One signed block: header, control section, data section, trailer.
std::vector<uint8_t> MakeBlock(uint32_t flashOffset, Bytes control, Bytes data, uint32_t index, const RsaKey &key);

// The trailer that signs a block's header and body.
BlockTrailer SignBlock(Bytes headerAndBody, const RsaKey &key);

}  // namespace platform::updateimage
