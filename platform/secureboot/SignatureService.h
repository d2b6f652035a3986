// The platform's signature service (SIGNATURE_SERVICE_PROTOCOL) on OpenSSL.
//
// What each operation answers:
//   6  the index (0 SHA-1, 1 SHA-256, 2 SHA-384, 3 SHA-512; 0xFF other) of
//      the digest algorithm of the Authenticode SpcIndirectDataContent;
//   1  the PKCS#7 signature verifies, its content's digest equals the digest
//      handed over, and the signer's chain (built from the signature's own
//      certificates) reaches the db certificate, which is an anchor wherever
//      it sits in that chain or as the issuer of its last certificate;
//   12 the dbx certificate is in (or issued the top of) the signer's chain,
//      or for 48/64/80-byte entries the SHA-256/384/512 hash of the TBS, as
//      the certificate encodes it, of one of the chain or of the db
//      certificate that issued its top (db is read for that);
//   16 the RFC 3161 token (unsigned attribute 1.3.6.1.4.1.311.3.3.1, read
//      as CMS so certificate choices other than X.509 certificates are
//      passed over) or the PKCS#9 countersignature (1.2.840.113549.1.9.6)
//      verifies, covers the signature and chains to the dbt certificate;
//      the signing time (genTime or signingTime) in seconds since 1970 in
//      *OutDataSize;
//   17 a CERTIFICATE_LIST of the signer's chain, signer first;
//   18 a CERTIFICATE_LIST of every certificate the signature carries;
//   0  nothing.
// Validity dates are never checked (firmware has no trusted clock); EKU and
// key usage are not required. Lists are single pool blocks holding the
// certificates after the entries.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

extern "C" {
#include "uefi/Protocol/SignatureService.h"
}

namespace platform {
class Platform;
}

namespace platform::dxe {

class SignatureServiceModel {
 public:
  struct Operation {
    uint8_t operation;
    uint32_t flags;
    std::vector<uint8_t> signedData;
    std::vector<uint8_t> entry;
    std::vector<uint8_t> digest;  // what OutData/OutDataSize carried in (1, 12, 16)
    EFI_STATUS status;
  };
  struct HashCall {
    EFI_GUID algorithm;
    std::vector<std::pair<uintptr_t, size_t>> ranges;
    EFI_STATUS status;
  };
  // Replaces the answer of an operation: status, and for 16 the signing time.
  struct Answer {
    EFI_STATUS status;
    uint32_t signingTime = 0;
  };
  using Override = std::function<std::optional<Answer>(const Operation &)>;

  explicit SignatureServiceModel(Platform &platform);
  ~SignatureServiceModel();
  SignatureServiceModel(const SignatureServiceModel &) = delete;
  SignatureServiceModel &operator=(const SignatureServiceModel &) = delete;

  EFI_STATUS Install();
  bool Installed() const { return handle_ != nullptr; }
  void SetOverride(Override fn) { override_ = std::move(fn); }
  // HashData fails with this status from call number n (0-based) on.
  void FailHashFrom(size_t n, EFI_STATUS status) { failHashFrom_ = n, failHashStatus_ = status; }
  const std::vector<Operation> &Operations() const { return operations_; }
  const std::vector<HashCall> &HashCalls() const { return hashes_; }
  void ClearLog() { operations_.clear(), hashes_.clear(); }

 private:
  struct Instance {
    SIGNATURE_SERVICE_PROTOCOL protocol;
    SignatureServiceModel *owner;
  };
  static EFI_STATUS EFIAPI SignedDataOperation(SIGNATURE_SERVICE_PROTOCOL *This, UINT8 *SignedData,
                                               UINTN SignedDataSize, UINT8 *Entry, UINTN EntrySize, UINT8 **OutData,
                                               UINTN *OutDataSize, UINT8 Operation, UINT32 Flags);
  static EFI_STATUS EFIAPI HashData(SIGNATURE_SERVICE_PROTOCOL *This, const EFI_GUID *HashAlgorithm, UINTN RangeCount,
                                    const UINT8 *const *RangeStart, const UINTN *RangeLength, UINT8 *Digest);
  Platform &platform_;
  Instance instance_{};
  EFI_HANDLE handle_ = nullptr;
  Override override_;
  size_t failHashFrom_ = SIZE_MAX;
  EFI_STATUS failHashStatus_ = EFI_SUCCESS;
  std::vector<Operation> operations_;
  std::vector<HashCall> hashes_;
};

}  // namespace platform::dxe
