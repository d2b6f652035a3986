// Events, event groups and task priority levels. Notifications are queued and
// run when the TPL drops below theirs, as a DXE core does: a TPL_CALLBACK
// notification preempts code running at TPL_APPLICATION.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <vector>

extern "C" {
#include "uefi/SystemTable.h"
}

namespace platform {

class EventQueue {
 public:
  EFI_STATUS Create(uint32_t type, EFI_TPL tpl, EFI_EVENT_NOTIFY fn, const void *ctx, const EFI_GUID *group,
                    EFI_EVENT *event);
  EFI_STATUS Signal(EFI_EVENT event);
  EFI_STATUS Close(EFI_EVENT event);
  EFI_STATUS Check(EFI_EVENT event);
  // Signals every event of the group (as SignalEvent on a member would).
  void SignalGroup(const EFI_GUID &group);
  EFI_TPL Raise(EFI_TPL newTpl);
  void Restore(EFI_TPL oldTpl);
  EFI_TPL CurrentTpl() const { return tpl_; }
  bool IsEvent(EFI_EVENT event) const;
  size_t OpenEvents() const;

 private:
  struct Event;
  void Dispatch(EFI_TPL below);
  std::list<std::unique_ptr<Event>> events_;
  std::vector<Event *> pending_;
  EFI_TPL tpl_ = TPL_APPLICATION;
};

}  // namespace platform
