// fwsim board: make a board directory and show what one holds.
#include <filesystem>
#include <iostream>

#include "Command.h"
#include "Options.h"
#include "ReportUpdateFacts.h"
#include "Output.h"
#include "Passphrase.h"
#include "platform/board/Board.h"
#include "platform/core/Text.h"
#include "platform/core/Files.h"
#include "platform/updateimage/MeImageBuild.h"

namespace fwsim {
namespace {

namespace fs = std::filesystem;
namespace ui = platform::updateimage;
using platform::Hex;
using platform::board::BiosTag;
using platform::board::Board;
using platform::board::BoardSettings;

// The help text and ViewText spell this offset out as 0x60, so all three must change together.
constexpr uint8_t kCmosFlashSeconds = 0x60;
constexpr size_t kMaxMeDescription = 1 << 20;

const char kDescription[] =
    "A board is a directory: flash.bin (the 16 MiB flash part), cmos.bin (256 bytes of CMOS),\n"
    "keys/verify-key.pem (the RSA-3072 public key its SMM side and flash service trust) and\n"
    "keys/signing-key.pem (the private half, used by fwsim pack; it may be encrypted).\n\n"
    "init makes a default board: erased flash holding a BIOS tag for project \"VX3318QL\",\n"
    "vendor \"ORVA\", not outdated, at flash offset 0xE60100 in the tag window, zeroed CMOS and a\n"
    "fresh key pair. A name longer than the tag's field (29 characters) is refused. --key PEM\n"
    "stores that key file as it is (an encrypted key stays encrypted; its passphrase, from\n"
    "--key-pass-file or the terminal, is needed once to derive the public key). A public key\n"
    "alone (--key PUB.pem) makes a board that trusts it and holds no signing key: its images\n"
    "are signed where the private half is (fwsim pack --unsigned, fwsim image sign).\n"
    "The board's ME (me.json) runs FTPR, NFTP, RBEP, PMCP, LOCL (variant key 0x11), WCOD\n"
    "(variant key 0x21) and ISHC, all at 16.1.25.1932; --me DESCRIPTION.json gives it the\n"
    "partitions, versions and variant keys of an fwsim me build description instead.\n"
    "show prints the BIOS tag the board's flash holds, its key, CMOS byte 0x60 (the length\n"
    "of the last write phase in seconds) and the ME's running versions.\n";

// An empty string means the option was not given, and Settings then leaves the board's default in
// place. An option given with an empty value therefore acts like one left out.
struct InitOptions {
  std::string dir, project, project2, vendor, tagOffset, key, keyPassFile, me;
  bool outdated = false, noTag = false, force = false;
};

// Starts from the default BoardSettings and changes only what the options name. --project is
// applied before --project2, so the second can override one field: "A" with "B" gives A / B, "A"
// alone gives A / A, and --project2 "B" alone keeps the default first name. With --no-tag the name
// options and --outdated have no effect.
BoardSettings Settings(const InitOptions &o) {
  BoardSettings settings;
  if (o.noTag) {
    settings.tag.reset();
  } else {
    // Dereferencing relies on a default-constructed BoardSettings already holding a tag.
    BiosTag &tag = *settings.tag;
    if (!o.project.empty()) tag.projectName = tag.projectName2 = o.project;
    if (!o.project2.empty()) tag.projectName2 = o.project2;
    if (!o.vendor.empty()) tag.vendorName = o.vendor;
    if (o.outdated) tag.outdatedFlag = 1;
  }
  if (!o.tagOffset.empty()) {
    std::optional<uint64_t> value = platform::ParseNumber(o.tagOffset, platform::board::SpiFlash::kSize);
    // The whole tag must fit, not just its first byte: an offset equal to the flash size minus the
    // tag size is the last one accepted. This bound also makes the narrowing to 32 bits below
    // lossless, since the flash is 16 MiB.
    if (!value || *value + platform::board::kBiosTagSize > platform::board::SpiFlash::kSize) {
      throw CommandError(kExitUsage, "--tag-offset " + o.tagOffset + " is not a flash offset the tag fits at");
    }
    settings.tagOffset = static_cast<uint32_t>(*value);
  }
  // Runs last, so it judges the combined result of defaults and options. An empty string means no
  // problem; any other text becomes the usage error.
  if (std::string problem = Board::SettingsProblem(settings); !problem.empty()) throw CommandError(kExitUsage, problem);
  return settings;
}

// The ME a description (the fwsim me build format) lists: its partitions
// with their versions and variant keys.
platform::board::MeState MeFromDescription(const std::string &file) {
  std::vector<uint8_t> bytes;
  try {
    bytes = platform::ReadBinaryFile(file, kMaxMeDescription);
  } catch (const std::runtime_error &e) {
    throw CommandError(kExitBadInput, e.what());
  }
  ui::MeImageSpec spec;
  try {
    spec = ui::ParseMeImageDescription(std::string(bytes.begin(), bytes.end()));
  } catch (const std::invalid_argument &e) {
    throw CommandError(kExitBadInput, file + ": " + e.what());
  }
  platform::board::MeState state;
  for (const ui::MePartitionSpec &p : spec.partitions) state.partitions.push_back({p.name, p.version, p.variantKey});
  if (state.partitions.empty()) throw CommandError(kExitBadInput, file + ": the ME has no partitions");
  return state;
}

int Init(const InitOptions &o, const CommonOptions &common) {
  BoardSettings settings = Settings(o);
  if (!o.me.empty()) settings.me = MeFromDescription(o.me);
  const fs::path dir = o.dir;
  std::error_code error;
  if (fs::exists(dir, error) && !fs::is_directory(dir, error)) {
    throw CommandError(kExitUsage, o.dir + ": is a file, not a board directory");
  }
  if (fs::exists(dir / Board::kFlashFile, error) && !o.force) {
    throw CommandError(kExitUsage, o.dir + " already holds a board (use --force to replace it)");
  }
  try {
    if (!o.key.empty()) {
      std::vector<uint8_t> pem = platform::ReadBinaryFile(o.key, ui::kMaxKeyFile);
      settings.keyPem = std::string(pem.begin(), pem.end());
      settings.key = ui::RsaKey::FromPem(*settings.keyPem, KeyPassphrase(o.keyPassFile, o.key));
      // A public key alone: the board trusts it and has no signing key.
      if (!settings.key->HasPrivate()) settings.keyPem.reset();
    }
    std::unique_ptr<Board> board = Board::Create(settings);
    board->Save(dir);
    const std::string keyId = ui::HexKeyId(board->VerifyKey().Id());
    if (common.json)
      PrintJson(Json{{"board", o.dir}, {"key_id", keyId}, {"signing_key", board->HasSigningKey()}});
    else
      std::cout << "board created in " << o.dir << " (key " << keyId << ")"
                << (board->HasSigningKey() ? "" : "; no signing key: sign its images where the private key is") << "\n";
  } catch (const CommandError &) {
    throw;
  } catch (const std::runtime_error &e) {
    throw CommandError(kExitBadInput, e.what());
  }
  return kExitOk;
}

// What board show reports, gathered once and printed as text or JSON.
struct BoardView {
  std::optional<platform::board::FoundTag> tag;
  std::string keyId;
  bool signingKey = false;
  // An int, so that a stream prints the byte as a number and not as a character.
  int cmosSeconds = 0;
  std::optional<platform::board::MeState> me;
};

BoardView Gather(Board &board) {
  BoardView view{platform::board::FindBiosTag(board.Flash().Contents()), ui::HexKeyId(board.VerifyKey().Id()),
                 board.HasSigningKey(), board.CmosRam().Byte(kCmosFlashSeconds), std::nullopt};
  // A board without an ME leaves the field empty, which the text output reports as no me.json and
  // the JSON output as null.
  if (const auto *me = board.Me()) view.me = me->State();
  return view;
}

Json ViewJson(const BoardView &v) {
  const Json tag = BiosTagJson(v.tag);
  Json me = nullptr;
  if (v.me) {
    Json versions = Json::object(), keys = Json::object();
    for (const auto &p : v.me->partitions) {
      versions[p.name] = platform::board::VersionText(p.version);
      keys[p.name] = p.variantKey;
    }
    me = Json{{"versions", versions},
              {"variant_keys", keys},
              {"last_final_status", v.me->lastFinalStatus},
              {"last_update_applied", v.me->lastUpdateApplied}};
  }
  return Json{{"bios_tag", tag},
              {"key_id", v.keyId},
              {"signing_key", v.signingKey},
              {"cmos_flash_seconds", v.cmosSeconds},
              {"me", me}};
}

void ViewText(const BoardView &v) {
  if (!v.tag) {
    std::cout << "BIOS tag:        none in the tag window\n";
  } else {
    std::cout << "BIOS tag:        at flash offset " << Hex(v.tag->flashOffset) << "\n"
              << "  project names  \"" << v.tag->tag.projectName << "\" / \"" << v.tag->tag.projectName2 << "\"\n"
              << "  vendor name    \"" << v.tag->tag.vendorName << "\"\n"
              << "  outdated flag  " << int{v.tag->tag.outdatedFlag} << "\n";
  }
  std::cout << "verify key:      " << v.keyId << "\n"
            << "signing key:     " << (v.signingKey ? "present" : "absent") << "\n"
            << "CMOS byte 0x60:  " << v.cmosSeconds << " (seconds of the last write phase)\n";
  if (!v.me) {
    std::cout << "ME:              none (no me.json)\n";
    return;
  }
  std::cout << "ME versions:\n";
  for (const auto &p : v.me->partitions) {
    std::cout << "  " << p.name << "           " << platform::board::VersionText(p.version);
    if (p.variantKey != 0) std::cout << "  (variant key " << Hex(p.variantKey) << ")";
    std::cout << "\n";
  }
  std::cout << "ME last update:  "
            << (v.me->lastUpdateApplied      ? "applied"
                : v.me->lastFinalStatus == 0 ? "none"
                                             : "not applied, status " + std::to_string(v.me->lastFinalStatus))
            << "\n";
}

int Show(const std::string &dir, const CommonOptions &common) {
  std::unique_ptr<Board> board;
  try {
    board = Board::Load(dir);
  } catch (const std::runtime_error &e) {
    throw CommandError(kExitBadInput, e.what());
  }
  const BoardView view = Gather(*board);
  if (common.json)
    PrintJson(ViewJson(view));
  else
    ViewText(view);
  return kExitOk;
}

RunFunction Setup(CLI::App &command, CommonOptions &common) {
  command.require_subcommand(1);
  auto init = std::make_shared<InitOptions>();
  CLI::App *initCommand = command.add_subcommand("init", "make a board directory");
  initCommand->add_option("dir", init->dir, "the board directory to make")->required()->type_name("DIR");
  AddValue(*initCommand, "--project", init->project, "project name in both project fields of the tag")
      ->type_name("NAME");
  AddValue(*initCommand, "--project2", init->project2, "project name in the second field only")->type_name("NAME");
  AddValue(*initCommand, "--vendor", init->vendor, "vendor name")->type_name("NAME");
  auto *outdated = initCommand->add_flag("--outdated", init->outdated, "set the tag's outdated flag");
  // A flag of a tag that is not there would be dropped without a word.
  initCommand->add_flag("--no-tag", init->noTag, "no BIOS tag at all")->excludes(outdated);
  AddValue(*initCommand, "--tag-offset", init->tagOffset, "flash offset of the tag (default 0xE60100)")
      ->type_name("OFFSET");
  AddValue(*initCommand, "--key", init->key, "use this RSA-3072 key (private, or public only) instead of a new one")
      ->type_name("PEM");
  AddValue(*initCommand, "--key-pass-file", init->keyPassFile,
           "the passphrase of an encrypted --key, on its first line")
      ->type_name("FILE");
  AddValue(*initCommand, "--me", init->me, "the ME's partitions and versions, as an fwsim me build description")
      ->type_name("DESCRIPTION.json");
  initCommand->add_flag("--force", init->force, "replace an existing board in DIR");
  initCommand->add_flag("--json", common.json, "print the result as JSON");
  initCommand->footer(kDescription);

  auto showDir = std::make_shared<std::string>();
  CLI::App *showCommand = command.add_subcommand("show", "show what a board directory holds");
  showCommand->add_option("dir", *showDir, "the board directory")->required()->type_name("DIR");
  showCommand->add_flag("--json", common.json, "print the board as JSON");
  showCommand->footer(kDescription);

  return [init, showDir, initCommand, showCommand, &common] {
    if (initCommand->parsed()) return Init(*init, common);
    if (showCommand->parsed()) return Show(*showDir, common);
    throw CommandError(kExitUsage, "init or show");
  };
}

Registration board{{"board", "make a board directory (init) or show what one holds (show)", kDescription, Setup}};

}  // namespace
}  // namespace fwsim
