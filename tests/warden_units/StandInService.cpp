#include "warden_units/StandInService.h"

#include <openssl/evp.h>

#include <cstring>

#include "uefi/ImageAuthentication.h"

namespace warden_units {
namespace {

// The OpenSSL digest of a hash-algorithm GUID, and its DigestAlgorithmTable index.
const EVP_MD *DigestOf(const EFI_GUID &algorithm, uint32_t *index) {
  const struct {
    const EFI_GUID *guid;
    const EVP_MD *(*md)();
  } known[] = {{&gEfiHashAlgorithmSha1Guid, EVP_sha1},
               {&gEfiHashAlgorithmSha256Guid, EVP_sha256},
               {&gEfiHashAlgorithmSha384Guid, EVP_sha384},
               {&gEfiHashAlgorithmSha512Guid, EVP_sha512}};
  for (uint32_t i = 0; i < 4; ++i) {
    if (std::memcmp(known[i].guid, &algorithm, sizeof algorithm) == 0) {
      *index = i;
      return known[i].md();
    }
  }
  return nullptr;
}

}  // namespace

StandInService::StandInService(platform::Platform &p) : platform_(p) {
  instance_.protocol.SignedDataOperation = SignedDataOperation;
  instance_.protocol.HashData = HashData;
  instance_.owner = this;
}

std::vector<uint8_t> StandInService::Operations() const {
  std::vector<uint8_t> out;
  for (const Call &c : calls_) out.push_back(c.operation);
  return out;
}

EFI_STATUS StandInService::Report(uint8_t operation, const Bytes &signature, UINT8 **OutData, UINTN *OutDataSize) {
  auto it = reports_.find({operation, signature});
  if (it == reports_.end() || OutData == nullptr || OutDataSize == nullptr) return EFI_NOT_FOUND;
  const std::vector<Bytes> &certificates = it->second;
  const size_t size = 1 + sizeof(CERTIFICATE_LIST_ENTRY) * certificates.size();
  void *block = nullptr;
  if (EFI_ERROR(platform_.BootServices()->AllocatePool(EfiBootServicesData, size, &block))) return EFI_OUT_OF_RESOURCES;
  auto *bytes = static_cast<uint8_t *>(block);
  bytes[0] = static_cast<uint8_t>(certificates.size());
  for (size_t i = 0; i < certificates.size(); ++i) {
    const CERTIFICATE_LIST_ENTRY entry = {static_cast<UINT32>(certificates[i].size()),
                                          reinterpret_cast<UINT64>(certificates[i].data())};
    std::memcpy(bytes + 1 + sizeof(entry) * i, &entry, sizeof(entry));
  }
  *OutData = bytes;
  *OutDataSize = size;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI StandInService::SignedDataOperation(SIGNATURE_SERVICE_PROTOCOL *This, UINT8 *SignedData,
                                                      UINTN SignedDataSize, UINT8 *Entry, UINTN EntrySize,
                                                      UINT8 **OutData, UINTN *OutDataSize, UINT8 Operation,
                                                      UINT32 Flags) {
  StandInService &self = *reinterpret_cast<Instance *>(This)->owner;
  Call call{Operation, Bytes(SignedData, SignedData + SignedDataSize), Bytes(Entry, Entry + EntrySize), {}};
  const bool database = Operation == SIGNATURE_OP_VERIFY_DB || Operation == SIGNATURE_OP_REVOKED_BY_DBX ||
                        Operation == SIGNATURE_OP_TIMESTAMP_BY_DBT;
  if (database && OutData != nullptr && *OutData != nullptr && OutDataSize != nullptr)
    call.digest.assign(*OutData, *OutData + *OutDataSize);
  self.calls_.push_back(call);
  const std::pair<Bytes, Bytes> pair{call.signedData, call.entry};
  switch (Operation) {
    case SIGNATURE_OP_DIGEST_ALGORITHM: {
      if (OutData == nullptr || *OutData == nullptr) return EFI_INVALID_PARAMETER;
      auto it = self.algorithms_.find(call.signedData);
      **OutData = it == self.algorithms_.end() ? 1 : it->second;
      return EFI_SUCCESS;
    }
    case SIGNATURE_OP_VERIFY_DB: return self.vouches_.count(pair) != 0 ? EFI_SUCCESS : EFI_SECURITY_VIOLATION;
    case SIGNATURE_OP_REVOKED_BY_DBX: return self.revokes_.count(pair) != 0 ? EFI_SUCCESS : EFI_NOT_FOUND;
    case SIGNATURE_OP_TIMESTAMP_BY_DBT: {
      auto it = self.stamps_.find(pair);
      if (it == self.stamps_.end()) return EFI_SECURITY_VIOLATION;
      *OutDataSize = it->second;
      return EFI_SUCCESS;
    }
    case SIGNATURE_OP_SIGNER_CERTIFICATES:
    case SIGNATURE_OP_ALL_CERTIFICATES: return self.Report(Operation, call.signedData, OutData, OutDataSize);
    default: return EFI_SUCCESS;
  }
}

EFI_STATUS EFIAPI StandInService::HashData(SIGNATURE_SERVICE_PROTOCOL *This, const EFI_GUID *HashAlgorithm,
                                           UINTN RangeCount, const UINT8 *const *RangeStart, const UINTN *RangeLength,
                                           UINT8 *Digest) {
  StandInService &self = *reinterpret_cast<Instance *>(This)->owner;
  HashCall call{*HashAlgorithm, {}};
  for (UINTN i = 0; i < RangeCount; ++i) call.ranges.push_back({RangeStart[i], RangeLength[i]});
  self.hashes_.push_back(call);
  uint32_t index = 0;
  const EVP_MD *md = DigestOf(*HashAlgorithm, &index);
  if (md == nullptr) return EFI_UNSUPPORTED;
  if (self.failHash_.count(index) != 0) return EFI_DEVICE_ERROR;
  EVP_MD_CTX *ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, md, nullptr);
  for (UINTN i = 0; i < RangeCount; ++i) EVP_DigestUpdate(ctx, RangeStart[i], RangeLength[i]);
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx, Digest, &length);
  EVP_MD_CTX_free(ctx);
  return EFI_SUCCESS;
}

}  // namespace warden_units
