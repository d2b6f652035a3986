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

struct Refusal {
  int line;
  std::string reason;
};

[[noreturn]] void Refuse(const JsonValue &at, const std::string &reason) { throw Refusal{at.line, reason}; }

std::string Join(const std::vector<std::string> &names) {
  std::string out;
  for (const auto &n : names) out += (out.empty() ? "" : ", ") + n;
  return out;
}

// An object whose members are checked against the names it may have.
class Members {
 public:
  Members(const JsonValue &value, const std::string &what, std::vector<std::string> known)
      : value_(value), what_(what) {
    if (!value.IsObject()) Refuse(value, what + " must be an object, not " + JsonValue::KindName(value.kind));
    for (const auto &[key, member] : value.members) {
      bool ok = false;
      for (const auto &k : known) ok = ok || k == key;
      if (!ok) Refuse(member, "unknown member \"" + key + "\" in " + what + " (known: " + Join(known) + ")");
    }
  }
  const JsonValue &Self() const { return value_; }
  const JsonValue *Get(const std::string &key) const { return value_.Find(key); }
  const JsonValue &Need(const std::string &key) const {
    const JsonValue *v = value_.Find(key);
    if (v == nullptr) Refuse(value_, what_ + " needs a \"" + key + "\" member");
    return *v;
  }
  std::string String(const std::string &key) const { return AsString(Need(key), key); }
  std::optional<std::string> OptString(const std::string &key) const {
    const JsonValue *v = Get(key);
    if (v == nullptr) return std::nullopt;
    return AsString(*v, key);
  }
  bool Bool(const std::string &key, bool fallback) const {
    const JsonValue *v = Get(key);
    if (v == nullptr) return fallback;
    if (!v->IsBool()) Refuse(*v, "\"" + key + "\" must be true or false");
    return v->boolean;
  }
  uint64_t Number(const std::string &key, uint64_t fallback, uint64_t max) const {
    const JsonValue *v = Get(key);
    if (v == nullptr) return fallback;
    return AsNumber(*v, key, max);
  }
  EFI_GUID Guid(const std::string &key) const {
    const JsonValue &v = Need(key);
    auto g = GuidFromText(AsString(v, key));
    if (!g) Refuse(v, "\"" + key + "\" is not a GUID (8-4-4-4-12 hexadecimal digits): \"" + v.text + "\"");
    return *g;
  }
  const std::string &What() const { return what_; }

  static std::string AsString(const JsonValue &v, const std::string &key) {
    if (!v.IsString()) Refuse(v, "\"" + key + "\" must be a string, not " + JsonValue::KindName(v.kind));
    return v.text;
  }
  // A JSON integer, or a string holding a decimal or 0x-hexadecimal number.
  static uint64_t AsNumber(const JsonValue &v, const std::string &key, uint64_t max) {
    if (!v.IsNumber() && !v.IsString()) Refuse(v, "\"" + key + "\" must be a number");
    // A JSON number is decimal; only a string may spell hexadecimal.
    std::string_view text = v.text;
    bool hex = v.IsString() && text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    std::string_view digits = hex ? text.substr(2) : text;
    if (digits.empty() || digits.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") != std::string_view::npos)
      Refuse(v, "\"" + key + "\" must be a whole number (decimal, or hexadecimal as \"0x...\"): \"" + v.text + "\"");
    auto n = ParseNumber(text, max);
    if (!n) Refuse(v, "\"" + key + "\" is too large (at most " + std::to_string(max) + ")");
    return *n;
  }

 private:
  const JsonValue &value_;
  std::string what_;
};

DevicePathBytes ParsePath(const JsonValue &v, const std::string &key, std::string *text = nullptr) {
  std::string s = Members::AsString(v, key);
  DevicePathParse parsed = ParseDevicePathText(s);
  if (!parsed.Ok()) Refuse(v, "\"" + key + "\": malformed device path \"" + s + "\": " + parsed.error);
  if (text != nullptr) *text = s;
  return parsed.bytes;
}

const JsonValue &ArrayOf(const JsonValue &v, const std::string &what) {
  if (!v.IsArray()) Refuse(v, what + " must be an array, not " + JsonValue::KindName(v.kind));
  return v;
}

class Checker {
 public:
  Checker(Scenario &s, const std::string &baseDir) : s_(s), baseDir_(baseDir) {}

  void Document(const JsonValue &root) {
    Members top(root, "the scenario", {"description", "platform", "steps"});
    if (auto d = top.OptString("description")) s_.description = *d;
    if (const JsonValue *p = top.Get("platform")) PlatformSection(*p);
    const JsonValue &steps = ArrayOf(top.Need("steps"), "\"steps\"");
    if (steps.items.empty()) Refuse(steps, "\"steps\" is empty");
    for (size_t i = 0; i < steps.items.size(); ++i) Step(steps.items[i], i + 1);
  }

 private:
  void PlatformSection(const JsonValue &v) {
    Members p(v, "\"platform\"",
              {"flash-areas", "volumes", "devices", "device-path-policy", "status-code", "measurement", "secure-boot"});
    if (const JsonValue *fa = p.Get("flash-areas")) FlashAreas(*fa);
    if (const JsonValue *m = p.Get("measurement")) Measurement(*m);
    if (const JsonValue *sb = p.Get("secure-boot")) SecureBoot(*sb);
    if (const JsonValue *vols = p.Get("volumes")) Volumes(*vols);
    if (const JsonValue *devs = p.Get("devices")) Devices(*devs);
    if (const JsonValue *pol = p.Get("device-path-policy")) Policy(*pol);
    s_.statusCodeAtStart = p.Bool("status-code", true);
  }

  void Measurement(const JsonValue &v) {
    Members m(v, "\"measurement\"", {"installed", "tcg-protocol", "measure-gpt"});
    ScenarioMeasurement out;
    out.serviceAtStart = Installed(m);
    out.tcgProtocol = m.Bool("tcg-protocol", false);
    if (m.Get("measure-gpt") != nullptr) out.measureGpt = m.Bool("measure-gpt", false);
    s_.measurement = out;
  }

  void SecureBoot(const JsonValue &v) {
    Members m(v, "\"secure-boot\"", {"db", "dbx", "dbt", "secure-boot", "audit-mode", "signature-service"});
    ScenarioSecureBoot out;
    static const std::pair<const char *, SecureBootDatabase> kDatabases[] = {
        {"db", SecureBootDatabase::Db}, {"dbx", SecureBootDatabase::Dbx}, {"dbt", SecureBootDatabase::Dbt}};
    for (const auto &[key, database] : kDatabases) {
      const JsonValue *files = m.Get(key);
      if (files == nullptr) continue;
      for (const auto &item : ArrayOf(*files, std::string("\"") + key + "\"").items) {
        const std::string name = Members::AsString(item, key);
        const std::vector<uint8_t> content = ReadFile(item, name, "database file");
        try {
          out.variables.AddFile(database, content);
        } catch (const SecureBootFileError &e) {
          Refuse(item, std::string(key) + " file " + name + " refused at offset " + std::to_string(e.Offset()) + ": " +
                           e.Reason());
        }
        out.files.emplace_back(database, name);
      }
    }
    out.secureBoot = m.Bool("secure-boot", true);
    out.auditMode = m.Bool("audit-mode", false);
    out.signatureService = m.Bool("signature-service", true);
    out.variables.SetSecureBoot(out.secureBoot ? 1 : 0);
    out.variables.SetAuditMode(out.auditMode ? 1 : 0);
    s_.secureBoot = std::move(out);
  }

  void FlashAreas(const JsonValue &v) {
    Members m(v, "\"flash-areas\"", {"publish", "areas"});
    std::string publish = m.OptString("publish").value_or("hob");
    if (publish == "hob") s_.publish = RecordPublish::Hob;
    else if (publish == "table") s_.publish = RecordPublish::Table;
    else if (publish == "none") s_.publish = RecordPublish::None;
    else Refuse(m.Need("publish"), "\"publish\" must be \"hob\", \"table\" or \"none\", not \"" + publish + "\"");
    if (const JsonValue *areas = m.Get("areas")) {
      for (const auto &item : ArrayOf(*areas, "\"areas\"").items) {
        Members a(item, "a flash area", {"name", "base", "size", "trusted"});
        ScenarioArea area;
        area.name = a.Guid("name");
        area.base = Members::AsNumber(a.Need("base"), "base", UINT64_MAX);
        area.size = static_cast<uint32_t>(Members::AsNumber(a.Need("size"), "size", UINT32_MAX));
        area.trusted = a.Bool("trusted", false);
        s_.areas.push_back(area);
      }
    }
    if (s_.areas.size() > 1000) Refuse(v, "more than 1000 flash areas");
  }

  int VolumeIndex(const JsonValue &v, const std::string &key) const {
    std::string id = Members::AsString(v, key);
    for (size_t i = 0; i < volumeIds_.size(); ++i)
      if (volumeIds_[i] == id) return static_cast<int>(i);
    Refuse(v, "\"" + key + "\" names no volume: \"" + id + "\"");
  }

  int DeviceIndex(const JsonValue &v, const std::string &key) const {
    std::string id = Members::AsString(v, key);
    for (size_t i = 0; i < s_.devices.size(); ++i)
      if (s_.devices[i].id == id) return static_cast<int>(i);
    Refuse(v, "\"" + key + "\" names no device: \"" + id + "\"");
  }

  void Id(const Members &m, std::string &out, const char *kind) {
    out = m.String("id");
    if (out.empty()) Refuse(m.Need("id"), std::string("a ") + kind + " id cannot be empty");
    if (!ids_.emplace(out, m.Need("id").line).second)
      Refuse(m.Need("id"), "id \"" + out + "\" is used twice (first on line " + std::to_string(ids_[out]) + ")");
  }

  void Volumes(const JsonValue &v) {
    const JsonValue &list = ArrayOf(v, "\"volumes\"");
    static const std::vector<std::string> kKnown = {"id", "name", "path", "length", "parent", "hob", "installed"};
    for (const auto &item : list.items) {
      Members m(item, "a volume", kKnown);
      std::string id;
      Id(m, id, "volume");
      volumeIds_.push_back(id);
    }
    for (const auto &item : list.items) {
      Members m(item, "volume \"" + m_id(item) + "\"", kKnown);
      ScenarioVolume vol;
      vol.id = m_id(item);
      vol.line = item.line;
      vol.name = m.Guid("name");
      if (const JsonValue *p = m.Get("path")) vol.path = ParsePath(*p, "path");
      else vol.path = ParseDevicePathText("Fv(" + GuidToText(vol.name) + ")").bytes;
      vol.length = m.Number("length", 0x1000, 64ull << 20);
      if (vol.length == 0 || vol.length % 0x1000 != 0)
        Refuse(m.Need("length"), "\"length\" must be a non-zero multiple of 0x1000");
      if (const JsonValue *p = m.Get("parent")) {
        vol.parent = VolumeIndex(*p, "parent");
        if (volumeIds_[vol.parent] == vol.id) Refuse(*p, "a volume cannot be its own parent");
      }
      if (const JsonValue *h = m.Get("hob")) {
        Members hob(*h, "\"hob\"", {"type", "parent", "extracted"});
        std::string type = hob.String("type");
        if (type == "fv2") vol.hob = VolumeHob::Fv2;
        else if (type == "fv3") vol.hob = VolumeHob::Fv3;
        else Refuse(hob.Need("type"), "\"type\" must be \"fv2\" or \"fv3\", not \"" + type + "\"");
        vol.hobParent = VolumeIndex(hob.Need("parent"), "parent");
        vol.extracted = hob.Bool("extracted", true);
        if (vol.hob == VolumeHob::Fv2 && hob.Get("extracted") != nullptr)
          Refuse(*hob.Get("extracted"), "\"extracted\" belongs to fv3 HOBs only");
      }
      vol.atStart = Installed(m);
      s_.volumes.push_back(std::move(vol));
    }
    // Volumes present at start are installed parents first; the parent
    // chain of each must reach a volume without a parent.
    for (size_t i = 0; i < s_.volumes.size(); ++i) {
      const ScenarioVolume &vol = s_.volumes[i];
      if (!vol.atStart || vol.parent < 0) continue;
      const JsonValue &item = list.items[i];
      if (!s_.volumes[vol.parent].atStart)
        Refuse(item, "volume \"" + vol.id + "\" is installed at start but its parent \"" +
                         s_.volumes[vol.parent].id + "\" only later");
      int at = vol.parent;
      for (size_t hops = 0; at >= 0; ++hops, at = s_.volumes[at].parent)
        if (hops > s_.volumes.size()) Refuse(item, "the parents of volume \"" + vol.id + "\" form a cycle");
    }
  }

  static std::string m_id(const JsonValue &item) {
    const JsonValue *id = item.Find("id");
    return id != nullptr && id->IsString() ? id->text : "?";
  }

  // "installed": "at-start" (default) or "later" (by an install step).
  static bool Installed(const Members &m) {
    auto when = m.OptString("installed");
    if (!when || *when == "at-start") return true;
    if (*when == "later") return false;
    Refuse(m.Need("installed"), "\"installed\" must be \"at-start\" or \"later\", not \"" + *when + "\"");
  }

  void Devices(const JsonValue &v) {
    for (const auto &item : ArrayOf(v, "\"devices\"").items) {
      Members base(item, "a device",
                   {"id", "kind", "path", "embedded-rom", "removable", "protocols", "installed", "image", "block-size"});
      ScenarioDevice dev;
      Id(base, dev.id, "device");
      dev.line = item.line;
      std::string kind = base.String("kind");
      std::vector<std::string> allowed = {"id", "kind", "path", "installed"};
      if (kind == "pci") {
        dev.kind = DeviceKind::Pci;
        allowed.push_back("embedded-rom");
      } else if (kind == "block") {
        dev.kind = DeviceKind::Block;
        allowed.push_back("removable");
        allowed.push_back("protocols");
      } else if (kind == "load-file") {
        dev.kind = DeviceKind::LoadFile;
      } else if (kind == "gpt-disk") {
        dev.kind = DeviceKind::GptDisk;
        allowed.insert(allowed.end(), {"image", "block-size", "removable"});
      } else {
        Refuse(base.Need("kind"),
               "\"kind\" must be \"pci\", \"block\", \"load-file\" or \"gpt-disk\", not \"" + kind + "\"");
      }
      Members m(item, kind + " device \"" + dev.id + "\"", allowed);
      dev.path = ParsePath(m.Need("path"), "path");
      dev.embeddedRom = m.Bool("embedded-rom", false);
      dev.removable = m.Bool("removable", false);
      if (const JsonValue *protocols = m.Get("protocols")) {
        dev.blockIo = dev.blockIo2 = false;
        for (const auto &p : ArrayOf(*protocols, "\"protocols\"").items) {
          std::string name = Members::AsString(p, "protocols");
          if (name == "block-io") dev.blockIo = true;
          else if (name == "block-io2") dev.blockIo2 = true;
          else Refuse(p, "block protocols are \"block-io\" and \"block-io2\", not \"" + name + "\"");
        }
        if (!dev.blockIo && !dev.blockIo2) Refuse(*protocols, "a block device needs at least one protocol");
      }
      if (dev.kind == DeviceKind::GptDisk) DiskImage(m, dev);
      dev.atStart = Installed(m);
      s_.devices.push_back(std::move(dev));
    }
  }

  // The disk-image file is opened when the disk is installed; here it must
  // exist and hold a whole number of blocks.
  void DiskImage(const Members &m, ScenarioDevice &dev) {
    const JsonValue &image = m.Need("image");
    dev.imageName = Members::AsString(image, "image");
    if (dev.imageName.empty() || dev.imageName.find('\0') != std::string::npos)
      Refuse(image, "\"image\" must name a disk-image file");
    const uint64_t blockSize = m.Number("block-size", 512, 65536);
    if (blockSize < 512 || (blockSize & (blockSize - 1)) != 0)
      Refuse(m.Need("block-size"), "\"block-size\" must be a power of two from 512 to 65536");
    dev.blockSize = static_cast<uint32_t>(blockSize);
    std::filesystem::path p(dev.imageName);
    if (p.is_relative()) p = std::filesystem::path(baseDir_) / p;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(p, ec)) Refuse(image, "disk image not found or not a regular file: " + p.string());
    const uint64_t size = std::filesystem::file_size(p, ec);
    if (ec || size == 0 || size % dev.blockSize != 0)
      Refuse(image, "disk image is not a whole, non-zero number of " + std::to_string(dev.blockSize) +
                        "-byte blocks: " + p.string());
    dev.imageFile = p.string();
  }

  void Policy(const JsonValue &v) {
    Members m(v, "\"device-path-policy\"", {"deny", "installed"});
    if (const JsonValue *deny = m.Get("deny"))
      for (const auto &p : ArrayOf(*deny, "\"deny\"").items) s_.deny.push_back(ParsePath(p, "deny"));
    s_.policyAtStart = Installed(m);
  }

  std::vector<uint8_t> ReadFile(const JsonValue &v, const std::string &name, const std::string &what = "image file") {
    if (name.empty()) Refuse(v, "\"file\" is empty");
    if (name.find('\0') != std::string::npos) Refuse(v, "\"file\" holds a NUL character");
    std::filesystem::path p(name);
    if (p.is_relative()) p = std::filesystem::path(baseDir_) / p;
    FileRead file = ReadBounded(p, kMaxImageFile, what);
    if (!file.error.empty()) Refuse(v, file.error);
    if (file.bytes.empty()) Refuse(v, what + " is empty: " + p.string());
    return std::move(file.bytes);
  }

  // One row per step kind: its name, the members it may have besides
  // "step", whether Warden must be loaded by then, and the reader of the rest.
  struct StepRow {
    const char *name;
    StepKind kind;
    std::vector<std::string> members;
    bool needsLoaded;
    void (Checker::*read)(const Members &m, const JsonValue &item, const std::string &what, ScenarioStep &st);
  };

  static const std::vector<StepRow> &StepRows() {
    static const std::vector<StepRow> kRows = {
        {"load", StepKind::Load, {"driver"}, false, &Checker::LoadStep},
        {"request-image", StepKind::RequestImage, {"path", "file", "boot-policy", "authentication-status"}, true,
         &Checker::RequestStep},
        {"connect", StepKind::Connect, {"path"}, true, &Checker::ConnectStep},
        {"install-volume", StepKind::InstallVolume, {"volume"}, false, &Checker::InstallVolumeStep},
        {"install-device", StepKind::InstallDevice, {"device"}, false, &Checker::InstallDeviceStep},
        {"install-protocol", StepKind::InstallProtocol, {"protocol"}, false, &Checker::InstallProtocolStep},
        {"end-of-dxe", StepKind::EndOfDxe, {}, false, &Checker::NoMoreToRead},
        {"ready-to-lock", StepKind::ReadyToLock, {}, false, &Checker::NoMoreToRead},
        {"ready-to-boot", StepKind::ReadyToBoot, {}, false, &Checker::NoMoreToRead},
        {"deferred-list", StepKind::DeferredList, {}, true, &Checker::NoMoreToRead},
    };
    return kRows;
  }

  void Step(const JsonValue &item, size_t number) {
    if (!item.IsObject()) Refuse(item, "step " + std::to_string(number) + " must be an object");
    const JsonValue *kindValue = item.Find("step");
    if (kindValue == nullptr) Refuse(item, "step " + std::to_string(number) + " needs a \"step\" member");
    std::string kind = Members::AsString(*kindValue, "step");
    const StepRow *row = nullptr;
    std::vector<std::string> names;
    for (const StepRow &r : StepRows()) {
      names.push_back(r.name);
      if (kind == r.name) row = &r;
    }
    if (row == nullptr) Refuse(*kindValue, "unknown step \"" + kind + "\" (known: " + Join(names) + ")");
    std::string what = "step " + std::to_string(number) + " (" + kind + ")";
    std::vector<std::string> members = {"step"};
    members.insert(members.end(), row->members.begin(), row->members.end());
    Members m(item, what, members);
    if (row->needsLoaded && !loaded_) Refuse(item, what + " needs Warden loaded by an earlier \"load\" step");
    ScenarioStep st;
    st.line = item.line;
    st.name = kind;
    st.kind = row->kind;
    (this->*row->read)(m, item, what, st);
    if (st.kind == StepKind::InstallVolume) volumeStep_[st.target] = number;
    if (st.kind == StepKind::InstallDevice) deviceStep_[st.target] = number;
    s_.steps.push_back(std::move(st));
  }

  void LoadStep(const Members &m, const JsonValue &item, const std::string &what, ScenarioStep &) {
    std::string driver = m.OptString("driver").value_or("Warden");
    if (driver != "Warden") Refuse(m.Need("driver"), "only \"Warden\" can be loaded, not \"" + driver + "\"");
    if (loaded_) Refuse(item, what + ": Warden is loaded already (line " + std::to_string(loadLine_) + ")");
    loaded_ = true;
    loadLine_ = item.line;
  }

  void RequestStep(const Members &m, const JsonValue &, const std::string &, ScenarioStep &st) {
    st.path = ParsePath(m.Need("path"), "path", &st.pathText);
    if (auto file = m.OptString("file")) {
      st.hasFile = true;
      st.fileName = *file;
      st.file = ReadFile(m.Need("file"), *file);
      if (m.Get("authentication-status") != nullptr)
        Refuse(*m.Get("authentication-status"), "\"authentication-status\" applies to requests without a file");
    }
    st.bootPolicy = m.Bool("boot-policy", false);
    st.authenticationStatus = static_cast<uint32_t>(m.Number("authentication-status", 0, UINT32_MAX));
  }

  void ConnectStep(const Members &m, const JsonValue &, const std::string &, ScenarioStep &st) {
    st.path = ParsePath(m.Need("path"), "path", &st.pathText);
  }

  void InstallVolumeStep(const Members &m, const JsonValue &, const std::string &, ScenarioStep &st) {
    st.target = VolumeIndex(m.Need("volume"), "volume");
    const ScenarioVolume &vol = s_.volumes[st.target];
    if (vol.atStart || volumeStep_.count(st.target) != 0)
      Refuse(m.Need("volume"), "volume \"" + vol.id + "\" is installed already");
    if (vol.parent >= 0 && !s_.volumes[vol.parent].atStart && volumeStep_.count(vol.parent) == 0)
      Refuse(m.Need("volume"), "volume \"" + vol.id + "\" needs its parent \"" + s_.volumes[vol.parent].id +
                                   "\" installed first");
  }

  void InstallDeviceStep(const Members &m, const JsonValue &, const std::string &, ScenarioStep &st) {
    st.target = DeviceIndex(m.Need("device"), "device");
    const ScenarioDevice &dev = s_.devices[st.target];
    if (dev.atStart || deviceStep_.count(st.target) != 0)
      Refuse(m.Need("device"), "device \"" + dev.id + "\" is installed already");
  }

  void InstallProtocolStep(const Members &m, const JsonValue &, const std::string &, ScenarioStep &st) {
    static const std::vector<std::pair<std::string, ScenarioProtocol>> kProtocols = {
        {"verification-trigger", ScenarioProtocol::VerificationTrigger},
        {"ready-to-lock", ScenarioProtocol::ReadyToLock},
        {"device-path-policy", ScenarioProtocol::DevicePathPolicy},
        {"status-code", ScenarioProtocol::StatusCode},
        {"measurement-service", ScenarioProtocol::MeasurementService},
    };
    std::string name = m.String("protocol");
    std::vector<std::string> names;
    bool known = false;
    for (const auto &[n, protocol] : kProtocols) {
      names.push_back(n);
      if (n == name) {
        st.protocol = protocol;
        known = true;
      }
    }
    if (!known) Refuse(m.Need("protocol"), "unknown protocol \"" + name + "\" (known: " + Join(names) + ")");
    if (st.protocol == ScenarioProtocol::DevicePathPolicy) {
      if (s_.policyAtStart || policyInstalled_) Refuse(m.Need("protocol"), "the device-path policy is installed already");
      policyInstalled_ = true;
    }
    if (st.protocol == ScenarioProtocol::StatusCode) {
      if (s_.statusCodeAtStart || statusCodeInstalled_)
        Refuse(m.Need("protocol"), "the status-code protocol is installed already");
      statusCodeInstalled_ = true;
    }
    if (st.protocol == ScenarioProtocol::MeasurementService) {
      if (!s_.measurement)
        Refuse(m.Need("protocol"), "the measurement service needs a \"measurement\" member in \"platform\"");
      if (s_.measurement->serviceAtStart || measurementInstalled_)
        Refuse(m.Need("protocol"), "the measurement service is installed already");
      measurementInstalled_ = true;
    }
    if (st.protocol == ScenarioProtocol::ReadyToLock) st.kind = StepKind::ReadyToLock;
  }

  void NoMoreToRead(const Members &, const JsonValue &, const std::string &, ScenarioStep &) {}

  Scenario &s_;
  std::string baseDir_;
  std::vector<std::string> volumeIds_;
  std::map<std::string, int> ids_;
  std::map<int, size_t> volumeStep_, deviceStep_;
  bool loaded_ = false;
  int loadLine_ = 0;
  bool policyInstalled_ = false;
  bool statusCodeInstalled_ = false;
  bool measurementInstalled_ = false;
};

}  // namespace

const char *StepName(StepKind kind) {
  switch (kind) {
    case StepKind::Load: return "load";
    case StepKind::RequestImage: return "request-image";
    case StepKind::Connect: return "connect";
    case StepKind::InstallVolume: return "install-volume";
    case StepKind::InstallDevice: return "install-device";
    case StepKind::InstallProtocol: return "install-protocol";
    case StepKind::EndOfDxe: return "end-of-dxe";
    case StepKind::ReadyToLock: return "ready-to-lock";
    case StepKind::ReadyToBoot: return "ready-to-boot";
    case StepKind::DeferredList: return "deferred-list";
  }
  return "?";
}

const char *ProtocolName(ScenarioProtocol protocol) {
  switch (protocol) {
    case ScenarioProtocol::VerificationTrigger: return "verification-trigger";
    case ScenarioProtocol::ReadyToLock: return "ready-to-lock";
    case ScenarioProtocol::DevicePathPolicy: return "device-path-policy";
    case ScenarioProtocol::StatusCode: return "status-code";
    case ScenarioProtocol::MeasurementService: return "measurement-service";
  }
  return "?";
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
    Checker(s, baseDir).Document(json.value);
  } catch (const Refusal &r) {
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
