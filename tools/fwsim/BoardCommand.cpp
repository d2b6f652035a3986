// fwsim board: make a board directory and show what one holds.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "Command.h"
#include "Json.h"
#include "platform/board/Board.h"

namespace fwsim {
namespace {

namespace fs = std::filesystem;
using platform::board::BiosTag;
using platform::board::Board;
using platform::board::BoardError;
using platform::board::BoardSettings;

constexpr uint8_t kCmosFlashSeconds = 0x60;

const char kUsage[] =
    "Usage: fwsim board init DIR [--project NAME] [--project2 NAME] [--vendor NAME] [--outdated]\n"
    "                            [--no-tag] [--tag-offset OFFSET] [--key PEM] [--force]\n"
    "       fwsim board show DIR [--json]\n\n"
    "A board is a directory: flash.bin (the 16 MiB flash part), cmos.bin (256 bytes of CMOS),\n"
    "keys/verify-key.pem (the RSA-3072 public key its SMM side and flash service trust) and\n"
    "keys/signing-key.pem (the private half, used by fwsim pack).\n\n"
    "init makes a default board: erased flash holding a BIOS tag for project \"VX3318QL\",\n"
    "vendor \"ORVA\", not outdated, at flash offset 0xE60100 in the tag window, zeroed CMOS and a\n"
    "fresh key pair.\n"
    "  --project NAME     project name in both project fields of the tag\n"
    "  --project2 NAME    project name in the second field only\n"
    "  --vendor NAME      vendor name\n"
    "  --outdated         set the tag's outdated flag\n"
    "  --no-tag           no BIOS tag at all\n"
    "  --tag-offset OFF   flash offset of the tag (default 0xE60100)\n"
    "  --key PEM          use this RSA-3072 private key instead of a new one\n"
    "  --force            replace an existing board in DIR\n\n"
    "show prints the BIOS tag the board's flash holds, its key and CMOS byte 0x60 (the length\n"
    "of the last write phase in seconds).\n";

bool ParseNumber(const std::string &text, uint64_t &value) {
  if (text.empty()) return false;
  char *end = nullptr;
  errno = 0;
  value = std::strtoull(text.c_str(), &end, 0);
  return errno == 0 && end != nullptr && *end == '\0';
}

std::string Hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

int Init(const std::vector<std::string> &args) {
  const std::vector<std::string> valued = {"--project", "--project2", "--vendor", "--tag-offset", "--key"};
  std::vector<std::string> known = valued;
  known.insert(known.end(), {"--outdated", "--no-tag", "--force"});
  if (std::string bad = UnknownOption(args, known); !bad.empty()) {
    std::cerr << "fwsim board init: unknown option '" << bad << "'\n";
    return kExitUsage;
  }
  std::vector<std::string> positionals = Positionals(args, valued);
  if (positionals.size() != 1) {
    std::cerr << "fwsim board init: expects one board directory (see fwsim board --help)\n";
    return kExitUsage;
  }
  const fs::path dir = positionals[0];

  BoardSettings settings;
  if (HasFlag(args, "--no-tag")) settings.tag.reset();
  if (settings.tag) {
    BiosTag &tag = *settings.tag;
    if (std::string project = OptionValue(args, "--project"); !project.empty()) tag.projectName = tag.projectName2 = project;
    if (std::string project2 = OptionValue(args, "--project2"); !project2.empty()) tag.projectName2 = project2;
    if (std::string vendor = OptionValue(args, "--vendor"); !vendor.empty()) tag.vendorName = vendor;
    if (HasFlag(args, "--outdated")) tag.outdatedFlag = 1;
  }
  if (std::string offset = OptionValue(args, "--tag-offset"); !offset.empty()) {
    uint64_t value = 0;
    if (!ParseNumber(offset, value) || value + platform::board::kBiosTagSize > platform::board::SpiFlash::kSize) {
      std::cerr << "fwsim board init: --tag-offset " << offset << " is not a flash offset the tag fits at\n";
      return kExitUsage;
    }
    settings.tagOffset = static_cast<uint32_t>(value);
  }
  if (fs::exists(dir / Board::kFlashFile) && !HasFlag(args, "--force")) {
    std::cerr << "fwsim board init: " << dir.string() << " already holds a board (use --force to replace it)\n";
    return kExitUsage;
  }
  try {
    if (std::string key = OptionValue(args, "--key"); !key.empty()) settings.key = platform::updateimage::RsaKey::Load(key);
    std::unique_ptr<Board> board = Board::Create(settings);
    board->Save(dir);
    std::cout << "board created in " << dir.string() << " (key " << platform::updateimage::HexKeyId(board->VerifyKey().Id())
              << ")\n";
  } catch (const std::exception &e) {
    std::cerr << "fwsim board init: " << e.what() << "\n";
    return kExitBadInput;
  }
  return kExitOk;
}

int Show(const std::vector<std::string> &args) {
  if (std::string bad = UnknownOption(args, {"--json"}); !bad.empty()) {
    std::cerr << "fwsim board show: unknown option '" << bad << "'\n";
    return kExitUsage;
  }
  std::vector<std::string> positionals = Positionals(args, {});
  if (positionals.size() != 1) {
    std::cerr << "fwsim board show: expects one board directory\n";
    return kExitUsage;
  }
  std::unique_ptr<Board> board;
  try {
    board = Board::Load(positionals[0]);
  } catch (const BoardError &e) {
    std::cerr << "fwsim board show: " << e.what() << "\n";
    return kExitBadInput;
  }
  auto found = platform::board::FindBiosTag(board->Flash().Contents());
  const std::string keyId = platform::updateimage::HexKeyId(board->VerifyKey().Id());
  const int seconds = board->CmosRam().Byte(kCmosFlashSeconds);

  if (HasFlag(args, "--json")) {
    JsonWriter out;
    out.BeginObject();
    out.Key("bios_tag");
    if (!found) {
      out.Null();
    } else {
      out.BeginObject();
      out.Field("flash_offset", static_cast<int64_t>(found->flashOffset));
      out.Field("project_name", found->tag.projectName);
      out.Field("project_name2", found->tag.projectName2);
      out.Field("vendor_name", found->tag.vendorName);
      out.Field("outdated_flag", static_cast<int64_t>(found->tag.outdatedFlag));
      out.EndObject();
    }
    out.Field("key_id", keyId);
    out.Field("signing_key", board->SigningKey().has_value());
    out.Field("cmos_flash_seconds", static_cast<int64_t>(seconds));
    out.EndObject();
    std::cout << out.Text() << "\n";
    return kExitOk;
  }
  if (!found) {
    std::cout << "BIOS tag:        none in the tag window\n";
  } else {
    std::cout << "BIOS tag:        at flash offset " << Hex(found->flashOffset) << "\n"
              << "  project names  \"" << found->tag.projectName << "\" / \"" << found->tag.projectName2 << "\"\n"
              << "  vendor name    \"" << found->tag.vendorName << "\"\n"
              << "  outdated flag  " << int{found->tag.outdatedFlag} << "\n";
  }
  std::cout << "verify key:      " << keyId << "\n"
            << "signing key:     " << (board->SigningKey() ? "present" : "absent") << "\n"
            << "CMOS byte 0x60:  " << seconds << " (seconds of the last write phase)\n";
  return kExitOk;
}

int RunBoard(const std::vector<std::string> &args) {
  if (args.empty()) {
    std::cerr << kUsage;
    return kExitUsage;
  }
  std::vector<std::string> rest(args.begin() + 1, args.end());
  if (args[0] == "init") return Init(rest);
  if (args[0] == "show") return Show(rest);
  std::cerr << "fwsim board: unknown subcommand '" << args[0] << "' (init or show)\n";
  return kExitUsage;
}

Registration board{{"board", "make a board directory (init) or show what one holds (show)", kUsage, RunBoard}};

}  // namespace
}  // namespace fwsim
