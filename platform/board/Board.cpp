#include "platform/board/Board.h"

#include <cstring>
#include <system_error>

#include "platform/core/Platform.h"
#include "platform/updateimage/Files.h"

namespace platform::board {

namespace {

namespace fs = std::filesystem;
using updateimage::RsaKey;

// Flash descriptor signature of the chipset, at flash offset 0x10.
constexpr uint32_t kDescriptorSignature = 0x0FF0A55A;
constexpr uint32_t kDescriptorSignatureOffset = 0x10;

std::vector<uint8_t> ReadFile(const fs::path &file) {
  try {
    return updateimage::ReadBinaryFile(file);
  } catch (const updateimage::FileError &e) {
    throw BoardError(e.what());
  }
}

void WriteFile(const fs::path &file, const void *data, size_t size,
               updateimage::FileAccess access = updateimage::FileAccess::Shared) {
  try {
    updateimage::WriteBinaryFile(file, data, size, access);
  } catch (const updateimage::FileError &e) {
    throw BoardError(e.what());
  }
}

void WriteText(const fs::path &file, const std::string &text) { WriteFile(file, text.data(), text.size()); }

RsaKey LoadKey(const fs::path &file) {
  try {
    return RsaKey::Load(file);
  } catch (const updateimage::KeyError &e) {
    throw BoardError(e.what());
  }
}

}  // namespace

Board::Board(std::vector<uint8_t> flash, const std::array<uint8_t, Cmos::kSize> &cmos, RsaKey verifyKey,
             std::optional<RsaKey> signingKey)
    : flash_(std::move(flash)),
      cmos_(rtc_),
      verifyKey_(std::move(verifyKey)),
      signingKey_(std::move(signingKey)),
      smm_(verifyKey_),
      service_(flash_, smm_, verifyKey_) {
  cmos_.MutableBytes() = cmos;
}

std::unique_ptr<Board> Board::Create(const BoardSettings &settings) {
  std::vector<uint8_t> flash(SpiFlash::kSize, 0xFF);
  std::memcpy(flash.data() + kDescriptorSignatureOffset, &kDescriptorSignature, sizeof kDescriptorSignature);
  if (settings.tag) {
    if (uint64_t{settings.tagOffset} + kBiosTagSize > SpiFlash::kSize) throw BoardError("the BIOS tag does not fit the flash part");
    WriteBiosTag(flash, settings.tagOffset, *settings.tag);
  }
  RsaKey key = settings.key ? *settings.key : RsaKey::Generate();
  if (!key.HasPrivate()) throw BoardError("a new board needs a signing key with its private half");
  RsaKey verify = key.PublicOnly();
  return std::unique_ptr<Board>(new Board(std::move(flash), {}, std::move(verify), std::move(key)));
}

std::unique_ptr<Board> Board::Load(const fs::path &dir) {
  if (!fs::is_directory(dir)) throw BoardError(dir.string() + ": no such board directory");
  std::vector<uint8_t> flash = ReadFile(dir / kFlashFile);
  if (flash.size() != SpiFlash::kSize) {
    throw BoardError((dir / kFlashFile).string() + " is " + std::to_string(flash.size()) +
                     " bytes; the board's flash part holds exactly " + std::to_string(SpiFlash::kSize) +
                     " bytes (16 MiB)");
  }
  std::vector<uint8_t> cmosBytes = ReadFile(dir / kCmosFile);
  if (cmosBytes.size() != Cmos::kSize) {
    throw BoardError((dir / kCmosFile).string() + " is " + std::to_string(cmosBytes.size()) + " bytes; CMOS holds " +
                     std::to_string(Cmos::kSize));
  }
  std::array<uint8_t, Cmos::kSize> cmos{};
  std::memcpy(cmos.data(), cmosBytes.data(), cmos.size());
  RsaKey verify = LoadKey(dir / kVerifyKeyFile);
  if (verify.HasPrivate()) verify = verify.PublicOnly();
  std::optional<RsaKey> signing;
  if (fs::exists(dir / kSigningKeyFile)) {
    signing = LoadKey(dir / kSigningKeyFile);
    if (!signing->HasPrivate()) throw BoardError((dir / kSigningKeyFile).string() + ": not a private key");
  }
  return std::unique_ptr<Board>(new Board(std::move(flash), cmos, std::move(verify), std::move(signing)));
}

void Board::Save(const fs::path &dir) const {
  std::error_code error;
  fs::create_directories(dir / "keys", error);
  if (error) throw BoardError(dir.string() + ": cannot be created: " + error.message());
  WriteFile(dir / kFlashFile, flash_.Contents().data(), flash_.Contents().size());
  WriteFile(dir / kCmosFile, cmos_.Bytes().data(), cmos_.Bytes().size());
  WriteText(dir / kVerifyKeyFile, verifyKey_.PublicPem());
  if (signingKey_) {
    const std::string pem = signingKey_->PrivatePem();
    WriteFile(dir / kSigningKeyFile, pem.data(), pem.size(), updateimage::FileAccess::OwnerOnly);
  }
}

void Board::Attach(Platform &platform) {
  rtc_.Reset();
  cmos_.ResetPorts();
  smm_.Reset();
  service_.Reset();
  smm_.Connect(&platform.Phys(), &platform.Time());
  service_.Connect(&platform.Time());

  platform.Io().Claim(Cmos::kFirstPort, Cmos::kPortCount, &cmos_);
  platform.Io().Claim(SmmFlashServices::kPort, 1, &smm_);
  platform.Io().Claim(FlashService::kTriggerPort, 1, &service_);
  platform.Phys().Claim(SpiFlash::kDecodeBase, SpiFlash::kSize, &flash_);
  platform.Phys().Claim(RtcConfigRegister::kAddress, 4, &rtc_);
  platform.Phys().Claim(service_.BufferBase(), FlashService::kBufferSize, service_.BufferDevice());

  EFI_HANDLE handle = nullptr;
  EFI_STATUS status = platform.Protocols().Install(&handle, gFlashServiceProtocolGuid, service_.Interface());
  if (EFI_ERROR(status)) throw BoardError("cannot install the flash service protocol");
}

}  // namespace platform::board
