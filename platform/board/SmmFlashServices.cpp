#include "platform/board/SmmFlashServices.h"

#include <cstddef>
#include <cstring>

#include "board/UpdateImage.h"
#include "platform/board/FlashTimes.h"
#include "platform/core/Text.h"
#include "platform/updateimage/SignedArea.h"

namespace platform::board {

namespace {

constexpr uint8_t kRejected = 1;

// Copies because the bytes may be unaligned for T; the caller must have mapped at least sizeof(T)
// of them.
template <typename T>
T Read(const uint8_t *bytes) {
  T value;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

// Returns the first mismatch, or an empty string for a good header. Decode and HandleOfbd share
// it, so the log and the answer apply the same test.
std::string HeaderProblem(const OFBD_HEADER &header) {
  if (header.Signature != OFBD_SIGNATURE) return "no \"OFBD\" signature";
  if (header.RecordOffset != OFBD_RECORD_OFFSET) return "record offset " + std::to_string(header.RecordOffset);
  if (header.Fixed1 != OFBD_FIXED1 || header.Fixed2 != OFBD_FIXED2 || header.Fixed3 != OFBD_FIXED3) {
    return "fixed header values differ";
  }
  return "";
}

}  // namespace

void SmmFlashServices::Reset() {
  store_.clear();
  // The area goes; its memory stays for the next boot's upload, which would
  // otherwise fault in up to 19 MiB again.
  phaseOpen_ = false;
  lastCommand_ = 0;
  counters_ = {};
  lastRefusal_.clear();
  requests_.clear();
}

// Only records; it answers nothing and changes no state. Each early return leaves the later fields
// at their defaults, so the flags tell how far decoding got.
SmiRequest SmmFlashServices::Decode(uint8_t width, uint32_t value, const SEAM_REGISTERS *regs) const {
  SmiRequest request;
  request.command = value;
  request.width = width;
  request.hasRegisters = regs != nullptr;
  if (regs == nullptr) return request;
  request.registers = *regs;
  // EBX is the low half: EBX 0x7F001000 with ECX 1 gives 0x17F001000.
  request.buffer = uint64_t{regs->Ebx} | (uint64_t{regs->Ecx} << 32);
  if (static_cast<uint8_t>(value) != kCmdOfbd) return request;
  request.ofbd = true;
  const auto *buffer = static_cast<const uint8_t *>(Map(request.buffer, OFBD_BUFFER_SIZE));
  if (buffer == nullptr) return request;
  request.mapped = true;
  std::memcpy(request.header.data(), buffer, request.header.size());
  const auto header = Read<OFBD_HEADER>(buffer);
  // A bad header does not stop decoding, so the log still shows the operation and record that came
  // with it.
  request.headerValid = HeaderProblem(header).empty();
  request.opCode = header.OperationCode;
  const uint8_t *record = buffer + OFBD_RECORD_OFFSET;
  if (request.opCode == OFBD_OP_UPLOAD) {
    const auto upload = Read<OFBD_UPLOAD_RECORD>(record);
    // A byte copy, so the log keeps the record as sent even after the status byte in the caller's
    // memory is overwritten.
    request.record.assign(record, record + sizeof upload);
    request.chunkBuffer = upload.BufferAddress;
    request.chunkOffset = upload.Offset;
    request.chunkLength = upload.Length;
    request.statusSent = upload.Status;
  } else if (request.opCode == OFBD_OP_VERIFY) {
    const auto verify = Read<OFBD_VERIFY_RECORD>(record);
    request.record.assign(record, record + sizeof verify);
    request.mode = verify.Mode;
    request.kind = verify.Kind;
    request.areaSize = verify.AreaSize;
    request.statusSent = verify.Status;
  }
  return request;
}

std::vector<SmiRequest> SmmFlashServices::RequestsFor(uint8_t opCode) const {
  std::vector<SmiRequest> out;
  // Without a mapped buffer opCode is just its default 0, not something the caller sent.
  for (const SmiRequest &r : requests_)
    if (r.ofbd && r.mapped && r.opCode == opCode) out.push_back(r);
  return out;
}

std::vector<uint32_t> SmmFlashServices::Commands() const {
  std::vector<uint32_t> out;
  for (const SmiRequest &r : requests_) out.push_back(r.command);
  return out;
}

// Null when no physical window is connected or the range cannot be mapped; callers must test for
// it before any access.
void *SmmFlashServices::Map(uint64_t address, uint64_t length) const {
  return phys_ == nullptr ? nullptr : phys_->Window(address, length);
}

void SmmFlashServices::Refuse(const std::string &why, uint64_t &counter) {
  lastRefusal_ = why;
  ++counter;
}

void SmmFlashServices::Spend(uint64_t ns) {
  if (clock_ != nullptr) clock_->AdvanceNs(ns);
}

void SmmFlashServices::IoWrite(uint16_t port, uint8_t width, uint32_t value, const SEAM_REGISTERS *regs) {
  lastCommand_ = static_cast<uint8_t>(value);
  Spend(kSmiRoundTripNs);
  SmiRequest request = Decode(width, value, regs);
  if (hook_) hook_(request);
  requests_.push_back(std::move(request));
  switch (lastCommand_) {
    case kCmdFlashBegin:
      phaseOpen_ = true;
      ++counters_.phaseBegins;
      return;
    case kCmdFlashEnd:
      phaseOpen_ = false;
      ++counters_.phaseEnds;
      return;
    case kCmdOfbd:
      if (regs == nullptr) return Refuse("OFBD request without a register image", counters_.requestsIgnored);
      return HandleOfbd(uint64_t{regs->Ebx} | (uint64_t{regs->Ecx} << 32));
    default: return Refuse("unknown SMI command " + Hex(lastCommand_), counters_.requestsIgnored);
  }
}

void SmmFlashServices::HandleOfbd(uint64_t buffer) {
  // Only the header is mapped here; each operation maps its own record.
  const void *mapped = Map(buffer, sizeof(OFBD_HEADER));
  if (mapped == nullptr) return Refuse("OFBD buffer at " + Hex(buffer) + " is not readable", counters_.requestsIgnored);
  OFBD_HEADER header;
  std::memcpy(&header, mapped, sizeof header);
  const uint64_t record = buffer + OFBD_RECORD_OFFSET;
  // A verification with a bad header counts twice, once as rejected and once as ignored.
  if (std::string problem = HeaderProblem(header); !problem.empty()) {
    // A verification that cannot be carried out must not read as passed.
    if (header.OperationCode == OFBD_OP_VERIFY) RejectVerifyRecord(record, "bad OFBD header: " + problem);
    return Refuse("bad OFBD header: " + problem, counters_.requestsIgnored);
  }
  switch (header.OperationCode) {
    case OFBD_OP_UPLOAD: return Upload(record);
    case OFBD_OP_VERIFY: return Verify(record);
    default: return Refuse("unknown OFBD operation " + std::to_string(header.OperationCode), counters_.requestsIgnored);
  }
}

void SmmFlashServices::Upload(uint64_t recordAddress) {
  auto *mapped = static_cast<uint8_t *>(Map(recordAddress, sizeof(OFBD_UPLOAD_RECORD)));
  if (mapped == nullptr) return Refuse("upload record is not readable", counters_.requestsIgnored);
  OFBD_UPLOAD_RECORD record;
  std::memcpy(&record, mapped, sizeof record);
  const std::string where = "chunk at " + Hex(record.Offset) + " (" + Hex(record.Length) + " bytes)";

  // Offset 0 starts a new upload; every other chunk continues the last one.
  const uint64_t expected = record.Offset == 0 ? 0 : store_.size();
  if (record.Length == 0 || record.Length > OFBD_TRANSFER_SIZE)
    return Refuse(where + ": bad length", counters_.chunksRefused);
  if (record.Offset != expected) {
    return Refuse(where + ": out of order, " + Hex(store_.size()) + " expected", counters_.chunksRefused);
  }
  if (uint64_t{record.Offset} + record.Length > SIGNED_AREA_LARGE) {
    return Refuse(where + ": beyond the largest signed area", counters_.chunksRefused);
  }
  if (refuseChunkAt_ && *refuseChunkAt_ == record.Offset)
    return Refuse(where + ": refused (fault hook)", counters_.chunksRefused);
  const auto *chunk = static_cast<const uint8_t *>(Map(record.BufferAddress, record.Length));
  if (chunk == nullptr) return Refuse(where + ": chunk buffer is not readable", counters_.chunksRefused);

  if (record.Offset == 0) {
    store_.clear();
    store_.reserve(SIGNED_AREA_LARGE);
  }
  store_.insert(store_.end(), chunk, chunk + record.Length);
  ++counters_.chunksTaken;
  mapped[offsetof(OFBD_UPLOAD_RECORD, Status)] = OFBD_UPLOAD_TAKEN;
}

// Cheap checks on the record come first. The stored size must equal the stated area size before
// the signature is checked, so a partial upload is never judged as a whole area.
std::string SmmFlashServices::VerificationProblem(uint8_t mode, uint32_t kind, uint32_t areaSize) const {
  if (kind != VERIFY_KIND) return "unknown verification kind " + std::to_string(kind);
  if (mode != VERIFY_MODE_IN_VALIDATE && mode != VERIFY_MODE_IN_UPDATE) {
    return "unknown verification mode " + std::to_string(mode);
  }
  if (areaSize != SIGNED_AREA_SMALL && areaSize != SIGNED_AREA_LARGE) return "bad signed-area size " + Hex(areaSize);
  if (store_.size() != areaSize) {
    return "the signed area is " + Hex(areaSize) + " bytes but " + Hex(store_.size()) + " were uploaded";
  }
  return updateimage::SignedAreaProblem(store_, key_);
}

// Maps the record itself because HandleOfbd calls it before any record is mapped. If mapping
// fails, the rejection is still counted but the caller gets no status byte.
void SmmFlashServices::RejectVerifyRecord(uint64_t recordAddress, const std::string &why) {
  auto *mapped = static_cast<uint8_t *>(Map(recordAddress, sizeof(OFBD_VERIFY_RECORD)));
  if (mapped != nullptr) mapped[offsetof(OFBD_VERIFY_RECORD, Status)] = kRejected;
  Refuse(why, counters_.verificationsRejected);
}

void SmmFlashServices::Verify(uint64_t recordAddress) {
  auto *mapped = static_cast<uint8_t *>(Map(recordAddress, sizeof(OFBD_VERIFY_RECORD)));
  if (mapped == nullptr) return Refuse("verification record is not readable", counters_.requestsIgnored);
  OFBD_VERIFY_RECORD record;
  std::memcpy(&record, mapped, sizeof record);
  // Whole MiB are charged, rounded down: 0x180000 stored bytes cost one MiB of hashing plus the
  // fixed RSA time. A forced verdict costs the same time.
  Spend(store_.size() / 0x100000 * kSmmHashNsPerMiB + kSmmRsaVerifyNs);
  // A forced verdict skips the checks entirely, so even an empty store can pass.
  if (verdict_) return AnswerVerify(mapped, *verdict_);
  if (std::string problem = VerificationProblem(record.Mode, record.Kind, record.AreaSize); !problem.empty()) {
    return RejectVerifyRecord(recordAddress, "verification: " + problem);
  }
  AnswerVerify(mapped, OFBD_VERIFY_PASSED);
}

// Any status other than passed can come only from the forced verdict, hence the fixed reason; real
// failures go through RejectVerifyRecord.
void SmmFlashServices::AnswerVerify(uint8_t *record, uint8_t status) {
  record[offsetof(OFBD_VERIFY_RECORD, Status)] = status;
  if (status == OFBD_VERIFY_PASSED) {
    ++counters_.verificationsPassed;
    return;
  }
  Refuse("verification: rejected (fault hook)", counters_.verificationsRejected);
}

}  // namespace platform::board
