#include "platform/scenario/BootReplay.h"

#include <algorithm>
#include <functional>
#include <list>
#include <memory>
#include <map>
#include <stdexcept>

#include "platform/core/Text.h"
#include "platform/dxe/DxeBoard.h"
#include "platform/dxe/GptDisk.h"
#include "platform/scenario/DeferredListMirror.h"
#include "platform/secureboot/SignatureService.h"

extern "C" {
#include "uefi/ImageAuthentication.h"
}

namespace platform::dxe {

const char *ObservedOriginName(ObservedOrigin origin) {
  switch (origin) {
    case ObservedOrigin::NotApplicable: return "not-classified";
    case ObservedOrigin::Firmware: return "firmware";
    case ObservedOrigin::Deferred: return "not-firmware";
    case ObservedOrigin::DeferredAgain: return "not-firmware";
    case ObservedOrigin::RefusedUnlisted: return "not-firmware";
    case ObservedOrigin::NotObservable: return "not-observable";
  }
  return "?";
}

std::string ObservedOriginText(ObservedOrigin origin) {
  switch (origin) {
    case ObservedOrigin::NotApplicable: return "not classified (no file)";
    case ObservedOrigin::Firmware: return "firmware (passed the deferral step before End-of-DXE)";
    case ObservedOrigin::Deferred: return "not firmware (deferred)";
    case ObservedOrigin::DeferredAgain: return "not firmware (refused again, listed once)";
    case ObservedOrigin::RefusedUnlisted: return "not firmware (refused by the deferral step, not listed)";
    case ObservedOrigin::NotObservable: return "not observable";
  }
  return "?";
}

std::string StatusName(EFI_STATUS status) {
  static const std::map<EFI_STATUS, const char *> kNames = {
      {EFI_SUCCESS, "EFI_SUCCESS"},
      {EFI_LOAD_ERROR, "EFI_LOAD_ERROR"},
      {EFI_INVALID_PARAMETER, "EFI_INVALID_PARAMETER"},
      {EFI_UNSUPPORTED, "EFI_UNSUPPORTED"},
      {EFI_BAD_BUFFER_SIZE, "EFI_BAD_BUFFER_SIZE"},
      {EFI_BUFFER_TOO_SMALL, "EFI_BUFFER_TOO_SMALL"},
      {EFI_NOT_READY, "EFI_NOT_READY"},
      {EFI_DEVICE_ERROR, "EFI_DEVICE_ERROR"},
      {EFI_WRITE_PROTECTED, "EFI_WRITE_PROTECTED"},
      {EFI_OUT_OF_RESOURCES, "EFI_OUT_OF_RESOURCES"},
      {EFI_VOLUME_CORRUPTED, "EFI_VOLUME_CORRUPTED"},
      {EFI_VOLUME_FULL, "EFI_VOLUME_FULL"},
      {EFI_NO_MEDIA, "EFI_NO_MEDIA"},
      {EFI_MEDIA_CHANGED, "EFI_MEDIA_CHANGED"},
      {EFI_NOT_FOUND, "EFI_NOT_FOUND"},
      {EFI_ACCESS_DENIED, "EFI_ACCESS_DENIED"},
      {EFI_NO_RESPONSE, "EFI_NO_RESPONSE"},
      {EFI_NO_MAPPING, "EFI_NO_MAPPING"},
      {EFI_TIMEOUT, "EFI_TIMEOUT"},
      {EFI_NOT_STARTED, "EFI_NOT_STARTED"},
      {EFI_ALREADY_STARTED, "EFI_ALREADY_STARTED"},
      {EFI_ABORTED, "EFI_ABORTED"},
      {EFI_PROTOCOL_ERROR, "EFI_PROTOCOL_ERROR"},
      {EFI_INCOMPATIBLE_VERSION, "EFI_INCOMPATIBLE_VERSION"},
      {EFI_SECURITY_VIOLATION, "EFI_SECURITY_VIOLATION"},
      {EFI_CRC_ERROR, "EFI_CRC_ERROR"},
      {EFI_END_OF_MEDIA, "EFI_END_OF_MEDIA"},
      {EFI_END_OF_FILE, "EFI_END_OF_FILE"},
      {EFI_COMPROMISED_DATA, "EFI_COMPROMISED_DATA"},
      {EFI_WARN_UNKNOWN_GLYPH, "EFI_WARN_UNKNOWN_GLYPH"},
      {EFI_WARN_DELETE_FAILURE, "EFI_WARN_DELETE_FAILURE"},
      {EFI_WARN_WRITE_FAILURE, "EFI_WARN_WRITE_FAILURE"},
      {EFI_WARN_BUFFER_TOO_SMALL, "EFI_WARN_BUFFER_TOO_SMALL"},
      {EFI_WARN_STALE_DATA, "EFI_WARN_STALE_DATA"},
  };
  auto it = kNames.find(status);
  if (it != kNames.end()) return it->second;
  return Hex(status, 16);
}

namespace {

// The text form of an entry's path, or why it could not be read.
std::string EntryPathText(const DeferredImage &entry) {
  if (!entry.pathFault.empty()) return "<" + entry.pathFault + ">";
  return FormatDevicePath(entry.path);
}

class Replayer {
 public:
  Replayer(const Scenario &s, const ReplayOptions &options, ReplayResult &r)
      : s_(s), options_(options), r_(r), board_(platform_) {}

  void Run() {
    try {
      SetUp();
    } catch (const std::exception &e) {
      r_.setupError = e.what();
      return;
    }
    for (size_t i = 0; i < s_.steps.size(); ++i) {
      StepOutcome out;
      out.index = i + 1;
      out.step = &s_.steps[i];
      if (!platform_.Ended()) {
        out.ran = true;
        const size_t operations = signatures_ ? signatures_->Operations().size() : 0;
        out.measurementsFrom = measured_ ? measured_->Service().Measurements().size() : 0;
        out.executionRecordsFrom = ExecutionRecordCount();
        RunStep(s_.steps[i], out);
        out.measurementsTo = measured_ ? measured_->Service().Measurements().size() : 0;
        out.executionRecordsTo = std::max(out.executionRecordsFrom, ExecutionRecordCount());
        if (signatures_)
          out.signatureOperations.assign(signatures_->Operations().begin() + static_cast<std::ptrdiff_t>(operations),
                                         signatures_->Operations().end());
        if (platform_.Ended()) {
          out.endedBoot = true;
          r_.ending = platform_.Result().kind;
          r_.endingStep = i + 1;
        }
      }
      r_.steps.push_back(std::move(out));
    }
    if (platform_.Ended()) {
      r_.lastStatusCode = platform_.Result().lastStatusCode;
      r_.fault = platform_.Result().fault;
    }
    r_.statusCodes = board_.StatusCode().Reports();
    if (measured_) Collect(*measured_);
    if (options_.inspect) options_.inspect(platform_, measured_.get());
    r_.modelFaults = platform_.Memory().Faults();
  }

  void Collect(MeasuredBoot &m) {
    MeasuredBootResult out;
    out.tpmKind = m.UsedTpm().Kind();
    out.fallbackReason = m.FallbackReason();
    out.measurements = m.Service().Measurements();
    out.notes = m.Service().Notes();
    out.log = m.Service().Log();
    if (auto pcrs = m.ReadPcrs(&out.pcrError)) out.pcrs = std::move(*pcrs);
    r_.measured = std::move(out);
  }

 private:
  // NumberOfImages of the image execution information table; 0 without one.
  size_t ExecutionRecordCount() {
    const auto *table = static_cast<const EFI_IMAGE_EXECUTION_INFO_TABLE *>(
        platform_.FindConfigurationTable(gEfiImageSecurityDatabaseGuid));
    return table == nullptr ? 0 : static_cast<size_t>(table->NumberOfImages);
  }

  // Parents before children, so ParentHandle is known at installation.
  void CreateVolume(size_t i) {
    if (volumes_.count(i) != 0) return;
    const ScenarioVolume &v = s_.volumes[i];
    if (v.parent >= 0) CreateVolume(static_cast<size_t>(v.parent));
    FirmwareVolumeModel::Config c;
    c.name = v.name;
    c.devicePath = v.path;
    c.length = v.length;
    c.parent = v.parent >= 0 ? volumes_.at(static_cast<size_t>(v.parent)) : nullptr;
    volumes_[i] = &board_.AddVolume(std::move(c));
  }

  void InstallVolume(size_t i) {
    const ScenarioVolume &v = s_.volumes[i];
    if (v.parent >= 0 && !volumes_.at(static_cast<size_t>(v.parent))->Installed())
      InstallVolume(static_cast<size_t>(v.parent));
    EFI_STATUS status = volumes_.at(i)->Install();
    if (EFI_ERROR(status))
      throw std::runtime_error("volume \"" + v.id + "\" could not be installed: " + StatusName(status));
  }

  EFI_STATUS InstallDevice(size_t i) {
    const ScenarioDevice &d = s_.devices[i];
    switch (d.kind) {
      case DeviceKind::Pci: {
        PciDeviceModel::Config c;
        c.devicePath = d.path;
        if (d.embeddedRom) c.attributes |= EFI_PCI_IO_ATTRIBUTE_EMBEDDED_ROM;
        return board_.AddPci(std::move(c)).Install();
      }
      case DeviceKind::Block: {
        BlockDeviceModel::Config c;
        c.devicePath = d.path;
        c.removable = d.removable;
        c.blockIo = d.blockIo;
        c.blockIo2 = d.blockIo2;
        return board_.AddBlock(std::move(c)).Install();
      }
      case DeviceKind::LoadFile: {
        LoadFileModel::Config c;
        c.devicePath = d.path;
        return board_.AddLoadFile(std::move(c)).Install();
      }
      case DeviceKind::GptDisk: {
        disks_.push_back(std::make_unique<GptDiskModel>(
            platform_, GptDiskModel::Config{d.path, d.imageFile, d.blockSize, d.removable}));
        const EFI_STATUS status = disks_.back()->Install();
        if (EFI_ERROR(status)) diskErrors_[i] = disks_.back()->Error();
        return status;
      }
    }
    return EFI_UNSUPPORTED;
  }

  // The measurement service, its settings and the Secure Boot variables and
  // signature service, before any driver runs.
  void SetUpServices() {
    if (s_.secureBoot) {
      s_.secureBoot->variables.Install(platform_.Vars());
      if (s_.secureBoot->signatureService) {
        signatures_ = std::make_unique<SignatureServiceModel>(platform_);
        if (EFI_ERROR(signatures_->Install())) throw std::runtime_error("the signature service could not be installed");
      }
    }
    if (!s_.measurement) return;
    measured_ = std::make_unique<MeasuredBoot>(platform_, options_.tpm);
    if (s_.measurement->serviceAtStart && EFI_ERROR(measured_->Service().Install()))
      throw std::runtime_error("the measurement service could not be installed");
    if (s_.measurement->tcgProtocol && EFI_ERROR(measured_->Tcg().Install()))
      throw std::runtime_error("the TCG protocol could not be installed");
    if (s_.measurement->measureGpt) {
      measured_->Pcd().SetBool(PCD_TOKEN_MEASURE_GPT, *s_.measurement->measureGpt);
      if (EFI_ERROR(measured_->Pcd().Install())) throw std::runtime_error("the PCD protocol could not be installed");
    }
  }

  void SetUp() {
    SetUpServices();
    // The firmware measures the Secure Boot policy before any driver runs.
    if (measured_) measured_->Firmware().AtStart();
    for (size_t i = 0; i < s_.volumes.size(); ++i) CreateVolume(i);
    if (s_.publish != RecordPublish::None) {
      FlashAreaRecordBuilder record;
      for (const auto &a : s_.areas) record.Add({a.name, a.base, a.size, a.trusted ? FLASH_AREA_TRUSTED : 0u});
      if (s_.publish == RecordPublish::Hob)
        record.PublishAsHob(platform_);
      else
        record.PublishAsTable(platform_);
    }
    static const EFI_GUID kNoFile{};
    for (size_t i = 0; i < s_.volumes.size(); ++i) {
      const ScenarioVolume &v = s_.volumes[i];
      if (v.hob == VolumeHob::None) continue;
      const EFI_GUID &from = s_.volumes[static_cast<size_t>(v.hobParent)].name;
      if (v.hob == VolumeHob::Fv2)
        board_.AddFv2Hob(*volumes_.at(i), from, kNoFile);
      else
        board_.AddFv3Hob(*volumes_.at(i), from, kNoFile, v.extracted);
    }
    for (size_t i = 0; i < s_.volumes.size(); ++i)
      if (s_.volumes[i].atStart && !volumes_.at(i)->Installed()) InstallVolume(i);
    for (size_t i = 0; i < s_.devices.size(); ++i) {
      if (!s_.devices[i].atStart) continue;
      EFI_STATUS status = InstallDevice(i);
      if (EFI_ERROR(status))
        throw std::runtime_error("device \"" + s_.devices[i].id + "\" could not be installed: " + StatusName(status) +
                                 (diskErrors_.count(i) != 0 ? " (" + diskErrors_[i] + ")" : ""));
    }
    for (const auto &d : s_.deny) board_.Policy().Deny(d);
    if (s_.policyAtStart && EFI_ERROR(board_.Policy().Install()))
      throw std::runtime_error("the device-path policy could not be installed");
    if (s_.statusCodeAtStart && EFI_ERROR(board_.StatusCode().Install()))
      throw std::runtime_error("the status-code protocol could not be installed");
  }

  void RequestWithFile(const ScenarioStep &st, StepOutcome &out) {
    // Before End-of-DXE reading the list changes nothing (no entry can be
    // marked loaded yet), so it is read around the request to see what the
    // deferral step did; only what it gained is read.
    const bool before = !endOfDxeSeen_;
    size_t countBefore = 0;
    std::optional<size_t> listedBefore;
    if (before) {
      seen_.CatchUp();
      countBefore = seen_.Size();
      listedBefore = seen_.Find(st.path);
    }
    size_t asked = board_.Policy().Calls().size();
    out.status = board_.Security().FileAuthentication(st.path.data(), st.file.data(), st.file.size(), st.bootPolicy);
    NotePolicy(asked, out);
    if (out.status == EFI_NOT_FOUND && !board_.Security().HasSecurity2()) {
      out.origin = ObservedOrigin::NotObservable;
      out.note = "Warden's Security2 protocol is not installed";
      return;
    }
    if (!before) {
      out.origin = ObservedOrigin::NotObservable;
      out.wasDeferredEarlier = seen_.Find(st.path).has_value();
      return;
    }
    const std::optional<size_t> firstNew = seen_.CatchUp();
    bool passed = (out.policyAsked && *out.policyAsked) || out.status != EFI_ACCESS_DENIED;
    if (seen_.Size() > countBefore) {
      // Warden listed the image: its entry is the one the list gained.
      out.origin = ObservedOrigin::Deferred;
      if (const auto found = seen_.Find(st.path)) {
        out.listIndex = *found;
      } else {
        const size_t at = firstNew.value_or(seen_.Size() - 1);
        out.listIndex = at;
        const DeferredImage &entry = seen_.Entries()[at];
        out.note = entry.pathFault.empty()
                       ? "the new deferred entry holds another path: " + FormatDevicePath(entry.path)
                       : "the new deferred entry's path cannot be read: " + entry.pathFault;
      }
    } else if (passed) {
      out.origin = ObservedOrigin::Firmware;
    } else if (listedBefore) {
      out.origin = ObservedOrigin::DeferredAgain;
      out.listIndex = *listedBefore;
    } else if (out.policyAsked.has_value()) {
      out.origin = ObservedOrigin::RefusedUnlisted;  // the handlers (and so the policy) never ran
    } else {
      out.origin = ObservedOrigin::NotObservable;
      out.note =
          "refused without a list entry; without the policy protocol the deferral step and a handler "
          "cannot be told apart";
    }
  }

  void NotePolicy(size_t before, StepOutcome &out) {
    if (!board_.Policy().Installed()) return;
    const auto &calls = board_.Policy().Calls();
    out.policyAsked = calls.size() > before;
    out.policyDenied = calls.size() > before && calls.back().denied;
  }

  void RunStep(const ScenarioStep &st, StepOutcome &out) {
    SecurityCalls &sec = board_.Security();
    switch (st.kind) {
      case StepKind::Load: {
        LoadedDriver d = board_.LoadWarden();
        out.status = d.entryStatus;
        loaded_ = true;
        if (!sec.HasSecurity2()) out.note = "Security2 was not installed";
        return;
      }
      case StepKind::RequestImage: {
        if (st.hasFile) {
          RequestWithFile(st, out);
          return;
        }
        // As the core does for an image without a file: Security2 first,
        // then the older protocol's state check when that passed.
        size_t asked = board_.Policy().Calls().size();
        out.status = sec.FileAuthentication(st.path.data(), nullptr, 0, st.bootPolicy);
        NotePolicy(asked, out);
        if (!EFI_ERROR(out.status))
          out.stateStatus = sec.FileAuthenticationState(st.authenticationStatus, st.path.data());
        return;
      }
      case StepKind::Connect: {
        size_t asked = board_.Policy().Calls().size();
        out.status = sec.FileAuthentication(st.path.data(), nullptr, 0, false);
        NotePolicy(asked, out);
        return;
      }
      case StepKind::InstallVolume: out.status = volumes_.at(static_cast<size_t>(st.target))->Install(); return;
      case StepKind::InstallDevice:
        out.status = InstallDevice(static_cast<size_t>(st.target));
        if (diskErrors_.count(static_cast<size_t>(st.target)) != 0)
          out.note = diskErrors_[static_cast<size_t>(st.target)];
        return;
      case StepKind::InstallProtocol:
        switch (st.protocol) {
          case ScenarioProtocol::VerificationTrigger: out.status = InstallVerificationTrigger(platform_); return;
          case ScenarioProtocol::DevicePathPolicy: out.status = board_.Policy().Install(); return;
          case ScenarioProtocol::StatusCode: out.status = board_.StatusCode().Install(); return;
          case ScenarioProtocol::MeasurementService: out.status = measured_->Service().Install(); return;
          case ScenarioProtocol::ReadyToLock: break;  // handled as its own step kind
        }
        [[fallthrough]];
      case StepKind::ReadyToLock: out.status = InstallReadyToLock(platform_); return;
      case StepKind::EndOfDxe:
        SignalEndOfDxe(platform_);
        if (loaded_) endOfDxeSeen_ = true;
        return;
      case StepKind::ReadyToBoot:
        SignalReadyToBoot(platform_);
        if (measured_) measured_->Firmware().AtReadyToBoot();
        return;
      case StepKind::DeferredList: {
        std::vector<DeferredImage> list = sec.ReadDeferredList(&out.listEnd);
        if (!endOfDxeSeen_) seen_.Assign(list);
        for (const auto &e : list)
          out.deferred.push_back({EntryPathText(e), e.bootOption != FALSE, e.image == nullptr, e.imageSize});
        out.status = out.listEnd == EFI_NOT_FOUND ? EFI_SUCCESS : out.listEnd;
        return;
      }
    }
  }

  const Scenario &s_;
  const ReplayOptions &options_;
  ReplayResult &r_;
  Platform platform_;
  DxeBoard board_;
  // Destroyed before the board and the platform.
  std::unique_ptr<SignatureServiceModel> signatures_;
  std::unique_ptr<MeasuredBoot> measured_;
  std::list<std::unique_ptr<GptDiskModel>> disks_;
  std::map<size_t, std::string> diskErrors_;
  std::map<size_t, FirmwareVolumeModel *> volumes_;
  bool loaded_ = false;
  bool endOfDxeSeen_ = false;
  // The list as last read before End-of-DXE.
  DeferredListMirror seen_{board_.Security()};
};

}  // namespace

ReplayResult Replay(const Scenario &scenario, const ReplayOptions &options) {
  ReplayResult result;
  Replayer(scenario, options, result).Run();
  return result;
}

}  // namespace platform::dxe
