// Events, TPL and the notification queue: preemption, ordering, groups,
// CheckEvent and CloseEvent.
#include <gtest/gtest.h>

#include "CoreTestSupport.h"
#include "platform/core/Platform.h"

namespace platform_core_test {
namespace {

using platform::Platform;

class EventsTest : public ::testing::Test {
 protected:
  Platform p;
  // Initialised from p, so p has to be declared before it.
  EFI_BOOT_SERVICES *bs = p.BootServices();
  std::vector<std::string> log;

  EFI_EVENT Make(NotifyProbe &probe, EFI_TPL tpl, const EFI_GUID *group = nullptr, EFI_EVENT_NOTIFY fn = RecordNotify) {
    EFI_EVENT e = nullptr;
    EXPECT_EQ(bs->CreateEventEx(EVT_NOTIFY_SIGNAL, tpl, fn, &probe, group, &e), EFI_SUCCESS);
    return e;
  }
};

TEST_F(EventsTest, CallbackNotificationPreemptsApplicationLevel) {
  NotifyProbe a{&log, "A", bs};
  EFI_EVENT e = Make(a, TPL_CALLBACK);
  ASSERT_EQ(bs->SignalEvent(e), EFI_SUCCESS);
  // It ran inside SignalEvent, at its own level; the caller is back at its own.
  EXPECT_EQ(log, std::vector<std::string>{"A"});
  EXPECT_EQ(a.seenTpl, TPL_CALLBACK);
  EXPECT_EQ(p.Events().CurrentTpl(), TPL_APPLICATION);
}

// Inside A (TPL_CALLBACK): signal B (TPL_CALLBACK) and C (TPL_NOTIFY). C
// preempts A at once; B waits until A returns.
struct Nested {
  std::vector<std::string> *log;
  EFI_BOOT_SERVICES *bs;
  EFI_EVENT b;
  EFI_EVENT c;
};

// Writes a line before and after each signal, so the log shows whether a notification ran inside
// SignalEvent or only after this function returned.
VOID EFIAPI NestedNotify(EFI_EVENT, VOID *context) {
  auto *n = static_cast<Nested *>(context);
  n->log->push_back("A start");
  n->bs->SignalEvent(n->b);
  n->log->push_back("A after B");
  n->bs->SignalEvent(n->c);
  n->log->push_back("A end");
}

TEST_F(EventsTest, SignalFromInsideANotificationRunsByLevel) {
  NotifyProbe b{&log, "B", bs};
  NotifyProbe c{&log, "C", bs};
  Nested nested{&log, bs, Make(b, TPL_CALLBACK), Make(c, TPL_NOTIFY)};
  EFI_EVENT a = nullptr;
  ASSERT_EQ(bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, NestedNotify, &nested, &a), EFI_SUCCESS);
  ASSERT_EQ(bs->SignalEvent(a), EFI_SUCCESS);
  // B has the same level as A and is only queued, so "A after B" comes first. C is higher and runs
  // inside the second SignalEvent, ahead of "A end". B gets its turn once A is done.
  EXPECT_EQ(log, (std::vector<std::string>{"A start", "A after B", "C", "A end", "B"}));
  EXPECT_EQ(c.seenTpl, TPL_NOTIFY);
  EXPECT_EQ(b.seenTpl, TPL_CALLBACK);
}

TEST_F(EventsTest, RestoreTplRunsPendingNotificationsHighestFirst) {
  NotifyProbe x{&log, "X callback", bs};
  NotifyProbe y{&log, "Y notify", bs};
  NotifyProbe z{&log, "Z callback", bs};
  EFI_EVENT ex = Make(x, TPL_CALLBACK), ey = Make(y, TPL_NOTIFY), ez = Make(z, TPL_CALLBACK);
  // At TPL_HIGH_LEVEL no notification can run, so the four signals below only fill the queue.
  const EFI_TPL old = bs->RaiseTPL(TPL_HIGH_LEVEL);
  EXPECT_EQ(old, TPL_APPLICATION);
  bs->SignalEvent(ex);
  bs->SignalEvent(ey);
  bs->SignalEvent(ez);
  bs->SignalEvent(ex);  // already pending: runs once
  EXPECT_TRUE(log.empty());
  bs->RestoreTPL(TPL_CALLBACK);
  // Only the level above the new TPL ran.
  EXPECT_EQ(log, std::vector<std::string>{"Y notify"});
  bs->RestoreTPL(old);
  // X and Z share a level and so run in the order they were signalled.
  EXPECT_EQ(log, (std::vector<std::string>{"Y notify", "X callback", "Z callback"}));
  EXPECT_EQ(p.Events().CurrentTpl(), TPL_APPLICATION);
  // Three runs for four signals, as the second signal of X fell on one already pending.
  EXPECT_EQ(p.Events().Notifications().size(), 3u);
}

// A raise must not go down and a restore must not go up. Each wrong call leaves the level alone
// and adds one fault; the plain restore at the end adds none of its own and brings the level back.
TEST_F(EventsTest, TplMisuseIsRecorded) {
  EXPECT_EQ(bs->RaiseTPL(TPL_NOTIFY), TPL_APPLICATION);
  // Even a refused raise returns the current level, so the caller still gets a value it can
  // restore.
  EXPECT_EQ(bs->RaiseTPL(TPL_CALLBACK), TPL_NOTIFY);  // lower: refused
  EXPECT_EQ(p.Events().CurrentTpl(), TPL_NOTIFY);
  bs->RestoreTPL(TPL_HIGH_LEVEL);  // higher: refused
  EXPECT_EQ(p.Events().CurrentTpl(), TPL_NOTIFY);
  EXPECT_EQ(p.Events().Faults().size(), 2u);
  bs->RestoreTPL(TPL_APPLICATION);
  EXPECT_EQ(p.Events().CurrentTpl(), TPL_APPLICATION);
}

// Only e1 is signalled, yet the whole group runs: m2 first for its higher level, then m1 and m3 in
// the order they were created. The event of another group stays silent.
TEST_F(EventsTest, SignallingAGroupMemberSignalsTheGroup) {
  NotifyProbe m1{&log, "m1", bs}, m2{&log, "m2", bs}, m3{&log, "m3", bs}, other{&log, "other", bs};
  EFI_EVENT e1 = Make(m1, TPL_CALLBACK, &kGroup);
  EFI_EVENT e2 = Make(m2, TPL_NOTIFY, &kGroup);
  Make(m3, TPL_CALLBACK, &kGroup);
  Make(other, TPL_CALLBACK, &kGuidA);
  ASSERT_EQ(bs->SignalEvent(e1), EFI_SUCCESS);
  EXPECT_EQ(log, (std::vector<std::string>{"m2", "m1", "m3"}));

  log.clear();
  ASSERT_EQ(bs->CloseEvent(e2), EFI_SUCCESS);
  // Signals by GUID with no member event in hand; the closed m2 has left the group.
  p.Events().SignalGroup(kGroup);
  EXPECT_EQ(log, (std::vector<std::string>{"m1", "m3"}));
}

// The table's GUID doubles as the event group that is signalled, so the notification runs before
// the install call returns.
TEST_F(EventsTest, ConfigurationTableInstallSignalsItsGroup) {
  NotifyProbe m{&log, "table", bs};
  Make(m, TPL_CALLBACK, &kGuidB);
  int table = 0;
  ASSERT_EQ(bs->InstallConfigurationTable(&kGuidB, &table), EFI_SUCCESS);
  EXPECT_EQ(log, std::vector<std::string>{"table"});
}

TEST_F(EventsTest, ClosedEventsNeitherRunNorAcceptCalls) {
  NotifyProbe a{&log, "A", bs};
  EFI_EVENT e = Make(a, TPL_CALLBACK);
  // Raising above TPL_CALLBACK keeps the signalled event pending, so that the close has a queued
  // notification to remove. Without the raise it would already have run.
  const EFI_TPL old = bs->RaiseTPL(TPL_NOTIFY);
  bs->SignalEvent(e);
  ASSERT_EQ(bs->CloseEvent(e), EFI_SUCCESS);
  bs->RestoreTPL(old);
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(bs->SignalEvent(e), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->CloseEvent(e), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->CheckEvent(e), EFI_INVALID_PARAMETER);
  EXPECT_EQ(p.Events().OpenEvents(), 0u);
}

// A closed event's handle stays dead even when a new event is created right
// after it: it must never come to name the new one.
TEST_F(EventsTest, ClosedEventHandleNeverNamesALaterEvent) {
  NotifyProbe first{&log, "first", bs};
  NotifyProbe second{&log, "second", bs};
  std::vector<EFI_EVENT> closed;
  // Closes several events in a row to give a platform that reuses storage or numbers more chances
  // to hand out an old handle again.
  for (int i = 0; i < 8; ++i) {
    EFI_EVENT e = Make(first, TPL_CALLBACK, &kGroup);
    ASSERT_EQ(bs->CloseEvent(e), EFI_SUCCESS);
    closed.push_back(e);
  }
  EFI_EVENT later = Make(second, TPL_CALLBACK);
  for (EFI_EVENT e : closed) {
    EXPECT_NE(e, later);
    EXPECT_EQ(bs->SignalEvent(e), EFI_INVALID_PARAMETER);
    EXPECT_EQ(bs->CheckEvent(e), EFI_INVALID_PARAMETER);
    EXPECT_EQ(bs->CloseEvent(e), EFI_INVALID_PARAMETER);
  }
  EXPECT_TRUE(log.empty());
  void *registration = nullptr;
  // Registration has to check the handle as well, or a dead event could be tied to a protocol.
  EXPECT_EQ(bs->RegisterProtocolNotify(&kGuidA, closed.back(), &registration), EFI_INVALID_PARAMETER);
  // Closed members are not part of their group any more.
  p.Events().SignalGroup(kGroup);
  EXPECT_TRUE(log.empty());
  ASSERT_EQ(bs->SignalEvent(later), EFI_SUCCESS);
  EXPECT_EQ(log, std::vector<std::string>{"second"});
  EXPECT_EQ(p.Events().OpenEvents(), 1u);
}

// Serves a wait event: signalling it from its own notification is what makes the running
// CheckEvent succeed.
VOID EFIAPI SignalSelf(EFI_EVENT event, VOID *context) {
  auto *bs = static_cast<EFI_BOOT_SERVICES *>(context);
  bs->SignalEvent(event);
}

TEST_F(EventsTest, CheckEvent) {
  EFI_EVENT plain = nullptr;
  // An event of type 0 has no notification, so level 0 and a null function are accepted.
  ASSERT_EQ(bs->CreateEvent(0, 0, nullptr, nullptr, &plain), EFI_SUCCESS);
  EXPECT_EQ(bs->CheckEvent(plain), EFI_NOT_READY);
  ASSERT_EQ(bs->SignalEvent(plain), EFI_SUCCESS);
  EXPECT_EQ(bs->CheckEvent(plain), EFI_SUCCESS);
  EXPECT_EQ(bs->CheckEvent(plain), EFI_NOT_READY);  // the check cleared it

  // A wait event's notification runs on the check and may signal it.
  EFI_EVENT wait = nullptr;
  ASSERT_EQ(bs->CreateEvent(EVT_NOTIFY_WAIT, TPL_CALLBACK, SignalSelf, bs, &wait), EFI_SUCCESS);
  // The event was not signalled before the check. CheckEvent runs the notification first, looks at
  // the state again and so succeeds at the first call.
  EXPECT_EQ(bs->CheckEvent(wait), EFI_SUCCESS);

  NotifyProbe a{&log, "A", bs};
  // An event with a signal notification is meant to be served by that function and can't be
  // polled.
  EXPECT_EQ(bs->CheckEvent(Make(a, TPL_CALLBACK)), EFI_INVALID_PARAMETER);
}

// Each case differs from a valid call in one respect, so the error can be traced to that argument.
TEST_F(EventsTest, CreateEventArgumentErrors) {
  NotifyProbe a{&log, "A", bs};
  EFI_EVENT e = nullptr;
  struct Case {
    const char *what;
    UINT32 type;
    EFI_TPL tpl;
    EFI_EVENT_NOTIFY fn;
    EFI_EVENT *out;
  };
  const Case cases[] = {
      {"no event pointer", EVT_NOTIFY_SIGNAL, TPL_CALLBACK, RecordNotify, nullptr},
      {"wait and signal", EVT_NOTIFY_SIGNAL | EVT_NOTIFY_WAIT, TPL_CALLBACK, RecordNotify, &e},
      {"no notify function", EVT_NOTIFY_SIGNAL, TPL_CALLBACK, nullptr, &e},
      {"notify at high level", EVT_NOTIFY_SIGNAL, TPL_HIGH_LEVEL, RecordNotify, &e},
      // The TPL never drops below TPL_APPLICATION, so such a notification could never run.
      {"signal notify at application level", EVT_NOTIFY_SIGNAL, TPL_APPLICATION, RecordNotify, &e},
      {"wait notify at application level", EVT_NOTIFY_WAIT, TPL_APPLICATION, RecordNotify, &e},
      {"unknown type bit", 0x00001000u, TPL_CALLBACK, RecordNotify, &e},
  };
  for (const Case &c : cases)
    EXPECT_EQ(bs->CreateEvent(c.type, c.tpl, c.fn, &a, c.out), EFI_INVALID_PARAMETER) << c.what;
  // The exit-boot-services type already implies its own group, so naming another one as well is
  // refused.
  EXPECT_EQ(bs->CreateEventEx(EVT_SIGNAL_EXIT_BOOT_SERVICES, TPL_CALLBACK, RecordNotify, &a, &kGroup, &e),
            EFI_INVALID_PARAMETER);
  // None of the refused calls may leave a half-made event behind.
  EXPECT_EQ(p.Events().OpenEvents(), 0u);
}

// Registration positions: instances installed before the registration are
// reported one by one; the event fires only for later installations.
class RegistrationTest : public EventsTest {
 protected:
  // The values do not matter; the three addresses serve as distinct interface pointers.
  int i1 = 1, i2 = 2, i3 = 3;
  EFI_HANDLE h1 = nullptr, h2 = nullptr;
  NotifyProbe probe{&log, "installed", bs};
  EFI_EVENT event = nullptr;
  void *registration = nullptr;

  // Both installs come before the registration, so each test starts with two unreported instances
  // and an event that has not fired.
  void SetUp() override {
    ASSERT_EQ(bs->InstallProtocolInterface(&h1, &kGuidA, EFI_NATIVE_INTERFACE, &i1), EFI_SUCCESS);
    ASSERT_EQ(bs->InstallProtocolInterface(&h2, &kGuidA, EFI_NATIVE_INTERFACE, &i2), EFI_SUCCESS);
    event = Make(probe, TPL_CALLBACK);
    ASSERT_EQ(bs->RegisterProtocolNotify(&kGuidA, event, &registration), EFI_SUCCESS);
  }

  // Asks for the next instance of the registration. There is room for one handle, which is what a
  // ByRegisterNotify search returns, and each success moves the position forward.
  EFI_STATUS Next(EFI_HANDLE *out) {
    UINTN size = sizeof *out;
    return bs->LocateHandle(ByRegisterNotify, nullptr, registration, &size, out);
  }
};

// The position takes in old and new instances alike: after h1 and h2 it is at its end, and a later
// install fires the event and gives it one more handle to report.
TEST_F(RegistrationTest, EarlierInstancesAreReportedButDoNotSignal) {
  EXPECT_TRUE(log.empty());
  EFI_HANDLE h = nullptr;
  ASSERT_EQ(Next(&h), EFI_SUCCESS);
  EXPECT_EQ(h, h1);
  ASSERT_EQ(Next(&h), EFI_SUCCESS);
  EXPECT_EQ(h, h2);
  EXPECT_EQ(Next(&h), EFI_NOT_FOUND);

  EFI_HANDLE h3 = nullptr;
  ASSERT_EQ(bs->InstallProtocolInterface(&h3, &kGuidA, EFI_NATIVE_INTERFACE, &i3), EFI_SUCCESS);
  EXPECT_EQ(log, std::vector<std::string>{"installed"});
  ASSERT_EQ(Next(&h), EFI_SUCCESS);
  EXPECT_EQ(h, h3);
  EXPECT_EQ(Next(&h), EFI_NOT_FOUND);
}

TEST_F(RegistrationTest, OtherProtocolsDoNotSignal) {
  EFI_HANDLE h = nullptr;
  ASSERT_EQ(bs->InstallProtocolInterface(&h, &kGuidB, EFI_NATIVE_INTERFACE, &i3), EFI_SUCCESS);
  EXPECT_TRUE(log.empty());
}

// A caller may ask for the size first with an empty buffer. If that moved the position, h1 would
// be lost, so the next call has to return it still.
TEST_F(RegistrationTest, BufferTooSmallDoesNotAdvance) {
  EFI_HANDLE h = nullptr;
  UINTN size = 0;
  EXPECT_EQ(bs->LocateHandle(ByRegisterNotify, nullptr, registration, &size, nullptr), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, sizeof(EFI_HANDLE));
  ASSERT_EQ(Next(&h), EFI_SUCCESS);
  EXPECT_EQ(h, h1);
}

// LocateProtocol and LocateHandle use one position per registration: the first takes h1's
// interface, so the second goes on with h2. At the end the interface pointer is set to null along
// with the error.
TEST_F(RegistrationTest, LocateProtocolSharesThePosition) {
  void *iface = nullptr;
  ASSERT_EQ(bs->LocateProtocol(&kGuidA, registration, &iface), EFI_SUCCESS);
  EXPECT_EQ(iface, &i1);
  EFI_HANDLE h = nullptr;
  ASSERT_EQ(Next(&h), EFI_SUCCESS);
  EXPECT_EQ(h, h2);
  EXPECT_EQ(bs->LocateProtocol(&kGuidA, registration, &iface), EFI_NOT_FOUND);
  EXPECT_EQ(iface, nullptr);
}

// h1 is removed while still unreported, so the position must pass over it and not return a handle
// without the protocol.
TEST_F(RegistrationTest, UninstalledInstancesAreSkipped) {
  ASSERT_EQ(bs->UninstallProtocolInterface(h1, &kGuidA, &i1), EFI_SUCCESS);
  EFI_HANDLE h = nullptr;
  ASSERT_EQ(Next(&h), EFI_SUCCESS);
  EXPECT_EQ(h, h2);
}

// Two instances are waiting, but this search gives one handle per call even in the buffer form.
// The buffer comes from the pool and is freed by the caller.
TEST_F(RegistrationTest, LocateHandleBufferByRegisterNotifyGivesOneHandle) {
  UINTN count = 0;
  EFI_HANDLE *handles = nullptr;
  ASSERT_EQ(bs->LocateHandleBuffer(ByRegisterNotify, nullptr, registration, &count, &handles), EFI_SUCCESS);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(handles[0], h1);
  bs->FreePool(handles);
}

// The registration belongs to its event: after the close, installs no longer notify, and the old
// key gives EFI_INVALID_PARAMETER instead of the EFI_NOT_FOUND of a position at its end.
TEST_F(RegistrationTest, ClosingTheEventDropsTheRegistration) {
  ASSERT_EQ(bs->CloseEvent(event), EFI_SUCCESS);
  EFI_HANDLE h3 = nullptr;
  ASSERT_EQ(bs->InstallProtocolInterface(&h3, &kGuidA, EFI_NATIVE_INTERFACE, &i3), EFI_SUCCESS);
  EXPECT_TRUE(log.empty());
  EFI_HANDLE h = nullptr;
  EXPECT_EQ(Next(&h), EFI_INVALID_PARAMETER);
  void *iface = nullptr;
  EXPECT_EQ(bs->LocateProtocol(&kGuidA, registration, &iface), EFI_INVALID_PARAMETER);
}

TEST_F(RegistrationTest, RegisterArgumentErrors) {
  void *r = nullptr;
  EXPECT_EQ(bs->RegisterProtocolNotify(nullptr, event, &r), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->RegisterProtocolNotify(&kGuidA, event, nullptr), EFI_INVALID_PARAMETER);
  // The address of a local variable is not an event, so it has to be refused like a null argument.
  EXPECT_EQ(bs->RegisterProtocolNotify(&kGuidA, &r, &r), EFI_INVALID_PARAMETER);
}

// A notification that installs the protocol it listens for does not run
// again inside itself: it is at TPL_CALLBACK and runs after it returns.
struct Reinstaller {
  EFI_BOOT_SERVICES *bs;
  std::vector<std::string> *log;
  int runs = 0;
  int iface = 0;
};

VOID EFIAPI InstallAgain(EFI_EVENT, VOID *context) {
  auto *r = static_cast<Reinstaller *>(context);
  // Keeps its own copy of the number, so "start" and "end" would still match if another run came
  // in between.
  const int run = ++r->runs;
  r->log->push_back("start " + std::to_string(run));
  // Only the first run installs; without this limit each run would queue the next and the install
  // would never return.
  if (run == 1) {
    EFI_HANDLE h = nullptr;
    r->bs->InstallProtocolInterface(&h, &kGuidB, EFI_NATIVE_INTERFACE, &r->iface);
  }
  r->log->push_back("end " + std::to_string(run));
}

TEST_F(EventsTest, InstallNotificationFromInsideANotificationIsDeferred) {
  Reinstaller r{bs, &log};
  EFI_EVENT e = nullptr;
  void *registration = nullptr;
  ASSERT_EQ(bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, InstallAgain, &r, &e), EFI_SUCCESS);
  ASSERT_EQ(bs->RegisterProtocolNotify(&kGuidB, e, &registration), EFI_SUCCESS);
  int first = 0;
  EFI_HANDLE h = nullptr;
  ASSERT_EQ(bs->InstallProtocolInterface(&h, &kGuidB, EFI_NATIVE_INTERFACE, &first), EFI_SUCCESS);
  // Had the second run been nested, "start 2" would come before "end 1". Both runs are over before
  // the outer install returns, as the caller is below TPL_CALLBACK.
  EXPECT_EQ(log, (std::vector<std::string>{"start 1", "end 1", "start 2", "end 2"}));
}

}  // namespace
}  // namespace platform_core_test
