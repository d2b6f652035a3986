// Reads and checks a boot scenario. Every refusal names the line of the
// member at fault; nothing of the platform exists until the whole file has
// passed, so a refused scenario is never half-run.
#include "platform/scenario/BootScenario.h"

#include <filesystem>
#include <map>

#include "platform/core/Files.h"
#include "platform/core/GuidText.h"
#include "platform/core/Text.h"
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
  platform::FileRead read = ReadFileUpTo(p, limit);
  FileRead r;
  switch (read.fault) {
    case ReadFault::None: r.bytes = std::move(read.bytes); break;
    case ReadFault::Missing: r.error = what + " not found: " + p.string(); break;
    case ReadFault::Directory: r.error = what + " is a directory: " + p.string(); break;
    case ReadFault::TooLong:
      r.error = read.regular ? what + " is larger than " + MiB(limit) + ": " + p.string()
                             : what + " is not a regular file and gives more than " + MiB(limit) +
                                   " (an endless device?): " + p.string();
      break;
    case ReadFault::CannotOpen:
    case ReadFault::ReadError: r.error = what + " cannot be read: " + p.string(); break;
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
    result.error =
        name + ":" + std::to_string(json.line) + ": " + json.reason + " (column " + std::to_string(json.column) + ")";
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
