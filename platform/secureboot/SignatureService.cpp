#include "platform/secureboot/SignatureService.h"

#include <openssl/evp.h>

#include <cstring>

extern "C" {
#include "uefi/ImageAuthentication.h"
}
#include "platform/core/Platform.h"
#include "platform/core/Variables.h"
#include "platform/dxe/DeviceModels.h"
#include "platform/secureboot/SignatureServiceCrypto.h"

namespace platform::dxe {
namespace {

const EVP_MD *DigestOf(const EFI_GUID &g) {
  if (g == gEfiHashAlgorithmSha1Guid) return EVP_sha1();
  if (g == gEfiHashAlgorithmSha256Guid) return EVP_sha256();
  if (g == gEfiHashAlgorithmSha384Guid) return EVP_sha384();
  if (g == gEfiHashAlgorithmSha512Guid) return EVP_sha512();
  return nullptr;
}

// One pool block: the count, the entries, then the certificates they address.
EFI_STATUS MakeCertificateList(Platform &p, const std::vector<authenticode::Der> &certs, UINT8 **out, UINTN *size) {
  if (certs.empty() || certs.size() > 0xFF) return EFI_NOT_FOUND;
  size_t total = 1 + certs.size() * sizeof(CERTIFICATE_LIST_ENTRY);
  for (const auto &c : certs) total += c.size();
  void *block = nullptr;
  if (EFI_ERROR(p.BootServices()->AllocatePool(EfiBootServicesData, total, &block))) return EFI_OUT_OF_RESOURCES;
  auto *bytes = static_cast<UINT8 *>(block);
  bytes[0] = static_cast<UINT8>(certs.size());
  size_t data = 1 + certs.size() * sizeof(CERTIFICATE_LIST_ENTRY);
  for (size_t i = 0; i < certs.size(); ++i) {
    CERTIFICATE_LIST_ENTRY e{static_cast<UINT32>(certs[i].size()), reinterpret_cast<uintptr_t>(bytes + data)};
    std::memcpy(bytes + 1 + i * sizeof e, &e, sizeof e);
    std::memcpy(bytes + data, certs[i].data(), certs[i].size());
    data += certs[i].size();
  }
  *out = bytes;
  *size = total;
  return EFI_SUCCESS;
}

// The X.509 certificates db lists, walked as the firmware walks signature
// lists: a list that does not fit what is left ends the walk.
std::vector<authenticode::Der> DbCertificates(Platform &p) {
  std::vector<authenticode::Der> out;
  const Variable *db = p.Vars().Find(u"db", gEfiImageSecurityDatabaseGuid);
  if (db == nullptr) return out;
  const std::vector<uint8_t> &data = db->data;
  for (size_t at = 0; data.size() - at >= sizeof(EFI_SIGNATURE_LIST);) {
    EFI_SIGNATURE_LIST list;
    std::memcpy(&list, data.data() + at, sizeof list);
    const size_t left = data.size() - at;
    if (list.SignatureListSize > left || list.SignatureListSize < sizeof list + uint64_t{list.SignatureHeaderSize})
      break;
    const size_t first = sizeof list + list.SignatureHeaderSize;
    if (list.SignatureType == gEfiCertX509Guid && list.SignatureSize > EFI_SIGNATURE_DATA_HEADER_SIZE) {
      for (size_t e = first; list.SignatureListSize - e >= list.SignatureSize; e += list.SignatureSize) {
        const uint8_t *cert = data.data() + at + e + EFI_SIGNATURE_DATA_HEADER_SIZE;
        out.emplace_back(cert, cert + list.SignatureSize - EFI_SIGNATURE_DATA_HEADER_SIZE);
      }
    }
    at += list.SignatureListSize;
  }
  return out;
}

}  // namespace

SignatureServiceModel::SignatureServiceModel(Platform &platform) : platform_(platform) {
  instance_.protocol.Reserved = nullptr;
  instance_.protocol.SignedDataOperation = SignedDataOperation;
  instance_.protocol.HashData = HashData;
  instance_.owner = this;
}

SignatureServiceModel::~SignatureServiceModel() = default;

EFI_STATUS SignatureServiceModel::Install() {
  if (handle_ != nullptr) return EFI_ALREADY_STARTED;
  DevicePathBytes none;
  return InstallOnNewHandle(platform_, none, {{&gSignatureServiceProtocolGuid, &instance_.protocol}}, &handle_);
}

EFI_STATUS EFIAPI SignatureServiceModel::SignedDataOperation(SIGNATURE_SERVICE_PROTOCOL *This, UINT8 *SignedData,
                                                             UINTN SignedDataSize, UINT8 *Entry, UINTN EntrySize,
                                                             UINT8 **OutData, UINTN *OutDataSize, UINT8 Operation,
                                                             UINT32 Flags) {
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  auto *self = reinterpret_cast<Instance *>(This)->owner;
  SignatureServiceModel::Operation op{Operation, Flags, {}, {}, {}, EFI_SUCCESS};
  if (SignedData != nullptr) op.signedData.assign(SignedData, SignedData + SignedDataSize);
  if (Entry != nullptr) op.entry.assign(Entry, Entry + EntrySize);
  const bool carriesDigest = Operation == SIGNATURE_OP_VERIFY_DB || Operation == SIGNATURE_OP_REVOKED_BY_DBX ||
                             Operation == SIGNATURE_OP_TIMESTAMP_BY_DBT;
  if (carriesDigest && OutData != nullptr && *OutData != nullptr && OutDataSize != nullptr && *OutDataSize <= 64)
    op.digest.assign(*OutData, *OutData + *OutDataSize);

  const authenticode::Bytes signedData(op.signedData);
  const authenticode::Bytes entry(op.entry);
  EFI_STATUS status = EFI_SECURITY_VIOLATION;
  std::optional<Answer> replaced = self->override_ ? self->override_(op) : std::nullopt;
  if (replaced) {
    status = replaced->status;
    if (!EFI_ERROR(status) && Operation == SIGNATURE_OP_TIMESTAMP_BY_DBT && OutDataSize != nullptr)
      *OutDataSize = replaced->signingTime;
  } else {
    switch (Operation) {
      case SIGNATURE_OP_RELEASE: status = EFI_SUCCESS; break;
      case SIGNATURE_OP_DIGEST_ALGORITHM:
        if (OutData == nullptr || *OutData == nullptr) {
          status = EFI_INVALID_PARAMETER;
          break;
        }
        if (auto index = authenticode::DigestAlgorithmIndex(signedData)) {
          (*OutData)[0] = *index;
          status = EFI_SUCCESS;
        }
        break;
      case SIGNATURE_OP_VERIFY_DB:
        if (authenticode::VerifiedBy(signedData, op.digest, entry)) status = EFI_SUCCESS;
        break;
      case SIGNATURE_OP_REVOKED_BY_DBX: {
        const std::vector<authenticode::Der> db = DbCertificates(self->platform_);
        const std::vector<authenticode::Bytes> anchors(db.begin(), db.end());
        if (authenticode::RevokedBy(signedData, entry, anchors)) status = EFI_SUCCESS;
        break;
      }
      case SIGNATURE_OP_TIMESTAMP_BY_DBT:
        if (OutDataSize == nullptr) {
          status = EFI_INVALID_PARAMETER;
          break;
        }
        if (auto seconds = authenticode::TimestampedBy(signedData, entry)) {
          *OutDataSize = static_cast<UINT32>(static_cast<uint64_t>(*seconds));
          status = EFI_SUCCESS;
        }
        break;
      case SIGNATURE_OP_SIGNER_CERTIFICATES:
      case SIGNATURE_OP_ALL_CERTIFICATES:
        if (OutData == nullptr || OutDataSize == nullptr) {
          status = EFI_INVALID_PARAMETER;
          break;
        }
        status = MakeCertificateList(self->platform_,
                                     Operation == SIGNATURE_OP_SIGNER_CERTIFICATES
                                         ? authenticode::SignerChain(signedData)
                                         : authenticode::AllCertificates(signedData),
                                     OutData, OutDataSize);
        break;
      default: status = EFI_UNSUPPORTED; break;
    }
  }
  op.status = status;
  self->operations_.push_back(std::move(op));
  return status;
}

EFI_STATUS EFIAPI SignatureServiceModel::HashData(SIGNATURE_SERVICE_PROTOCOL *This, const EFI_GUID *HashAlgorithm,
                                                  UINTN RangeCount, const UINT8 *const *RangeStart,
                                                  const UINTN *RangeLength, UINT8 *Digest) {
  if (This == nullptr || HashAlgorithm == nullptr || Digest == nullptr ||
      (RangeCount != 0 && (RangeStart == nullptr || RangeLength == nullptr)))
    return EFI_INVALID_PARAMETER;
  auto *self = reinterpret_cast<Instance *>(This)->owner;
  HashCall call{*HashAlgorithm, {}, EFI_SUCCESS};
  for (UINTN i = 0; i < RangeCount; ++i)
    call.ranges.emplace_back(reinterpret_cast<uintptr_t>(RangeStart[i]), RangeLength[i]);
  const EVP_MD *md = DigestOf(*HashAlgorithm);
  if (self->hashes_.size() >= self->failHashFrom_)
    call.status = self->failHashStatus_;
  else if (md == nullptr)
    call.status = EFI_UNSUPPORTED;
  else {
    // Each range goes to the digest as it lies in memory: nothing is concatenated.
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    bool ok = ctx != nullptr && EVP_DigestInit_ex(ctx, md, nullptr) == 1;
    for (UINTN i = 0; ok && i < RangeCount; ++i) ok = EVP_DigestUpdate(ctx, RangeStart[i], RangeLength[i]) == 1;
    unsigned int n = 0;
    ok = ok && EVP_DigestFinal_ex(ctx, Digest, &n) == 1;
    EVP_MD_CTX_free(ctx);
    if (!ok) call.status = EFI_DEVICE_ERROR;
  }
  const EFI_STATUS status = call.status;
  self->hashes_.push_back(std::move(call));
  return status;
}

}  // namespace platform::dxe
