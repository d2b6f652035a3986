// fwsim pack: build a signed update image from a 16 MiB flash image with the
// board's signing key.
#include <cstdio>
#include <iostream>

#include "Command.h"
#include "Json.h"
#include "platform/board/Board.h"
#include "platform/updateimage/Files.h"
#include "platform/updateimage/Packer.h"

namespace fwsim {
namespace {

namespace ui = platform::updateimage;

const char kUsage[] =
    "Usage: fwsim pack --flash NEW.bin --board DIR -o UPDATE.bin [--large] [--me ME.bin] [--key PEM] [--json]\n\n"
    "Packs the 16 MiB flash image NEW.bin into an update image for the board in DIR: a\n"
    "\"_ZELPFAT\" container of 64 KiB blocks, each carrying the flash bytes at its own flash\n"
    "offset (0 to 0xCE0000) and signed on its own, then the signed area's capsule header\n"
    "with an RSA-3072/SHA-384 signature over the whole signed area. See docs/update-images.md.\n"
    "  --large     a large image: signed area 0x1320000 with a firmware volume for the ME\n"
    "              firmware at 0xD00000 (default: small, signed area 0xD10000)\n"
    "  --me FILE   ME firmware to put into that volume (with --large)\n"
    "  --key PEM   sign with this RSA-3072 private key instead of the board's own\n";

std::string Hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

int RunPack(const std::vector<std::string> &args) {
  const std::vector<std::string> valued = {"--flash", "--board", "-o", "--output", "--me", "--key"};
  std::vector<std::string> known = valued;
  known.insert(known.end(), {"--large", "--json"});
  if (std::string bad = UnknownOption(args, known); !bad.empty()) {
    std::cerr << "fwsim pack: unknown option '" << bad << "'\n";
    return kExitUsage;
  }
  if (!Positionals(args, valued).empty()) {
    std::cerr << "fwsim pack: unexpected argument '" << Positionals(args, valued)[0] << "'\n";
    return kExitUsage;
  }
  const std::string flashFile = OptionValue(args, "--flash");
  const std::string boardDir = OptionValue(args, "--board");
  std::string output = OptionValue(args, "-o");
  if (output.empty()) output = OptionValue(args, "--output");
  if (flashFile.empty() || boardDir.empty() || output.empty()) {
    std::cerr << "fwsim pack: --flash, --board and -o are required (see fwsim pack --help)\n";
    return kExitUsage;
  }
  ui::PackOptions options;
  options.large = HasFlag(args, "--large");
  const std::string meFile = OptionValue(args, "--me");
  if (!meFile.empty() && !options.large) {
    std::cerr << "fwsim pack: --me needs --large (only a large image has room for the ME firmware)\n";
    return kExitUsage;
  }

  try {
    std::unique_ptr<platform::board::Board> board = platform::board::Board::Load(boardDir);
    std::optional<ui::RsaKey> key = board->SigningKey();
    if (std::string keyFile = OptionValue(args, "--key"); !keyFile.empty()) key = ui::RsaKey::Load(keyFile);
    if (!key || !key->HasPrivate()) {
      std::cerr << "fwsim pack: the board in " << boardDir << " has no signing key (" << platform::board::Board::kSigningKeyFile
                << "); give one with --key\n";
      return kExitBadInput;
    }
    std::vector<uint8_t> flash = ui::ReadBinaryFile(flashFile);
    if (!meFile.empty()) options.mePayload = ui::ReadBinaryFile(meFile);
    std::vector<uint8_t> image = ui::Pack(flash, *key, options);
    ui::WriteBinaryFile(output, image);

    if (HasFlag(args, "--json")) {
      JsonWriter out;
      out.BeginObject();
      out.Field("output", output);
      out.Field("size", static_cast<int64_t>(image.size()));
      out.Field("signed_area", static_cast<int64_t>(image.size()));
      out.Field("blocks", static_cast<int64_t>(ui::kPackedFlashEnd / ui::kBlockDataSize));
      out.Field("me_payload", static_cast<int64_t>(options.mePayload.size()));
      out.Field("key_id", ui::HexKeyId(key->Id()));
      out.EndObject();
      std::cout << out.Text() << "\n";
    } else {
      std::cout << "packed " << ui::kPackedFlashEnd / ui::kBlockDataSize << " blocks (flash 0x0 to "
                << Hex(ui::kPackedFlashEnd) << "), " << (options.large ? "large" : "small") << " signed area "
                << Hex(image.size()) << (options.mePayload.empty() ? "" : ", ME firmware " + std::to_string(options.mePayload.size()) + " bytes")
                << "\nsigned with key " << ui::HexKeyId(key->Id()) << "\nwrote " << output << "\n";
    }
  } catch (const std::exception &e) {
    std::cerr << "fwsim pack: " << e.what() << "\n";
    return kExitBadInput;
  }
  return kExitOk;
}

Registration pack{{"pack", "pack a 16 MiB flash image into a signed update image for a board", kUsage, RunPack}};

}  // namespace
}  // namespace fwsim
