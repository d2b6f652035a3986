// Protocol-installation notification: an event at NotifyTpl that fires for
// every later installation of Protocol; Registration receives the key for
// LocateHandle(ByRegisterNotify) (it may be NULL when the caller does not
// need it). When SignalNow is set the event is also signalled once at once,
// so instances installed before the call are seen. Returns the event, or NULL
// with nothing left behind when it cannot be created or registered.
#pragma once
#include "uefi/SystemTable.h"

EFI_EVENT CreateProtocolNotifyEvent(const EFI_GUID *Protocol, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                                    VOID *NotifyContext, VOID **Registration, BOOLEAN SignalNow);
