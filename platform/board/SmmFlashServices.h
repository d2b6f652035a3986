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

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "board/Ofbd.h"
#include "platform/core/Bus.h"
#include "platform/core/Clock.h"
#include "platform/updateimage/Signing.h"

namespace platform::board {

// One SMI as the SMM side received it, decoded before it was answered.
struct SmiRequest {
  uint32_t command = 0;
  uint8_t width = 0;
  bool hasRegisters = false;
  SEAM_REGISTERS registers{};
  uint64_t buffer = 0;  // EBX:ECX

  // OFBD requests only.
  bool ofbd = false;
  bool mapped = false;  // the buffer was a readable OFBD_BUFFER_SIZE range
  std::array<uint8_t, sizeof(OFBD_HEADER)> header{};
  bool headerValid = false;  // signature, record offset and fixed values as the format gives them
  uint8_t opCode = 0;
  std::vector<uint8_t> record;  // the operation record as sent

  // Upload records.
  uint64_t chunkBuffer = 0;
  uint32_t chunkOffset = 0, chunkLength = 0;
  uint8_t statusSent = 0;  // upload and verify records
  // Verify records.
  uint8_t mode = 0;
  uint32_t kind = 0, areaSize = 0;
};

class SmmFlashServices : public IoDevice {
 public:
  static constexpr uint16_t kPort = SW_SMI_PORT;
  static constexpr uint8_t kCmdFlashBegin = SMI_CMD_FLASH_BEGIN;
  static constexpr uint8_t kCmdFlashEnd = SMI_CMD_FLASH_END;
  static constexpr uint8_t kCmdOfbd = SMI_CMD_OFBD;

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

  // Every SMI of this boot, in order, and the commands alone.
  const std::vector<SmiRequest> &Requests() const { return requests_; }
  std::vector<SmiRequest> Uploads() const { return RequestsFor(OFBD_OP_UPLOAD); }
  std::vector<SmiRequest> Verifies() const { return RequestsFor(OFBD_OP_VERIFY); }
  std::vector<uint32_t> Commands() const;
  void ClearRequests() { requests_.clear(); }
  // Called inside each SMI, after it is decoded and before it is answered.
  void OnRequest(std::function<void(const SmiRequest &)> hook) { hook_ = std::move(hook); }

  // Fault hooks for tests: refuse the chunk at this image offset; answer
  // every verification with this status byte (0: verified) instead of
  // checking the area (nullopt: check it).
  void RefuseChunkAt(std::optional<uint32_t> offset) { refuseChunkAt_ = offset; }
  void AnswerVerifications(std::optional<uint8_t> status) { verdict_ = status; }

  uint32_t IoRead(uint16_t port, uint8_t width) override { return lastCommand_; }
  void IoWrite(uint16_t port, uint8_t width, uint32_t value, const SEAM_REGISTERS *regs) override;

 private:
  SmiRequest Decode(uint8_t width, uint32_t value, const SEAM_REGISTERS *regs) const;
  std::vector<SmiRequest> RequestsFor(uint8_t opCode) const;
  void Dispatch(const SmiRequest &request);
  void HandleOfbd(uint64_t buffer);
  void Upload(uint64_t recordAddress);
  void Verify(uint64_t recordAddress);
  void RejectVerifyRecord(uint64_t recordAddress, const std::string &why);
  void AnswerVerify(uint8_t *record, uint8_t status);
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
  std::vector<SmiRequest> requests_;
  std::function<void(const SmiRequest &)> hook_;
  std::optional<uint32_t> refuseChunkAt_;
  std::optional<uint8_t> verdict_;
};

}  // namespace platform::board
