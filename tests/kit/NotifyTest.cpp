// The protocol-notification helper over the platform's events and protocol
// database, and its clean-up when a step fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "KitPlatformFixture.h"
#include "kit/Notify.h"

namespace {

// Install and the helper must both use this GUID, or an installation would not reach the watcher.
constexpr EFI_GUID kWatched = {0x6A1EE763, 0xD47A, 0x43B4, {0xAA, 0xBE, 0xEF, 0x1D, 0xE2, 0xAB, 0x56, 0xFC}};

// What one notification function saw: the TPL it ran at, its context, and
// the handles that LocateHandle(ByRegisterNotify) reported from inside it.
struct Seen {
  EFI_TPL tpl;
  void *context;
  std::vector<EFI_HANDLE> handles;
};

// The helper stores the key in registration and OnInstalled reads it back through the context, so
// a Watcher must stay alive while its event can still be signalled.
struct Watcher {
  void *registration = nullptr;
  std::vector<Seen> calls;
};

// Boot services offer no direct query for the TPL, but RaiseTPL returns the previous one. Raising
// to the highest level is valid from any level, and the old level is restored at once.
EFI_TPL CurrentTpl() {
  const EFI_TPL tpl = gBS->RaiseTPL(TPL_HIGH_LEVEL);
  gBS->RestoreTPL(tpl);
  return tpl;
}

VOID EFIAPI OnInstalled(EFI_EVENT event, VOID *context) {
  auto *watcher = static_cast<Watcher *>(context);
  Seen seen{CurrentTpl(), context, {}};
  // Each successful lookup yields one handle not yet reported for this key, so the loop drains
  // what is pending and ends on the first error.
  for (;;) {
    EFI_HANDLE handle = nullptr;
    // LocateHandle updates the size it is given, so it is set afresh for each lookup.
    UINTN size = sizeof(handle);
    // Without a key there is nothing to look up, and the call is recorded with no handles.
    if (watcher->registration == nullptr ||
        EFI_ERROR(gBS->LocateHandle(ByRegisterNotify, nullptr, watcher->registration, &size, &handle))) {
      break;
    }
    seen.handles.push_back(handle);
    // A lookup that never ran dry would loop forever; stopping after the ninth handle turns that
    // into a failed comparison.
    if (seen.handles.size() > 8) break;
  }
  watcher->calls.push_back(seen);
}

class Notify : public KitOverPlatform {
 protected:
  EFI_HANDLE Install() {
    // A null handle asks for a new one, so each Install adds a separate handle, though all share
    // one interface pointer.
    EFI_HANDLE handle = nullptr;
    EXPECT_EQ(gBS->InstallProtocolInterface(&handle, &kWatched, EFI_NATIVE_INTERFACE, &interface_), EFI_SUCCESS);
    return handle;
  }
  int interface_ = 0;
};

TEST_F(Notify, SignalNowSeesEarlierInstancesThenEachLaterOne) {
  const EFI_HANDLE before = Install();
  Watcher watcher;
  const size_t openBefore = p.Events().OpenEvents();
  EFI_EVENT event =
      CreateProtocolNotifyEvent(&kWatched, TPL_CALLBACK, OnInstalled, &watcher, &watcher.registration, TRUE);
  ASSERT_NE(event, nullptr);
  EXPECT_NE(watcher.registration, nullptr);
  EXPECT_EQ(p.Events().OpenEvents(), openBefore + 1);

  ASSERT_EQ(watcher.calls.size(), 1u) << "signalled once at once";
  EXPECT_EQ(watcher.calls[0].tpl, TPL_CALLBACK);
  EXPECT_EQ(watcher.calls[0].context, &watcher);
  EXPECT_EQ(watcher.calls[0].handles, std::vector<EFI_HANDLE>{before});

  const EFI_HANDLE after = Install();
  ASSERT_EQ(watcher.calls.size(), 2u);
  EXPECT_EQ(watcher.calls[1].tpl, TPL_CALLBACK);
  EXPECT_EQ(watcher.calls[1].handles, std::vector<EFI_HANDLE>{after});
  EXPECT_EQ(gBS->CloseEvent(event), EFI_SUCCESS);
}

TEST_F(Notify, WithoutSignalNowOnlyLaterInstallationsNotify) {
  Install();
  Watcher watcher;
  EFI_EVENT event =
      CreateProtocolNotifyEvent(&kWatched, TPL_NOTIFY, OnInstalled, &watcher, &watcher.registration, FALSE);
  ASSERT_NE(event, nullptr);
  EXPECT_TRUE(watcher.calls.empty());

  const EFI_HANDLE after = Install();
  ASSERT_EQ(watcher.calls.size(), 1u);
  EXPECT_EQ(watcher.calls[0].tpl, TPL_NOTIFY);
  // No call has drained the earlier instance, so the list may hold it too; the check only asks
  // that the new handle is present.
  EXPECT_NE(std::find(watcher.calls[0].handles.begin(), watcher.calls[0].handles.end(), after),
            watcher.calls[0].handles.end());
}

TEST_F(Notify, RegistrationKeyIsOptional) {
  Watcher watcher;  // registration stays NULL: the notification only counts
  EFI_EVENT event = CreateProtocolNotifyEvent(&kWatched, TPL_CALLBACK, OnInstalled, &watcher, nullptr, FALSE);
  ASSERT_NE(event, nullptr);
  Install();
  EXPECT_EQ(watcher.calls.size(), 1u);
}

TEST_F(Notify, MissingProtocolOrFunctionCreatesNothing) {
  Watcher watcher;
  const size_t openBefore = p.Events().OpenEvents();
  // Signalling at once is requested in both calls, so a helper that went ahead in spite of the
  // null argument could show up in the calls or the event count.
  EXPECT_EQ(CreateProtocolNotifyEvent(nullptr, TPL_CALLBACK, OnInstalled, &watcher, &watcher.registration, TRUE),
            nullptr);
  EXPECT_EQ(CreateProtocolNotifyEvent(&kWatched, TPL_CALLBACK, nullptr, &watcher, &watcher.registration, TRUE),
            nullptr);
  EXPECT_EQ(p.Events().OpenEvents(), openBefore);
  EXPECT_TRUE(watcher.calls.empty());
}

// Boot services whose RegisterProtocolNotify or CreateEvent fails; the rest
// are the platform's.
struct Faulty {
  // Boot services are plain function pointers without a context, so the count has to be static. It
  // carries over between tests, and each test that reads it resets it first.
  static inline int registerCalls = 0;
  static EFI_STATUS EFIAPI FailRegister(const EFI_GUID *, EFI_EVENT, VOID **) {
    ++registerCalls;
    return EFI_OUT_OF_RESOURCES;
  }
  static EFI_STATUS EFIAPI FailCreate(UINT32, EFI_TPL, EFI_EVENT_NOTIFY, VOID *, EFI_EVENT *) {
    return EFI_OUT_OF_RESOURCES;
  }
};

TEST_F(Notify, FailedRegistrationClosesTheEvent) {
  // Working on a copy replaces one service while the platform's own table stays intact. The copy
  // must live as long as gBS points at it.
  EFI_BOOT_SERVICES faulty = *p.BootServices();
  faulty.RegisterProtocolNotify = Faulty::FailRegister;
  gBS = &faulty;
  Faulty::registerCalls = 0;
  Watcher watcher;
  const size_t openBefore = p.Events().OpenEvents();
  EXPECT_EQ(CreateProtocolNotifyEvent(&kWatched, TPL_CALLBACK, OnInstalled, &watcher, &watcher.registration, TRUE),
            nullptr);
  EXPECT_EQ(Faulty::registerCalls, 1);
  EXPECT_EQ(p.Events().OpenEvents(), openBefore) << "the event was left behind";
  EXPECT_TRUE(watcher.calls.empty()) << "a failed helper must not signal";
  // The real table is put back before an installation that would still notify if anything had
  // stayed registered.
  gBS = p.BootServices();
  Install();
  EXPECT_TRUE(watcher.calls.empty());
}

TEST_F(Notify, FailedCreateRegistersNothing) {
  EFI_BOOT_SERVICES faulty = *p.BootServices();
  faulty.CreateEvent = Faulty::FailCreate;
  // Registration is replaced only to count calls: a count of zero shows that the helper stopped at
  // the failed CreateEvent.
  faulty.RegisterProtocolNotify = Faulty::FailRegister;
  gBS = &faulty;
  Faulty::registerCalls = 0;
  Watcher watcher;
  EXPECT_EQ(CreateProtocolNotifyEvent(&kWatched, TPL_CALLBACK, OnInstalled, &watcher, &watcher.registration, TRUE),
            nullptr);
  EXPECT_EQ(Faulty::registerCalls, 0);
  EXPECT_TRUE(watcher.calls.empty());
}

}  // namespace
