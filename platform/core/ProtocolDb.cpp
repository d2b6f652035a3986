#include "platform/core/ProtocolDb.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "platform/core/DevicePathBytes.h"
#include "platform/core/Events.h"

namespace platform {

// The record's address is the key handed to callers, so it must not move or be freed while the
// database lives; closing the event only clears the event field.
struct ProtocolDb::Registration {
  EFI_GUID guid;
  EFI_EVENT event;    // nullptr once the event is closed
  uint64_t position;  // serial of the last interface reported; 0 = before the first
};

ProtocolDb::ProtocolDb(EventQueue &events) : events_(events) {
  // The hook captures this, so the destructor has to remove it, and the event queue must outlive
  // the database.
  events_.SetCloseHook([this](EFI_EVENT event) { ForgetEvent(event); });
}

ProtocolDb::~ProtocolDb() { events_.SetCloseHook(nullptr); }

// The pointer is looked up in alive_ before it is cast, so a stale or arbitrary handle is never
// dereferenced.
ProtocolDb::HandleRec *ProtocolDb::Rec(EFI_HANDLE handle) const {
  if (handle == nullptr || alive_.count(handle) == 0) return nullptr;
  return static_cast<HandleRec *>(handle);
}

// Compares addresses only, without reading through key. A key whose event was closed is rejected
// like an unknown one.
ProtocolDb::Registration *ProtocolDb::Reg(void *key) const {
  for (const auto &r : registrations_)
    if (r.get() == key && r->event != nullptr) return r.get();
  return nullptr;
}

// The new record is live at once but has no interfaces; both installers add at least one straight
// after this call.
ProtocolDb::HandleRec *ProtocolDb::NewHandle() {
  handles_.push_back(std::make_unique<HandleRec>());
  HandleRec *rec = handles_.back().get();
  alive_.insert(rec);
  return rec;
}

// Both marks must change together: alive_ decides what Rec accepts, while the flag is what scans
// over handles_ test.
void ProtocolDb::Retire(HandleRec *rec) {
  rec->alive = false;
  alive_.erase(rec);
}

// The result points into the record's vector, so adding or erasing an interface on that record
// invalidates it. A handle carries a GUID at most once, which makes the first match the only one.
ProtocolDb::Interface *ProtocolDb::On(HandleRec *rec, const EFI_GUID &protocol) {
  for (Interface &i : rec->interfaces)
    if (i.guid == protocol) return &i;
  return nullptr;
}

// Picks the lowest serial above position by a full scan. With serials 2, 5 and 9 for the protocol,
// position 2 yields 5 and position 9 yields nothing. Serials start at 1, so position 0 admits
// every live interface.
ProtocolDb::Found ProtocolDb::NextAfter(const EFI_GUID &protocol, uint64_t position) const {
  Found best{nullptr, nullptr};
  for (const auto &rec : handles_) {
    if (!rec->alive) continue;
    for (const Interface &i : rec->interfaces) {
      if (i.guid == protocol && i.serial > position && (best.iface == nullptr || i.serial < best.iface->serial))
        best = {rec.get(), &i};
    }
  }
  return best;
}

// Signals the events registered for protocol. Callers hold the TPL at
// TPL_NOTIFY, so the notifications run when they restore it.
void ProtocolDb::Notify(const EFI_GUID &protocol) {
  for (const auto &r : registrations_)
    if (r->event != nullptr && r->guid == protocol) events_.Signal(r->event);
}

void ProtocolDb::FailInstalls(std::optional<EFI_GUID> protocol, uint32_t count, EFI_STATUS status) {
  // A success would be consumed without failing anything.
  if (!EFI_ERROR(status)) throw std::invalid_argument("an install fault needs an error status");
  // Rules accumulate, and a count of 0 adds one that never matches.
  installFaults_.push_back({protocol, count, status});
}

// Charges one call to the first matching rule with failures left, however many of the GUIDs match.
// With "any protocol, 1" added before "protocol X, 1", the first installation of X uses up the
// former and the second uses up the latter. Spent rules stay in the list and are skipped.
EFI_STATUS ProtocolDb::InjectedInstallFailure(const std::vector<const EFI_GUID *> &protocols) {
  for (InstallFault &fault : installFaults_) {
    if (fault.remaining == 0) continue;
    const bool matches = !fault.protocol || std::any_of(protocols.begin(), protocols.end(),
                                                        [&](const EFI_GUID *g) { return *g == *fault.protocol; });
    if (!matches) continue;
    --fault.remaining;
    ++injectedInstallFailures_;
    return fault.status;
  }
  return EFI_SUCCESS;
}

EFI_STATUS ProtocolDb::Install(EFI_HANDLE *handle, const EFI_GUID &protocol, void *iface) {
  if (handle == nullptr) return EFI_INVALID_PARAMETER;
  HandleRec *rec = nullptr;
  if (*handle != nullptr) {
    rec = Rec(*handle);
    if (rec == nullptr || On(rec, protocol) != nullptr) return EFI_INVALID_PARAMETER;
  }
  // Asked after the argument checks, so an invalid call uses up no fault, and before NewHandle, so
  // an injected failure leaves *handle NULL and creates no handle.
  if (const EFI_STATUS injected = InjectedInstallFailure({&protocol}); EFI_ERROR(injected)) return injected;
  if (rec == nullptr) {
    rec = NewHandle();
    *handle = rec;
  }
  const EFI_TPL old = events_.RaiseAtLeast(TPL_NOTIFY);
  // The interface must be in place before Notify, because a notification may look it up as soon as
  // the TPL is restored.
  rec->interfaces.push_back({protocol, iface, ++serial_});
  installLog_.push_back({rec, protocol, iface});
  Notify(protocol);
  events_.Restore(old);
  return EFI_SUCCESS;
}

// Searches among all handles that carry a device path. If the best match consumes the whole new
// path, only an end node remains and the path is already present. With A/B installed, a new A/B is
// refused, whereas A/B/C leaves C over and is accepted. A NULL interface skips the check.
EFI_STATUS ProtocolDb::CheckNewDevicePath(void *iface) const {
  if (iface == nullptr) return EFI_SUCCESS;
  auto *path = static_cast<EFI_DEVICE_PATH_PROTOCOL *>(iface);
  if (!dp::TotalSize(path)) return EFI_INVALID_PARAMETER;
  EFI_DEVICE_PATH_PROTOCOL *remaining = path;
  EFI_HANDLE existing = nullptr;
  if (LocateDevicePath(gEfiDevicePathProtocolGuid, &remaining, &existing) == EFI_SUCCESS && dp::IsEndType(remaining))
    return EFI_ALREADY_STARTED;
  return EFI_SUCCESS;
}

EFI_STATUS ProtocolDb::InstallMultiple(EFI_HANDLE *handle, const std::vector<Pair> &pairs) {
  if (handle == nullptr) return EFI_INVALID_PARAMETER;
  HandleRec *rec = nullptr;
  if (*handle != nullptr) {
    rec = Rec(*handle);
    if (rec == nullptr) return EFI_INVALID_PARAMETER;
  }
  // Everything is checked before anything is installed.
  for (size_t i = 0; i < pairs.size(); ++i) {
    const EFI_GUID &guid = *pairs[i].first;
    // GUIDs are compared by value, so two different pointers to equal GUIDs count as a repeat.
    for (size_t j = 0; j < i; ++j)
      if (*pairs[j].first == guid) return EFI_INVALID_PARAMETER;
    if (rec != nullptr && On(rec, guid) != nullptr) return EFI_INVALID_PARAMETER;
    if (guid == gEfiDevicePathProtocolGuid) {
      const EFI_STATUS status = CheckNewDevicePath(pairs[i].second);
      if (EFI_ERROR(status)) return status;
    }
  }
  // An empty list succeeds without creating a handle or using up an injected fault; *handle stays
  // NULL if it was NULL.
  if (pairs.empty()) return EFI_SUCCESS;
  std::vector<const EFI_GUID *> protocols;
  for (const Pair &p : pairs) protocols.push_back(p.first);
  if (const EFI_STATUS injected = InjectedInstallFailure(protocols); EFI_ERROR(injected)) return injected;
  if (rec == nullptr) {
    rec = NewHandle();
    *handle = rec;
  }
  const EFI_TPL old = events_.RaiseAtLeast(TPL_NOTIFY);
  // Serials follow the order of the list: if serial_ is 7, three pairs get 8, 9 and 10. Signalling
  // waits for a second loop so that no event is signalled while the set is incomplete.
  for (const Pair &p : pairs) {
    rec->interfaces.push_back({*p.first, p.second, ++serial_});
    installLog_.push_back({rec, *p.first, p.second});
  }
  for (const Pair &p : pairs) Notify(*p.first);
  events_.Restore(old);
  return EFI_SUCCESS;
}

// Every pair is checked for both GUID and interface pointer before the first erase, so a mismatch
// removes nothing. Removals are neither logged nor signalled.
EFI_STATUS ProtocolDb::UninstallMultiple(EFI_HANDLE handle, const std::vector<Pair> &pairs) {
  HandleRec *rec = Rec(handle);
  if (rec == nullptr) return EFI_INVALID_PARAMETER;
  for (const Pair &p : pairs) {
    const Interface *i = On(rec, *p.first);
    if (i == nullptr || i->iface != p.second) return EFI_INVALID_PARAMETER;
  }
  for (const Pair &p : pairs) {
    auto &list = rec->interfaces;
    for (auto it = list.begin(); it != list.end(); ++it) {
      if (it->guid == *p.first) {
        list.erase(it);
        break;
      }
    }
  }
  // Retiring waits until all pairs are gone, since the loop above still works on the record.
  if (rec->interfaces.empty()) Retire(rec);
  return EFI_SUCCESS;
}

// Replaces the pointer in place, without consulting the injected install faults or the device-path
// check. A bad handle and a mismatched interface give different statuses.
EFI_STATUS ProtocolDb::Reinstall(EFI_HANDLE handle, const EFI_GUID &protocol, void *oldIface, void *newIface) {
  HandleRec *rec = Rec(handle);
  if (rec == nullptr) return EFI_INVALID_PARAMETER;
  Interface *i = On(rec, protocol);
  if (i == nullptr || i->iface != oldIface) return EFI_NOT_FOUND;
  const EFI_TPL old = events_.RaiseAtLeast(TPL_NOTIFY);
  i->iface = newIface;
  // A fresh serial makes the interface count as new: registrations that already passed it report
  // it again, and HandlesWith moves its handle to the end.
  i->serial = ++serial_;
  installLog_.push_back({rec, protocol, newIface});
  Notify(protocol);
  events_.Restore(old);
  return EFI_SUCCESS;
}

EFI_STATUS ProtocolDb::Uninstall(EFI_HANDLE handle, const EFI_GUID &protocol, void *iface) {
  HandleRec *rec = Rec(handle);
  if (rec == nullptr) return EFI_INVALID_PARAMETER;
  auto &list = rec->interfaces;
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (it->guid == protocol && it->iface == iface) {
      // The erase invalidates the iterator, so the loop must be left here.
      list.erase(it);
      if (list.empty()) Retire(rec);
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

// The output is cleared before the handle is checked, so a failed lookup leaves NULL rather than
// an old pointer.
EFI_STATUS ProtocolDb::Handle(EFI_HANDLE handle, const EFI_GUID &protocol, void **iface) const {
  if (iface == nullptr) return EFI_INVALID_PARAMETER;
  *iface = nullptr;
  HandleRec *rec = Rec(handle);
  if (rec == nullptr) return EFI_INVALID_PARAMETER;
  const Interface *i = On(rec, protocol);
  if (i == nullptr) return EFI_UNSUPPORTED;
  *iface = i->iface;
  return EFI_SUCCESS;
}

EFI_STATUS ProtocolDb::Open(EFI_HANDLE handle, const EFI_GUID &protocol, void **iface, uint32_t attributes) const {
  // A test only asks whether the protocol is present: iface may be NULL and is never written.
  // Attributes are compared as whole values, so a combination of flags is unsupported.
  const bool test = attributes == EFI_OPEN_PROTOCOL_TEST_PROTOCOL;
  if (!test && attributes != EFI_OPEN_PROTOCOL_GET_PROTOCOL && attributes != EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL)
    return EFI_UNSUPPORTED;
  if (!test && iface == nullptr) return EFI_INVALID_PARAMETER;
  if (!test) *iface = nullptr;
  HandleRec *rec = Rec(handle);
  if (rec == nullptr) return EFI_INVALID_PARAMETER;
  const Interface *i = On(rec, protocol);
  if (i == nullptr) return EFI_UNSUPPORTED;
  if (!test) *iface = i->iface;
  return EFI_SUCCESS;
}

// With a registration, the protocol argument is ignored and each success advances that
// registration. For serials 3 and 8, successive calls return the interface of 3, then that of 8,
// then EFI_NOT_FOUND. Without one, the call returns the earliest installed instance every time and
// changes no state.
EFI_STATUS ProtocolDb::Locate(const EFI_GUID &protocol, void *registration, void **iface) {
  if (iface == nullptr) return EFI_INVALID_PARAMETER;
  *iface = nullptr;
  if (registration != nullptr) {
    Registration *r = Reg(registration);
    if (r == nullptr) return EFI_INVALID_PARAMETER;
    const Found next = NextAfter(r->guid, r->position);
    if (next.iface == nullptr) return EFI_NOT_FOUND;
    r->position = next.iface->serial;
    *iface = next.iface->iface;
    return EFI_SUCCESS;
  }
  const Found first = NextAfter(protocol, 0);
  if (first.iface == nullptr) return EFI_NOT_FOUND;
  *iface = first.iface->iface;
  return EFI_SUCCESS;
}

EFI_STATUS ProtocolDb::LocateHandle(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID *protocol, void *key, UINTN *bufferSize,
                                    EFI_HANDLE *buffer) {
  if (bufferSize == nullptr) return EFI_INVALID_PARAMETER;
  if (*bufferSize > 0 && buffer == nullptr) return EFI_INVALID_PARAMETER;
  std::vector<EFI_HANDLE> found;
  Registration *reg = nullptr;
  uint64_t nextPosition = 0;
  switch (type) {
    case AllHandles: found = LiveHandles(); break;
    case ByProtocol:
      if (protocol == nullptr) return EFI_INVALID_PARAMETER;
      found = HandlesWith(*protocol);
      break;
    case ByRegisterNotify: {
      reg = Reg(key);
      if (reg == nullptr) return EFI_INVALID_PARAMETER;
      const Found next = NextAfter(reg->guid, reg->position);
      if (next.iface != nullptr) {
        found.push_back(next.rec);
        nextPosition = next.iface->serial;
      }
      break;
    }
    default: return EFI_INVALID_PARAMETER;
  }
  const UINTN needed = found.size() * sizeof(EFI_HANDLE);
  if (found.empty()) {
    *bufferSize = 0;
    return EFI_NOT_FOUND;
  }
  if (*bufferSize < needed) {
    *bufferSize = needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  *bufferSize = needed;
  std::memcpy(buffer, found.data(), needed);
  if (reg != nullptr) reg->position = nextPosition;
  return EFI_SUCCESS;
}

// Looks for the longest installed path that is a prefix of the source. If prefixes of 12 and 20
// bytes both match, the second wins and *path moves on by 20 bytes. The outputs are written only
// on success.
EFI_STATUS ProtocolDb::LocateDevicePath(const EFI_GUID &protocol, EFI_DEVICE_PATH_PROTOCOL **path,
                                        EFI_HANDLE *device) const {
  if (path == nullptr || *path == nullptr || device == nullptr) return EFI_INVALID_PARAMETER;
  const EFI_DEVICE_PATH_PROTOCOL *source = *path;
  const auto sourceSize = dp::FirstInstanceSize(source);
  if (!sourceSize) return EFI_INVALID_PARAMETER;
  HandleRec *best = nullptr;
  size_t bestSize = 0;
  for (EFI_HANDLE h : HandlesWith(protocol)) {
    // HandlesWith returns live records only, so the cast needs no check through Rec.
    HandleRec *rec = static_cast<HandleRec *>(h);
    const Interface *i = On(rec, gEfiDevicePathProtocolGuid);
    if (i == nullptr || i->iface == nullptr) continue;
    const auto *candidate = static_cast<const EFI_DEVICE_PATH_PROTOCOL *>(i->iface);
    const auto size = dp::FirstInstanceSize(candidate);
    // A longer candidate cannot be a prefix, and skipping it keeps the comparison within the
    // source path.
    if (!size || *size > *sourceSize) continue;
    if (std::memcmp(source, candidate, *size) != 0) continue;
    // The strict comparison lets the earliest installed handle win a tie, and the separate test of
    // best lets even a match of size 0 count.
    if (best == nullptr || *size > bestSize) {
      best = rec;
      bestSize = *size;
    }
  }
  if (best == nullptr) return EFI_NOT_FOUND;
  *device = best;
  *path = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(reinterpret_cast<uintptr_t>(source) + bestSize);
  return EFI_SUCCESS;
}

EFI_STATUS ProtocolDb::RegisterNotify(const EFI_GUID &protocol, EFI_EVENT event, void **registration) {
  if (registration == nullptr || !events_.IsEvent(event)) return EFI_INVALID_PARAMETER;
  // An event may be registered repeatedly; each registration gets its own key and position.
  registrations_.push_back(std::make_unique<Registration>(Registration{protocol, event, 0}));
  *registration = registrations_.back().get();
  return EFI_SUCCESS;
}

// Clears the event instead of erasing the record, so the address of an old key cannot be reused by
// a later registration.
void ProtocolDb::ForgetEvent(EFI_EVENT event) {
  for (auto &r : registrations_)
    if (r->event == event) r->event = nullptr;
}

bool ProtocolDb::IsHandle(EFI_HANDLE handle) const { return Rec(handle) != nullptr; }

std::vector<EFI_HANDLE> ProtocolDb::LiveHandles() const {
  std::vector<EFI_HANDLE> out;
  for (const auto &rec : handles_)
    if (rec->alive) out.push_back(rec.get());
  return out;
}

std::vector<EFI_HANDLE> ProtocolDb::HandlesWith(const EFI_GUID &protocol) const {
  std::vector<std::pair<uint64_t, EFI_HANDLE>> bySerial;
  for (const auto &rec : handles_) {
    if (!rec->alive) continue;
    if (const Interface *i = On(rec.get(), protocol)) bySerial.emplace_back(i->serial, rec.get());
  }
  std::sort(bySerial.begin(), bySerial.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
  std::vector<EFI_HANDLE> out;
  for (const auto &entry : bySerial) out.push_back(entry.second);
  return out;
}

// An unknown or retired handle yields an empty list.
std::vector<EFI_GUID> ProtocolDb::ProtocolsOn(EFI_HANDLE handle) const {
  std::vector<EFI_GUID> out;
  if (HandleRec *rec = Rec(handle))
    for (const Interface &i : rec->interfaces) out.push_back(i.guid);
  return out;
}

EFI_HANDLE ProtocolDb::HandleWithDevicePath(const EFI_DEVICE_PATH_PROTOCOL *path) const {
  const auto size = dp::TotalSize(path);
  if (!size) return nullptr;
  for (const auto &rec : handles_) {
    if (!rec->alive) continue;
    const Interface *i = On(rec.get(), gEfiDevicePathProtocolGuid);
    if (i == nullptr || i->iface == nullptr) continue;
    const auto *candidate = static_cast<const EFI_DEVICE_PATH_PROTOCOL *>(i->iface);
    // Equal total sizes are required first, so memcmp stays within both paths. Unlike
    // LocateDevicePath, this takes in all instances of a path.
    if (dp::TotalSize(candidate) == size && std::memcmp(candidate, path, *size) == 0) return rec.get();
  }
  return nullptr;
}

}  // namespace platform
