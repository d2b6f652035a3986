// Our firmware volumes as UEFIExtract (uefitool-cli) reads them: a parser
// nobody here wrote. The ME volume of a large update image and a volume of the
// DXE model are dumped to files and parsed by the peer, and what it reports
// (volume header and checksum, files, their state, checksums and bodies, free
// space) is compared with what we meant to lay out.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "E2eFixture.h"
#include "platform/core/GuidText.h"
#include "platform/dxe/FirmwareVolumeModel.h"
#include "platform/core/Files.h"
#include "platform/board/Crc32SectionExtraction.h"
#include "platform/board/DecompressProtocol.h"
#include "platform/board/ManagementEngine.h"
#include "platform/board/MePartitionCheck.h"
#include "platform/board/PciRootBridge.h"
#include "platform/updateimage/MeVolume.h"
#include "support/ByteAccess.h"
#include "support/CaseName.h"
#include "support/FindTool.h"
#include "support/FwsimRun.h"
#include "support/MeImageBuilder.h"

extern "C" {
#include "board/MeImage.h"
#include "uefi/Protocol/FirmwareFile.h"
#include "uefi/Protocol/FirmwareVolumeHeader.h"
}

extern char **environ;

namespace e2e {
namespace {

using fwtest::PrintTo;

namespace fs = std::filesystem;
using platform::GuidToText;
using platform::dxe::FirmwareVolumeModel;

// UEFIExtract looks for a whole flash image; a lone volume has no reset-vector
// file, which it says for every such input. Nothing else may be printed.
const std::string kLoneVolumeNote = "parse: not a single Volume Top File is found, the image may be corrupted";

constexpr uint32_t kFvbReadStatus = 0x00000004;
constexpr uint32_t kFvbErasePolarity = 0x00000800;
constexpr uint32_t kFvbAlignmentShift = 16;
constexpr uint32_t kFvbAlignmentMask = 0x1F;
constexpr unsigned kFileHeaderConstruction = 0x01;
constexpr unsigned kFileDataValid = 0x04;
constexpr uint32_t kFfsHeaderSize = 24;

struct PeerRun {
  int exit = -1;
  std::vector<std::string> lines;  // stdout and stderr
};

PeerRun RunPeer(const fs::path &tool, const std::vector<std::string> &args, const fs::path &outputFile) {
  std::vector<std::string> words = {tool.string()};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char *> argv;
  for (std::string &w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  PeerRun run;
  if (spawned != 0) return run;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return run;
  run.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream in(outputFile);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) run.lines.push_back(line);
  return run;
}

// One node of the tree UEFIExtract dumps: a folder "N name" with info.txt
// ("Key: value" lines), body.bin and, for headers, header.bin.
struct PeerNode {
  int depth = 0;
  fs::path dir;
  std::vector<std::pair<std::string, std::string>> fields;

  // The nth value of key (a file's info has "Type" twice: kind, then FFS type).
  std::string Field(const std::string &key, int nth = 0) const {
    for (const auto &[k, v] : fields)
      if (k == key && nth-- == 0) return v;
    return "";
  }
  // "61F000h (6418432)" or "F8h" as a number; -1 when there is none.
  int64_t Hex(const std::string &key, int nth = 0) const {
    const std::string v = Field(key, nth);
    const size_t h = v.find('h');
    if (v.empty() || h == std::string::npos || h == 0) return -1;
    return std::stoll(v.substr(0, h), nullptr, 16);
  }
  std::string Type() const { return Field("Type"); }
  std::vector<uint8_t> Body() const { return platform::ReadBinaryFile(dir / "body.bin"); }
};

void CollectNodes(const fs::path &dir, int depth, std::vector<PeerNode> &nodes) {
  PeerNode node;
  node.depth = depth;
  node.dir = dir;
  std::ifstream info(dir / "info.txt");
  for (std::string line; std::getline(info, line);) {
    const size_t colon = line.find(": ");
    if (colon == std::string::npos) continue;  // the ZeroVector's hex rows
    node.fields.emplace_back(line.substr(0, colon), line.substr(colon + 2));
  }
  nodes.push_back(std::move(node));
  // Children are named "<index> <name>"; keep the peer's order.
  std::vector<std::pair<int, fs::path>> children;
  for (const fs::directory_entry &entry : fs::directory_iterator(dir))
    if (entry.is_directory()) children.emplace_back(std::stoi(entry.path().filename().string()), entry.path());
  std::sort(children.begin(), children.end());
  for (const auto &[index, child] : children) CollectNodes(child, depth + 1, nodes);
}

struct PeerView {
  PeerRun run;
  std::vector<PeerNode> nodes;  // depth first, the image itself at depth 0

  std::vector<std::string> Messages() const {
    std::vector<std::string> messages;
    for (const std::string &line : run.lines)
      if (line != kLoneVolumeNote) messages.push_back(line);
    return messages;
  }
  // "Image/Volume/File/Free space" as type@depth, to see the whole tree at once.
  std::string Shape() const {
    std::string shape;
    for (const PeerNode &n : nodes) shape += (shape.empty() ? "" : ",") + n.Type() + "@" + std::to_string(n.depth);
    return shape;
  }
  const PeerNode *Find(const std::string &type) const {
    for (const PeerNode &n : nodes)
      if (n.Type() == type) return &n;
    return nullptr;
  }
};

// Writes bytes to dir/name and has the peer parse and dump all of it.
PeerView Parse(const fs::path &tool, const fs::path &dir, const std::string &name, const std::vector<uint8_t> &bytes) {
  const fs::path file = dir / name;
  platform::WriteBinaryFile(file, bytes);
  PeerView view;
  view.run = RunPeer(tool, {file.string(), "all"}, dir / (name + ".out"));
  const fs::path dump = dir / (name + ".dump");
  if (fs::is_directory(dump)) CollectNodes(dump, 0, view.nodes);
  return view;
}

// What the peer must say about any volume of ours: an FFS2 volume of the
// expected length whose header it takes as sound.
void ExpectSoundVolume(const PeerNode &volume, uint64_t length) {
  EXPECT_EQ(volume.Field("Subtype"), "FFSv2");
  EXPECT_EQ(volume.Field("Signature"), "_FVH");
  EXPECT_EQ(volume.Field("FileSystem GUID"), GuidToText(gEfiFirmwareFileSystem2Guid));
  EXPECT_EQ(volume.Hex("Full size"), static_cast<int64_t>(length));
  EXPECT_EQ(volume.Field("Revision"), "2");
  const std::string checksum = volume.Field("Checksum");
  EXPECT_TRUE(checksum.ends_with(", valid")) << "header checksum: " << checksum;
  // The volume is erased to 0xFF, so it must say so.
  EXPECT_EQ(volume.Field("Erase polarity"), "1");
  const int64_t attributes = volume.Hex("Attributes");
  ASSERT_GE(attributes, 0);
  EXPECT_NE(attributes & kFvbErasePolarity, 0);
  EXPECT_NE(attributes & kFvbReadStatus, 0) << "a volume that is read must say it is readable";
}

// Free space from where the peer stops finding files to the end of the volume.
void ExpectFreeSpaceToEnd(const PeerView &view, uint64_t length) {
  const PeerNode *free = view.Find("Free space");
  ASSERT_NE(free, nullptr) << view.Shape();
  EXPECT_EQ(free->Hex("Base") + free->Hex("Full size"), static_cast<int64_t>(length));
  const std::vector<uint8_t> body = free->Body();
  EXPECT_TRUE(std::all_of(body.begin(), body.end(), [](uint8_t b) { return b == 0xFF; }));
}

class UefiToolPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    tool = fwtest::FindTool("UEFIExtract");
    if (!tool) GTEST_SKIP() << "UEFIExtract (Debian package uefitool-cli) is not installed";
    dir = boardtest::ScratchDir("uefitool");
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override {
    if (tool && !HasFailure()) fs::remove_all(dir);  // kept for a look when a check failed
  }

  std::optional<fs::path> tool;
  fs::path dir;
};

// ---- the ME volume of a large update image ----

struct MeCase {
  const char *name;
  uint64_t payloadSize;
};

const uint64_t kMeCapacity = ui::MeVolumeCapacity(ui::kLargeSignedArea - ui::kCapsuleFromEnd - ME_VOLUME_OFFSET);

const MeCase kMeCases[] = {
    {"NoMeFile", 0},
    {"OneByte", 1},
    {"SizeNotAMultipleOf8", 0x1001},
    {"TwoMiB", 0x200000},
    {"FillsTheVolume", kMeCapacity},
};

class UefiToolMeVolume : public UefiToolPeer, public ::testing::WithParamInterface<MeCase> {};

TEST_P(UefiToolMeVolume, PeerReadsTheVolumeAndTheMeFile) {
  const MeCase &c = GetParam();
  ui::PackOptions options;
  options.large = true;
  options.mePayload.resize(c.payloadSize);
  for (size_t i = 0; i < options.mePayload.size(); ++i) options.mePayload[i] = static_cast<uint8_t>(i * 13 + i / 251);
  const std::vector<uint8_t> image = ui::Pack(NewFlash(), BoardKey(), options);

  // The volume as a reader finds it: its length from its own header.
  const uint64_t length = fwtest::At<uint64_t>(image.data(), ME_VOLUME_OFFSET + 32);
  ASSERT_GT(length, 0u);
  ASSERT_LE(length, image.size() - ME_VOLUME_OFFSET);
  const std::vector<uint8_t> volumeBytes(image.begin() + ME_VOLUME_OFFSET,
                                         image.begin() + static_cast<ptrdiff_t>(ME_VOLUME_OFFSET + length));
  const PeerView view = Parse(*tool, dir, "me-volume.bin", volumeBytes);
  ASSERT_EQ(view.run.exit, 0);
  EXPECT_EQ(view.Messages(), std::vector<std::string>{});

  const bool hasFile = c.payloadSize != 0;
  const bool full = c.payloadSize == kMeCapacity;
  std::string shape = "Image@0,Volume@1";
  if (hasFile) shape += ",File@2";
  if (!full) shape += ",Free space@2";
  ASSERT_EQ(view.Shape(), shape);

  const PeerNode &volume = *view.Find("Volume");
  ExpectSoundVolume(volume, length);
  const int64_t alignmentBits = (volume.Hex("Attributes") >> kFvbAlignmentShift) & kFvbAlignmentMask;
  EXPECT_EQ(ME_VOLUME_OFFSET % (uint64_t{1} << alignmentBits), 0u) << "the volume must sit where it says it may";
  if (!full) ExpectFreeSpaceToEnd(view, length);
  if (!hasFile) return;

  const PeerNode &file = *view.Find("File");
  EXPECT_EQ(file.Field("File GUID"), GuidToText(ui::kMeFullFileGuid));
  EXPECT_EQ(file.Field("Subtype"), "Raw");
  EXPECT_EQ(file.Hex("Type", 1), 0x01);
  EXPECT_EQ(file.Hex("Base") % 8, 0) << "FFS files start on 8 bytes";
  EXPECT_EQ(file.Hex("Full size"), static_cast<int64_t>(kFfsHeaderSize + c.payloadSize));
  EXPECT_EQ(file.Hex("Header size"), static_cast<int64_t>(kFfsHeaderSize));
  EXPECT_EQ(file.Hex("Body size"), static_cast<int64_t>(c.payloadSize));
  for (const char *sum : {"Header checksum", "Data checksum"})
    EXPECT_TRUE(file.Field(sum).ends_with(", valid")) << sum << ": " << file.Field(sum);
  // State bits count in the erase polarity's opposite; the highest one set
  // is the file's state, which must be "data valid" (not deleted or updating).
  const int64_t stateByte = file.Hex("State");
  ASSERT_GE(stateByte, 0);
  const unsigned state = static_cast<uint8_t>(~stateByte);
  unsigned highest = 0x80;
  while (highest != 0 && (state & highest) == 0) highest >>= 1;
  EXPECT_EQ(highest, kFileDataValid) << "state byte " << std::hex << stateByte;
  EXPECT_EQ(state & kFileHeaderConstruction, kFileHeaderConstruction) << "state byte " << std::hex << stateByte;
  EXPECT_TRUE(file.Body() == options.mePayload) << "the file body is not the ME firmware";

  // And the peer's own search by name hands out the same body.
  const fs::path out = dir / "by-guid";
  const PeerRun byGuid = RunPeer(
      *tool, {(dir / "me-volume.bin").string(), GuidToText(ui::kMeFullFileGuid), "-o", out.string(), "-m", "body"},
      dir / "by-guid.out");
  EXPECT_EQ(byGuid.exit, 0);
  ASSERT_TRUE(fs::exists(out / "body.bin")) << "the peer found no file of that name";
  EXPECT_TRUE(platform::ReadBinaryFile(out / "body.bin") == options.mePayload);
}

INSTANTIATE_TEST_SUITE_P(Payloads, UefiToolMeVolume, ::testing::ValuesIn(kMeCases),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- a volume of the DXE model ----

struct DxeCase {
  const char *name;
  uint64_t length;
};

const DxeCase kDxeCases[] = {{"OneBlock", 0x1000}, {"ThreeBlocks", 0x3000}};

class UefiToolDxeVolume : public UefiToolPeer, public ::testing::WithParamInterface<DxeCase> {};

TEST_P(UefiToolDxeVolume, PeerReadsTheHeaderAndTheVolumeName) {
  const DxeCase &c = GetParam();
  const EFI_GUID name = {0x6A1F3C52, 0x0B7E, 0x4D19, {0x93, 0x2A, 0x5E, 0x71, 0xC4, 0x08, 0xB6, 0xD3}};
  platform::Platform p;
  FirmwareVolumeModel::Config config;
  config.name = name;
  config.devicePath = FirmwareVolumeModel::FvPath(name);
  config.length = c.length;
  FirmwareVolumeModel model(p, config);
  ASSERT_EQ(model.Install(), EFI_SUCCESS);

  // The bytes as a driver reads them: block by block through FVB2.
  void *iface = nullptr;
  ASSERT_EQ(p.BootServices()->HandleProtocol(model.Handle(), &gEfiFirmwareVolumeBlock2ProtocolGuid, &iface),
            EFI_SUCCESS);
  auto *fvb = static_cast<EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL *>(iface);
  UINTN blockSize = 0, blocks = 0;
  ASSERT_EQ(fvb->GetBlockSize(fvb, 0, &blockSize, &blocks), EFI_SUCCESS);
  ASSERT_EQ(uint64_t{blockSize} * blocks, c.length);
  std::vector<uint8_t> bytes(c.length);
  for (UINTN lba = 0; lba < blocks; ++lba) {
    UINTN n = blockSize;
    ASSERT_EQ(fvb->Read(fvb, lba, 0, &n, bytes.data() + lba * blockSize), EFI_SUCCESS);
    ASSERT_EQ(n, blockSize);
  }
  EFI_FVB_ATTRIBUTES_2 fvbAttributes = 0;
  ASSERT_EQ(fvb->GetAttributes(fvb, &fvbAttributes), EFI_SUCCESS);

  const PeerView view = Parse(*tool, dir, "dxe-volume.bin", bytes);
  ASSERT_EQ(view.run.exit, 0);
  EXPECT_EQ(view.Messages(), std::vector<std::string>{});
  // No files: the volume holds nothing but free space after its headers.
  ASSERT_EQ(view.Shape(), "Image@0,Volume@1,Free space@2");
  const PeerNode &volume = *view.Find("Volume");
  ExpectSoundVolume(volume, c.length);
  EXPECT_EQ(volume.Hex("Attributes"), static_cast<int64_t>(fvbAttributes)) << "header and FVB2 disagree";
  EXPECT_EQ(volume.Field("Volume GUID"), GuidToText(name));
  EXPECT_EQ(volume.Hex("Extended header size"), 20);
  ExpectFreeSpaceToEnd(view, c.length);
}

INSTANTIATE_TEST_SUITE_P(Lengths, UefiToolDxeVolume, ::testing::ValuesIn(kDxeCases),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- the ME file in each of its forms ----

// What Flashwright took out of the ME file, as the ME saw it: the data of
// the one transfer, partition by partition, and where each partition lies
// in the ME image (from the image's own table).
struct DriverView {
  std::vector<uint8_t> data;
  std::vector<pb::ReceivedPartition> sent;
  std::string refusal;
};

DriverView RunDriver(const std::vector<uint8_t> &image) {
  std::unique_ptr<pb::Board> board = MakeBoard();
  platform::Platform p;
  board->Attach(p);
  pb::ManagementEngine &me = *board->Me();
  DriverView view;
  const platform::LoadedDriver driver = p.LoadDriver(platform::Platform::DriverPath("Flashwright"));
  EXPECT_TRUE(driver.started) << driver.error;
  platform::UpdateApplication app(p);
  if (!app.Locate()) {
    ADD_FAILURE() << "FLASH_UPDATE_PROTOCOL is not installed";
    return view;
  }
  app.SetCallerRevision(0x0202);
  EXPECT_EQ(app.Validate(image.data(), nullptr, UPDATE_FLAG_VERIFY_IN_VALIDATE), UPDATE_OK);
  EXPECT_EQ(app.Update(image.data(), nullptr, UPDATE_FLAG_VERIFY_IN_VALIDATE), UPDATE_OK);
  EXPECT_EQ(me.Transfers().size(), 1u);
  if (me.Transfers().empty()) return view;
  view.data = me.Transfers().back().data;
  view.refusal = me.Transfers().back().refusal;
  view.sent = pb::WalkPartitions(view.data).partitions;
  return view;
}

// The table entry (offset, length) of name in an ME image we built.
std::pair<uint32_t, uint32_t> TableEntry(const std::vector<uint8_t> &me, const std::string &name) {
  const uint32_t count = fwtest::At<uint32_t>(me.data(), ME_FPT_HEADER_OFFSET + 4);
  for (uint32_t i = 0; i < count; ++i) {
    const size_t at = ME_FPT_HEADER_OFFSET + sizeof(ME_FPT_HEADER) + i * sizeof(ME_FPT_ENTRY);
    if (fwtest::At<uint32_t>(me.data(), at) == ui::MeFourCc(name)) {
      return {fwtest::At<uint32_t>(me.data(), at + 8), fwtest::At<uint32_t>(me.data(), at + 12)};
    }
  }
  ADD_FAILURE() << name << " is not in the table";
  return {0, 0};
}

struct FormCase {
  const char *name;
  ui::MeFileForm form;
  const char *shape;  // the ME file's subtree as the peer reads it
};

const FormCase kForms[] = {
    {"RawFile", ui::MeFileForm::RawFile, "File@2"},
    {"RawSection", ui::MeFileForm::RawSection, "File@2,Section@3"},
    {"Compressed", ui::MeFileForm::Compressed, "File@2,Section@3,Section@4"},
    {"Guided", ui::MeFileForm::Guided, "File@2,Section@3,Section@4"},
};

class UefiToolMeFile : public UefiToolPeer, public ::testing::WithParamInterface<FormCase> {};

TEST_P(UefiToolMeFile, PeerExtractsThePayloadTheDriverSends) {
  const FormCase &c = GetParam();
  const std::vector<uint8_t> me = fwtest::BuildMeImage(fwtest::MeSpecAt({16, 1, 30, 2000}));
  const std::vector<uint8_t> volumeBytes = fwtest::BuildVolume({fwtest::BuildMeFile(me, c.form)});
  const PeerView view = Parse(*tool, dir, "me-file.bin", volumeBytes);
  ASSERT_EQ(view.run.exit, 0);
  EXPECT_EQ(view.Messages(), std::vector<std::string>{});
  ASSERT_EQ(view.Shape(), std::string("Image@0,Volume@1,") + c.shape + ",Free space@2");
  ExpectSoundVolume(*view.Find("Volume"), volumeBytes.size());
  const PeerNode &file = *view.Find("File");
  EXPECT_EQ(file.Field("File GUID"), GuidToText(ui::kMeFullFileGuid));
  for (const char *sum : {"Header checksum", "Data checksum"})
    EXPECT_TRUE(file.Field(sum).ends_with(", valid")) << sum << ": " << file.Field(sum);

  // The payload: the file body of a raw file, else the innermost raw section's body.
  const PeerNode *holder = &file;
  for (const PeerNode &n : view.nodes)
    if (n.Type() == "Section") holder = &n;
  if (holder != &file) {
    EXPECT_EQ(holder->Field("Subtype"), "Raw");
  }
  if (c.form == ui::MeFileForm::Compressed) {
    const PeerNode &outer = view.nodes[3];
    EXPECT_EQ(outer.Field("Subtype"), "Compressed");
    EXPECT_EQ(outer.Field("Compression algorithm"), "EFI 1.1");
  }
  if (c.form == ui::MeFileForm::Guided) {
    const PeerNode &outer = view.nodes[3];
    EXPECT_EQ(outer.Field("Subtype"), "GUID defined");
    EXPECT_EQ(outer.Field("Section GUID"), GuidToText(gEfiCrc32GuidedSectionExtractionGuid));
    EXPECT_NE(outer.Field("Checksum").find("valid"), std::string::npos) << outer.Field("Checksum");
    EXPECT_EQ(outer.Field("Checksum").find("invalid"), std::string::npos) << outer.Field("Checksum");
  }
  const std::vector<uint8_t> peerPayload = holder->Body();
  ASSERT_TRUE(peerPayload == me) << "the peer's payload (" << peerPayload.size() << " bytes) is not the ME image ("
                                 << me.size() << " bytes)";

  // The driver, given the same volume, sends bytes the peer's payload holds.
  const DriverView driver = RunDriver(fwtest::LargeImageWithMeArea(volumeBytes));
  EXPECT_EQ(driver.refusal, "");
  ASSERT_FALSE(driver.sent.empty());
  for (const pb::ReceivedPartition &part : driver.sent) {
    SCOPED_TRACE(part.name);
    const auto [offset, length] = TableEntry(peerPayload, part.name);
    ASSERT_EQ(part.length, length);
    ASSERT_LE(uint64_t{offset} + length, peerPayload.size());
    EXPECT_EQ(std::memcmp(driver.data.data() + part.offset, peerPayload.data() + offset, length), 0)
        << "the driver's payload and the peer's differ in " << part.name;
  }
}

INSTANTIATE_TEST_SUITE_P(Forms, UefiToolMeFile, ::testing::ValuesIn(kForms), fwtest::CaseName());

// ---- an ME image from fwsim me build ----

// UEFIExtract reads an ME region only inside a whole flash image (a bare ME
// image is "smaller than minimum descriptor size" to it): a descriptor with
// an ME region and an empty BIOS region around it.
std::vector<uint8_t> FlashWithMeRegion(const std::vector<uint8_t> &me) {
  constexpr uint32_t kDescriptor = 0x1000;
  const uint32_t meSize = (static_cast<uint32_t>(me.size()) + 0xFFF) & ~0xFFFu;
  const uint32_t biosBase = kDescriptor + meSize;
  const uint32_t total = biosBase + 0x1000;
  std::vector<uint8_t> flash(total, 0xFF);
  auto put = [&](size_t at, uint32_t value) { std::memcpy(flash.data() + at, &value, 4); };
  auto region = [](uint32_t base, uint32_t end) { return ((end - 1) >> 12 << 16) | (base >> 12); };
  put(0x10, 0x0FF0A55A);                        // descriptor signature
  put(0x14, 0x03 | (0x04 << 16) | (4u << 24));  // components at 0x30, regions at 0x40, five regions
  put(0x18, 0x08 | (0x10 << 16));               // masters at 0x80, straps at 0x100
  put(0x1C, 0);
  for (size_t at : {0x30, 0x34, 0x38}) put(at, 0);  // component: one part, 20 MHz reads
  put(0x40, region(0, kDescriptor));
  put(0x44, region(biosBase, total));
  put(0x48, region(kDescriptor, biosBase));
  for (size_t r = 3; r < 9; ++r) put(0x40 + 4 * r, 0x00007FFF);  // unused
  put(0xEFC, 0);                                                 // no flash parts in the VSCC table
  std::memcpy(flash.data() + kDescriptor, me.data(), me.size());
  return flash;
}

const PeerNode *Child(const PeerView &view, const PeerNode &parent, const std::string &name) {
  for (const PeerNode &n : view.nodes) {
    if (n.dir.parent_path() != parent.dir) continue;
    const std::string folder = n.dir.filename().string();
    if (folder.substr(folder.find(' ') + 1) == name) return &n;
  }
  return nullptr;
}

TEST_F(UefiToolPeer, PeerListsThePartitionsOfAnFwsimMeImage) {
  const std::string description = R"({"partitions":[
      {"name":"FTPR","version":"16.1.30.2000"},
      {"name":"NFTP","version":"16.1.30.2001"},
      {"name":"LOCL","version":"16.1.30.2002","variant_key":17},
      {"name":"WCOD","version":"16.1.30.2003","variant_key":33}]})";
  platform::WriteTextFile(dir / "me.json", description);
  const fwtest::FwsimRun built =
      fwtest::RunFwsim({"me", "build", (dir / "me.json").string(), "-o", (dir / "me.bin").string()});
  ASSERT_EQ(built.exitCode, 0) << built.err;
  const std::vector<uint8_t> me = platform::ReadBinaryFile(dir / "me.bin");

  {
    const PeerView bare = Parse(*tool, dir, "bare-me.bin", me);
    EXPECT_NE(std::find_if(bare.run.lines.begin(), bare.run.lines.end(),
                           [](const std::string &l) { return l.find("minimum descriptor size") != std::string::npos; }),
              bare.run.lines.end())
        << "the peer now reads a bare ME region; check it directly";
  }

  const PeerView view = Parse(*tool, dir, "flash.bin", FlashWithMeRegion(me));
  ASSERT_EQ(view.run.exit, 0);
  // The empty BIOS region has no volume; nothing else may be said.
  EXPECT_EQ(view.Messages(), std::vector<std::string>{});
  const PeerNode *region = nullptr;
  for (const PeerNode &n : view.nodes)
    if (n.dir.filename().string().ends_with(" ME region")) region = &n;
  ASSERT_NE(region, nullptr) << view.Shape();
  const PeerNode *table = Child(view, *region, "FPT partition table");
  ASSERT_NE(table, nullptr) << view.Shape();
  EXPECT_EQ(table->Field("Number of entries"), "4");

  const struct {
    const char *name, *version;
    int key;
  } want[] = {{"FTPR", "16.1.30.2000", 0},
              {"NFTP", "16.1.30.2001", 0},
              {"LOCL", "16.1.30.2002", 17},
              {"WCOD", "16.1.30.2003", 33}};
  for (const auto &w : want) {
    SCOPED_TRACE(w.name);
    const auto [offset, length] = TableEntry(me, w.name);
    const PeerNode *entry = Child(view, *table, w.name);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->Hex("Partition offset"), offset);
    EXPECT_EQ(entry->Hex("Partition length"), length);
    const PeerNode *partition = Child(view, *region, w.name);
    ASSERT_NE(partition, nullptr);
    EXPECT_EQ(partition->Field("Type"), "FPT partition");
    const PeerNode *manifest = Child(view, *partition, std::string(w.name) + ".man");
    ASSERT_NE(manifest, nullptr);
    EXPECT_EQ(manifest->Field("Subtype"), "Manifest");
    EXPECT_EQ(manifest->Field("Vendor"), "8086h");
    EXPECT_EQ(manifest->Field("Version"), w.version);
    const PeerNode *ext = nullptr;
    for (const PeerNode &n : view.nodes)
      if (n.dir.parent_path() == manifest->dir && n.Type() == "CPD extension") ext = &n;
    ASSERT_NE(ext, nullptr);
    EXPECT_EQ(ext->Hex("Type", 1), 22);
    EXPECT_EQ(ext->Field("Partition name"), w.name);
    EXPECT_EQ(ext->Hex("Partition length"), length);
    EXPECT_EQ(ext->Hex("Instance ID"), w.key) << "the variant key's place";
  }
}

}  // namespace
}  // namespace e2e
