// fwsim pack: build a signed update image from a 16 MiB flash image with the
// board's signing key.
#include <iostream>

#include "Command.h"
#include "ExternalSigner.h"
#include "FlashDiff.h"
#include "ImageInspect.h"
#include "Options.h"
#include "Output.h"
#include "Passphrase.h"
#include "platform/board/Board.h"
#include "platform/core/Text.h"
#include "platform/core/Files.h"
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
    "terminal; the key file is only read, never rewritten.\n\n"
    "A key that must not leave its owner (an HSM): --unsigned writes the image with every\n"
    "signature left out, for fwsim image sign; --sign-with-command CMD runs CMD once per\n"
    "signature (no shell; the data to sign on its stdin, the raw 384-byte RSA-3072 PKCS#1 v1.5\n"
    "SHA-384 signature on its stdout), the key id taken from --public-key PUB.pem or the board.\n\n"
    "Bytes of NEW.bin that differ from the board's flash outside every range the region\n"
    "passes write (0x0-0x60000 and 0x170000-0xCE0000) never reach the flash: pack warns\n"
    "about them on stderr (and lists them under \"never_written\" with --json).\n";

struct PackOptions {
  std::string flash, board, output, me, meSection, meFileType, key, keyPassFile, command, publicKey;
  bool large = false, unsignedImage = false;
};

// What was packed, for the text and the JSON report.
struct PackResult {
  std::string output;
  size_t size = 0;
  uint32_t blocks = 0;
  size_t mePayload = 0;
  bool large = false;
  std::string keyId;
  ui::MeFileForm meForm = ui::MeFileForm::RawFile;  // as packed
  bool isSigned = true;
  std::vector<ChangedRange> changes;  // against the board's flash
  uint64_t neverWritten = 0;          // bytes of those that no pass writes
};

// The ME file's form from --me-file-type and --me-section: a raw file holds
// the payload itself, a freeform file one section (raw unless asked).
ui::MeFileForm MeForm(const PackOptions &o) {
  if ((!o.meSection.empty() || !o.meFileType.empty()) && o.me.empty()) {
    throw CommandError(kExitUsage, "--me-section and --me-file-type need --me");
  }
  const std::string type = o.meFileType.empty() ? (o.meSection.empty() ? "raw" : "freeform") : o.meFileType;
  if (type == "raw") {
    if (!o.meSection.empty()) {
      throw CommandError(
          kExitUsage, "--me-section " + o.meSection + ": a raw ME file has no sections (use --me-file-type freeform)");
    }
    return ui::MeFileForm::RawFile;
  }
  if (type != "freeform") throw CommandError(kExitUsage, "--me-file-type " + type + ": raw or freeform");
  if (o.meSection.empty() || o.meSection == "raw") return ui::MeFileForm::RawSection;
  if (o.meSection == "compressed") return ui::MeFileForm::Compressed;
  if (o.meSection == "guided") return ui::MeFileForm::Guided;
  throw CommandError(kExitUsage, "--me-section " + o.meSection + ": raw, compressed or guided");
}

// The switch has no default, which lets a compiler warn when a form is added without a name.
const char *MeFormName(ui::MeFileForm form) {
  switch (form) {
    case ui::MeFileForm::RawFile: return "raw file";
    case ui::MeFileForm::RawSection: return "freeform file, raw section";
    case ui::MeFileForm::Compressed: return "freeform file, compressed section";
    case ui::MeFileForm::Guided: return "freeform file, CRC32 GUID-defined section";
  }
  return "?";
}

struct PackedImage {
  std::vector<uint8_t> image;
  std::string keyId;  // "" for an unsigned image
};

// Signed by --sign-with-command; what it returned must be the signatures of
// --public-key, or of the board's key.
PackedImage PackWithCommand(const std::vector<uint8_t> &flash, const ui::PackOptions &pack, const PackOptions &options,
                            const Board &board) {
  ui::RsaKey key = options.publicKey.empty() ? board.VerifyKey().PublicOnly() : ui::RsaKey::Load(options.publicKey);
  PackedImage packed{ui::PackUnsigned(flash, pack), ""};
  ui::SignImage(packed.image, CommandSigner(options.command, key.Id()));
  for (const ui::SignatureSlot &slot : ui::SignatureSlots(packed.image)) {
    if (!ui::SlotVerifies(packed.image, slot, key)) {
      throw CommandError(kExitFailed, "the signing command's signature of " + slot.name +
                                          " does not verify against the public key; nothing was written");
    }
  }
  packed.keyId = ui::HexKeyId(key.Id());
  return packed;
}

// Signed with --key, or with the board's signing key.
PackedImage PackWithKey(const std::vector<uint8_t> &flash, const ui::PackOptions &pack, const PackOptions &options,
                        const Board &board) {
  fs::path keyFile = options.key;
  if (keyFile.empty()) {
    if (!board.HasSigningKey()) {
      throw CommandError(kExitBadInput, "the board in " + options.board + " has no signing key (" +
                                            Board::kSigningKeyFile + "); give one with --key");
    }
    keyFile = fs::path(options.board) / Board::kSigningKeyFile;
  }
  ui::RsaKey key = ui::RsaKey::Load(keyFile, KeyPassphrase(options.keyPassFile, keyFile.string()));
  if (!key.HasPrivate()) throw CommandError(kExitBadInput, keyFile.string() + ": a public key cannot sign");
  return {ui::Pack(flash, key, pack), ui::HexKeyId(key.Id())};
}

PackedImage PackImage(const std::vector<uint8_t> &flash, const ui::PackOptions &pack, const PackOptions &options,
                      const Board &board) {
  if (options.unsignedImage) return {ui::PackUnsigned(flash, pack), ""};
  if (!options.command.empty()) return PackWithCommand(flash, pack, options, board);
  return PackWithKey(flash, pack, options, board);
}

// A compressed section goes in only where it is smaller than the raw one.
ui::MeFileForm PackedMeForm(ui::MeFileForm asked, const std::vector<uint8_t> &image) {
  if (asked != ui::MeFileForm::Compressed) return asked;
  const ImageView view = InspectImage(image, nullptr);
  if (view.me && view.me->file && view.me->file->section == "raw") return ui::MeFileForm::RawSection;
  return asked;
}

// Changes no pass writes: the region passes never carry them to the flash.
void WarnNeverWritten(const std::vector<ChangedRange> &changes, uint64_t lost) {
  if (lost == 0) return;
  std::cerr << "fwsim pack: warning: " << lost
            << " bytes of the new flash differ from the board's outside every range the region passes write "
               "(0x0-0x60000, 0x170000-0xCE0000); they will never reach the flash:\n";
  size_t shown = 0;
  for (const ChangedRange &r : changes) {
    if (r.written) continue;
    if (++shown > 8) {
      std::cerr << "  ...\n";
      break;
    }
    std::cerr << "  " << Hex(r.start) << "-" << Hex(r.end) << "\n";
  }
}

void PrintPackJson(const PackResult &result) {
  PrintJson(Json{{"output", result.output},
                 {"size", result.size},
                 {"signed_area", result.size},
                 {"blocks", result.blocks},
                 {"me_payload", result.mePayload},
                 {"me_file", result.mePayload == 0 ? Json(nullptr) : Json(MeFormName(result.meForm))},
                 {"signed", result.isSigned},
                 {"key_id", result.keyId},
                 {"never_written", RangesJson(result.changes, false)},
                 {"never_written_bytes", result.neverWritten}});
}

void PrintPackText(const PackResult &result) {
  std::cout << "packed " << result.blocks << " blocks (flash 0x0 to " << Hex(ui::kPackedFlashEnd) << "), "
            << (result.large ? "large" : "small") << " signed area " << Hex(result.size)
            << (result.mePayload == 0 ? ""
                                      : ", ME firmware " + std::to_string(result.mePayload) + " bytes (" +
                                            MeFormName(result.meForm) + ")")
            << (!result.isSigned ? "\nunsigned (sign it with fwsim image sign)" : "\nsigned with key " + result.keyId)
            << "\nwrote " << result.output << "\n";
}

// Packs, writes the image, warns about changes that never reach the flash
// and reports what was packed.
void Pack(const PackOptions &options, const CommonOptions &common, ui::MeFileForm meForm) {
  std::unique_ptr<Board> board = Board::Load(options.board);
  ui::PackOptions pack;
  pack.large = options.large;
  pack.meForm = meForm;
  std::vector<uint8_t> flash = platform::ReadBinaryFile(options.flash, ui::kFlashSize);
  if (!options.me.empty()) pack.mePayload = platform::ReadBinaryFile(options.me, ui::kLargeSignedArea);

  const PackedImage packed = PackImage(flash, pack, options, *board);
  platform::WriteBinaryFile(options.output, packed.image);
  PackResult result;
  result.output = options.output;
  result.size = packed.image.size();
  result.blocks = ui::kPackedFlashEnd / ui::kBlockDataSize;
  result.mePayload = pack.mePayload.size();
  result.large = options.large;
  result.keyId = packed.keyId;
  result.meForm = PackedMeForm(meForm, packed.image);
  result.isSigned = !options.unsignedImage;
  result.changes = ChangedRanges(flash, board->Flash().Contents());
  result.neverWritten = ChangedBytes(result.changes, false);
  WarnNeverWritten(result.changes, result.neverWritten);
  if (common.json)
    PrintPackJson(result);
  else
    PrintPackText(result);
}

int RunPack(const PackOptions &options, const CommonOptions &common) {
  if (!options.me.empty() && !options.large) {
    throw CommandError(kExitUsage, "--me needs --large (only a large image has room for the ME firmware)");
  }
  const ui::MeFileForm meForm = MeForm(options);
  try {
    Pack(options, common, meForm);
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
  AddValue(command, "--me-file-type", options->meFileType,
           "the ME file's type: raw (the payload itself; default) or freeform (one section)")
      ->type_name("raw|freeform");
  AddValue(command, "--me-section", options->meSection,
           "the freeform ME file's section: raw (default), compressed (UEFI standard compression; raw where that is no "
           "smaller) or guided (CRC32)")
      ->type_name("raw|compressed|guided");
  auto *key = AddValue(command, "--key", options->key, "sign with this RSA-3072 private key instead of the board's own")
                  ->type_name("PEM");
  AddValue(command, "--key-pass-file", options->keyPassFile, "the passphrase of an encrypted key, on its first line")
      ->type_name("FILE");
  // One way to sign, or none: a key given beside another way would be ignored without a word.
  auto *unsignedFlag =
      command.add_flag("--unsigned", options->unsignedImage, "leave every signature out (for fwsim image sign)");
  key->excludes(unsignedFlag);
  auto *withCommand = AddValue(command, "--sign-with-command", options->command,
                               "sign by running CMD once per signature (data on stdin, signature on stdout)")
                          ->type_name("CMD")
                          ->excludes(unsignedFlag)
                          ->excludes(key);
  AddValue(command, "--public-key", options->publicKey,
           "the public half for --sign-with-command (default: the board's)")
      ->type_name("PUB.pem")
      ->needs(withCommand);
  command.add_flag("--json", common.json, "print the result as JSON");
  return [options, &common] { return RunPack(*options, common); };
}

Registration pack{{"pack", "pack a 16 MiB flash image into a signed update image for a board", kDescription, Setup}};

}  // namespace
}  // namespace fwsim
