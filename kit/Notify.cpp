// Protocol-installation notification helper.
#include "kit/Notify.h"

#include "kit/Entry.h"

EFI_EVENT CreateProtocolNotifyEvent(const EFI_GUID *Protocol, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                                    VOID *NotifyContext, VOID **Registration, BOOLEAN SignalNow) {
  if (Protocol == nullptr || NotifyFunction == nullptr) return nullptr;
  EFI_EVENT Event = nullptr;
  if (EFI_ERROR(gBS->CreateEvent(EVT_NOTIFY_SIGNAL, NotifyTpl, NotifyFunction, NotifyContext, &Event))) return nullptr;
  // RegisterProtocolNotify needs somewhere to put the key even when the
  // caller has no use for it.
  VOID *UnusedRegistration = nullptr;
  VOID **Key = Registration != nullptr ? Registration : &UnusedRegistration;
  if (EFI_ERROR(gBS->RegisterProtocolNotify(Protocol, Event, Key))) {
    gBS->CloseEvent(Event);
    return nullptr;
  }
  if (SignalNow) gBS->SignalEvent(Event);
  return Event;
}
