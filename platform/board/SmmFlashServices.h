// The SMM flash services behind the software-SMI port 0xB2.
//
// Command 0x26 is an OFBD request; EBX:ECX of the SMI carry the physical
// address of the request buffer, which the SMM side reads through the
// platform's physical window. Operation 2 uploads one chunk of the signed
// area into SMRAM (taken only in order and inside the largest signed area);
// operation 8 verifies the uploaded area: its capsule header and its RSA-3072
// signature by the board's key. Commands 0x20 and 0x24 open and close the
// write phase, outside of which the flash service refuses every block.
//
// SMRAM does not survive a reset: Reset() (done by Board::Attach for every
// boot) drops the uploaded area and closes the write phase.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/Bus.h"
#include "platform/core/Clock.h"
#include "platform/updateimage/Signing.h"

namespace platform::board {

class SmmFlashServices : public IoDevice {
 public:
  static constexpr uint16_t kPort = 0xB2;
  static constexpr uint8_t kCmdFlashBegin = 0x20;
  static constexpr uint8_t kCmdFlashEnd = 0x24;
  static constexpr uint8_t kCmdOfbd = 0x26;

  struct Counters {
    uint64_t chunksTaken = 0;
    uint64_t chunksRefused = 0;
    uint64_t verificationsPassed = 0;
    uint64_t verificationsRejected = 0;
    uint64_t phaseBegins = 0;
    uint64_t phaseEnds = 0;
    uint64_t requestsIgnored = 0;  // no readable buffer, bad header, unknown command or operation
  };

  explicit SmmFlashServices(updateimage::RsaKey key) : key_(std::move(key)) {}

  // The physical window the SMM side reads request buffers through, and the
  // clock its work lets time pass on (none: time stands still).
  void Connect(PhysMap *phys, VirtualClock *clock) {
    phys_ = phys;
    clock_ = clock;
  }
  void Reset();

  bool WritePhaseOpen() const { return phaseOpen_; }
  const std::vector<uint8_t> &Uploaded() const { return store_; }
  const Counters &Stats() const { return counters_; }
  // Why the last chunk, verification or request was refused ("" if none was).
  const std::string &LastRefusal() const { return lastRefusal_; }

  // Fault hooks for tests: refuse the chunk at this image offset; reject
  // every verification whatever the signature.
  void RefuseChunkAt(std::optional<uint32_t> offset) { refuseChunkAt_ = offset; }
  void RejectAllVerifications(bool reject) { rejectAll_ = reject; }

  uint32_t IoRead(uint16_t port, uint8_t width) override { return lastCommand_; }
  void IoWrite(uint16_t port, uint8_t width, uint32_t value, const SEAM_REGISTERS *regs) override;

 private:
  void HandleOfbd(uint64_t buffer);
  void Upload(uint64_t recordAddress);
  void Verify(uint64_t recordAddress);
  void RejectVerifyRecord(uint64_t recordAddress, const std::string &why);
  std::string VerificationProblem(uint8_t mode, uint32_t kind, uint32_t areaSize) const;
  void Refuse(const std::string &why, uint64_t &counter);
  void *Map(uint64_t address, uint64_t length) const;

  updateimage::RsaKey key_;
  void Spend(uint64_t ns);

  PhysMap *phys_ = nullptr;
  VirtualClock *clock_ = nullptr;
  std::vector<uint8_t> store_;
  bool phaseOpen_ = false;
  uint8_t lastCommand_ = 0;
  Counters counters_;
  std::string lastRefusal_;
  std::optional<uint32_t> refuseChunkAt_;
  bool rejectAll_ = false;
};

}  // namespace platform::board
