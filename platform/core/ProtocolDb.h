// The protocol database: handles, interfaces, device-path matching and
// protocol-installation notifications with their registration positions.
//
// A registration's position starts before the first installed interface, so
// LocateHandle(ByRegisterNotify) and LocateProtocol(Registration) report the
// instances that existed before the registration one by one, while the event
// itself is signalled only by later installations.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

extern "C" {
#include "uefi/SystemTable.h"
}

namespace platform {

class EventQueue;

class ProtocolDb {
 public:
  using Pair = std::pair<const EFI_GUID *, void *>;

  struct InstallRecord {
    EFI_HANDLE handle;
    EFI_GUID guid;
    void *iface;
  };

  explicit ProtocolDb(EventQueue &events);
  ~ProtocolDb();
  ProtocolDb(const ProtocolDb &) = delete;
  ProtocolDb &operator=(const ProtocolDb &) = delete;

  // A NULL *handle creates a handle; a GUID already on the handle is
  // EFI_INVALID_PARAMETER. Registered notify events are signalled.
  EFI_STATUS Install(EFI_HANDLE *handle, const EFI_GUID &protocol, void *iface);
  // All or nothing: a repeated GUID, a GUID already on the handle or a device
  // path already present in the database installs nothing (the latter is
  // EFI_ALREADY_STARTED). Notifications follow a complete installation only.
  EFI_STATUS InstallMultiple(EFI_HANDLE *handle, const std::vector<Pair> &pairs);
  EFI_STATUS UninstallMultiple(EFI_HANDLE handle, const std::vector<Pair> &pairs);
  EFI_STATUS Reinstall(EFI_HANDLE handle, const EFI_GUID &protocol, void *oldIface, void *newIface);
  // The handle disappears with its last interface.
  EFI_STATUS Uninstall(EFI_HANDLE handle, const EFI_GUID &protocol, void *iface);
  EFI_STATUS Handle(EFI_HANDLE handle, const EFI_GUID &protocol, void **iface) const;
  // OpenProtocol for GET_PROTOCOL, BY_HANDLE_PROTOCOL and TEST_PROTOCOL (the
  // driver-model attributes are not modelled: EFI_UNSUPPORTED).
  EFI_STATUS Open(EFI_HANDLE handle, const EFI_GUID &protocol, void **iface, uint32_t attributes) const;
  EFI_STATUS Locate(const EFI_GUID &protocol, void *registration, void **iface);
  EFI_STATUS LocateHandle(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID *protocol, void *key, UINTN *bufferSize,
                          EFI_HANDLE *buffer);
  // Longest device-path match among handles carrying protocol; *path is
  // advanced to the remaining path. Only the first instance of each path is
  // compared; a malformed *path is EFI_INVALID_PARAMETER.
  EFI_STATUS LocateDevicePath(const EFI_GUID &protocol, EFI_DEVICE_PATH_PROTOCOL **path, EFI_HANDLE *device) const;
  EFI_STATUS RegisterNotify(const EFI_GUID &protocol, EFI_EVENT event, void **registration);
  // Drop registrations of an event that is being closed.
  void ForgetEvent(EFI_EVENT event);

  bool IsHandle(EFI_HANDLE handle) const;
  // Live handles in creation order.
  std::vector<EFI_HANDLE> LiveHandles() const;
  // Handles carrying protocol, in installation order.
  std::vector<EFI_HANDLE> HandlesWith(const EFI_GUID &protocol) const;
  std::vector<EFI_GUID> ProtocolsOn(EFI_HANDLE handle) const;
  // A handle whose device path equals path exactly, if any.
  EFI_HANDLE HandleWithDevicePath(const EFI_DEVICE_PATH_PROTOCOL *path) const;
  // Every successful installation, in order.
  const std::vector<InstallRecord> &InstallLog() const { return installLog_; }

  // Fault injection: the next count installations of protocol (of any
  // protocol when it is nullopt) return status and install nothing. A
  // multiple installation that names the protocol is one installation.
  // Rules are tried in the order they were added; status must be an error
  // (std::invalid_argument otherwise).
  void FailInstalls(std::optional<EFI_GUID> protocol, uint32_t count, EFI_STATUS status);
  void ClearInstallFaults() { installFaults_.clear(); }
  uint64_t InjectedInstallFailures() const { return injectedInstallFailures_; }

 private:
  struct Interface {
    EFI_GUID guid;
    void *iface;
    uint64_t serial;
  };
  struct HandleRec {
    bool alive = true;
    std::vector<Interface> interfaces;
  };
  struct Registration;
  struct Found {
    HandleRec *rec;
    const Interface *iface;
  };
  HandleRec *Rec(EFI_HANDLE handle) const;
  Registration *Reg(void *key) const;
  HandleRec *NewHandle();
  void Retire(HandleRec *rec);
  static Interface *On(HandleRec *rec, const EFI_GUID &protocol);
  Found NextAfter(const EFI_GUID &protocol, uint64_t position) const;
  void Notify(const EFI_GUID &protocol);
  EFI_STATUS CheckNewDevicePath(void *iface) const;
  struct InstallFault {
    std::optional<EFI_GUID> protocol;
    uint32_t remaining;
    EFI_STATUS status;
  };
  // The injected status for an installation of these protocols, or EFI_SUCCESS.
  EFI_STATUS InjectedInstallFailure(const std::vector<const EFI_GUID *> &protocols);
  EventQueue &events_;
  // Records are kept after their handle dies so a stale handle never aliases
  // a new one; stable addresses serve as EFI_HANDLE.
  std::list<std::unique_ptr<HandleRec>> handles_;
  std::set<const void *> alive_;
  std::list<std::unique_ptr<Registration>> registrations_;
  std::vector<InstallRecord> installLog_;
  std::vector<InstallFault> installFaults_;
  uint64_t injectedInstallFailures_ = 0;
  uint64_t serial_ = 0;
};

}  // namespace platform
