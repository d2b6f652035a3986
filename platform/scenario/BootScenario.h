// A DXE boot scenario: the platform (flash areas, firmware volumes and
// their parents, devices, platform protocols) and the steps to replay.
// LoadScenario reads and checks the whole file first (JSON, members, device
// paths, references, image files) so that a refused scenario never starts.
// docs/boot-scenarios.md describes the format.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

extern "C" {
#include "uefi/Base.h"
}
#include "platform/scenario/DevicePathParser.h"
#include "platform/secureboot/SecureBootFiles.h"

namespace platform::dxe {

enum class RecordPublish { None, Hob, Table };
enum class VolumeHob { None, Fv2, Fv3 };

struct ScenarioArea {
  EFI_GUID name{};
  uint64_t base = 0;
  uint32_t size = 0;
  bool trusted = false;
};

struct ScenarioVolume {
  std::string id;
  EFI_GUID name{};
  DevicePathBytes path;
  uint64_t length = 0x1000;
  int parent = -1;  // index of the volume whose handle is ParentHandle
  VolumeHob hob = VolumeHob::None;
  int hobParent = -1;     // index of the volume the HOB names as the origin
  bool extracted = true;  // FV3 HOB ExtractedFv
  bool atStart = true;
  int line = 0;
};

enum class DeviceKind { Pci, Block, LoadFile, GptDisk };

struct ScenarioDevice {
  std::string id;
  DeviceKind kind = DeviceKind::Pci;
  DevicePathBytes path;
  bool embeddedRom = false;  // PCI
  bool removable = false;    // block
  bool blockIo = true;       // block
  bool blockIo2 = false;     // block
  std::string imageName;     // gpt-disk: the disk-image file as written
  std::string imageFile;     // gpt-disk: where it is read from
  uint32_t blockSize = 512;  // gpt-disk
  bool atStart = true;
  int line = 0;
};

enum class StepKind {
  Load,
  RequestImage,
  Connect,
  InstallVolume,
  InstallDevice,
  InstallProtocol,
  EndOfDxe,
  ReadyToLock,
  ReadyToBoot,
  DeferredList,
};

enum class ScenarioProtocol { VerificationTrigger, ReadyToLock, DevicePathPolicy, StatusCode, MeasurementService };

struct ScenarioStep {
  StepKind kind = StepKind::Load;
  int line = 0;
  std::string name;  // the step's name as written
  // request-image / connect
  std::string pathText;
  DevicePathBytes path;
  bool hasFile = false;
  std::string fileName;       // as written in the scenario
  std::vector<uint8_t> file;  // its contents
  bool bootPolicy = false;
  uint32_t authenticationStatus = 0;
  // install-volume / install-device
  int target = -1;
  // install-protocol
  ScenarioProtocol protocol = ScenarioProtocol::VerificationTrigger;
};

// The measurement service and the settings the measurement handler reads.
struct ScenarioMeasurement {
  bool serviceAtStart = true;      // false: an install-protocol step installs it
  bool tcgProtocol = false;        // the TCG protocol is installed (it asks for the partition table)
  std::optional<bool> measureGpt;  // the PCD protocol, with token 458 set so; absent: no PCD protocol
};

// The Secure Boot variables and the signature service.
struct ScenarioSecureBoot {
  SecureBootVariables variables;
  std::vector<std::pair<SecureBootDatabase, std::string>> files;  // as written, in order
  bool secureBoot = true;
  bool auditMode = false;
  bool signatureService = true;
};

struct Scenario {
  std::string description;
  std::optional<ScenarioMeasurement> measurement;
  std::optional<ScenarioSecureBoot> secureBoot;
  RecordPublish publish = RecordPublish::None;
  std::vector<ScenarioArea> areas;
  std::vector<ScenarioVolume> volumes;
  std::vector<ScenarioDevice> devices;
  std::vector<DevicePathBytes> deny;
  bool policyAtStart = true;
  bool statusCodeAtStart = true;
  std::vector<ScenarioStep> steps;
};

struct ScenarioLoad {
  std::optional<Scenario> scenario;
  std::string error;  // "FILE:LINE: reason" when refused
};

// Image files are read relative to the scenario file's folder.
ScenarioLoad LoadScenario(const std::string &path);
ScenarioLoad ParseScenario(const std::string &text, const std::string &name, const std::string &baseDir);

const char *StepName(StepKind kind);
const char *ProtocolName(ScenarioProtocol protocol);

}  // namespace platform::dxe
