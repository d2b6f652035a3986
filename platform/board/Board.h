// A board: the flash part, CMOS, the SMM flash services, the protected flash
// service and the board's keys, kept in a directory between runs:
//
//   DIR/flash.bin              the raw 16 MiB of the flash part
//   DIR/cmos.bin               the 256 bytes of CMOS RAM
//   DIR/me.json                the ME's partitions, versions, variant keys and
//                              last result (MeState); a directory without it
//                              is a board without an ME
//   DIR/keys/verify-key.pem    the public key the SMM side and the flash service trust
//   DIR/keys/signing-key.pem   its private half, used by fwsim pack (optional,
//                              may be encrypted; a loaded board never reads it)
//
// SMRAM (the uploaded signed area) and the write phase belong to one boot
// and are not kept. A board outlives every platform it is attached to.
// Saving a loaded board writes only flash.bin, cmos.bin and me.json, and only
// those that changed; keys are written once, by the save of a new board.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/board/BiosTag.h"
#include "platform/board/Cmos.h"
#include "platform/board/Crc32SectionExtraction.h"
#include "platform/board/DecompressProtocol.h"
#include "platform/board/FlashService.h"
#include "platform/board/ManagementEngine.h"
#include "platform/board/MeState.h"
#include "platform/board/PciRootBridge.h"
#include "platform/board/SmmFlashServices.h"
#include "platform/board/SpiFlash.h"
#include "platform/updateimage/Signing.h"

namespace platform {
class Platform;
}

namespace platform::board {

class BoardError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct BoardSettings {
  std::optional<BiosTag> tag = BiosTag{};         // nullopt: no tag in the window
  uint32_t tagOffset = kTagWindowOffset + 0x100;  // flash offset of the tag
  // The board's key: with its private half, kept as the signing key too;
  // a public key alone makes a board without a signing key. nullopt: a
  // fresh key pair.
  std::optional<updateimage::RsaKey> key;
  // The key file's text, stored as given (an encrypted key stays encrypted);
  // nullopt: the key's unencrypted PEM.
  std::optional<std::string> keyPem;
  // The ME's partitions and versions; nullopt: a board without an ME.
  std::optional<MeState> me = MeState::Default();
};

class Board {
 public:
  static constexpr const char *kFlashFile = "flash.bin";
  static constexpr const char *kCmosFile = "cmos.bin";
  static constexpr const char *kMeFile = "me.json";
  static constexpr const char *kVerifyKeyFile = "keys/verify-key.pem";
  static constexpr const char *kSigningKeyFile = "keys/signing-key.pem";

  // Longest name a BIOS tag field holds (30 bytes with the terminating NUL).
  static constexpr size_t kTagNameMax = 29;

  // A default board: erased flash with a flash descriptor signature and the
  // BIOS tag, zeroed CMOS. BoardError for a tag that does not fit.
  static std::unique_ptr<Board> Create(const BoardSettings &settings = {});
  // Why settings cannot make a board (a name longer than its field, a tag
  // past the flash part); "" when they can.
  static std::string SettingsProblem(const BoardSettings &settings);
  // BoardError, with the offending file named, for a missing or malformed
  // part. Reads flash, CMOS, the ME state and the public key; never the
  // signing key.
  static std::unique_ptr<Board> Load(const std::filesystem::path &dir);
  // Why a save of a loaded board into dir would fail or go against the
  // owner's wish: the directory, flash.bin, cmos.bin or me.json is read-only (by
  // permission bits, which also bind root here, or by access(2), which sees
  // read-only mounts); "" when it may be saved.
  static std::string SaveProblem(const std::filesystem::path &dir);
  // All or nothing: every changed file goes to a synced temporary file
  // first and all are renamed together; a BoardError says what was kept.
  void Save(const std::filesystem::path &dir) const;

  Board(const Board &) = delete;
  Board &operator=(const Board &) = delete;

  // A new boot on platform: claims ports 0x70-0x73, 0xB2 and the flash
  // service's trigger port, the flash decode below 4 GiB, the platform
  // register at 0xFDC431FC and the transfer buffer, and installs the flash
  // service protocol; attaches the ME (when the board has one) and then the
  // PCI root bridge that carries its configuration space, and installs the
  // decompressor and the CRC32 section extraction. Call before the first
  // driver loads. CMOS logs the boot's interrupt flag at every access.
  // SMRAM starts empty and the write phase closed.
  void Attach(Platform &platform);

  SpiFlash &Flash() { return flash_; }
  Cmos &CmosRam() { return cmos_; }
  RtcConfigRegister &RtcConfig() { return rtc_; }
  SmmFlashServices &Smm() { return smm_; }
  FlashService &Service() { return service_; }
  // nullptr for a board without an ME.
  ManagementEngine *Me() { return me_ ? &*me_ : nullptr; }
  const ManagementEngine *Me() const { return me_ ? &*me_ : nullptr; }
  // A new ME in the same place (a pointer from Me() stays valid); nullopt
  // takes the board's ME away.
  void SetMe(const std::optional<MeState> &state);
  PciRootBridge &Bridge() { return bridge_; }
  DecompressProtocol &Decompressor() { return decompress_; }
  Crc32SectionExtraction &Crc32Extraction() { return crc32_; }
  const updateimage::RsaKey &VerifyKey() const { return verifyKey_; }
  // A new board holds its key file's text; a loaded one only knows whether
  // the file is there, without reading it.
  bool HasSigningKey() const { return hasSigningKey_; }

 private:
  Board(std::vector<uint8_t> flash, const std::array<uint8_t, Cmos::kSize> &cmos, updateimage::RsaKey verifyKey);

  SpiFlash flash_;
  RtcConfigRegister rtc_;
  Cmos cmos_;
  updateimage::RsaKey verifyKey_;
  bool newBoard_ = false;                        // made by Create: its keys are written by the first save
  std::optional<std::string> newSigningKeyPem_;  // only for a board made by Create with a private key
  bool hasSigningKey_ = false;
  SmmFlashServices smm_;
  FlashService service_;
  std::optional<ManagementEngine> me_;
  PciRootBridge bridge_;
  DecompressProtocol decompress_;
  Crc32SectionExtraction crc32_;
};

}  // namespace platform::board
