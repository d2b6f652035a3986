// The "devices" of a scenario's platform: PCI functions, block devices,
// load-file devices and GPT disks backed by a disk-image file.
#include <filesystem>
#include <utility>

#include "platform/scenario/ScenarioMembers.h"
#include "platform/scenario/ScenarioPlatform.h"

namespace platform::dxe::scenario {
namespace {

// The kind named by "kind", and the members a device of that kind may have.
std::vector<std::string> ReadDeviceKind(const Members &base, ScenarioDevice &dev, const std::string &kind) {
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
  return allowed;
}

// A block device's "protocols": Block I/O, Block I/O 2 or both.
void ReadBlockProtocols(const JsonValue &protocols, ScenarioDevice &dev) {
  dev.blockIo = dev.blockIo2 = false;
  for (const auto &p : ArrayOf(protocols, "\"protocols\"").items) {
    std::string name = Members::AsString(p, "protocols");
    if (name == "block-io")
      dev.blockIo = true;
    else if (name == "block-io2")
      dev.blockIo2 = true;
    else
      Refuse(p, "block protocols are \"block-io\" and \"block-io2\", not \"" + name + "\"");
  }
  if (!dev.blockIo && !dev.blockIo2) Refuse(protocols, "a block device needs at least one protocol");
}

// The disk-image file is opened when the disk is installed; here it must
// exist and hold a whole number of blocks.
void ReadDiskImage(const Members &m, ScenarioDevice &dev, const ScenarioFiles &files) {
  const JsonValue &image = m.Need("image");
  dev.imageName = Members::AsString(image, "image");
  if (dev.imageName.empty() || dev.imageName.find('\0') != std::string::npos)
    Refuse(image, "\"image\" must name a disk-image file");
  const uint64_t blockSize = m.Number("block-size", 512, 65536);
  if (blockSize < 512 || (blockSize & (blockSize - 1)) != 0)
    Refuse(m.Need("block-size"), "\"block-size\" must be a power of two from 512 to 65536");
  dev.blockSize = static_cast<uint32_t>(blockSize);
  std::filesystem::path p(dev.imageName);
  if (p.is_relative()) p = std::filesystem::path(files.BaseDir()) / p;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(p, ec))
    Refuse(image, "disk image not found or not a regular file: " + p.string());
  const uint64_t size = std::filesystem::file_size(p, ec);
  if (ec || size == 0 || size % dev.blockSize != 0)
    Refuse(image, "disk image is not a whole, non-zero number of " + std::to_string(dev.blockSize) +
                      "-byte blocks: " + p.string());
  dev.imageFile = p.string();
}

ScenarioDevice ReadDevice(const JsonValue &item, ScenarioIds &ids, const ScenarioFiles &files) {
  Members base(item, "a device",
               {"id", "kind", "path", "embedded-rom", "removable", "protocols", "installed", "image", "block-size"});
  ScenarioDevice dev;
  dev.id = ids.Claim(base, "device");
  dev.line = item.line;
  std::string kind = base.String("kind");
  const std::vector<std::string> allowed = ReadDeviceKind(base, dev, kind);
  Members m(item, kind + " device \"" + dev.id + "\"", allowed);
  dev.path = ParsePath(m.Need("path"), "path");
  dev.embeddedRom = m.Bool("embedded-rom", false);
  dev.removable = m.Bool("removable", false);
  if (const JsonValue *protocols = m.Get("protocols")) ReadBlockProtocols(*protocols, dev);
  if (dev.kind == DeviceKind::GptDisk) ReadDiskImage(m, dev, files);
  dev.atStart = InstalledAtStart(m);
  return dev;
}

}  // namespace

void ReadDevices(const JsonValue &v, Scenario &s, ScenarioIds &ids, const ScenarioFiles &files) {
  for (const auto &item : ArrayOf(v, "\"devices\"").items) s.devices.push_back(ReadDevice(item, ids, files));
}

}  // namespace platform::dxe::scenario
