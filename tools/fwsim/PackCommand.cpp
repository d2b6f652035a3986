// fwsim pack: build a signed update image from a 16 MiB flash image with the
// board's signing key.
#include <iostream>

#include "Command.h"
#include "Options.h"
#include "Output.h"
#include "Passphrase.h"
#include "platform/board/Board.h"
#include "platform/core/Text.h"
#include "platform/updateimage/Files.h"
#include "platform/updateimage/Packer.h"

namespace fwsim {
namespace {

namespace fs = std::filesystem;
namespace ui = platform::updateimage;
using platform::Hex;
using platform::board::Board;

const char kDescription[] =
    "Packs the 16 MiB flash image NEW.bin into an update image for the board in DIR: a\n"
    "\"_ZELPFAT\" container of 64 KiB blocks, each carrying the flash bytes at its own flash\n"
    "offset (0 to 0xCE0000) and signed on its own, then the signed area's capsule header\n"
    "with an RSA-3072/SHA-384 signature over the whole signed area. See docs/update-images.md.\n"
    "It signs with the board's keys/signing-key.pem, or with --key PEM. An encrypted key is\n"
    "opened with the first line of --key-pass-file, or with a passphrase asked for on the\n"
    "terminal; the key file is only read, never rewritten.\n";

struct PackOptions {
  std::string flash, board, output, me, key, keyPassFile;
  bool large = false;
};

struct PackResult {
  std::string output;
  size_t size = 0;
  uint32_t blocks = 0;
  size_t mePayload = 0;
  bool large = false;
  std::string keyId;
};

int RunPack(const PackOptions &options, const CommonOptions &common) {
  if (!options.me.empty() && !options.large) {
    throw CommandError(kExitUsage, "--me needs --large (only a large image has room for the ME firmware)");
  }
  try {
    std::unique_ptr<Board> board = Board::Load(options.board);
    fs::path keyFile = options.key;
    if (keyFile.empty()) {
      if (!board->HasSigningKey()) {
        throw CommandError(kExitBadInput, "the board in " + options.board + " has no signing key (" +
                                              Board::kSigningKeyFile + "); give one with --key");
      }
      keyFile = fs::path(options.board) / Board::kSigningKeyFile;
    }
    ui::RsaKey key = ui::RsaKey::Load(keyFile, KeyPassphrase(options.keyPassFile, keyFile.string()));
    if (!key.HasPrivate()) throw CommandError(kExitBadInput, keyFile.string() + ": a public key cannot sign");

    ui::PackOptions pack;
    pack.large = options.large;
    std::vector<uint8_t> flash = ui::ReadBinaryFile(options.flash, ui::kFlashSize);
    if (!options.me.empty()) pack.mePayload = ui::ReadBinaryFile(options.me, ui::kLargeSignedArea);
    std::vector<uint8_t> image = ui::Pack(flash, key, pack);
    ui::WriteBinaryFile(options.output, image);

    PackResult result{options.output, image.size(), ui::kPackedFlashEnd / ui::kBlockDataSize, pack.mePayload.size(),
                      options.large, ui::HexKeyId(key.Id())};
    if (common.json) {
      PrintJson(Json{{"output", result.output},
                     {"size", result.size},
                     {"signed_area", result.size},
                     {"blocks", result.blocks},
                     {"me_payload", result.mePayload},
                     {"key_id", result.keyId}});
    } else {
      std::cout << "packed " << result.blocks << " blocks (flash 0x0 to " << Hex(ui::kPackedFlashEnd) << "), "
                << (result.large ? "large" : "small") << " signed area " << Hex(result.size)
                << (result.mePayload == 0 ? "" : ", ME firmware " + std::to_string(result.mePayload) + " bytes")
                << "\nsigned with key " << result.keyId << "\nwrote " << result.output << "\n";
    }
  } catch (const CommandError &) {
    throw;
  } catch (const std::runtime_error &e) {
    throw CommandError(kExitBadInput, e.what());
  }
  return kExitOk;
}

RunFunction Setup(CLI::App &command, CommonOptions &common) {
  auto options = std::make_shared<PackOptions>();
  AddValue(command, "--flash", options->flash, "the 16 MiB flash image to pack")->required()->type_name("NEW.bin");
  AddValue(command, "--board", options->board, "the board whose key signs")->required()->type_name("DIR");
  AddValue(command, "-o,--output", options->output, "the update image to write")->required()->type_name("UPDATE.bin");
  command.add_flag("--large", options->large,
                   "a large image: signed area 0x1320000 with a firmware volume for the ME firmware at 0xD00000 "
                   "(default: small, signed area 0xD10000)");
  AddValue(command, "--me", options->me, "ME firmware to put into that volume (with --large)")->type_name("ME.bin");
  AddValue(command, "--key", options->key, "sign with this RSA-3072 private key instead of the board's own")
      ->type_name("PEM");
  AddValue(command, "--key-pass-file", options->keyPassFile, "the passphrase of an encrypted key, on its first line")
      ->type_name("FILE");
  command.add_flag("--json", common.json, "print the result as JSON");
  return [options, &common] { return RunPack(*options, common); };
}

Registration pack{{"pack", "pack a 16 MiB flash image into a signed update image for a board", kDescription, Setup}};

}  // namespace
}  // namespace fwsim
