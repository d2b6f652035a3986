// Stand-in for the SMM flash services behind the software-SMI port: it
// decodes every SMI, checks and records OFBD requests, keeps the uploaded
// chunks as the SMM side would, and answers as a test tells it to.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "platform/core/Platform.h"

namespace fwtest {

struct SmiRequest {
  uint32_t command = 0;
  uint8_t width = 0;
  bool hasRegisters = false;
  SEAM_REGISTERS registers{};
  uint64_t buffer = 0;  // EBX:ECX

  // OFBD requests only.
  bool ofbd = false;
  bool mapped = false;  // the buffer is a readable 540-byte range
  std::array<uint8_t, 28> header{};
  bool headerValid = false;  // signature and fixed values as the format gives them
  uint8_t opCode = 0;
  std::vector<uint8_t> record;  // the operation record as sent, before the answer

  // Upload records.
  uint64_t chunkBuffer = 0;
  uint32_t chunkOffset = 0, chunkLength = 0;
  uint8_t statusSent = 0;
  // Verify records.
  uint8_t mode = 0;
  uint32_t kind = 0, areaSize = 0;
};

class SmmOfbdDouble : public platform::IoDevice {
 public:
  static constexpr uint16_t kPort = 0xB2;
  static constexpr uint32_t kOfbdCommand = 0x26;
  static constexpr uint8_t kOpUpload = 2, kOpVerify = 8;
  static constexpr size_t kOfbdBufferSize = 540, kRecordOffset = 28, kUploadRecordSize = 17, kVerifyRecordSize = 34;

  // Claims the SMI port of the platform.
  explicit SmmOfbdDouble(platform::Platform &platform);

  // The upload with this 0-based number is refused (its status is left set).
  void RefuseUpload(size_t number) { refuseUpload_ = number; }
  // Verification requests get this status (0 = verified).
  void AnswerVerify(uint8_t status) { verifyStatus_ = status; }
  // Called inside each SMI, after it is decoded and before it is answered.
  void OnRequest(std::function<void(const SmiRequest &)> hook) { hook_ = std::move(hook); }

  const std::vector<SmiRequest> &Requests() const { return requests_; }
  std::vector<SmiRequest> Uploads() const;
  std::vector<SmiRequest> Verifies() const;
  std::vector<uint32_t> Commands() const;  // every SMI's command, in order
  void Clear() { requests_.clear(); }
  // The area as the SMM side holds it after the uploads (grows with them).
  const std::vector<uint8_t> &Uploaded() const { return uploaded_; }

  uint32_t IoRead(uint16_t port, uint8_t width) override;
  void IoWrite(uint16_t port, uint8_t width, uint32_t value, const SEAM_REGISTERS *regs) override;

 private:
  void DecodeOfbd(SmiRequest &request, uint8_t *buffer);
  void Answer(const SmiRequest &request, uint8_t *buffer);
  platform::Platform &platform_;
  std::vector<SmiRequest> requests_;
  std::vector<uint8_t> uploaded_;
  size_t uploads_ = 0;
  std::optional<size_t> refuseUpload_;
  uint8_t verifyStatus_ = 0;
  std::function<void(const SmiRequest &)> hook_;
};

}  // namespace fwtest
