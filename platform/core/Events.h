// Events, event groups and task priority levels. Notifications are queued and
// run when the TPL drops below theirs, as a DXE core does: a TPL_CALLBACK
// notification preempts code running at TPL_APPLICATION, and one signalled
// from inside a TPL_CALLBACK notification runs after that one returns.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <set>
#include <string>
#include <vector>

extern "C" {
#include "uefi/SystemTable.h"
}

namespace platform {

class EventQueue {
 public:
  // Runs a notification function (a call into firmware); false when the boot
  // ended meanwhile. The platform routes it through Platform::Call.
  using Guard = std::function<bool(const std::function<void()> &)>;

  struct NotifyRecord {
    EFI_EVENT event;
    EFI_TPL tpl;
  };

  EventQueue();
  ~EventQueue();
  EventQueue(const EventQueue &) = delete;
  EventQueue &operator=(const EventQueue &) = delete;

  // CreateEvent / CreateEventEx semantics (group may be NULL).
  EFI_STATUS Create(uint32_t type, EFI_TPL tpl, EFI_EVENT_NOTIFY fn, const void *ctx, const EFI_GUID *group,
                    EFI_EVENT *event);
  // Signals the event, or every event of its group when it has one, and runs
  // the notifications above the current TPL.
  EFI_STATUS Signal(EFI_EVENT event);
  EFI_STATUS Close(EFI_EVENT event);
  EFI_STATUS Check(EFI_EVENT event);
  // Signals every event of the group (as SignalEvent on a member would).
  void SignalGroup(const EFI_GUID &group);
  EFI_TPL Raise(EFI_TPL newTpl);
  void Restore(EFI_TPL oldTpl);
  // Raises to level unless the TPL is there already or above; returns the TPL
  // to restore. The core's own services use it to defer notifications.
  EFI_TPL RaiseAtLeast(EFI_TPL level) { return tpl_ < level ? Raise(level) : tpl_; }
  EFI_TPL CurrentTpl() const { return tpl_; }
  bool IsEvent(EFI_EVENT event) const;
  size_t OpenEvents() const { return events_.size(); }

  void SetGuard(Guard guard) { guard_ = std::move(guard); }
  // Called with every event that is being closed (the protocol database drops
  // its registrations).
  void SetCloseHook(std::function<void(EFI_EVENT)> hook) { closeHook_ = std::move(hook); }

  // Every notification function run, in order.
  const std::vector<NotifyRecord> &Notifications() const { return notifications_; }
  // Misuse of the TPL services (raising to a lower level, restoring to a
  // higher one), one line each.
  const std::vector<std::string> &Faults() const { return faults_; }

 private:
  struct Event;
  Event *Find(EFI_EVENT event) const;
  void SignalOne(Event *e);
  void Queue(Event *e);
  void Dispatch(EFI_TPL below);
  bool RunNotify(EFI_EVENT_NOTIFY fn, EFI_EVENT event, void *ctx);
  std::list<std::unique_ptr<Event>> events_;
  std::list<std::unique_ptr<Event>> closed_;  // kept so their addresses are never reused
  std::set<const void *> open_;
  std::vector<Event *> pending_;
  std::vector<NotifyRecord> notifications_;
  std::vector<std::string> faults_;
  Guard guard_;
  std::function<void(EFI_EVENT)> closeHook_;
  EFI_TPL tpl_ = TPL_APPLICATION;
};

}  // namespace platform
