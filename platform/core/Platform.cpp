#include "platform/core/Platform.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "platform/core/Crc32.h"
#include "platform/core/PlatformImpl.h"
#include "platform/core/Text.h"

namespace platform {

namespace {

Platform *gCurrent = nullptr;
std::chrono::milliseconds gBootTimeout = Platform::kDefaultBootTimeout;

constexpr CHAR16 kFirmwareVendor[] = u"fwsim platform model";
constexpr uint32_t kFirmwareRevision = 0x00010000;

}  // namespace

// hdr must be the first member of its table, because the checksum runs over size bytes starting at
// hdr. The CRC field lies inside that range, so it is zeroed first; otherwise the old value would
// feed into the new one.
void SealTableHeader(EFI_TABLE_HEADER &hdr, size_t size) {
  hdr.CRC32 = 0;
  hdr.CRC32 = Crc32(&hdr, size);
}

// Needed after each change to configTables: the vector may have moved, and the count and pointer
// are both covered by the system table's CRC.
void Platform::Impl::UpdateSystemTable() {
  st.NumberOfTableEntries = configTables.size();
  st.ConfigurationTable = configTables.empty() ? nullptr : configTables.data();
  SealTableHeader(st.Hdr, sizeof st);
}

Platform::Platform() {
  if (gCurrent != nullptr) throw std::logic_error("Platform: another boot is still alive");
  impl_ = std::make_unique<Impl>();
  gCurrent = this;
  Impl &im = *impl_;
  // Events run their callbacks through Call, so a reset inside a callback has a frame to land in
  // even when host code triggered the event.
  im.events.SetGuard([this](const std::function<void()> &fn) { return Call(fn); });
  // Up to 32 entries fit without reallocation, so the array address a driver has read stays the
  // same while tables are added.
  im.configTables.reserve(32);

  FillBootServices(im.bs);
  im.bs.Hdr = {EFI_BOOT_SERVICES_SIGNATURE, EFI_SPECIFICATION_REVISION, sizeof(EFI_BOOT_SERVICES), 0, 0};
  // Sealed only after the function pointers and the header are filled in, since the CRC covers
  // both.
  SealTableHeader(im.bs.Hdr, sizeof im.bs);
  FillRuntimeServices(im.rt);
  im.rt.Hdr = {EFI_RUNTIME_SERVICES_SIGNATURE, EFI_SPECIFICATION_REVISION, sizeof(EFI_RUNTIME_SERVICES), 0, 0};
  SealTableHeader(im.rt.Hdr, sizeof im.rt);
  im.st.Hdr = {EFI_SYSTEM_TABLE_SIGNATURE, EFI_SPECIFICATION_REVISION, sizeof(EFI_SYSTEM_TABLE), 0, 0};
  // The table field is not const, but the string behind it is, so nothing may write through this
  // pointer.
  im.st.FirmwareVendor = const_cast<CHAR16 *>(kFirmwareVendor);
  im.st.FirmwareRevision = kFirmwareRevision;
  im.st.BootServices = &im.bs;
  im.st.RuntimeServices = &im.rt;
  im.UpdateSystemTable();

  FillHostHw(im.hw);
  // platformHandle is still null here and goes in by address, so that Install can store the handle
  // that PlatformHandle() later returns.
  im.protocols.Install(&im.platformHandle, gHostHwProtocolGuid, &im.hw);
}

Platform::~Platform() {
  impl_.reset();
  gCurrent = nullptr;
}

Platform &Platform::Current() {
  if (gCurrent == nullptr) {
    std::fputs("platform: firmware called a service with no Platform alive\n", stderr);
    std::abort();
  }
  return *gCurrent;
}

Platform *Platform::CurrentOrNull() { return gCurrent; }

EFI_SYSTEM_TABLE *Platform::SystemTable() { return &impl_->st; }
EFI_BOOT_SERVICES *Platform::BootServices() { return &impl_->bs; }
EFI_RUNTIME_SERVICES *Platform::RuntimeServices() { return &impl_->rt; }
ProtocolDb &Platform::Protocols() { return impl_->protocols; }
EventQueue &Platform::Events() { return impl_->events; }
PoolMemory &Platform::Memory() { return impl_->pool; }
HobBuilder &Platform::Hobs() { return impl_->hobs; }
VariableStore &Platform::Vars() { return impl_->vars; }
VirtualClock &Platform::Time() { return impl_->clock; }
IoBus &Platform::Io() { return impl_->io; }
PhysMap &Platform::Phys() { return impl_->phys; }
EFI_HANDLE Platform::PlatformHandle() const { return impl_->platformHandle; }
bool Platform::InterruptsEnabled() const { return impl_->interruptsEnabled; }
void Platform::SetInterruptsEnabled(bool enabled) { impl_->interruptsEnabled = enabled; }
const std::vector<std::string> &Platform::UnsupportedCalls() const { return impl_->unsupportedCalls; }
void Platform::RecordUnsupportedCall(const char *service) { impl_->unsupportedCalls.emplace_back(service); }
// Increments before returning, so the first count of a boot is 1.
uint64_t Platform::NextMonotonicCount() { return ++impl_->monotonicCount; }

EFI_STATUS Platform::InstallConfigurationTable(const EFI_GUID &guid, void *table) {
  Impl &im = *impl_;
  auto it = std::find_if(im.configTables.begin(), im.configTables.end(),
                         [&](const EFI_CONFIGURATION_TABLE &t) { return t.VendorGuid == guid; });
  EFI_STATUS status = EFI_SUCCESS;
  if (table == nullptr) {
    if (it == im.configTables.end()) {
      status = EFI_NOT_FOUND;
    } else {
      im.configTables.erase(it);
    }
  } else if (it != im.configTables.end()) {
    it->VendorTable = table;
  } else {
    im.configTables.push_back({guid, table});
  }
  // A removal that finds nothing is logged too, with its EFI_NOT_FOUND status, but it leaves
  // before the reseal and the signal.
  im.configLog.push_back({guid, table, status});
  if (EFI_ERROR(status)) return status;
  // Comes before the signal so that callbacks already see the new table list.
  im.UpdateSystemTable();
  im.events.SignalGroup(guid);
  return EFI_SUCCESS;
}

void *Platform::FindConfigurationTable(const EFI_GUID &guid) const {
  for (const auto &t : impl_->configTables)
    if (t.VendorGuid == guid) return t.VendorTable;
  return nullptr;
}

const std::vector<ConfigTableChange> &Platform::ConfigTableLog() const { return impl_->configLog; }

void Platform::SealHobs() {
  if (impl_->hobs.Sealed()) return;
  InstallConfigurationTable(gEfiHobListGuid, impl_->hobs.Seal());
}

bool Platform::Call(const std::function<void()> &fn) {
  Impl &im = *impl_;
  if (im.ended) return false;
  if (im.guard != nullptr) {
    fn();
    return true;
  }
  // Host code may have changed what an image sees through memory-like
  // physical ranges since it last ran.
  if (im.traps != nullptr) im.traps->Invalidate();
  std::jmp_buf env;
  im.guard = &env;
  if (setjmp(env) != 0) {
    im.budget.Leave();
    im.guard = nullptr;
    return false;
  }
  im.budget.Enter();
  try {
    fn();
  } catch (...) {
    im.budget.Leave();
    im.guard = nullptr;
    throw;
  }
  im.budget.Leave();
  im.guard = nullptr;
  return true;
}

void Platform::SetBootTimeout(std::chrono::milliseconds limit) { gBootTimeout = limit; }
std::chrono::milliseconds Platform::BootTimeout() { return gBootTimeout; }

namespace {

// "2 s", "200 ms".
std::string TimeText(std::chrono::nanoseconds time) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(time).count();
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

}  // namespace

// Called in the budget's signal handler. Image code holds nothing of the
// host's, so the boot can end there the way a reset ends it; anywhere else
// (the platform, a library the image called) the signal comes again.
void Platform::Impl::BudgetSpent(uintptr_t rip) {
  Platform *platform = gCurrent;
  if (platform == nullptr) return;
  Impl &im = *platform->impl_;
  if (im.ended || im.guard == nullptr) return;
  const LoadedImageRecord *image = im.CodeOwner(rip);
  if (image == nullptr) return;
  im.result.fault = "boot timeout: the firmware used its " + TimeText(im.budget.Limit()) +
                    " of CPU time; interrupted at " + Hex(rip) + " (" + image->name + "+" + Hex(rip - image->base) +
                    ")";
  platform->EndBoot(BootResult::Kind::Fault);
}

void Platform::EndBoot(BootResult::Kind kind) {
  Impl &im = *impl_;
  // The first ending wins: a later call cannot change the recorded kind.
  if (!im.ended) {
    im.ended = true;
    im.result.kind = kind;
  }
  if (im.guard != nullptr) std::longjmp(*im.guard, 1);
  const char *name = kind == BootResult::Kind::Reset ? "reset" : (kind == BootResult::Kind::Fault ? "fault" : "halt");
  std::fprintf(stderr, "platform: the boot ended (%s) outside Platform::Call; there is no caller to return to\n", name);
  std::abort();
}

void Platform::EndBootWithFault(const std::string &what) {
  // Stored before EndBoot, which sets ended and does not return.
  if (!impl_->ended) impl_->result.fault = what;
  EndBoot(BootResult::Kind::Fault);
}

void Platform::RecordStatusCode(uint32_t type, uint32_t value) { impl_->result.lastStatusCode = {{type, value}}; }

const BootResult &Platform::Result() const { return impl_->result; }

bool Platform::Ended() const { return impl_->ended; }

void Platform::SetResetInfo(EFI_RESET_TYPE type, EFI_STATUS status, const void *data, size_t size) {
  BootResult &r = impl_->result;
  // Must run before EndBoot; once the boot has ended, the recorded reset details stay as they are.
  if (impl_->ended) return;
  r.resetType = type;
  r.resetStatus = status;
  const auto *bytes = static_cast<const uint8_t *>(data);
  if (bytes != nullptr && size != 0) {
    // Copies the bytes, so the result does not depend on the caller's buffer after the reset.
    r.resetData.assign(bytes, bytes + size);
  } else {
    r.resetData.clear();
  }
}

}  // namespace platform
