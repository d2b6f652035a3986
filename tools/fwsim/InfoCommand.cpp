// fwsim info: boot the platform, load both drivers, and show what they
// installed and Flashwright's identity record as an update application reads it.
#include <algorithm>
#include <iostream>

#include "Command.h"
#include "Output.h"
#include "platform/app/UpdateApplication.h"
#include "platform/core/GuidText.h"
#include "platform/core/Platform.h"
#include "platform/core/Text.h"

namespace fwsim {
namespace {

using platform::Hex;

// One handle reduced to what is shown: whether it is the driver's own image handle, and the names
// of the protocols on it. The handle value is not kept, since the platform it belongs to is gone
// once Gather returns.
struct HandleView {
  bool imageHandle = false;
  std::vector<std::string> protocols;
};

// Filled in member order by the braces in Gather, so a member that is added or moved here needs
// the same change there.
struct DriverView {
  std::string name;
  std::string build;  // "host" or "efi": the build of the driver that ran
  std::string path;
  std::string error;  // why it did not load ("" when it did)
  bool started = false;
  EFI_STATUS entryStatus = 0;
  // Handles that carry protocols the driver installed: its image handle and
  // every handle that appeared while its entry ran.
  std::vector<HandleView> handles;
};

// Also built by position in Gather. It is a copy of what the update application read, so it stays
// usable after the platform is destroyed.
struct IdentityRecord {
  uint64_t protocolRevision = 0;
  platform::IdentityView id;
  uint32_t callerRevision = 0;
  int32_t pendingUnits = 0;
  std::string statusText;
};

// What info reports, gathered once and printed as text or JSON.
struct InfoView {
  std::vector<DriverView> drivers;
  std::optional<IdentityRecord> identity;  // nullopt: no FLASH_UPDATE_PROTOCOL
};

InfoView Gather() {
  platform::Platform platform;
  InfoView view;
  for (const char *name : {"Flashwright", "Warden"}) {
    std::vector<EFI_HANDLE> before = platform.Protocols().LiveHandles();
    const platform::DriverFormat format = platform::Platform::SelectedDriverFormat();
    const std::string path = platform::Platform::DriverPath(name, format);
    platform::LoadedDriver result = platform.LoadDriver(path);
    DriverView driver{name, platform::DriverFormatName(format), path, result.error, result.started, result.entryStatus,
                      {}};
    for (EFI_HANDLE handle : platform.Protocols().LiveHandles()) {
      if (std::find(before.begin(), before.end(), handle) != before.end()) continue;
      HandleView h{handle == result.imageHandle, {}};
      for (const EFI_GUID &guid : platform.Protocols().ProtocolsOn(handle))
        h.protocols.push_back(platform::GuidName(guid));
      driver.handles.push_back(std::move(h));
    }
    view.drivers.push_back(std::move(driver));
  }
  platform::UpdateApplication app(platform);
  if (app.Locate()) {
    view.identity = IdentityRecord{app.Protocol()->Revision, app.Identity(), app.CallerRevision(), app.PendingUnits(),
                                   app.StatusText()};
  }
  return view;
}

Json ViewJson(const InfoView &v) {
  Json drivers = Json::array();
  for (const DriverView &d : v.drivers) {
    Json handles = Json::array();
    for (const HandleView &h : d.handles)
      handles.push_back({{"image_handle", h.imageHandle}, {"protocols", h.protocols}});
    drivers.push_back({{"name", d.name},
                       {"build", d.build},
                       {"path", d.path},
                       {"started", d.started},
                       {"load_error", d.error.empty() ? Json(nullptr) : Json(d.error)},
                       {"entry_status", d.entryStatus},
                       {"handles", handles}});
  }
  Json identity = nullptr;
  if (v.identity) {
    const platform::IdentityView &id = v.identity->id;
    identity = Json{{"protocol_revision", v.identity->protocolRevision},
                    {"record_revision", id.recordRevision},
                    {"project_name", id.projectName},
                    {"project_name2", id.projectName2},
                    {"project_name3", id.projectName3},
                    {"vendor_name", id.vendorName},
                    {"id_string1", id.idString1},
                    {"id_string2", id.idString2},
                    {"build_date", id.buildDate},
                    {"bios_region_size", id.biosRegionSize},
                    {"reserved1", id.reserved1},
                    {"reserved2", id.reserved2},
                    {"caller_revision", v.identity->callerRevision},
                    {"pending_units", v.identity->pendingUnits},
                    {"status_text", v.identity->statusText}};
  }
  return Json{{"drivers", drivers}, {"identity", identity}};
}

void ViewText(const InfoView &v) {
  for (const DriverView &d : v.drivers) {
    std::cout << d.name << " (" << d.build << " build, " << d.path << "): ";
    // A driver that did not load never ran its entry: the loader's reason is what happened.
    if (!d.error.empty())
      std::cout << "did not load: " << d.error << "\n";
    else
      std::cout << "entry returned " << Hex(d.entryStatus) << (d.started ? "" : " (boot ended in the entry)") << "\n";
    for (const HandleView &h : d.handles) {
      const char *where = h.imageHandle ? "  image handle: " : "  new handle:   ";
      for (const std::string &protocol : h.protocols) {
        std::cout << where << protocol << "\n";
        where = "                ";
      }
    }
  }
  if (!v.identity) {
    std::cout << "FLASH_UPDATE_PROTOCOL: not installed\n";
    return;
  }
  const platform::IdentityView &id = v.identity->id;
  std::cout << "\nFlashwright identity record (protocol revision " << v.identity->protocolRevision << ")\n"
            << "  record revision   " << unsigned{id.recordRevision} << "\n"
            << "  project name 1    \"" << id.projectName << "\"\n"
            << "  project name 2    \"" << id.projectName2 << "\"\n"
            << "  project name 3    \"" << id.projectName3 << "\"\n"
            << "  vendor name       \"" << id.vendorName << "\"\n"
            << "  id string 1       \"" << id.idString1 << "\"\n"
            << "  id string 2       \"" << id.idString2 << "\"\n"
            << "  build date        \"" << id.buildDate << "\"\n"
            << "  BIOS region size  " << Hex(id.biosRegionSize, 8) << "\n"
            << "  caller revision   " << Hex(v.identity->callerRevision, 8) << "\n"
            << "  pending units     " << v.identity->pendingUnits << " (units of 4 KiB of work still to do)\n"
            << "  status text       \"" << v.identity->statusText << "\"\n";
}

// "" when both drivers started and the protocol is there; otherwise what is not.
std::string Problem(const InfoView &v) {
  for (const DriverView &d : v.drivers) {
    if (!d.error.empty()) return d.name + " (" + d.build + " build) did not load: " + d.error;
    if (!d.started || EFI_ERROR(d.entryStatus)) {
      return d.name + " (" + d.build + " build) did not start (entry returned " + Hex(d.entryStatus) + ")";
    }
  }
  return v.identity ? "" : "FLASH_UPDATE_PROTOCOL is not installed";
}

// Prints the view in full even when there is a problem, then reports the problem through the exit
// code. In JSON the error fields are merged into the same object, so the output remains a single
// document.
int RunInfo(const CommonOptions &common) {
  const InfoView view = Gather();
  const std::string problem = Problem(view);
  if (common.json) {
    Json out = ViewJson(view);
    if (!problem.empty()) out.update(ErrorObject("info", problem, kExitFailed));
    PrintJson(out);
  } else {
    ViewText(view);
  }
  return problem.empty() ? kExitOk : kExitFailed;
}

// The flag is filled in during parsing and read when the returned function runs. common is
// captured by reference and must therefore outlive that function.
RunFunction Setup(CLI::App &command, CommonOptions &common) {
  command.add_flag("--json", common.json, "print the drivers and the record as JSON");
  return [&common] { return RunInfo(common); };
}

Registration info{{"info", "boot the platform, load both drivers, show their protocols and the identity record",
                   "Boots the modelled platform, loads Flashwright and Warden, and prints the protocols\n"
                   "each installed on its image handle and Flashwright's board identity record, read\n"
                   "through FLASH_UPDATE_PROTOCOL by its byte offsets as an update application reads it.\n"
                   "A driver that does not load is shown with the loader's reason (\"did not load: ...\").\n",
                   Setup}};

}  // namespace
}  // namespace fwsim
