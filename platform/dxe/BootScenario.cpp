// Reads and checks a boot scenario. Every refusal names the line of the
// member at fault; nothing of the platform exists until the whole file has
// passed, so a refused scenario is never half-run.
#include "platform/dxe/BootScenario.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/core/GuidText.h"
#include "platform/dxe/JsonReader.h"

namespace platform::dxe {
namespace {

constexpr uint64_t kMaxImageFile = 64ull << 20;

// Thrown by the checking code and caught in ParseScenario. It does not derive from std::exception,
// so a handler for that type would not catch it.
struct Refusal {
  int line;
  std::string reason;
};

// Being noreturn, it lets functions such as VolumeIndex and Installed end with a refusal and no
// return value.
[[noreturn]] void Refuse(const JsonValue &at, const std::string &reason) { throw Refusal{at.line, reason}; }

std::string Join(const std::vector<std::string> &names) {
  std::string out;
  for (const auto &n : names) out += (out.empty() ? "" : ", ") + n;
  return out;
}

// An object whose members are checked against the names it may have.
class Members {
 public:
  // Checks every member name at once, so a misspelt optional member is refused instead of being
  // taken as absent and given its default. The value is kept by reference and must outlive this
  // object, which holds because it lies in the parsed document.
  Members(const JsonValue &value, const std::string &what, std::vector<std::string> known)
      : value_(value), what_(what) {
    if (!value.IsObject()) Refuse(value, what + " must be an object, not " + JsonValue::KindName(value.kind));
    for (const auto &[key, member] : value.members) {
      bool ok = false;
      for (const auto &k : known) ok = ok || k == key;
      // Points at the unknown member's own line, not at the line where the object starts.
      if (!ok) Refuse(member, "unknown member \"" + key + "\" in " + what + " (known: " + Join(known) + ")");
    }
  }
  const JsonValue &Self() const { return value_; }
  const JsonValue *Get(const std::string &key) const { return value_.Find(key); }
  // A missing member has no line, so the refusal names that of the whole object. Callers also use
  // Need after reading a value, to get at the member whose line a refusal should give.
  const JsonValue &Need(const std::string &key) const {
    const JsonValue *v = value_.Find(key);
    if (v == nullptr) Refuse(value_, what_ + " needs a \"" + key + "\" member");
    return *v;
  }
  std::string String(const std::string &key) const { return AsString(Need(key), key); }
  // Only absence gives nullopt; a member that is present with another type is refused.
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
    // The fallback is returned as it is, without being held against max.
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
    std::string text;
    bool hex = false;
    if (v.IsNumber()) {
      text = v.text;
    } else if (v.IsString()) {
      text = v.text;
      hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
      if (hex) text = text.substr(2);
    } else {
      Refuse(v, "\"" + key + "\" must be a number");
    }
    if (text.empty() || text.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") != std::string::npos)
      Refuse(v, "\"" + key + "\" must be a whole number (decimal, or hexadecimal as \"0x...\"): \"" + v.text + "\"");
    unsigned __int128 n = 0;
    for (char c : text) {
      int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : c - 'A' + 10;
      n = n * (hex ? 16 : 10) + static_cast<unsigned>(d);
      if (n > max) Refuse(v, "\"" + key + "\" is too large (at most " + std::to_string(max) + ")");
    }
    return static_cast<uint64_t>(n);
  }

 private:
  const JsonValue &value_;
  std::string what_;
};

// Gives the binary form of a device path. text, if asked for, receives the spelling from the
// scenario, and only once that has parsed.
DevicePathBytes ParsePath(const JsonValue &v, const std::string &key, std::string *text = nullptr) {
  std::string s = Members::AsString(v, key);
  DevicePathParse parsed = ParseDevicePathText(s);
  if (!parsed.Ok()) Refuse(v, "\"" + key + "\": malformed device path \"" + s + "\": " + parsed.error);
  if (text != nullptr) *text = s;
  return parsed.bytes;
}

// Returns its own argument, a reference into the document, so a loop may run over
// ArrayOf(...).items directly without the array going away.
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
    // Read before the steps, whatever their order in the file, because steps name volumes and
    // devices by id and are checked against what is present at start.
    if (const JsonValue *p = top.Get("platform")) PlatformSection(*p);
    const JsonValue &steps = ArrayOf(top.Need("steps"), "\"steps\"");
    if (steps.items.empty()) Refuse(steps, "\"steps\" is empty");
    // Steps are numbered from 1, in messages as well as in the outcomes of a replay.
    for (size_t i = 0; i < steps.items.size(); ++i) Step(steps.items[i], i + 1);
  }

 private:
  void PlatformSection(const JsonValue &v) {
    Members p(v, "\"platform\"", {"flash-areas", "volumes", "devices", "device-path-policy", "status-code"});
    if (const JsonValue *fa = p.Get("flash-areas")) FlashAreas(*fa);
    if (const JsonValue *vols = p.Get("volumes")) Volumes(*vols);
    if (const JsonValue *devs = p.Get("devices")) Devices(*devs);
    if (const JsonValue *pol = p.Get("device-path-policy")) Policy(*pol);
    s_.statusCodeAtStart = p.Bool("status-code", true);
  }

  void FlashAreas(const JsonValue &v) {
    Members m(v, "\"flash-areas\"", {"publish", "areas"});
    // Areas are published as a HOB unless the scenario says otherwise. A refusal below can rely on
    // Need finding "publish", because the default is itself a valid choice.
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
        // The limit makes the cast lossless: 0xFFFFFFFF is accepted and 0x100000000 is refused
        // before it could be cut to 0.
        area.size = static_cast<uint32_t>(Members::AsNumber(a.Need("size"), "size", UINT32_MAX));
        area.trusted = a.Bool("trusted", false);
        s_.areas.push_back(area);
      }
    }
    // Exactly 1000 areas are accepted. The refusal carries the line of the whole "flash-areas"
    // object, as no single area is at fault.
    if (s_.areas.size() > 1000) Refuse(v, "more than 1000 flash areas");
  }

  // Searches volumeIds_ and not s_.volumes, which is still being filled when parents are looked
  // up. Both have the same order, so the index found is valid for either.
  int VolumeIndex(const JsonValue &v, const std::string &key) const {
    std::string id = Members::AsString(v, key);
    for (size_t i = 0; i < volumeIds_.size(); ++i)
      if (volumeIds_[i] == id) return static_cast<int>(i);
    Refuse(v, "\"" + key + "\" names no volume: \"" + id + "\"");
  }

  int DeviceIndex(const JsonValue &v, const std::string &key) const {
    std::string id = Members::AsString(v, key);
    // s_.devices can be searched directly, since only steps look devices up and the list is
    // complete by then.
    for (size_t i = 0; i < s_.devices.size(); ++i)
      if (s_.devices[i].id == id) return static_cast<int>(i);
    Refuse(v, "\"" + key + "\" names no device: \"" + id + "\"");
  }

  void Id(const Members &m, std::string &out, const char *kind) {
    out = m.String("id");
    if (out.empty()) Refuse(m.Need("id"), std::string("a ") + kind + " id cannot be empty");
    // emplace leaves an existing entry alone, so after a clash ids_[out] still holds the line of
    // the first use.
    if (!ids_.emplace(out, m.Need("id").line).second)
      Refuse(m.Need("id"), "id \"" + out + "\" is used twice (first on line " + std::to_string(ids_[out]) + ")");
  }

  void Volumes(const JsonValue &v) {
    const JsonValue &list = ArrayOf(v, "\"volumes\"");
    static const std::vector<std::string> kKnown = {"id", "name", "path", "length", "parent", "hob", "installed"};
    // This first pass only gathers the ids, so that a volume may name a parent or HOB parent that
    // stands further down in the file.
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
      // Without a path the volume gets the one that its name implies, Fv(GUID).
      if (const JsonValue *p = m.Get("path")) vol.path = ParsePath(*p, "path");
      else vol.path = ParseDevicePathText("Fv(" + GuidToText(vol.name) + ")").bytes;
      vol.length = m.Number("length", 0x1000, 64ull << 20);
      // Volume lengths come in 4 KiB units: 0x2000 is accepted and 0x1800 is not. The default of
      // 0x1000 passes, so a refusal means the member is present and Need finds it.
      if (vol.length == 0 || vol.length % 0x1000 != 0)
        Refuse(m.Need("length"), "\"length\" must be a non-zero multiple of 0x1000");
      if (const JsonValue *p = m.Get("parent")) {
        vol.parent = VolumeIndex(*p, "parent");
        // Holds for each volume, including those installed later, which the parent checks at the
        // end of this method pass over.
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
        // Asks whether the member is present and not for its value, because Bool gives true for an
        // absent member as well.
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
      // The pass above appends one volume per item, so index i means the same volume in both
      // lists.
      const JsonValue &item = list.items[i];
      if (!s_.volumes[vol.parent].atStart)
        Refuse(item, "volume \"" + vol.id + "\" is installed at start but its parent \"" +
                         s_.volumes[vol.parent].id + "\" only later");
      int at = vol.parent;
      // A chain without a cycle cannot be longer than the number of volumes, so more hops than
      // that prove one. With A, B and C each the parent of the next in a ring, the walk goes on
      // past hop 3 and is refused at hop 4.
      for (size_t hops = 0; at >= 0; ++hops, at = s_.volumes[at].parent)
        if (hops > s_.volumes.size()) Refuse(item, "the parents of volume \"" + vol.id + "\" form a cycle");
    }
  }

  // Names the volume in messages before its Members object exists. The first pass has by then
  // accepted each id as a non-empty string, so "?" is only a fallback.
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
      Members base(item, "a device", {"id", "kind", "path", "embedded-rom", "removable", "protocols", "installed"});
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
      } else {
        Refuse(base.Need("kind"), "\"kind\" must be \"pci\", \"block\" or \"load-file\", not \"" + kind + "\"");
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
      dev.atStart = Installed(m);
      s_.devices.push_back(std::move(dev));
    }
  }

  void Policy(const JsonValue &v) {
    Members m(v, "\"device-path-policy\"", {"deny", "installed"});
    // The paths are parsed here even if the policy comes later, so a malformed one is refused
    // before anything runs.
    if (const JsonValue *deny = m.Get("deny"))
      for (const auto &p : ArrayOf(*deny, "\"deny\"").items) s_.deny.push_back(ParsePath(p, "deny"));
    s_.policyAtStart = Installed(m);
  }

  std::vector<uint8_t> ReadFile(const JsonValue &v, const std::string &name) {
    if (name.empty()) Refuse(v, "\"file\" is empty");
    if (name.find('\0') != std::string::npos) Refuse(v, "\"file\" holds a NUL character");
    std::filesystem::path p(name);
    if (p.is_relative()) p = std::filesystem::path(baseDir_) / p;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(p, ec)) Refuse(v, "image file not found: " + p.string());
    auto size = std::filesystem::file_size(p, ec);
    if (ec) Refuse(v, "image file cannot be read: " + p.string());
    if (size == 0) Refuse(v, "image file is empty: " + p.string());
    if (size > kMaxImageFile) Refuse(v, "image file is larger than 64 MiB: " + p.string());
    std::ifstream in(p, std::ios::binary);
    std::vector<uint8_t> bytes(size);
    if (!in.read(reinterpret_cast<char *>(bytes.data()), static_cast<std::streamsize>(size)))
      Refuse(v, "image file cannot be read: " + p.string());
    return bytes;
  }

  void Step(const JsonValue &item, size_t number) {
    if (!item.IsObject()) Refuse(item, "step " + std::to_string(number) + " must be an object");
    const JsonValue *kindValue = item.Find("step");
    if (kindValue == nullptr) Refuse(item, "step " + std::to_string(number) + " needs a \"step\" member");
    std::string kind = Members::AsString(*kindValue, "step");
    ScenarioStep st;
    st.line = item.line;
    st.name = kind;
    std::string what = "step " + std::to_string(number) + " (" + kind + ")";
    auto needLoaded = [&] {
      if (!loaded_) Refuse(item, what + " needs Warden loaded by an earlier \"load\" step");
    };
    if (kind == "load") {
      Members m(item, what, {"step", "driver"});
      std::string driver = m.OptString("driver").value_or("Warden");
      if (driver != "Warden") Refuse(m.Need("driver"), "only \"Warden\" can be loaded, not \"" + driver + "\"");
      if (loaded_) Refuse(item, what + ": Warden is loaded already (line " + std::to_string(loadLine_) + ")");
      loaded_ = true;
      loadLine_ = item.line;
      st.kind = StepKind::Load;
    } else if (kind == "request-image") {
      Members m(item, what, {"step", "path", "file", "boot-policy", "authentication-status"});
      needLoaded();
      st.kind = StepKind::RequestImage;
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
    } else if (kind == "connect") {
      Members m(item, what, {"step", "path"});
      needLoaded();
      st.kind = StepKind::Connect;
      st.path = ParsePath(m.Need("path"), "path", &st.pathText);
    } else if (kind == "install-volume") {
      Members m(item, what, {"step", "volume"});
      st.kind = StepKind::InstallVolume;
      st.target = VolumeIndex(m.Need("volume"), "volume");
      const ScenarioVolume &vol = s_.volumes[st.target];
      if (vol.atStart || volumeStep_.count(st.target) != 0)
        Refuse(m.Need("volume"), "volume \"" + vol.id + "\" is installed already");
      if (vol.parent >= 0 && !s_.volumes[vol.parent].atStart && volumeStep_.count(vol.parent) == 0)
        Refuse(m.Need("volume"), "volume \"" + vol.id + "\" needs its parent \"" + s_.volumes[vol.parent].id +
                                     "\" installed first");
      volumeStep_[st.target] = number;
    } else if (kind == "install-device") {
      Members m(item, what, {"step", "device"});
      st.kind = StepKind::InstallDevice;
      st.target = DeviceIndex(m.Need("device"), "device");
      const ScenarioDevice &dev = s_.devices[st.target];
      if (dev.atStart || deviceStep_.count(st.target) != 0)
        Refuse(m.Need("device"), "device \"" + dev.id + "\" is installed already");
      deviceStep_[st.target] = number;
    } else if (kind == "install-protocol") {
      Members m(item, what, {"step", "protocol"});
      st.kind = StepKind::InstallProtocol;
      std::string name = m.String("protocol");
      if (name == "verification-trigger") st.protocol = ScenarioProtocol::VerificationTrigger;
      else if (name == "ready-to-lock") st.protocol = ScenarioProtocol::ReadyToLock;
      else if (name == "device-path-policy") st.protocol = ScenarioProtocol::DevicePathPolicy;
      else if (name == "status-code") st.protocol = ScenarioProtocol::StatusCode;
      else
        Refuse(m.Need("protocol"), "unknown protocol \"" + name +
                                       "\" (known: verification-trigger, ready-to-lock, device-path-policy, "
                                       "status-code)");
      if (st.protocol == ScenarioProtocol::DevicePathPolicy) {
        if (s_.policyAtStart || policyInstalled_) Refuse(m.Need("protocol"), "the device-path policy is installed already");
        policyInstalled_ = true;
      }
      if (st.protocol == ScenarioProtocol::StatusCode) {
        if (s_.statusCodeAtStart || statusCodeInstalled_)
          Refuse(m.Need("protocol"), "the status-code protocol is installed already");
        statusCodeInstalled_ = true;
      }
      if (st.protocol == ScenarioProtocol::ReadyToLock) st.kind = StepKind::ReadyToLock;
    } else if (kind == "end-of-dxe" || kind == "ready-to-lock" || kind == "ready-to-boot") {
      Members m(item, what, {"step"});
      st.kind = kind == "end-of-dxe" ? StepKind::EndOfDxe : kind == "ready-to-lock" ? StepKind::ReadyToLock
                                                                                      : StepKind::ReadyToBoot;
    } else if (kind == "deferred-list") {
      Members m(item, what, {"step"});
      needLoaded();
      st.kind = StepKind::DeferredList;
    } else {
      Refuse(*kindValue, "unknown step \"" + kind +
                             "\" (known: load, request-image, connect, install-volume, install-device, "
                             "install-protocol, end-of-dxe, ready-to-lock, ready-to-boot, deferred-list)");
    }
    s_.steps.push_back(std::move(st));
  }

  Scenario &s_;
  std::string baseDir_;
  std::vector<std::string> volumeIds_;
  std::map<std::string, int> ids_;
  std::map<int, size_t> volumeStep_, deviceStep_;
  bool loaded_ = false;
  int loadLine_ = 0;
  bool policyInstalled_ = false;
  bool statusCodeInstalled_ = false;
};

}  // namespace

// Repeats the names in Checker's step table, and the two must be changed together. An
// install-protocol step for ready-to-lock has the kind ReadyToLock and is named accordingly.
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
  }
  return "?";
}

// Sets either error or scenario. Messages start with name and line, as in "boot.json:12: reason",
// and a JSON syntax error adds the column. baseDir is where relative file names in the text begin.
ScenarioLoad ParseScenario(const std::string &text, const std::string &name, const std::string &baseDir) {
  ScenarioLoad result;
  JsonParse json = ParseJson(text);
  if (!json.Ok()) {
    result.error = name + ":" + std::to_string(json.line) + ": " + json.reason + " (column " +
                   std::to_string(json.column) + ")";
    return result;
  }
  // Filled locally and moved into the result only after the whole document has passed, so a
  // refusal hands out no partial scenario.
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
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    result.error = path + ": cannot be read";
    return result;
  }
  std::ostringstream text;
  text << in.rdbuf();
  std::string dir = std::filesystem::path(path).parent_path().string();
  return ParseScenario(text.str(), path, dir.empty() ? "." : dir);
}

}  // namespace platform::dxe
