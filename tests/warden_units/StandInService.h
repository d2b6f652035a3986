// A signature service whose answers each test chooses, for the verification
// modules linked into this binary. Signatures and database entries are
// opaque byte strings: the service vouches (operation 1), revokes (12) or
// stamps (16) only for the pairs a test names, names the digest algorithm a
// test gives (6, SHA-256 unless told), reports the certificate lists a test
// gives for 17 and 18, and hashes the ranges it is handed with OpenSSL, so a
// digest it returns is the Authenticode digest of those bytes.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "platform/core/Platform.h"
#include "uefi/Protocol/SignatureService.h"

namespace warden_units {

class StandInService {
 public:
  using Bytes = std::vector<uint8_t>;
  struct Call {
    uint8_t operation;
    Bytes signedData;
    Bytes entry;
    Bytes digest;  // what OutData/OutDataSize carried in (1, 12, 16)
  };
  struct HashCall {
    EFI_GUID algorithm;
    std::vector<std::pair<const uint8_t *, size_t>> ranges;
  };

  explicit StandInService(platform::Platform &p);
  StandInService(const StandInService &) = delete;
  StandInService &operator=(const StandInService &) = delete;

  SIGNATURE_SERVICE_PROTOCOL *Protocol() { return &instance_.protocol; }

  // Operation 6 answers index for the signature (any byte, known or not).
  void NamesAlgorithm(const Bytes &signature, uint8_t index) { algorithms_[signature] = index; }
  void Vouches(const Bytes &signature, const Bytes &entry) { vouches_.insert({signature, entry}); }
  void Revokes(const Bytes &signature, const Bytes &entry) { revokes_.insert({signature, entry}); }
  void Stamps(const Bytes &signature, const Bytes &entry, uint32_t signingTime) {
    stamps_[{signature, entry}] = signingTime;
  }
  // Operation 17 or 18 for the signature returns a CERTIFICATE_LIST of these,
  // in pool memory; nothing (both out values zero) for any other.
  void Reports(uint8_t operation, const Bytes &signature, std::vector<Bytes> certificates) {
    reports_[{operation, signature}] = std::move(certificates);
  }
  // HashData fails for the algorithm (a DigestAlgorithmTable index).
  void FailHash(uint32_t index) { failHash_.insert(index); }

  const std::vector<Call> &Calls() const { return calls_; }
  std::vector<uint8_t> Operations() const;
  const std::vector<HashCall> &Hashes() const { return hashes_; }

 private:
  struct Instance {
    SIGNATURE_SERVICE_PROTOCOL protocol;
    StandInService *owner;
  };
  static EFI_STATUS EFIAPI SignedDataOperation(SIGNATURE_SERVICE_PROTOCOL *This, UINT8 *SignedData,
                                               UINTN SignedDataSize, UINT8 *Entry, UINTN EntrySize, UINT8 **OutData,
                                               UINTN *OutDataSize, UINT8 Operation, UINT32 Flags);
  static EFI_STATUS EFIAPI HashData(SIGNATURE_SERVICE_PROTOCOL *This, const EFI_GUID *HashAlgorithm, UINTN RangeCount,
                                    const UINT8 *const *RangeStart, const UINTN *RangeLength, UINT8 *Digest);
  EFI_STATUS Report(uint8_t operation, const Bytes &signature, UINT8 **OutData, UINTN *OutDataSize);

  platform::Platform &platform_;
  Instance instance_{};
  std::map<Bytes, uint8_t> algorithms_;
  std::set<std::pair<Bytes, Bytes>> vouches_;
  std::set<std::pair<Bytes, Bytes>> revokes_;
  std::map<std::pair<Bytes, Bytes>, uint32_t> stamps_;
  std::map<std::pair<uint8_t, Bytes>, std::vector<Bytes>> reports_;
  std::set<uint32_t> failHash_;
  std::vector<Call> calls_;
  std::vector<HashCall> hashes_;
};

}  // namespace warden_units
