// The protocol database: handles, interfaces, device-path matching and
// protocol-installation notifications with their registration positions.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include "uefi/SystemTable.h"
}

namespace platform {

class EventQueue;

class ProtocolDb {
 public:
  explicit ProtocolDb(EventQueue &events) : events_(events) {}
  ~ProtocolDb();

  EFI_STATUS Install(EFI_HANDLE *handle, const EFI_GUID &protocol, void *iface);
  EFI_STATUS Reinstall(EFI_HANDLE handle, const EFI_GUID &protocol, void *oldIface, void *newIface);
  EFI_STATUS Uninstall(EFI_HANDLE handle, const EFI_GUID &protocol, void *iface);
  EFI_STATUS Handle(EFI_HANDLE handle, const EFI_GUID &protocol, void **iface) const;
  EFI_STATUS Locate(const EFI_GUID &protocol, void *registration, void **iface);
  EFI_STATUS LocateHandle(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID *protocol, void *key, UINTN *bufferSize,
                          EFI_HANDLE *buffer);
  // Longest device-path match among handles carrying protocol; *path is
  // advanced to the remaining path.
  EFI_STATUS LocateDevicePath(const EFI_GUID &protocol, EFI_DEVICE_PATH_PROTOCOL **path, EFI_HANDLE *device) const;
  EFI_STATUS RegisterNotify(const EFI_GUID &protocol, EFI_EVENT event, void **registration);
  // Drop registrations of an event that is being closed.
  void ForgetEvent(EFI_EVENT event);

  bool IsHandle(EFI_HANDLE handle) const;
  std::vector<EFI_HANDLE> HandlesWith(const EFI_GUID &protocol) const;
  std::vector<EFI_GUID> ProtocolsOn(EFI_HANDLE handle) const;
  // A handle whose device path equals path exactly, if any.
  EFI_HANDLE HandleWithDevicePath(const EFI_DEVICE_PATH_PROTOCOL *path) const;

 private:
  struct Interface { EFI_GUID guid; void *iface; uint64_t serial; };
  struct HandleRec { std::vector<Interface> interfaces; };
  struct Registration;
  HandleRec *Rec(EFI_HANDLE handle) const;
  EventQueue &events_;
  std::list<std::unique_ptr<HandleRec>> handles_;  // stable addresses serve as EFI_HANDLE
  std::list<std::unique_ptr<Registration>> registrations_;
  uint64_t serial_ = 0;
};

}  // namespace platform
