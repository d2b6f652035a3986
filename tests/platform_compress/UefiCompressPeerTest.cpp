// Our compressed sections as UEFIExtract (uefitool-cli) reads them: its EFI
// 1.1 decompressor was written by others, so a stream it expands to the
// payload is the format, not just what our own decoder agrees to.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/core/Files.h"
#include "platform/updateimage/MeVolume.h"
#include "support/CaseName.h"
#include "support/FindTool.h"
#include "support/TempDir.h"

extern "C" {
#include "uefi/Protocol/FirmwareFile.h"
}

extern char **environ;

namespace {

using fwtest::PrintTo;

namespace fs = std::filesystem;
namespace ui = platform::updateimage;
using Bytes = std::vector<uint8_t>;

// UEFIExtract FILE all, its output into log; the exit status, or -1 when it
// could not be run (127: not installed).
int RunUefiExtract(const fs::path &file, const fs::path &log) {
  std::string tool = fwtest::FindTool("UEFIExtract").value_or("UEFIExtract").string();
  std::string path = file.string(), all = "all";
  char *argv[] = {tool.data(), path.data(), all.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, tool.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return spawned == ENOENT ? 127 : -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// What the dump says of a section: its info.txt and its body.
struct DumpedSection {
  std::string info;
  Bytes body;
};

std::vector<DumpedSection> Sections(const fs::path &dump) {
  std::vector<DumpedSection> sections;
  for (const fs::directory_entry &entry : fs::recursive_directory_iterator(dump)) {
    if (entry.path().filename() != "info.txt") continue;
    std::ifstream in(entry.path());
    const std::string info((std::istreambuf_iterator<char>(in)), {});
    if (info.find("Type: Section") == std::string::npos) continue;
    const fs::path body = entry.path().parent_path() / "body.bin";
    sections.push_back({info, fs::exists(body) ? platform::ReadBinaryFile(body) : Bytes{}});
  }
  return sections;
}

Bytes Text(size_t n, uint32_t seed) {
  static const char *const words[] = {"flash ", "region ", "descriptor ", "capsule ", "signed\n", "of "};
  std::mt19937 r(seed);
  Bytes b;
  while (b.size() < n) {
    const std::string w = words[r() % std::size(words)];
    b.insert(b.end(), w.begin(), w.end());
  }
  b.resize(n);
  return b;
}

Bytes Skewed(size_t n, uint32_t seed) {
  Bytes b(n);
  std::mt19937 r(seed);
  for (auto &x : b) x = static_cast<uint8_t>(std::countr_zero(r() | 0x80000000u));
  return b;
}

Bytes WindowEdge() {
  Bytes b(8191 - 4);  // the raw section's 4-byte header comes first
  std::mt19937 r(3);
  for (auto &x : b) x = static_cast<uint8_t>(r() % 64);
  const Bytes copy = b;
  b.insert(b.end(), copy.begin(), copy.end());
  return b;
}

struct PeerCase {
  const char *name;
  Bytes payload;
};

class UefiCompressPeerTest : public ::testing::TestWithParam<PeerCase> {};

TEST_P(UefiCompressPeerTest, UefiExtractExpandsThePayload) {
  if (!fwtest::HaveTool("UEFIExtract")) GTEST_SKIP() << "UEFIExtract (Debian package uefitool-cli) is not installed";
  const Bytes &payload = GetParam().payload;
  const Bytes file = ui::BuildMeFile(payload, ui::MeFileForm::Compressed);
  ASSERT_EQ(file[sizeof(EFI_FFS_FILE_HEADER) + 3], EFI_SECTION_COMPRESSION) << "the case must compress";
  fwtest::TempDir dir("uefi-compress-peer");
  ASSERT_FALSE(dir.path.empty());
  const fs::path volume = fs::path(dir.path) / "volume.bin";
  platform::WriteBinaryFile(volume, ui::BuildVolume({file}, 0x200000));
  ASSERT_EQ(RunUefiExtract(volume, fs::path(dir.path) / "log.txt"), 0);

  const std::vector<DumpedSection> sections = Sections(fs::path(dir.path) / "volume.bin.dump");
  ASSERT_EQ(sections.size(), 2u) << "a compression section around a raw one";
  const DumpedSection &outer =
      sections[0].info.find("Subtype: Compressed") != std::string::npos ? sections[0] : sections[1];
  const DumpedSection &inner = &outer == &sections[0] ? sections[1] : sections[0];
  EXPECT_NE(outer.info.find("Compression algorithm: EFI 1.1"), std::string::npos) << outer.info;
  EXPECT_NE(inner.info.find("Subtype: Raw"), std::string::npos) << inner.info;
  EXPECT_TRUE(inner.body == payload) << "the peer's payload (" << inner.body.size() << " bytes) is not ours ("
                                     << payload.size() << " bytes)";
}

INSTANTIATE_TEST_SUITE_P(Payloads, UefiCompressPeerTest,
                         ::testing::Values(PeerCase{"TextOverManyBlocks", Text(1u << 20, 1)},
                                           PeerCase{"Skewed", Skewed(200000, 2)},
                                           PeerCase{"OneByteValue", Bytes(300000, 0)},
                                           PeerCase{"MatchAtTheWindowEdge", WindowEdge()}),
                         fwtest::CaseName());

}  // namespace
