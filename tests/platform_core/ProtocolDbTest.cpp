// The protocol database through the boot-services table: install, locate,
// uninstall, the LocateHandle search types, LocateDevicePath and the
// all-or-nothing multiple install.
#include <gtest/gtest.h>

#include "CoreTestSupport.h"
#include "platform/core/Platform.h"

namespace platform_core_test {
namespace {

using platform::Platform;

// Exercises the protocol database through the boot services table and checks the result both by
// lookups and by the platform's own view in Protocols(). Handles come from installing on a null
// handle, and they disappear when their last interface is removed. The fixture supplies the
// platform, the table and three integers whose addresses stand for interfaces.
// LocateDevicePathTest builds on it with three handles that carry nested device paths. Failing
// calls are followed by checks that handles, interfaces, the install log and notifications stayed
// as they were.
class ProtocolDbTest : public ::testing::Test {
 protected:
  Platform p;
  EFI_BOOT_SERVICES *bs = p.BootServices();
  // The tests compare the addresses of these integers and not their values.
  int ifaceA = 1, ifaceB = 2, ifaceC = 3;

  // The handle is passed by value and returned, so a null argument yields the newly created
  // handle. It uses EXPECT because the fatal ASSERT macros need a function that returns void.
  EFI_HANDLE InstallA(EFI_HANDLE handle, void *iface) {
    EXPECT_EQ(bs->InstallProtocolInterface(&handle, &kGuidA, EFI_NATIVE_INTERFACE, iface), EFI_SUCCESS);
    return handle;
  }
};

TEST_F(ProtocolDbTest, InstallOnNullHandleCreatesAHandle) {
  EFI_HANDLE h = nullptr;
  ASSERT_EQ(bs->InstallProtocolInterface(&h, &kGuidA, EFI_NATIVE_INTERFACE, &ifaceA), EFI_SUCCESS);
  ASSERT_NE(h, nullptr);
  // The new handle is confirmed by three routes: the database itself, a lookup on the handle and a
  // search by GUID.
  EXPECT_TRUE(p.Protocols().IsHandle(h));
  void *iface = nullptr;
  EXPECT_EQ(bs->HandleProtocol(h, &kGuidA, &iface), EFI_SUCCESS);
  EXPECT_EQ(iface, &ifaceA);
  EXPECT_EQ(bs->LocateProtocol(&kGuidA, nullptr, &iface), EFI_SUCCESS);
  EXPECT_EQ(iface, &ifaceA);
  ASSERT_FALSE(p.Protocols().InstallLog().empty());
  // The log grows at the end, so back() is the installation just made.
  EXPECT_EQ(p.Protocols().InstallLog().back().handle, h);
  EXPECT_EQ(p.Protocols().InstallLog().back().iface, &ifaceA);
}

TEST_F(ProtocolDbTest, SecondInstallOfTheSameGuidOnAHandleIsRefused) {
  EFI_HANDLE h = InstallA(nullptr, &ifaceA);
  // The install call may write through its handle argument. Working on a copy keeps h as the value
  // to compare with.
  EFI_HANDLE same = h;
  EXPECT_EQ(bs->InstallProtocolInterface(&same, &kGuidA, EFI_NATIVE_INTERFACE, &ifaceB), EFI_INVALID_PARAMETER);
  void *iface = nullptr;
  // The refused install must leave the first interface in place rather than replace it.
  ASSERT_EQ(bs->HandleProtocol(h, &kGuidA, &iface), EFI_SUCCESS);
  EXPECT_EQ(iface, &ifaceA);
  // Another GUID on the same handle is fine.
  EXPECT_EQ(bs->InstallProtocolInterface(&same, &kGuidB, EFI_NATIVE_INTERFACE, &ifaceB), EFI_SUCCESS);
  EXPECT_EQ(same, h);
  EXPECT_EQ(p.Protocols().ProtocolsOn(h).size(), 2u);
}

TEST_F(ProtocolDbTest, InstallArgumentErrors) {
  EFI_HANDLE h = nullptr;
  EXPECT_EQ(bs->InstallProtocolInterface(nullptr, &kGuidA, EFI_NATIVE_INTERFACE, &ifaceA), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->InstallProtocolInterface(&h, nullptr, EFI_NATIVE_INTERFACE, &ifaceA), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->InstallProtocolInterface(&h, &kGuidA, static_cast<EFI_INTERFACE_TYPE>(1), &ifaceA),
            EFI_INVALID_PARAMETER);
  // The address of a local variable is non-null but was not issued by the database, so it must be
  // refused as a handle.
  EFI_HANDLE bogus = &h;
  EXPECT_EQ(bs->InstallProtocolInterface(&bogus, &kGuidA, EFI_NATIVE_INTERFACE, &ifaceA), EFI_INVALID_PARAMETER);
  // None of the refused calls may leave the GUID installed on a handle.
  EXPECT_TRUE(p.Protocols().HandlesWith(kGuidA).empty());
}

TEST_F(ProtocolDbTest, UninstallRemovesTheInterfaceAndTheLastOneTheHandle) {
  EFI_HANDLE h = InstallA(nullptr, &ifaceA);
  EFI_HANDLE same = h;
  ASSERT_EQ(bs->InstallProtocolInterface(&same, &kGuidB, EFI_NATIVE_INTERFACE, &ifaceB), EFI_SUCCESS);
  // GUID and interface must match together. Naming another interface removes nothing.
  EXPECT_EQ(bs->UninstallProtocolInterface(h, &kGuidA, &ifaceB), EFI_NOT_FOUND);  // wrong interface
  ASSERT_EQ(bs->UninstallProtocolInterface(h, &kGuidA, &ifaceA), EFI_SUCCESS);
  // The out pointer starts as non-null, so the null check shows that the failed lookup cleared it.
  void *iface = &ifaceC;
  EXPECT_EQ(bs->HandleProtocol(h, &kGuidA, &iface), EFI_UNSUPPORTED);
  EXPECT_EQ(iface, nullptr);
  EXPECT_EQ(bs->LocateProtocol(&kGuidA, nullptr, &iface), EFI_NOT_FOUND);
  // The handle lives on because kGuidB is still installed on it.
  EXPECT_TRUE(p.Protocols().IsHandle(h));
  ASSERT_EQ(bs->UninstallProtocolInterface(h, &kGuidB, &ifaceB), EFI_SUCCESS);
  EXPECT_FALSE(p.Protocols().IsHandle(h));
  // The status changes with the state of the handle: a live handle without the protocol gives
  // EFI_UNSUPPORTED, a dead one EFI_INVALID_PARAMETER.
  EXPECT_EQ(bs->HandleProtocol(h, &kGuidB, &iface), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->UninstallProtocolInterface(h, &kGuidB, &ifaceB), EFI_INVALID_PARAMETER);
  // A stale handle never comes back as a new one.
  EXPECT_NE(InstallA(nullptr, &ifaceA), h);
}

TEST_F(ProtocolDbTest, HandleProtocolAndOpenProtocolModes) {
  EFI_HANDLE h = InstallA(nullptr, &ifaceA);
  void *iface = nullptr;
  EXPECT_EQ(bs->HandleProtocol(h, &kGuidA, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->HandleProtocol(nullptr, &kGuidA, &iface), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->HandleProtocol(h, nullptr, &iface), EFI_INVALID_PARAMETER);

  struct Case {
    UINT32 attributes;
    const EFI_GUID *guid;
    bool passInterface;
    EFI_STATUS expected;
    void *expectedIface;
  };
  // The mode decides whether the out pointer is needed. With a null one, GET_PROTOCOL is an
  // argument error, while TEST_PROTOCOL answers by status alone.
  const Case cases[] = {
      {EFI_OPEN_PROTOCOL_GET_PROTOCOL, &kGuidA, true, EFI_SUCCESS, &ifaceA},
      {EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL, &kGuidA, true, EFI_SUCCESS, &ifaceA},
      {EFI_OPEN_PROTOCOL_GET_PROTOCOL, &kGuidB, true, EFI_UNSUPPORTED, nullptr},
      {EFI_OPEN_PROTOCOL_GET_PROTOCOL, &kGuidA, false, EFI_INVALID_PARAMETER, nullptr},
      {EFI_OPEN_PROTOCOL_TEST_PROTOCOL, &kGuidA, false, EFI_SUCCESS, nullptr},
      {EFI_OPEN_PROTOCOL_TEST_PROTOCOL, &kGuidB, false, EFI_UNSUPPORTED, nullptr},
  };
  for (const Case &c : cases) {
    // A dummy value makes an unwritten pointer visible: the kGuidB row must turn it into null.
    void *out = &ifaceC;
    EXPECT_EQ(bs->OpenProtocol(h, c.guid, c.passInterface ? &out : nullptr, nullptr, nullptr, c.attributes), c.expected)
        << "attributes " << c.attributes;
    if (c.passInterface) {
      EXPECT_EQ(out, c.expectedIface) << "attributes " << c.attributes;
    }
  }
}

TEST_F(ProtocolDbTest, LocateProtocolReturnsTheOldestInstance) {
  InstallA(nullptr, &ifaceA);
  InstallA(nullptr, &ifaceB);
  void *iface = nullptr;
  ASSERT_EQ(bs->LocateProtocol(&kGuidA, nullptr, &iface), EFI_SUCCESS);
  EXPECT_EQ(iface, &ifaceA);
  EXPECT_EQ(bs->LocateProtocol(&kGuidA, nullptr, nullptr), EFI_INVALID_PARAMETER);
  // The pointer still holds ifaceA from the successful search, so the null below proves that a
  // failed search clears it.
  EXPECT_EQ(bs->LocateProtocol(&kGuidB, nullptr, &iface), EFI_NOT_FOUND);
  EXPECT_EQ(iface, nullptr);
}

TEST_F(ProtocolDbTest, LocateHandleByProtocolAndAllHandles) {
  EFI_HANDLE h1 = InstallA(nullptr, &ifaceA);
  EFI_HANDLE h2 = nullptr;
  ASSERT_EQ(bs->InstallProtocolInterface(&h2, &kGuidB, EFI_NATIVE_INTERFACE, &ifaceB), EFI_SUCCESS);
  EFI_HANDLE h3 = InstallA(nullptr, &ifaceC);

  EFI_HANDLE buffer[8] = {};
  // The size is in bytes and works both ways: capacity going in, bytes used coming out. With
  // handles of 8 bytes it goes in as 64 and comes back as 16.
  UINTN size = sizeof buffer;
  ASSERT_EQ(bs->LocateHandle(ByProtocol, &kGuidA, nullptr, &size, buffer), EFI_SUCCESS);
  ASSERT_EQ(size, 2 * sizeof(EFI_HANDLE));
  // The result follows creation order and skips h2, which carries kGuidB alone.
  EXPECT_EQ(buffer[0], h1);
  EXPECT_EQ(buffer[1], h3);

  // The platform handle (HOST_HW_PROTOCOL) comes first in creation order.
  size = sizeof buffer;
  // This search takes no GUID. It finds the three handles made here plus the platform's own, hence
  // four.
  ASSERT_EQ(bs->LocateHandle(AllHandles, nullptr, nullptr, &size, buffer), EFI_SUCCESS);
  ASSERT_EQ(size, 4 * sizeof(EFI_HANDLE));
  EXPECT_EQ(buffer[0], p.PlatformHandle());
  EXPECT_EQ(buffer[1], h1);
  EXPECT_EQ(buffer[2], h2);
  EXPECT_EQ(buffer[3], h3);
}

TEST_F(ProtocolDbTest, LocateHandleBufferTooSmallAndNotFound) {
  InstallA(nullptr, &ifaceA);
  InstallA(nullptr, &ifaceB);
  EFI_HANDLE one[1] = {};
  struct Case {
    UINTN size;
    EFI_HANDLE *buffer;
    EFI_STATUS expected;
    UINTN sizeAfter;
  };
  // Size 0 with a null buffer is the way to ask for the needed size. A null buffer with a non-zero
  // size is an argument error instead, and it leaves the size alone.
  const Case cases[] = {
      {0, nullptr, EFI_BUFFER_TOO_SMALL, 2 * sizeof(EFI_HANDLE)},
      {sizeof one, one, EFI_BUFFER_TOO_SMALL, 2 * sizeof(EFI_HANDLE)},
      {sizeof one, nullptr, EFI_INVALID_PARAMETER, sizeof one},
  };
  for (const Case &c : cases) {
    UINTN size = c.size;
    EXPECT_EQ(bs->LocateHandle(ByProtocol, &kGuidA, nullptr, &size, c.buffer), c.expected) << c.size;
    EXPECT_EQ(size, c.sizeAfter) << c.size;
  }
  // A buffer that is too small is not filled in part, although one handle would have fitted.
  EXPECT_EQ(one[0], nullptr);
  UINTN size = sizeof one;
  EXPECT_EQ(bs->LocateHandle(ByProtocol, &kGuidB, nullptr, &size, one), EFI_NOT_FOUND);
  // Finding nothing also reports zero bytes.
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(bs->LocateHandle(ByProtocol, nullptr, nullptr, &size, one), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->LocateHandle(ByProtocol, &kGuidA, nullptr, nullptr, one), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->LocateHandle(static_cast<EFI_LOCATE_SEARCH_TYPE>(7), &kGuidA, nullptr, &size, one),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->LocateHandle(ByRegisterNotify, &kGuidA, nullptr, &size, one), EFI_INVALID_PARAMETER);
}

TEST_F(ProtocolDbTest, LocateHandleBufferAllocatesFromPool) {
  EFI_HANDLE h1 = InstallA(nullptr, &ifaceA);
  EFI_HANDLE h2 = InstallA(nullptr, &ifaceB);
  UINTN count = 0;
  EFI_HANDLE *handles = nullptr;
  // The service allocates the array from the pool, so the caller has to release it with FreePool.
  ASSERT_EQ(bs->LocateHandleBuffer(ByProtocol, &kGuidA, nullptr, &count, &handles), EFI_SUCCESS);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(handles[0], h1);
  EXPECT_EQ(handles[1], h2);
  const platform::Allocation *a = p.Memory().Find(handles);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->size, 2 * sizeof(EFI_HANDLE));
  EXPECT_EQ(a->type, EfiBootServicesData);
  EXPECT_EQ(bs->FreePool(handles), EFI_SUCCESS);
  EXPECT_TRUE(p.Memory().Live().empty());

  EXPECT_EQ(bs->LocateHandleBuffer(ByProtocol, &kGuidB, nullptr, &count, &handles), EFI_NOT_FOUND);
  // Both outputs are reset on failure. The pointer still held the array freed above, so leaving it
  // would invite a second free.
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(handles, nullptr);
  EXPECT_EQ(bs->LocateHandleBuffer(ByProtocol, &kGuidA, nullptr, nullptr, &handles), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->LocateHandleBuffer(ByProtocol, &kGuidA, nullptr, &count, nullptr), EFI_INVALID_PARAMETER);
  // The fault hits requests of exactly two handles, which is the size of the array this search
  // needs.
  p.Memory().FailAllOfSize(2 * sizeof(EFI_HANDLE));
  EXPECT_EQ(bs->LocateHandleBuffer(ByProtocol, &kGuidA, nullptr, &count, &handles), EFI_OUT_OF_RESOURCES);
  EXPECT_TRUE(p.Memory().Live().empty());
}

// Handles: A = Pci(0,1), B = Pci(0,1)/Pci(0,2) carry kGuidA and a device
// path; C = Pci(0,1)/Pci(0,2)/Pci(3,0) carries only its device path.
class LocateDevicePathTest : public ProtocolDbTest {
 protected:
  // The installed device path interfaces point into these vectors, so the bytes are members and
  // are not resized while the handles exist. A PCI node takes 6 bytes and the end node 4, which
  // gives 10, 16 and 22 bytes.
  std::vector<uint8_t> pathA = PathBuilder().Pci(0, 1).End();
  std::vector<uint8_t> pathB = PathBuilder().Pci(0, 1).Pci(0, 2).End();
  std::vector<uint8_t> pathC = PathBuilder().Pci(0, 1).Pci(0, 2).Pci(3, 0).End();
  EFI_HANDLE a = nullptr, b = nullptr, c = nullptr;

  void SetUp() override {
    ASSERT_EQ(bs->InstallMultipleProtocolInterfaces(&a, &kGuidA, &ifaceA, &gEfiDevicePathProtocolGuid, AsPath(pathA),
                                                    nullptr),
              EFI_SUCCESS);
    ASSERT_EQ(bs->InstallMultipleProtocolInterfaces(&b, &kGuidA, &ifaceB, &gEfiDevicePathProtocolGuid, AsPath(pathB),
                                                    nullptr),
              EFI_SUCCESS);
    ASSERT_EQ(bs->InstallMultipleProtocolInterfaces(&c, &gEfiDevicePathProtocolGuid, AsPath(pathC), nullptr),
              EFI_SUCCESS);
  }
};

TEST_F(LocateDevicePathTest, LongestMatchAndRemainingPath) {
  struct Case {
    const char *what;
    std::vector<uint8_t> query;
    const EFI_GUID *protocol;
    EFI_HANDLE *expected;
    size_t consumed;  // bytes the match covers
  };
  // Matches cover whole nodes of 6 bytes: 6 for A, 12 for B and 18 for C. The same long query
  // gives 12 or 18 depending on the GUID. In the last row the end-of-instance node stops the match
  // before Pci(3,0), so B is found.
  Case cases[] = {
      {"exact A", PathBuilder().Pci(0, 1).End(), &kGuidA, &a, 6},
      {"below A", PathBuilder().Pci(0, 1).Pci(0, 3).End(), &kGuidA, &a, 6},
      {"below B", PathBuilder().Pci(0, 1).Pci(0, 2).Pci(3, 0).File(u"x").End(), &kGuidA, &b, 12},
      {"below C by device path", PathBuilder().Pci(0, 1).Pci(0, 2).Pci(3, 0).File(u"x").End(),
       &gEfiDevicePathProtocolGuid, &c, 18},
      {"first instance only", PathBuilder().Pci(0, 1).Pci(0, 2).EndInstance().Pci(3, 0).End(), &kGuidA, &b, 12},
  };
  for (Case &tc : cases) {
    // The service moves this pointer past the matched nodes, so it must be set again for each
    // case. Its distance from the start of the query is the length of the match.
    EFI_DEVICE_PATH_PROTOCOL *path = AsPath(tc.query);
    EFI_HANDLE device = nullptr;
    ASSERT_EQ(bs->LocateDevicePath(tc.protocol, &path, &device), EFI_SUCCESS) << tc.what;
    EXPECT_EQ(device, *tc.expected) << tc.what;
    EXPECT_EQ(reinterpret_cast<uint8_t *>(path) - tc.query.data(), static_cast<ptrdiff_t>(tc.consumed)) << tc.what;
  }
}

TEST_F(LocateDevicePathTest, ExactMatchLeavesTheEndNode) {
  std::vector<uint8_t> query = PathBuilder().Pci(0, 1).Pci(0, 2).End();
  EFI_DEVICE_PATH_PROTOCOL *path = AsPath(query);
  EFI_HANDLE device = nullptr;
  ASSERT_EQ(bs->LocateDevicePath(&kGuidA, &path, &device), EFI_SUCCESS);
  EXPECT_EQ(device, b);
  // Twelve of the 16 bytes are consumed. The rest is the end node, so the caller gets a valid
  // empty path and not null.
  EXPECT_EQ(path->Type, END_DEVICE_PATH_TYPE);
  EXPECT_EQ(path->SubType, END_ENTIRE_DEVICE_PATH_SUBTYPE);
}

TEST_F(LocateDevicePathTest, NoMatchAndArgumentErrors) {
  // These are the nodes of B in reverse order. A match has to begin at the first node, and no
  // installed path starts with Pci(0,2).
  std::vector<uint8_t> other = PathBuilder().Pci(0, 2).Pci(0, 1).End();
  EFI_DEVICE_PATH_PROTOCOL *path = AsPath(other);
  EFI_HANDLE device = nullptr;
  EXPECT_EQ(bs->LocateDevicePath(&kGuidA, &path, &device), EFI_NOT_FOUND);
  // Without a match the caller's pointer stays at the start of the query.
  EXPECT_EQ(path, AsPath(other));
  EXPECT_EQ(bs->LocateDevicePath(&kGuidB, &path, &device), EFI_NOT_FOUND);
  EXPECT_EQ(bs->LocateDevicePath(&kGuidA, nullptr, &device), EFI_INVALID_PARAMETER);
  // A null path behind a valid pointer is a separate case from the null pointer tested above.
  EFI_DEVICE_PATH_PROTOCOL *null = nullptr;
  EXPECT_EQ(bs->LocateDevicePath(&kGuidA, &null, &device), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->LocateDevicePath(&kGuidA, &path, nullptr), EFI_INVALID_PARAMETER);
  // A node shorter than its header would make a naive walk loop.
  std::vector<uint8_t> malformed = {HARDWARE_DEVICE_PATH, HW_PCI_DP, 2, 0, 0x7F, 0xFF, 4, 0};
  path = AsPath(malformed);
  // The length bytes 2 and 0 give a length of 2, below the 4 bytes of a node header.
  EXPECT_EQ(bs->LocateDevicePath(&kGuidA, &path, &device), EFI_INVALID_PARAMETER);
}

TEST_F(LocateDevicePathTest, MultipleInstallRefusesADevicePathAlreadyPresent) {
  void *registration = nullptr;
  EFI_EVENT event = nullptr;
  std::vector<std::string> log;
  NotifyProbe probe{&log, "B", bs};
  ASSERT_EQ(bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, RecordNotify, &probe, &event), EFI_SUCCESS);
  ASSERT_EQ(bs->RegisterProtocolNotify(&kGuidB, event, &registration), EFI_SUCCESS);
  const size_t handlesBefore = p.Protocols().LiveHandles().size();

  std::vector<uint8_t> copyOfB = pathB;  // same bytes, other memory
  EFI_HANDLE h = nullptr;
  EXPECT_EQ(bs->InstallMultipleProtocolInterfaces(&h, &kGuidB, &ifaceC, &gEfiDevicePathProtocolGuid, AsPath(copyOfB),
                                                  nullptr),
            EFI_ALREADY_STARTED);
  EXPECT_EQ(h, nullptr);
  EXPECT_TRUE(p.Protocols().HandlesWith(kGuidB).empty());
  EXPECT_EQ(p.Protocols().LiveHandles().size(), handlesBefore);

  // On an existing handle nothing of the list is installed either.
  EFI_HANDLE existing = InstallA(nullptr, &ifaceC);
  EFI_HANDLE target = existing;
  EXPECT_EQ(bs->InstallMultipleProtocolInterfaces(&target, &kGuidB, &ifaceC, &gEfiDevicePathProtocolGuid,
                                                  AsPath(copyOfB), nullptr),
            EFI_ALREADY_STARTED);
  EXPECT_EQ(target, existing);
  EXPECT_EQ(p.Protocols().ProtocolsOn(existing).size(), 1u);

  EXPECT_TRUE(p.Protocols().HandlesWith(kGuidB).empty());
  EXPECT_TRUE(log.empty());

  // A path below an existing one is new.
  std::vector<uint8_t> deeper = PathBuilder().Pci(0, 1).Pci(0, 2).Pci(4, 0).End();
  ASSERT_EQ(
      bs->InstallMultipleProtocolInterfaces(&h, &kGuidB, &ifaceC, &gEfiDevicePathProtocolGuid, AsPath(deeper), nullptr),
      EFI_SUCCESS);
  EXPECT_EQ(p.Protocols().HandleWithDevicePath(AsPath(deeper)), h);
  EXPECT_EQ(log, std::vector<std::string>{"B"});
}

TEST_F(ProtocolDbTest, MultipleInstallIsAllOrNothing) {
  EFI_HANDLE h = InstallA(nullptr, &ifaceA);
  EFI_HANDLE same = h;
  // kGuidB would be new, kGuidA is already there: neither is installed.
  EXPECT_EQ(bs->InstallMultipleProtocolInterfaces(&same, &kGuidB, &ifaceB, &kGuidA, &ifaceC, nullptr),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(p.Protocols().ProtocolsOn(h).size(), 1u);
  // The same GUID twice in one list.
  EFI_HANDLE fresh = nullptr;
  EXPECT_EQ(bs->InstallMultipleProtocolInterfaces(&fresh, &kGuidB, &ifaceB, &kGuidB, &ifaceC, nullptr),
            EFI_INVALID_PARAMETER);
  // The duplicate is found before a handle is created, so the caller's variable remains null.
  EXPECT_EQ(fresh, nullptr);
  EXPECT_TRUE(p.Protocols().HandlesWith(kGuidB).empty());

  ASSERT_EQ(bs->InstallMultipleProtocolInterfaces(&fresh, &kGuidA, &ifaceB, &kGuidB, &ifaceC, nullptr), EFI_SUCCESS);
  EXPECT_EQ(p.Protocols().ProtocolsOn(fresh).size(), 2u);
  // Uninstall is all or nothing too.
  EXPECT_EQ(bs->UninstallMultipleProtocolInterfaces(fresh, &kGuidA, &ifaceB, &kGuidB, &ifaceA, nullptr),
            EFI_INVALID_PARAMETER);
  // The first pair was correct and the second named the wrong interface for kGuidB. Both protocols
  // must still be there.
  EXPECT_EQ(p.Protocols().ProtocolsOn(fresh).size(), 2u);
  EXPECT_EQ(bs->UninstallMultipleProtocolInterfaces(fresh, &kGuidA, &ifaceB, &kGuidB, &ifaceC, nullptr), EFI_SUCCESS);
  // Removing both pairs takes away the last interface, and the handle goes with it.
  EXPECT_FALSE(p.Protocols().IsHandle(fresh));
}

TEST_F(ProtocolDbTest, ReinstallReplacesTheInterfaceAndNotifies) {
  EFI_HANDLE h = InstallA(nullptr, &ifaceA);
  std::vector<std::string> log;
  NotifyProbe probe{&log, "A", bs};
  EFI_EVENT event = nullptr;
  void *registration = nullptr;
  ASSERT_EQ(bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, RecordNotify, &probe, &event), EFI_SUCCESS);
  ASSERT_EQ(bs->RegisterProtocolNotify(&kGuidA, event, &registration), EFI_SUCCESS);
  // The old interface must be the one installed. This refused call must not notify either, which
  // the single log entry at the end confirms.
  EXPECT_EQ(bs->ReinstallProtocolInterface(h, &kGuidA, &ifaceB, &ifaceC), EFI_NOT_FOUND);
  ASSERT_EQ(bs->ReinstallProtocolInterface(h, &kGuidA, &ifaceA, &ifaceC), EFI_SUCCESS);
  void *iface = nullptr;
  ASSERT_EQ(bs->HandleProtocol(h, &kGuidA, &iface), EFI_SUCCESS);
  EXPECT_EQ(iface, &ifaceC);
  // A replacement is announced like an installation, once for the successful call.
  EXPECT_EQ(log, std::vector<std::string>{"A"});
}

// The install fault hook: the next N installations of one GUID, or of any,
// fail with the given status and leave no trace.
TEST_F(ProtocolDbTest, InjectedInstallFailuresOfOneGuid) {
  std::vector<std::string> log;
  NotifyProbe probe{&log, "A", bs};
  EFI_EVENT event = nullptr;
  void *registration = nullptr;
  ASSERT_EQ(bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, RecordNotify, &probe, &event), EFI_SUCCESS);
  ASSERT_EQ(bs->RegisterProtocolNotify(&kGuidA, event, &registration), EFI_SUCCESS);
  EFI_HANDLE existing = nullptr;
  ASSERT_EQ(bs->InstallProtocolInterface(&existing, &kGuidB, EFI_NATIVE_INTERFACE, &ifaceB), EFI_SUCCESS);
  // These snapshots are taken after the setup install, so later differences come from the calls
  // under test alone.
  const size_t handlesBefore = p.Protocols().LiveHandles().size();
  const size_t installsBefore = p.Protocols().InstallLog().size();

  // Arms two failures. The first single install uses one and the multiple install below uses the
  // other, while the kGuidB install in between uses none.
  p.Protocols().FailInstalls(kGuidA, 2, EFI_OUT_OF_RESOURCES);
  EFI_HANDLE h = nullptr;
  EXPECT_EQ(bs->InstallProtocolInterface(&h, &kGuidA, EFI_NATIVE_INTERFACE, &ifaceA), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(h, nullptr) << "no handle was created";
  // Other GUIDs are not affected and do not use up the count.
  EFI_HANDLE other = nullptr;
  EXPECT_EQ(bs->InstallProtocolInterface(&other, &kGuidB, EFI_NATIVE_INTERFACE, &ifaceC), EFI_SUCCESS);
  // A multiple installation naming the GUID is one installation, and all of it fails.
  EFI_HANDLE on = existing;
  EXPECT_EQ(bs->InstallMultipleProtocolInterfaces(&on, &kGroup, &ifaceC, &kGuidA, &ifaceA, nullptr),
            EFI_OUT_OF_RESOURCES);
  // kGroup precedes the failing GUID in the list, yet only the original kGuidB remains on the
  // handle.
  EXPECT_EQ(p.Protocols().ProtocolsOn(existing).size(), 1u);
  // The single new handle is the one from the kGuidB install. The failed calls added neither a
  // handle nor, below, a log entry.
  EXPECT_EQ(p.Protocols().LiveHandles().size(), handlesBefore + 1);
  EXPECT_EQ(p.Protocols().InstallLog().size(), installsBefore + 1);
  EXPECT_TRUE(log.empty()) << "a failed installation notifies no one";
  EXPECT_EQ(p.Protocols().InjectedInstallFailures(), 2u);

  // The third succeeds.
  EXPECT_EQ(bs->InstallProtocolInterface(&h, &kGuidA, EFI_NATIVE_INTERFACE, &ifaceA), EFI_SUCCESS);
  EXPECT_EQ(log, std::vector<std::string>{"A"});
  // The counter records failures that were delivered, so the successful third call leaves it at 2.
  EXPECT_EQ(p.Protocols().InjectedInstallFailures(), 2u);
}

TEST_F(ProtocolDbTest, InjectedInstallFailuresOfAnyGuid) {
  // With no GUID given, the next installation fails whichever protocol it names.
  p.Protocols().FailInstalls(std::nullopt, 1, EFI_DEVICE_ERROR);
  EFI_HANDLE h = nullptr;
  EXPECT_EQ(bs->InstallProtocolInterface(&h, &kGuidB, EFI_NATIVE_INTERFACE, &ifaceB), EFI_DEVICE_ERROR);
  // The count of one is used up, so the identical call now succeeds. It also puts kGuidB on h,
  // which the next step relies on.
  EXPECT_EQ(bs->InstallProtocolInterface(&h, &kGuidB, EFI_NATIVE_INTERFACE, &ifaceB), EFI_SUCCESS);

  // Argument errors come first and use up nothing; cleared faults fail nothing.
  p.Protocols().FailInstalls(std::nullopt, 1, EFI_ACCESS_DENIED);
  // kGuidB is already on h, so this is an argument error. The armed failure is still there for the
  // next call, which shows its own status.
  EXPECT_EQ(bs->InstallProtocolInterface(&h, &kGuidB, EFI_NATIVE_INTERFACE, &ifaceC), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->InstallProtocolInterface(&h, &kGuidA, EFI_NATIVE_INTERFACE, &ifaceA), EFI_ACCESS_DENIED);
  p.Protocols().FailInstalls(std::nullopt, 5, EFI_ACCESS_DENIED);
  p.Protocols().ClearInstallFaults();
  EXPECT_EQ(bs->InstallProtocolInterface(&h, &kGuidA, EFI_NATIVE_INTERFACE, &ifaceA), EFI_SUCCESS);
  // One failure from each of the first two armings. The five that were cleared add nothing, and
  // clearing does not reset the total.
  EXPECT_EQ(p.Protocols().InjectedInstallFailures(), 2u);

  // An injected failure needs an error status, so EFI_SUCCESS is refused when arming and not at
  // the next install.
  EXPECT_THROW(p.Protocols().FailInstalls(kGuidA, 1, EFI_SUCCESS), std::invalid_argument);
}

}  // namespace
}  // namespace platform_core_test
