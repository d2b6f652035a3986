// The "volumes" of a scenario's platform: each firmware volume's name,
// device path, length, parent and HOB, and the order they are installed in.
#include <utility>

#include "platform/core/GuidText.h"
#include "platform/scenario/DevicePathParser.h"
#include "platform/scenario/ScenarioMembers.h"
#include "platform/scenario/ScenarioPlatform.h"

namespace platform::dxe::scenario {
namespace {

const std::vector<std::string> &VolumeMembers() {
  static const std::vector<std::string> kKnown = {"id", "name", "path", "length", "parent", "hob", "installed"};
  return kKnown;
}

// Every volume's id, before any volume is read: a parent may be listed later.
void ClaimVolumeIds(const JsonValue &list, ScenarioIds &ids) {
  for (const auto &item : list.items) {
    Members m(item, "a volume", VolumeMembers());
    ids.AddVolume(ids.Claim(m, "volume"));
  }
}

// The FV2 or FV3 HOB that names the volume and its origin.
void ReadVolumeHob(const JsonValue &h, ScenarioVolume &vol, const ScenarioIds &ids) {
  Members hob(h, "\"hob\"", {"type", "parent", "extracted"});
  std::string type = hob.String("type");
  if (type == "fv2")
    vol.hob = VolumeHob::Fv2;
  else if (type == "fv3")
    vol.hob = VolumeHob::Fv3;
  else
    Refuse(hob.Need("type"), "\"type\" must be \"fv2\" or \"fv3\", not \"" + type + "\"");
  vol.hobParent = ids.VolumeIndex(hob.Need("parent"), "parent");
  vol.extracted = hob.Bool("extracted", true);
  if (vol.hob == VolumeHob::Fv2 && hob.Get("extracted") != nullptr)
    Refuse(*hob.Get("extracted"), "\"extracted\" belongs to fv3 HOBs only");
}

ScenarioVolume ReadVolume(const JsonValue &item, const ScenarioIds &ids) {
  Members m(item, "volume \"" + IdText(item) + "\"", VolumeMembers());
  ScenarioVolume vol;
  vol.id = IdText(item);
  vol.line = item.line;
  vol.name = m.Guid("name");
  if (const JsonValue *p = m.Get("path"))
    vol.path = ParsePath(*p, "path");
  else
    vol.path = ParseDevicePathText("Fv(" + GuidToText(vol.name) + ")").bytes;
  vol.length = m.Number("length", 0x1000, 64ull << 20);
  if (vol.length == 0 || vol.length % 0x1000 != 0)
    Refuse(m.Need("length"), "\"length\" must be a non-zero multiple of 0x1000");
  if (const JsonValue *p = m.Get("parent")) {
    vol.parent = ids.VolumeIndex(*p, "parent");
    if (ids.VolumeId(vol.parent) == vol.id) Refuse(*p, "a volume cannot be its own parent");
  }
  if (const JsonValue *h = m.Get("hob")) ReadVolumeHob(*h, vol, ids);
  vol.atStart = InstalledAtStart(m);
  return vol;
}

// Volumes present at start are installed parents first; the parent chain
// of each must reach a volume without a parent.
void CheckInstallOrder(const JsonValue &list, const Scenario &s) {
  for (size_t i = 0; i < s.volumes.size(); ++i) {
    const ScenarioVolume &vol = s.volumes[i];
    if (!vol.atStart || vol.parent < 0) continue;
    const JsonValue &item = list.items[i];
    if (!s.volumes[vol.parent].atStart)
      Refuse(item, "volume \"" + vol.id + "\" is installed at start but its parent \"" + s.volumes[vol.parent].id +
                       "\" only later");
    int at = vol.parent;
    for (size_t hops = 0; at >= 0; ++hops, at = s.volumes[at].parent)
      if (hops > s.volumes.size()) Refuse(item, "the parents of volume \"" + vol.id + "\" form a cycle");
  }
}

}  // namespace

void ReadVolumes(const JsonValue &v, Scenario &s, ScenarioIds &ids) {
  const JsonValue &list = ArrayOf(v, "\"volumes\"");
  ClaimVolumeIds(list, ids);
  for (const auto &item : list.items) s.volumes.push_back(ReadVolume(item, ids));
  CheckInstallOrder(list, s);
}

}  // namespace platform::dxe::scenario
