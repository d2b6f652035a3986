// fwsim image: look into an update image without a board (show), see what
// it would change on one (diff), and sign an image packed unsigned with a
// key kept elsewhere (to-sign, sign).
#include <algorithm>
#include <iostream>

#include "Command.h"
#include "ExternalSigner.h"
#include "FlashDiff.h"
#include "ImageInspect.h"
#include "Options.h"
#include "Output.h"
#include "ReportOption.h"
#include "ReportUpdateFacts.h"
#include "Passphrase.h"
#include "UpdateVerdict.h"
#include "platform/board/Board.h"
#include "platform/core/Text.h"
#include "platform/core/Files.h"
#include "platform/updateimage/Layout.h"
#include "platform/updateimage/Packer.h"

namespace fwsim {
namespace {

namespace ui = platform::updateimage;
using platform::Hex;
using platform::board::Board;

// Limit handed to ReadBinaryFile for the --signature file. It is far above the 384 bytes of an
// RSA-3072 signature, so it bounds the read and does not check the length; the verification in
// Sign decides whether the bytes are any good.
constexpr size_t kMaxSignature = 4096;

const char kDescription[] =
    "show prints what an update image holds, read without a board: its layout (small or\n"
    "large), the container and capsule headers, every block (index, image and flash offset,\n"
    "data size, its trailer's signature), the signed area's signature and key id, the ME\n"
    "volume with its file, and the ME image's partitions with their versions. With --key\n"
    "PUB.pem, or --board DIR (the board's verify key), each signature is checked: exit 1\n"
    "when one is not valid, naming the key the records name and the key checked against when\n"
    "they differ (\"signed with K1; the board trusts K2\").\n\n"
    "diff prints which flash ranges the image would change on the board in DIR, and which\n"
    "changed bytes lie outside every range the region passes write (0x0-0x60000 and\n"
    "0x170000-0xCE0000): those never reach the flash.\n\n"
    "to-sign and sign sign an image packed with fwsim pack --unsigned, with a key that never\n"
    "leaves its owner. Every block's trailer and then the signed area carry an RSA-3072\n"
    "PKCS#1 v1.5 SHA-384 signature. sign --key PEM signs all of them with a private key;\n"
    "sign --sign-with-command CMD runs CMD (without a shell, split into words as a shell\n"
    "would, nothing expanded) once per signature, the data to sign on its stdin, the raw\n"
    "384-byte signature on its stdout (as \"openssl dgst -sha384 -sign KEY\" writes it).\n"
    "For signatures made one by one elsewhere: to-sign -o DATA writes the next data to sign\n"
    "(exit 1: none is left), and sign --signature FILE stores FILE as that signature.\n"
    "--public-key PUB.pem (or --board DIR) names the key for the records' key id.\n";

std::vector<uint8_t> ReadImage(const std::string &file) {
  try {
    return platform::ReadBinaryFile(file, ui::kLargeSignedArea);
  } catch (const std::runtime_error &e) {
    throw CommandError(kExitBadInput, e.what());
  }
}

// The public key named by --key/--public-key PUB.pem or by a board.
std::optional<ui::RsaKey> PublicKey(const std::string &pem, const std::string &board) {
  try {
    if (!pem.empty()) {
      std::vector<uint8_t> text = platform::ReadBinaryFile(pem, ui::kMaxKeyFile);
      return ui::RsaKey::FromPem(std::string(text.begin(), text.end())).PublicOnly();
    }
    if (!board.empty()) return Board::Load(board)->VerifyKey().PublicOnly();
  } catch (const std::runtime_error &e) {
    throw CommandError(kExitBadInput, e.what());
  }
  return std::nullopt;
}

// At most one of key and board is set, because Setup makes the two options exclude each other.
// With both empty the signatures are listed but not checked.
struct ShowOptions {
  std::string image, key, board;
};

// Why the signatures that do not verify do not: the key their records name
// when it is not the one checked against (both named, so they can be told
// apart), a signature of that very key that does not match, or none at all.
// "" when every signature verifies.
std::string SignatureProblem(const ImageView &view, const ShowOptions &o, const std::string &keyId) {
  std::vector<std::string> foreign;
  size_t mismatched = 0, unsignedCount = 0, total = 0;
  const auto judge = [&](const std::string &recordKey, const std::string &signature) {
    ++total;
    if (signature == "valid") return;
    if (signature == "unsigned")
      ++unsignedCount;
    else if (recordKey != keyId) {
      if (std::find(foreign.begin(), foreign.end(), recordKey) == foreign.end()) foreign.push_back(recordKey);
    } else
      ++mismatched;
  };
  for (const BlockView &b : view.blocks) judge(b.keyId, b.signature);
  judge(view.areaKeyId, view.areaSignature);
  const size_t bad = view.BadSignatures();
  if (bad == 0) return "";
  const bool board = o.key.empty();
  std::vector<std::string> parts;
  if (!foreign.empty()) {
    std::string keys;
    for (const std::string &k : foreign) keys += (keys.empty() ? "" : ", ") + k;
    parts.push_back("signed with " + keys + "; " + (board ? "the board trusts " : o.key + " is ") + keyId);
  }
  if (mismatched != 0)
    parts.push_back(std::to_string(mismatched) + " made with " +
                    (board ? "the board's key " : "the key of " + o.key + ", ") + keyId +
                    (mismatched == 1 ? " does" : " do") + " not match the image");
  if (unsignedCount != 0) parts.push_back(std::to_string(unsignedCount) + " unsigned");
  std::string text = std::to_string(bad) + " of " + std::to_string(total) + " signatures " +
                     (bad == 1 ? "does" : "do") + " not verify: ";
  for (size_t i = 0; i < parts.size(); ++i) text += (i == 0 ? "" : "; ") + parts[i];
  return text;
}

int Show(const ShowOptions &o, const CommonOptions &common) {
  std::optional<ui::RsaKey> key = PublicKey(o.key, o.board);
  const ImageView view = InspectImage(ReadImage(o.image), key ? &*key : nullptr);
  const std::string problem = view.checked ? SignatureProblem(view, o, ui::HexKeyId(key->Id())) : "";
  Json out = ImageJson(o.image, view);
  AddFlashLayout(out);
  if (!problem.empty()) out.update(ErrorObject("image show", problem, kExitFailed));
  if (common.json) {
    PrintJson(out);
  } else {
    PrintImageText(o.image, view);
    if (!problem.empty()) std::cout << "result: " << problem << "\n";
  }
  return WriteReport(common, "image show", out, problem.empty() ? kExitOk : kExitFailed);
}

struct DiffOptions {
  std::string image, board;
};

int Diff(const DiffOptions &o, const CommonOptions &common) {
  const std::vector<uint8_t> image = ReadImage(o.image);
  std::unique_ptr<Board> board;
  try {
    board = Board::Load(o.board);
  } catch (const std::runtime_error &e) {
    throw CommandError(kExitBadInput, e.what());
  }
  const ImageView view = InspectImage(image, nullptr);
  const std::vector<uint8_t> &flash = board->Flash().Contents();
  std::vector<ChangedRange> ranges;
  for (const BlockView &b : view.blocks) {
    if (uint64_t{b.flashOffset} + b.dataSize > flash.size()) {
      throw CommandError(kExitBadInput, "block " + std::to_string(b.index) + " lies past the end of the flash");
    }
    const uint64_t data = b.imageOffset + ui::kBlockHeaderSize + b.controlSize;
    std::vector<ChangedRange> block = ChangedRanges(std::span(image).subspan(data, b.dataSize),
                                                    std::span(flash).subspan(b.flashOffset, b.dataSize), b.flashOffset);
    for (const ChangedRange &r : block) {
      if (!ranges.empty() && ranges.back().end == r.start && ranges.back().written == r.written)
        ranges.back().end = r.end;
      else
        ranges.push_back(r);
    }
  }
  if (common.json) {
    PrintJson(Json{{"image", o.image},
                   {"board", o.board},
                   {"changes", RangesJson(ranges, true)},
                   {"changed_bytes", ChangedBytes(ranges, true)},
                   {"never_written", RangesJson(ranges, false)},
                   {"never_written_bytes", ChangedBytes(ranges, false)}});
    return kExitOk;
  }
  std::cout << "flash ranges the update changes (" << ChangedBytes(ranges, true) << " bytes):\n";
  for (const ChangedRange &r : ranges)
    if (r.written) std::cout << "  " << Hex(r.start) << "-" << Hex(r.end) << " (" << (r.end - r.start) << " bytes)\n";
  if (ChangedBytes(ranges, true) == 0) std::cout << "  none: the flash already holds the image\n";
  if (ChangedBytes(ranges, false) != 0) {
    std::cout << "changed bytes outside every range the region passes write (they never reach the flash):\n";
    for (const ChangedRange &r : ranges)
      if (!r.written)
        std::cout << "  " << Hex(r.start) << "-" << Hex(r.end) << " (" << (r.end - r.start) << " bytes)\n";
  }
  return kExitOk;
}

// Shared by sign and to-sign. Setup binds output for to-sign alone, and key, keyPassFile, command
// and signature for sign alone; a field without an option stays empty.
struct SignOptions {
  std::string image, key, keyPassFile, command, signature, publicKey, board, output;
};

// The first slot whose record does not verify against key.
std::optional<ui::SignatureSlot> NextUnsigned(const std::vector<uint8_t> &image, const ui::RsaKey &key) {
  // The walk follows the order of SignatureSlots, in which the signed area comes after the blocks.
  // A slot with a record that fails to verify counts as unsigned, so an image signed with another
  // key is signed again from its first slot.
  for (const ui::SignatureSlot &slot : ui::SignatureSlots(image))
    if (!ui::SlotVerifies(image, slot, key)) return slot;
  return std::nullopt;
}

// Used where a private key is not at hand: the public half is needed to find the next slot, to
// fill in the key id and to check the signature. what names the option or subcommand in the usage
// error.
ui::RsaKey NeedPublicKey(const SignOptions &o, const char *what) {
  std::optional<ui::RsaKey> key = PublicKey(o.publicKey, o.board);
  if (!key) throw CommandError(kExitUsage, std::string(what) + " needs --public-key PUB.pem or --board DIR");
  return *key;
}

std::vector<uint8_t> SignableImage(const std::string &file) {
  std::vector<uint8_t> image = ReadImage(file);
  try {
    // Called for its exception alone; the slots are thrown away. An image whose slots cannot be
    // listed fails here with its file name in the message, before a key is loaded or a signing
    // command runs.
    ui::SignatureSlots(image);
  } catch (const std::runtime_error &e) {
    throw CommandError(kExitBadInput, file + ": " + e.what());
  }
  return image;
}

int ToSign(const SignOptions &o, const CommonOptions &common) {
  const ui::RsaKey key = NeedPublicKey(o, "to-sign");
  const std::vector<uint8_t> image = SignableImage(o.image);
  std::optional<ui::SignatureSlot> slot = NextUnsigned(image, key);
  if (!slot) {
    if (common.json)
      PrintJson(Json{{"image", o.image}, {"next", nullptr}, {"signed", true}});
    else
      std::cout << o.image << ": every signature verifies; nothing is left to sign\n";
    return kExitFailed;
  }
  try {
    platform::WriteBinaryFile(o.output, ui::SlotData(*slot));
  } catch (const std::runtime_error &e) {
    throw CommandError(kExitBadInput, e.what());
  }
  if (common.json)
    PrintJson(Json{{"image", o.image}, {"next", slot->name}, {"signed", false}, {"output", o.output}});
  else
    std::cout << "wrote the data of " << slot->name << " to " << o.output << "\n";
  return kExitOk;
}

int Sign(const SignOptions &o, const CommonOptions &common) {
  const int ways = !o.key.empty() + !o.command.empty() + !o.signature.empty();
  if (ways != 1) throw CommandError(kExitUsage, "give one of --key, --sign-with-command or --signature");
  std::vector<uint8_t> image = SignableImage(o.image);
  std::string what;
  std::string keyId;
  try {
    if (!o.key.empty()) {
      ui::RsaKey key = ui::RsaKey::Load(o.key, KeyPassphrase(o.keyPassFile, o.key));
      if (!key.HasPrivate()) throw CommandError(kExitBadInput, o.key + ": a public key cannot sign");
      ui::SignImage(image, ui::KeySigner(key));
      what = "every signature";
      keyId = ui::HexKeyId(key.Id());
    } else {
      const ui::RsaKey key = NeedPublicKey(o, o.command.empty() ? "--signature" : "--sign-with-command");
      keyId = ui::HexKeyId(key.Id());
      if (!o.command.empty()) {
        ui::SignImage(image, CommandSigner(o.command, key.Id()));
        what = "every signature";
      } else {
        std::optional<ui::SignatureSlot> slot = NextUnsigned(image, key);
        if (!slot) throw CommandError(kExitFailed, o.image + ": every signature verifies; nothing is left to sign");
        ui::PutSignature(image, *slot, key.Id(), platform::ReadBinaryFile(o.signature, kMaxSignature));
        what = slot->name;
      }
      // A signature that does not verify is refused before the image is written.
      for (const ui::SignatureSlot &slot : ui::SignatureSlots(image)) {
        if (!o.signature.empty() && slot.name != what) continue;
        if (!ui::SlotVerifies(image, slot, key)) {
          throw CommandError(kExitFailed, slot.name + ": the signature does not verify against " +
                                              (o.publicKey.empty() ? "the board's key" : o.publicKey) +
                                              "; the image is unchanged");
        }
      }
    }
    platform::WriteBinaryFile(o.image, image);
  } catch (const CommandError &) {
    throw;
  } catch (const std::runtime_error &e) {
    throw CommandError(kExitBadInput, e.what());
  }
  if (common.json)
    PrintJson(Json{{"image", o.image}, {"signed", what}, {"key_id", keyId}});
  else
    std::cout << "signed " << what << " of " << o.image << " (key " << keyId << ")\n";
  return kExitOk;
}

RunFunction Setup(CLI::App &command, CommonOptions &common) {
  command.require_subcommand(1);
  auto show = std::make_shared<ShowOptions>();
  CLI::App *showCommand = command.add_subcommand("show", "show what an update image holds");
  showCommand->add_option("image", show->image, "the update image")->required()->type_name("UPDATE.bin");
  auto *showKey =
      AddValue(*showCommand, "--key", show->key, "check the signatures against this public key")->type_name("PUB.pem");
  AddValue(*showCommand, "--board", show->board, "check the signatures against this board's key")
      ->type_name("DIR")
      ->excludes(showKey);
  showCommand->add_flag("--json", common.json, "print the image as JSON");
  AddReportOption(*showCommand, common);
  showCommand->footer(kDescription);

  auto diff = std::make_shared<DiffOptions>();
  CLI::App *diffCommand = command.add_subcommand("diff", "show which flash ranges an image would change on a board");
  diffCommand->add_option("image", diff->image, "the update image")->required()->type_name("UPDATE.bin");
  AddValue(*diffCommand, "--board", diff->board, "the board")->required()->type_name("DIR");
  diffCommand->add_flag("--json", common.json, "print the ranges as JSON");
  diffCommand->footer(kDescription);

  auto sign = std::make_shared<SignOptions>();
  CLI::App *signCommand = command.add_subcommand("sign", "sign an image packed with --unsigned");
  signCommand->add_option("image", sign->image, "the update image, rewritten in place")
      ->required()
      ->type_name("UPDATE.bin");
  AddValue(*signCommand, "--key", sign->key, "sign every signature with this private key")->type_name("PEM");
  AddValue(*signCommand, "--key-pass-file", sign->keyPassFile, "the passphrase of an encrypted --key")
      ->type_name("FILE");
  AddValue(*signCommand, "--sign-with-command", sign->command, "run CMD for every signature (data on stdin)")
      ->type_name("CMD");
  AddValue(*signCommand, "--signature", sign->signature, "store FILE as the next signature")->type_name("FILE");
  AddValue(*signCommand, "--public-key", sign->publicKey, "the public half of the signing key")->type_name("PUB.pem");
  AddValue(*signCommand, "--board", sign->board, "take the public key from this board")->type_name("DIR");
  signCommand->add_flag("--json", common.json, "print the result as JSON");
  signCommand->footer(kDescription);

  auto toSign = std::make_shared<SignOptions>();
  CLI::App *toSignCommand = command.add_subcommand("to-sign", "write the data of the next signature to make");
  toSignCommand->add_option("image", toSign->image, "the update image")->required()->type_name("UPDATE.bin");
  AddValue(*toSignCommand, "-o,--output", toSign->output, "where to write the data")->required()->type_name("DATA");
  AddValue(*toSignCommand, "--public-key", toSign->publicKey, "the public half of the signing key")
      ->type_name("PUB.pem");
  AddValue(*toSignCommand, "--board", toSign->board, "take the public key from this board")->type_name("DIR");
  toSignCommand->add_flag("--json", common.json, "print the result as JSON");
  toSignCommand->footer(kDescription);

  return [=, &common] {
    if (showCommand->parsed()) return Show(*show, common);
    if (diffCommand->parsed()) return Diff(*diff, common);
    if (signCommand->parsed()) return Sign(*sign, common);
    if (toSignCommand->parsed()) return ToSign(*toSign, common);
    throw CommandError(kExitUsage, "show, diff, sign or to-sign");
  };
}

Registration image{
    {"image", "inspect an update image (show, diff) or sign one packed unsigned (to-sign, sign)", kDescription, Setup}};

}  // namespace
}  // namespace fwsim
