#include "platform/core/Events.h"

#include <algorithm>
#include <cstdio>

namespace platform {

struct EventQueue::Event {
  uint32_t type;
  EFI_TPL tpl;
  EFI_EVENT_NOTIFY fn;
  void *ctx;
  bool hasGroup;
  EFI_GUID group;
  bool signaled = false;
  bool queued = false;
};

EventQueue::EventQueue() = default;
EventQueue::~EventQueue() = default;

namespace {

constexpr uint32_t kKnownTypeBits = EVT_TIMER | EVT_RUNTIME | EVT_NOTIFY_WAIT | EVT_NOTIFY_SIGNAL |
                                    EVT_SIGNAL_EXIT_BOOT_SERVICES | EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE;

// The TPL never drops below TPL_APPLICATION, so a notification at that level
// could never run; TPL_HIGH_LEVEL is for the core alone.
bool ValidNotifyTpl(EFI_TPL tpl) { return tpl == TPL_CALLBACK || tpl == TPL_NOTIFY; }

std::string TplFault(const char *what, EFI_TPL from, EFI_TPL to) {
  char line[96];
  std::snprintf(line, sizeof line, "%s from TPL %llu to TPL %llu", what, static_cast<unsigned long long>(from),
                static_cast<unsigned long long>(to));
  return line;
}

}  // namespace

EFI_STATUS EventQueue::Create(uint32_t type, EFI_TPL tpl, EFI_EVENT_NOTIFY fn, const void *ctx, const EFI_GUID *group,
                              EFI_EVENT *event) {
  if (event == nullptr) return EFI_INVALID_PARAMETER;
  if ((type & ~kKnownTypeBits) != 0) return EFI_INVALID_PARAMETER;
  const bool wait = (type & EVT_NOTIFY_WAIT) != 0;
  const bool signal = (type & EVT_NOTIFY_SIGNAL) != 0;
  if (wait && signal) return EFI_INVALID_PARAMETER;
  if ((wait || signal) && (fn == nullptr || !ValidNotifyTpl(tpl))) return EFI_INVALID_PARAMETER;
  // These two types name their own group; another one cannot be added.
  if (group != nullptr && (type == EVT_SIGNAL_EXIT_BOOT_SERVICES || type == EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE))
    return EFI_INVALID_PARAMETER;
  auto e = std::make_unique<Event>();
  e->type = type;
  e->tpl = tpl;
  e->fn = (wait || signal) ? fn : nullptr;
  e->ctx = const_cast<void *>(ctx);
  e->hasGroup = group != nullptr;
  e->group = group != nullptr ? *group : EFI_GUID{};
  *event = e.get();
  open_.insert(e.get());
  events_.push_back(std::move(e));
  return EFI_SUCCESS;
}

EventQueue::Event *EventQueue::Find(EFI_EVENT event) const {
  if (open_.count(event) == 0) return nullptr;
  return static_cast<Event *>(event);
}

bool EventQueue::IsEvent(EFI_EVENT event) const { return Find(event) != nullptr; }

void EventQueue::Queue(Event *e) {
  if (e->queued) return;
  e->queued = true;
  pending_.push_back(e);
}

void EventQueue::SignalOne(Event *e) {
  e->signaled = true;
  if ((e->type & EVT_NOTIFY_SIGNAL) != 0) Queue(e);
}

EFI_STATUS EventQueue::Signal(EFI_EVENT event) {
  Event *e = Find(event);
  if (e == nullptr) return EFI_INVALID_PARAMETER;
  if (!e->hasGroup) {
    SignalOne(e);
  } else {
    const EFI_GUID group = e->group;
    for (auto &member : events_)
      if (member->hasGroup && member->group == group) SignalOne(member.get());
  }
  Dispatch(tpl_);
  return EFI_SUCCESS;
}

void EventQueue::SignalGroup(const EFI_GUID &group) {
  for (auto &member : events_)
    if (member->hasGroup && member->group == group) SignalOne(member.get());
  Dispatch(tpl_);
}

EFI_STATUS EventQueue::Close(EFI_EVENT event) {
  Event *e = Find(event);
  if (e == nullptr) return EFI_INVALID_PARAMETER;
  if (closeHook_) closeHook_(event);
  pending_.erase(std::remove(pending_.begin(), pending_.end(), e), pending_.end());
  open_.erase(event);
  // The record is kept so a later event never gets this address: a stale
  // handle stays refused instead of naming someone else's event.
  for (auto it = events_.begin(); it != events_.end(); ++it) {
    if (it->get() == e) {
      closed_.splice(closed_.end(), events_, it);
      break;
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS EventQueue::Check(EFI_EVENT event) {
  Event *e = Find(event);
  if (e == nullptr) return EFI_INVALID_PARAMETER;
  if ((e->type & EVT_NOTIFY_SIGNAL) != 0) return EFI_INVALID_PARAMETER;
  if (!e->signaled && (e->type & EVT_NOTIFY_WAIT) != 0) {
    Queue(e);
    Dispatch(tpl_);
    // The notification may have closed the event.
    e = Find(event);
    if (e == nullptr) return EFI_NOT_READY;
  }
  if (!e->signaled) return EFI_NOT_READY;
  e->signaled = false;
  return EFI_SUCCESS;
}

EFI_TPL EventQueue::Raise(EFI_TPL newTpl) {
  const EFI_TPL old = tpl_;
  if (newTpl < old || newTpl > TPL_HIGH_LEVEL) {
    faults_.push_back(TplFault("RaiseTPL", old, newTpl));
    return old;
  }
  tpl_ = newTpl;
  return old;
}

void EventQueue::Restore(EFI_TPL oldTpl) {
  if (oldTpl > tpl_) {
    faults_.push_back(TplFault("RestoreTPL", tpl_, oldTpl));
    return;
  }
  Dispatch(oldTpl);
}

// Runs queued notifications above `below`, highest TPL first and in signal
// order within a level, then leaves the TPL at `below`. Only trivial locals
// live across the notification call: a reset or halt inside it leaves this
// frame by longjmp.
void EventQueue::Dispatch(EFI_TPL below) {
  for (;;) {
    Event *next = nullptr;
    size_t index = 0;
    for (size_t i = 0; i < pending_.size(); ++i) {
      if (pending_[i]->tpl > below && (next == nullptr || pending_[i]->tpl > next->tpl)) {
        next = pending_[i];
        index = i;
      }
    }
    if (next == nullptr) break;
    pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(index));
    next->queued = false;
    if ((next->type & EVT_NOTIFY_SIGNAL) != 0) next->signaled = false;
    tpl_ = next->tpl;
    notifications_.push_back({next, next->tpl});
    if (!RunNotify(next->fn, next, next->ctx)) break;
  }
  tpl_ = below;
}

bool EventQueue::RunNotify(EFI_EVENT_NOTIFY fn, EFI_EVENT event, void *ctx) {
  if (!guard_) {
    fn(event, ctx);
    return true;
  }
  // One pointer of capture keeps the std::function in its inline buffer, so
  // nothing is leaked if the call never returns.
  struct Pending {
    EFI_EVENT_NOTIFY fn;
    EFI_EVENT event;
    void *ctx;
  } call{fn, event, ctx};
  Pending *p = &call;
  return guard_([p] { p->fn(p->event, p->ctx); });
}

}  // namespace platform
