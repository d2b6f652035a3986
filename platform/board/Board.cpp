#include "platform/board/Board.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "platform/core/Files.h"
#include "platform/core/Platform.h"

namespace platform::board {

namespace {

namespace fs = std::filesystem;
using updateimage::RsaKey;

// Flash descriptor signature of the chipset, at flash offset 0x10.
constexpr uint32_t kDescriptorSignature = 0x0FF0A55A;
constexpr uint32_t kDescriptorSignatureOffset = 0x10;
// A JSON ME state is a few kilobytes.
constexpr size_t kMaxMeFile = 64 * 1024;

std::vector<uint8_t> ReadFile(const fs::path &file, size_t expected) {
  std::error_code error;
  if (fs::is_regular_file(file, error)) {
    const uintmax_t size = fs::file_size(file, error);
    if (!error && size != expected) {
      throw BoardError(file.string() + " is " + std::to_string(size) + " bytes; it must hold exactly " +
                       std::to_string(expected));
    }
  }
  try {
    std::vector<uint8_t> bytes = ReadBinaryFile(file, expected);
    if (bytes.size() != expected) {
      throw BoardError(file.string() + " is " + std::to_string(bytes.size()) + " bytes; it must hold exactly " +
                       std::to_string(expected));
    }
    return bytes;
  } catch (const FileError &e) {
    throw BoardError(e.what());
  }
}

MeState LoadMeState(const fs::path &file) {
  try {
    const std::vector<uint8_t> bytes = ReadBinaryFile(file, kMaxMeFile);
    return MeState::FromJson(std::string(bytes.begin(), bytes.end()));
  } catch (const FileError &e) {
    throw BoardError(e.what());
  } catch (const std::invalid_argument &e) {
    throw BoardError(file.string() + ": " + e.what());
  }
}

RsaKey LoadPublicKey(const fs::path &file) {
  try {
    RsaKey key = RsaKey::Load(file);
    // A key file that holds a private key is reduced to its public half, so a loaded board does
    // not keep the private one.
    return key.HasPrivate() ? key.PublicOnly() : key;
  } catch (const updateimage::KeyError &e) {
    throw BoardError(e.what());
  }
}

std::vector<uint8_t> Bytes(const std::string &text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// Why path may not be written: read-only by its permission bits (root
// ignores them, the owner's wish stands) or by access(2) (a read-only mount).
std::string ReadOnlyProblem(const fs::path &path) {
  struct stat info {};
  // A path that does not exist yet is no obstacle, because the save creates it. Any other stat
  // failure is reported.
  if (::stat(path.c_str(), &info) != 0) return errno == ENOENT ? "" : path.string() + ": " + std::strerror(errno);
  // Mode 0444 has no write bit for anyone and is refused even for root; 0644 passes on to
  // access(2).
  if ((info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
    return path.string() + " is read-only (mode " + mode + ")";
  }
  if (::access(path.c_str(), W_OK) != 0) return path.string() + " is not writable: " + std::strerror(errno);
  return "";
}

}  // namespace

// Members are initialised in their declaration order, which matters here: cmos_ keeps a reference
// to rtc_, and smm_ and service_ are built from flash_ and verifyKey_. Moving a declaration in the
// class could hand out an object that is not constructed yet.
Board::Board(std::vector<uint8_t> flash, const std::array<uint8_t, Cmos::kSize> &cmos, RsaKey verifyKey)
    : flash_(std::move(flash)),
      cmos_(rtc_),
      verifyKey_(std::move(verifyKey)),
      smm_(verifyKey_),
      service_(flash_, smm_, verifyKey_) {
  cmos_.MutableBytes() = cmos;
}

std::string Board::SettingsProblem(const BoardSettings &settings) {
  if (!settings.tag) return "";
  // Added in 64 bits, because an offset near 0xFFFFFFFF would wrap in 32 and pass. The tag need
  // not lie inside the search window, only inside the flash part.
  if (uint64_t{settings.tagOffset} + kBiosTagSize > SpiFlash::kSize) return "the BIOS tag does not fit the flash part";
  const std::pair<const char *, const std::string *> names[] = {{"project name", &settings.tag->projectName},
                                                                {"second project name", &settings.tag->projectName2},
                                                                {"vendor name", &settings.tag->vendorName}};
  for (const auto &[what, name] : names) {
    if (name->size() > kTagNameMax) {
      return std::string("the ") + what + " \"" + *name + "\" is " + std::to_string(name->size()) +
             " characters; the BIOS tag's field holds at most " + std::to_string(kTagNameMax);
    }
  }
  return "";
}

std::unique_ptr<Board> Board::Create(const BoardSettings &settings) {
  // WriteBiosTag checks no bounds and cuts long names silently, so both problems have to be caught
  // before it runs.
  if (std::string problem = SettingsProblem(settings); !problem.empty()) throw BoardError(problem);
  // Erased NOR flash reads 0xFF.
  std::vector<uint8_t> flash(SpiFlash::kSize, 0xFF);
  std::memcpy(flash.data() + kDescriptorSignatureOffset, &kDescriptorSignature, sizeof kDescriptorSignature);
  if (settings.tag) WriteBiosTag(flash, settings.tagOffset, *settings.tag);
  RsaKey key = settings.key ? *settings.key : RsaKey::Generate();
  std::unique_ptr<Board> board(new Board(std::move(flash), {}, key.PublicOnly()));
  board->SetMe(settings.me);
  board->newBoard_ = true;
  // A public key alone makes a board that trusts it; the private half stays with its owner.
  if (key.HasPrivate()) board->newSigningKeyPem_ = settings.keyPem ? *settings.keyPem : key.PrivatePem();
  // The board itself is given the public key alone; the private half survives only as the PEM text
  // waiting to be saved.
  board->hasSigningKey_ = key.HasPrivate();
  return board;
}

std::unique_ptr<Board> Board::Load(const fs::path &dir) {
  std::error_code error;
  if (fs::exists(dir, error) && !fs::is_directory(dir, error)) {
    throw BoardError(dir.string() + ": is a file, not a board directory");
  }
  if (!fs::is_directory(dir, error)) throw BoardError(dir.string() + ": no such board directory");
  std::vector<uint8_t> flash = ReadFile(dir / kFlashFile, SpiFlash::kSize);
  std::vector<uint8_t> cmosBytes = ReadFile(dir / kCmosFile, Cmos::kSize);
  std::array<uint8_t, Cmos::kSize> cmos{};
  std::memcpy(cmos.data(), cmosBytes.data(), cmos.size());
  std::unique_ptr<Board> board(new Board(std::move(flash), cmos, LoadPublicKey(dir / kVerifyKeyFile)));
  // A missing ME file means a board without an ME, while one that exists but cannot be read or
  // parsed is an error.
  if (fs::exists(dir / kMeFile, error)) board->SetMe(LoadMeState(dir / kMeFile));
  board->hasSigningKey_ = fs::exists(dir / kSigningKeyFile, error);
  return board;
}

std::string Board::SaveProblem(const fs::path &dir) {
  // The directory is checked too, since files are created and renamed in it. The key files are
  // left out because saving a loaded board does not write them.
  for (const fs::path &path : {dir, dir / kFlashFile, dir / kCmosFile, dir / kMeFile}) {
    if (std::string problem = ReadOnlyProblem(path); !problem.empty()) return problem;
  }
  return "";
}

void Board::Save(const fs::path &dir) const {
  std::error_code error;
  if (fs::exists(dir, error) && !fs::is_directory(dir, error)) {
    throw BoardError(dir.string() + ": is a file, not a board directory");
  }
  fs::create_directories(dir / "keys", error);
  if (error) throw BoardError(dir.string() + ": cannot be created: " + error.message());

  std::vector<FileContents> files;
  auto addIfChanged = [&](const fs::path &file, std::vector<uint8_t> bytes) {
    try {
      if (fs::exists(file, error) && ReadBinaryFile(file, bytes.size()) == bytes) return;
    } catch (const FileError &) {
      // Unreadable or too long: replaced like any changed file.
    }
    files.push_back({file, std::move(bytes), FileAccess::Shared});
  };
  addIfChanged(dir / kFlashFile, flash_.Contents());
  addIfChanged(dir / kCmosFile, std::vector<uint8_t>(cmos_.Bytes().begin(), cmos_.Bytes().end()));
  if (me_) addIfChanged(dir / kMeFile, Bytes(me_->State().ToJson()));
  if (newBoard_) files.push_back({dir / kVerifyKeyFile, Bytes(verifyKey_.PublicPem()), FileAccess::Shared});
  if (newSigningKeyPem_) {
    files.push_back({dir / kSigningKeyFile, Bytes(*newSigningKeyPem_), FileAccess::OwnerOnly});
  }
  try {
    WriteFilesTogether(files);
  } catch (const FileError &e) {
    throw BoardError("the board in " + dir.string() + " was not saved: " + e.what());
  }
}

void Board::SetMe(const std::optional<MeState> &state) {
  // The optional is refilled in place, which keeps the address of the ME the same; with no state
  // it stays empty.
  me_.reset();
  if (state) me_.emplace(*state);
}

void Board::Attach(Platform &platform) {
  rtc_.Reset();
  cmos_.ResetPorts();
  // Must follow ResetPorts, which drops the interrupt source. The lambda holds a reference to the
  // platform, so CMOS ports may not be accessed after that platform is gone until the next Attach.
  cmos_.WatchInterrupts([&platform] { return platform.InterruptsEnabled(); });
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

  // The ME adds its function to the bridge before the bridge maps them.
  if (me_) me_->Attach(platform, bridge_);
  bridge_.Attach(platform);
  decompress_.Install(platform);
  crc32_.Install(platform);
}

}  // namespace platform::board
