// fwsim info: boot the platform, load both drivers, and show what they
// installed and Flashwright's identity record as an update application reads it.
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <sstream>

#include "Command.h"
#include "Json.h"
#include "platform/core/GuidText.h"
#include "platform/app/UpdateApplication.h"
#include "platform/core/Platform.h"

namespace fwsim {
namespace {

std::string Hex(uint64_t value, int digits = 0) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%0*llX", digits, static_cast<unsigned long long>(value));
  return text;
}

struct DriverLoad {
  std::string name;
  platform::LoadedDriver result;
  // Handles that carry protocols the driver installed: its image handle and
  // every handle that appeared while its entry ran.
  std::vector<EFI_HANDLE> handles;
};

std::vector<EFI_HANDLE> NewHandles(const std::vector<EFI_HANDLE> &before, const std::vector<EFI_HANDLE> &after) {
  std::vector<EFI_HANDLE> added;
  for (EFI_HANDLE h : after)
    if (std::find(before.begin(), before.end(), h) == before.end()) added.push_back(h);
  return added;
}

int RunInfo(const std::vector<std::string> &args) {
  if (std::string bad = UnknownOption(args, {"--json"}); !bad.empty()) {
    std::cerr << "fwsim info: unknown option '" << bad << "'\n";
    return kExitUsage;
  }
  if (!Positionals(args, {}).empty()) {
    std::cerr << "fwsim info: takes no arguments\n";
    return kExitUsage;
  }
  bool json = HasFlag(args, "--json");

  platform::Platform platform;
  std::vector<DriverLoad> loads;
  for (const char *name : {"Flashwright", "Warden"}) {
    std::vector<EFI_HANDLE> before = platform.Protocols().LiveHandles();
    platform::LoadedDriver result = platform.LoadDriver(platform::Platform::DriverPath(name));
    loads.push_back({name, result, NewHandles(before, platform.Protocols().LiveHandles())});
  }

  platform::UpdateApplication app(platform);
  bool found = app.Locate();
  platform::IdentityView id = app.Identity();

  JsonWriter out;
  out.BeginObject();
  out.Key("drivers").BeginArray();
  for (const auto &load : loads) {
    out.BeginObject();
    out.Field("name", load.name);
    out.Field("started", load.result.started);
    out.Field("entry_status", Hex(load.result.entryStatus));
    out.Key("handles").BeginArray();
    for (EFI_HANDLE handle : load.handles) {
      out.BeginObject();
      out.Field("image_handle", handle == load.result.imageHandle);
      out.Key("protocols").BeginArray();
      for (const EFI_GUID &guid : platform.Protocols().ProtocolsOn(handle)) out.String(platform::GuidName(guid));
      out.EndArray();
      out.EndObject();
    }
    out.EndArray();
    out.EndObject();
  }
  out.EndArray();
  out.Key("identity");
  if (!found) {
    out.Null();
  } else {
    out.BeginObject();
    out.Field("protocol_revision", static_cast<int64_t>(app.Protocol()->Revision));
    out.Field("record_revision", static_cast<int64_t>(id.recordRevision));
    out.Field("project_name", id.projectName);
    out.Field("project_name2", id.projectName2);
    out.Field("project_name3", id.projectName3);
    out.Field("vendor_name", id.vendorName);
    out.Field("id_string1", id.idString1);
    out.Field("id_string2", id.idString2);
    out.Field("build_date", id.buildDate);
    out.Field("bios_region_size", Hex(id.biosRegionSize, 8));
    out.Field("reserved1", static_cast<int64_t>(id.reserved1));
    out.Field("reserved2", static_cast<int64_t>(id.reserved2));
    out.Field("caller_revision", Hex(app.CallerRevision(), 8));
    out.Field("pending_units", static_cast<int64_t>(app.PendingUnits()));
    out.Field("status_text", app.StatusText());
    out.EndObject();
  }
  out.EndObject();

  if (json) {
    std::cout << out.Text() << "\n";
  } else {
    for (const auto &load : loads) {
      std::cout << load.name << ": entry returned " << Hex(load.result.entryStatus)
                << (load.result.started ? "" : " (boot ended in the entry)") << "\n";
      for (EFI_HANDLE handle : load.handles) {
        const char *where = handle == load.result.imageHandle ? "  image handle: " : "  new handle:   ";
        for (const EFI_GUID &guid : platform.Protocols().ProtocolsOn(handle)) {
          std::cout << where << platform::GuidName(guid) << "\n";
          where = "                ";
        }
      }
    }
    if (!found) {
      std::cout << "FLASH_UPDATE_PROTOCOL: not installed\n";
    } else {
      std::printf("\nFlashwright identity record (protocol revision %llu)\n",
                  static_cast<unsigned long long>(app.Protocol()->Revision));
      std::printf("  record revision   %u\n", id.recordRevision);
      std::printf("  project name      \"%s\" / \"%s\" / \"%s\"\n", id.projectName.c_str(), id.projectName2.c_str(),
                  id.projectName3.c_str());
      std::printf("  vendor name       \"%s\"\n", id.vendorName.c_str());
      std::printf("  id strings        \"%s\", \"%s\"\n", id.idString1.c_str(), id.idString2.c_str());
      std::printf("  build date        %s\n", id.buildDate.c_str());
      std::printf("  BIOS region size  %s\n", Hex(id.biosRegionSize, 8).c_str());
      std::printf("  caller revision   %s\n", Hex(app.CallerRevision(), 8).c_str());
      std::printf("  pending units     %d\n", app.PendingUnits());
      std::printf("  status text       \"%s\"\n", app.StatusText().c_str());
    }
  }
  for (const auto &load : loads)
    if (!load.result.started || EFI_ERROR(load.result.entryStatus)) return kExitFailed;
  return found ? kExitOk : kExitFailed;
}

Registration info{{"info", "boot the platform, load both drivers, show their protocols and the identity record",
                   "Usage: fwsim info [--json]\n\n"
                   "Boots the modelled platform, loads Flashwright and Warden, and prints the protocols\n"
                   "each installed on its image handle and Flashwright's board identity record, read\n"
                   "through FLASH_UPDATE_PROTOCOL by its byte offsets as an update application reads it.\n",
                   RunInfo}};

}  // namespace
}  // namespace fwsim
