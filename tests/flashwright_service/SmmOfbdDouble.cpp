/*
 * Each write to the port becomes one SmiRequest: IoWrite decodes it, shows it to the hook, answers
 * in the caller's own buffer and then logs it for Uploads, Verifies and Commands to filter. An
 * answer needs a mapped buffer and a valid header; other requests are only logged. Accepted chunks
 * gather in uploaded_.
 */
#include "SmmOfbdDouble.h"

#include <cstring>

#include "support/ByteAccess.h"

namespace fwtest {

namespace {

// Bytes 4-5, 12-13 and 16-17 are not compared; a test that cares about them must look at the saved
// header.
bool HeaderValid(const uint8_t *h) {
  return std::memcmp(h, "OFBD", 4) == 0 && At<uint16_t>(h, 6) == 28 && At<uint32_t>(h, 8) == 0x00400000u &&
         At<uint16_t>(h, 14) == 18 && At<uint32_t>(h, 18) == 0x00020172u;
}

}  // namespace

SmmOfbdDouble::SmmOfbdDouble(platform::Platform &platform) : platform_(platform) {
  platform_.Io().Claim(kPort, 1, this);
}

uint32_t SmmOfbdDouble::IoRead(uint16_t, uint8_t) { return 0xFF; }

void SmmOfbdDouble::IoWrite(uint16_t, uint8_t width, uint32_t value, const SEAM_REGISTERS *regs) {
  SmiRequest request;
  request.command = value;
  request.width = width;
  request.hasRegisters = regs != nullptr;
  if (regs != nullptr) {
    request.registers = *regs;
    // EBX is the low half: Ebx 0x1000 with Ecx 1 gives 0x100001000.
    request.buffer = regs->Ebx | (static_cast<uint64_t>(regs->Ecx) << 32);
  }
  uint8_t *buffer = nullptr;
  if (value == kOfbdCommand && regs != nullptr) {
    request.ofbd = true;
    buffer = static_cast<uint8_t *>(platform_.Phys().Window(request.buffer, kOfbdBufferSize));
    if (buffer != nullptr) DecodeOfbd(request, buffer);
  }
  // The hook runs before the request joins requests_, so Requests() does not hold the current one
  // yet.
  if (hook_) hook_(request);
  if (buffer != nullptr && request.headerValid) Answer(request, buffer);
  requests_.push_back(std::move(request));
}

void SmmOfbdDouble::DecodeOfbd(SmiRequest &request, uint8_t *buffer) {
  request.mapped = true;
  std::memcpy(request.header.data(), buffer, request.header.size());
  request.headerValid = HeaderValid(buffer);
  // Read even when the header is invalid, so Uploads() and Verifies() list such requests although
  // they get no answer.
  request.opCode = buffer[22];
  const uint8_t *record = buffer + kRecordOffset;
  if (request.opCode == kOpUpload) {
    request.record.assign(record, record + kUploadRecordSize);
    request.chunkBuffer = At<uint64_t>(record, 0);
    request.chunkOffset = At<uint32_t>(record, 8);
    request.chunkLength = At<uint32_t>(record, 12);
    request.statusSent = record[16];
  } else if (request.opCode == kOpVerify) {
    request.record.assign(record, record + kVerifyRecordSize);
    request.mode = record[0];
    request.kind = At<uint32_t>(record, 1);
    request.areaSize = At<uint32_t>(record, 21);
    request.statusSent = record[29];
  }
}

void SmmOfbdDouble::Answer(const SmiRequest &request, uint8_t *buffer) {
  uint8_t *record = buffer + kRecordOffset;
  if (request.opCode == kOpUpload) {
    // Refused uploads use up a number too, and Clear() does not restart the count.
    size_t number = uploads_++;
    if (refuseUpload_ && *refuseUpload_ == number) return;
    const auto *chunk = static_cast<const uint8_t *>(platform_.Phys().Window(request.chunkBuffer, request.chunkLength));
    if (chunk == nullptr) return;  // not taken: the status stays set
    size_t end = static_cast<size_t>(request.chunkOffset) + request.chunkLength;
    // Chunks may come in any order; a gap reads as zeros. Offset 0x1000 with length 0x200 needs
    // 0x1200 bytes.
    if (uploaded_.size() < end) uploaded_.resize(end);
    std::memcpy(uploaded_.data() + request.chunkOffset, chunk, request.chunkLength);
    record[16] = 0;
  } else if (request.opCode == kOpVerify) {
    record[29] = verifyStatus_;
  }
}

std::vector<SmiRequest> SmmOfbdDouble::Uploads() const {
  std::vector<SmiRequest> out;
  for (const auto &r : requests_)
    if (r.ofbd && r.opCode == kOpUpload) out.push_back(r);
  return out;
}

std::vector<SmiRequest> SmmOfbdDouble::Verifies() const {
  std::vector<SmiRequest> out;
  for (const auto &r : requests_)
    if (r.ofbd && r.opCode == kOpVerify) out.push_back(r);
  return out;
}

std::vector<uint32_t> SmmOfbdDouble::Commands() const {
  std::vector<uint32_t> out;
  for (const auto &r : requests_) out.push_back(r.command);
  return out;
}

}  // namespace fwtest
