// Reads and checks a boot scenario. Every refusal names the line of the
// member at fault; nothing of the platform exists until the whole file has
// passed, so a refused scenario is never half-run.
#include "platform/scenario/BootScenario.h"

#include <filesystem>
#include <fstream>

#include "platform/scenario/JsonReader.h"
#include "platform/scenario/ScenarioFiles.h"
#include "platform/scenario/ScenarioIds.h"
#include "platform/scenario/ScenarioMembers.h"
#include "platform/scenario/ScenarioPlatform.h"
#include "platform/scenario/ScenarioSteps.h"

namespace platform::dxe {
namespace {

constexpr uint64_t kMaxImageFile = 64ull << 20;
constexpr uint64_t kMaxScenarioFile = 16ull << 20;

struct FileRead {
  std::vector<uint8_t> bytes;
  std::string error;  // "<what> is a directory: <path>", ...; empty when read
};

std::string MiB(uint64_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }

// Reads a whole file of at most limit bytes. A directory, a missing file or
// one longer than limit is refused with a message that says which; a device
// or pipe is read only up to limit plus one byte, so an endless one
// (/dev/zero) is refused too rather than read for ever.
FileRead ReadBounded(const std::filesystem::path &p, uint64_t limit, const std::string &what) {
  FileRead r;
  std::error_code ec;
  const auto status = std::filesystem::status(p, ec);
  if (ec || !std::filesystem::exists(status)) {
    r.error = what + " not found: " + p.string();
    return r;
  }
  if (std::filesystem::is_directory(status)) {
    r.error = what + " is a directory: " + p.string();
    return r;
  }
  const bool regular = std::filesystem::is_regular_file(status);
  if (regular && std::filesystem::file_size(p, ec) > limit && !ec) {
    r.error = what + " is larger than " + MiB(limit) + ": " + p.string();
    return r;
  }
  std::ifstream in(p, std::ios::binary);
  if (!in) {
    r.error = what + " cannot be read: " + p.string();
    return r;
  }
  char chunk[1 << 16];
  while (r.bytes.size() <= limit && in.read(chunk, sizeof chunk).gcount() > 0)
    r.bytes.insert(r.bytes.end(), chunk, chunk + in.gcount());
  if (r.bytes.size() > limit) {
    r.bytes.clear();
    r.error = regular ? what + " is larger than " + MiB(limit) + ": " + p.string()
                      : what + " is not a regular file and gives more than " + MiB(limit) +
                            " (an endless device?): " + p.string();
    return r;
  }
  if (in.bad()) {
    r.bytes.clear();
    r.error = what + " cannot be read: " + p.string();
  }
  return r;
}

// The whole document: its description, its platform and its steps.
void CheckDocument(const JsonValue &root, Scenario &s, const std::string &baseDir) {
  scenario::Members top(root, "the scenario", {"description", "platform", "steps"});
  if (auto d = top.OptString("description")) s.description = *d;
  scenario::ScenarioIds ids;
  const scenario::ScenarioFiles files(baseDir);
  if (const JsonValue *p = top.Get("platform")) scenario::ReadPlatform(*p, s, ids, files);
  const JsonValue &steps = scenario::ArrayOf(top.Need("steps"), "\"steps\"");
  if (steps.items.empty()) scenario::Refuse(steps, "\"steps\" is empty");
  scenario::StepChecker checker(s, ids, files);
  for (size_t i = 0; i < steps.items.size(); ++i) checker.Read(steps.items[i], i + 1);
}

}  // namespace

std::vector<uint8_t> scenario::ScenarioFiles::ReadFile(const JsonValue &v, const std::string &name,
                                                      const std::string &what) const {
  if (name.empty()) Refuse(v, "\"file\" is empty");
  if (name.find('\0') != std::string::npos) Refuse(v, "\"file\" holds a NUL character");
  std::filesystem::path p(name);
  if (p.is_relative()) p = std::filesystem::path(baseDir_) / p;
  FileRead file = ReadBounded(p, kMaxImageFile, what);
  if (!file.error.empty()) Refuse(v, file.error);
  if (file.bytes.empty()) Refuse(v, what + " is empty: " + p.string());
  return std::move(file.bytes);
}

ScenarioLoad ParseScenario(const std::string &text, const std::string &name, const std::string &baseDir) {
  ScenarioLoad result;
  JsonParse json = ParseJson(text);
  if (!json.Ok()) {
    result.error = name + ":" + std::to_string(json.line) + ": " + json.reason + " (column " +
                   std::to_string(json.column) + ")";
    return result;
  }
  Scenario s;
  try {
    CheckDocument(json.value, s, baseDir);
  } catch (const scenario::Refusal &r) {
    result.error = name + ":" + std::to_string(r.line) + ": " + r.reason;
    return result;
  }
  result.scenario = std::move(s);
  return result;
}

ScenarioLoad LoadScenario(const std::string &path) {
  ScenarioLoad result;
  FileRead file = ReadBounded(path, kMaxScenarioFile, "scenario file");
  if (!file.error.empty()) {
    result.error = file.error;
    return result;
  }
  std::string dir = std::filesystem::path(path).parent_path().string();
  return ParseScenario(std::string(file.bytes.begin(), file.bytes.end()), path, dir.empty() ? "." : dir);
}

}  // namespace platform::dxe
