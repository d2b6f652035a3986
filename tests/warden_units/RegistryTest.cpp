// The handler registry: run order with measurement handlers last, growth of
// the table, which rows a request reaches, how warnings and errors end a run,
// and registrations made while a handler runs.
#include <ostream>
#include <gtest/gtest.h>

#include "support/CaseName.h"

#include <array>
#include <functional>
#include <map>
#include <utility>
#include <vector>

#include "warden_units/WardenUnits.h"

namespace {

using fwtest::PrintTo;

// Drives the handler registry with numbered handlers that record their calls, and checks which
// ran, in what order and with what arguments. H(id) picks the handler compiled for that id. When
// RunAuthHandlers() calls it, it lands in Record(), which logs to the shared calls list, fires a
// one-time hook from duringCall and returns the status set in results. Tests fill results and
// duringCall before a run and read calls after it. These are globals because a handler's signature
// has no room for a context, so SetUp() must empty them.
struct Call {
  int id;
  UINT32 authenticationStatus;
  const EFI_DEVICE_PATH_PROTOCOL *file;
  VOID *buffer;
  UINTN size;
  BOOLEAN bootPolicy;
};

std::vector<Call> calls;
std::map<int, EFI_STATUS> results;
std::map<int, std::function<void()>> duringCall;

EFI_STATUS Record(int id, UINT32 auth, const EFI_DEVICE_PATH_PROTOCOL *file, VOID *buffer, UINTN size, BOOLEAN policy) {
  calls.push_back({id, auth, file, buffer, size, policy});
  if (auto hook = duringCall.find(id); hook != duringCall.end()) {
    auto fn = std::move(hook->second);
    duringCall.erase(hook);
    fn();
  }
  auto result = results.find(id);
  return result == results.end() ? EFI_SUCCESS : result->second;
}

template <int N>
EFI_STATUS EFIAPI Handler(UINT32 auth, const EFI_DEVICE_PATH_PROTOCOL *file, VOID *buffer, UINTN size, BOOLEAN policy) {
  return Record(N, auth, file, buffer, size, policy);
}

// Bounds the ids: H() takes 0 to 39, and at() throws beyond that.
constexpr int kHandlers = 40;

template <int... N>
constexpr std::array<AuthHandler, sizeof...(N)> MakeHandlers(std::integer_sequence<int, N...>) {
  return {Handler<N>...};
}
constexpr auto kHandlerTable = MakeHandlers(std::make_integer_sequence<int, kHandlers>{});

AuthHandler H(int id) { return kHandlerTable.at(static_cast<size_t>(id)); }

// End Entire alone: a non-null path for requests that need one.
constexpr EFI_DEVICE_PATH_PROTOCOL kEndPath = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {4, 0}};
UINT8 imageBytes[16];

class RegistryTest : public warden_units::WardenUnitTest {
 protected:
  void SetUp() override {
    WardenUnitTest::SetUp();
    calls.clear();
    results.clear();
    duringCall.clear();
  }
  static UINT32 Capacity() { return AuthHandlerTable.Capacity; }
  static size_t TableBytes(size_t rows) { return rows * sizeof(AuthHandlerEntry); }

  // An image request as FileAuthentication makes it.
  static EFI_STATUS RunImage() {
    return RunAuthHandlers(SEC_OPS_FILE_AUTHENTICATION, 0, &kEndPath, imageBytes, sizeof(imageBytes), TRUE);
  }
  static std::vector<int> CalledIds() {
    std::vector<int> ids;
    for (const Call &c : calls) ids.push_back(c.id);
    return ids;
  }
};

// Registered as 0, 1, 2, 3 but run as 1, 2, 0, 3: other handlers go in front of the first
// measurement row, while measurement rows keep their own order at the end.
TEST_F(RegistryTest, MeasurementHandlersRunAfterLaterRegisteredOthers) {
  ASSERT_EQ(AddAuthHandler(H(0), SEC_OP_MEASURE | SEC_OP_NEEDS_IMAGE), EFI_SUCCESS);
  ASSERT_EQ(AddAuthHandler(H(1), SEC_OP_VERIFY), EFI_SUCCESS);
  ASSERT_EQ(AddAuthHandler(H(2), SEC_OP_VERIFY | SEC_OP_CONNECT), EFI_SUCCESS);
  ASSERT_EQ(AddAuthHandler(H(3), SEC_OP_MEASURE), EFI_SUCCESS);
  EXPECT_EQ(RunImage(), EFI_SUCCESS);
  EXPECT_EQ(CalledIds(), (std::vector<int>{1, 2, 0, 3}));
}

TEST_F(RegistryTest, SeventeenthRegistrationGrowsTheTableAndKeepsMeasurementLast) {
  ASSERT_EQ(AddAuthHandler(H(0), SEC_OP_MEASURE), EFI_SUCCESS);
  std::vector<int> expected;
  for (int id = 1; id <= 16; ++id) {
    ASSERT_EQ(AddAuthHandler(H(id), SEC_OP_VERIFY), EFI_SUCCESS);
    expected.push_back(id);
    // Handler 0 takes one row, so id 15 fills the sixteenth, and id 16, the seventeenth
    // registration, doubles the capacity to 32.
    EXPECT_EQ(Capacity(), id < 16 ? 16u : 32u) << "after registration " << id + 1;
  }
  expected.push_back(0);
  // The old array went back to the pool when the table moved.
  EXPECT_EQ(LiveBlocksOfSize(TableBytes(16)), 0u);
  EXPECT_EQ(LiveBlocksOfSize(TableBytes(32)), 1u);
  EXPECT_EQ(RunImage(), EFI_SUCCESS);
  EXPECT_EQ(CalledIds(), expected);
}

// The driver's own three registrations, and any up to sixteen, must not
// depend on memory: a registry that silently lost the verification or the
// connect-policy handler would let requests through unchecked.
TEST_F(RegistryTest, TheFirstSixteenRegistrationsNeedNoPoolMemory) {
  const uint64_t requests = p.Memory().Requests();
  for (uint64_t n = 1; n <= 17; ++n) p.Memory().FailAllocationNumber(requests + n);
  ASSERT_EQ(AddAuthHandler(H(0), SEC_OP_MEASURE), EFI_SUCCESS);
  std::vector<int> expected;
  for (int id = 1; id <= 15; ++id) {
    ASSERT_EQ(AddAuthHandler(H(id), SEC_OP_VERIFY), EFI_SUCCESS) << "registration " << id + 1;
    expected.push_back(id);
  }
  expected.push_back(0);
  EXPECT_EQ(p.Memory().Requests(), requests) << "no registration asked the pool";
  EXPECT_EQ(Capacity(), 16u);
  EXPECT_EQ(RunImage(), EFI_SUCCESS);
  EXPECT_EQ(CalledIds(), expected);

  // The seventeenth needs the pool, and without it changes nothing.
  calls.clear();
  EXPECT_EQ(AddAuthHandler(H(16), SEC_OP_VERIFY), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(p.Memory().InjectedFailures(), 1u);
  EXPECT_EQ(RunImage(), EFI_SUCCESS);
  EXPECT_EQ(CalledIds(), expected);
}

TEST_F(RegistryTest, HandlerGetsTheRequestUnchanged) {
  ASSERT_EQ(AddAuthHandler(H(0), SEC_OP_STATE), EFI_SUCCESS);
  EXPECT_EQ(RunAuthHandlers(SEC_OP_STATE, 0x1234, &kEndPath, nullptr, 0, FALSE), EFI_SUCCESS);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].authenticationStatus, 0x1234u);
  EXPECT_EQ(calls[0].file, &kEndPath);
  EXPECT_EQ(calls[0].buffer, nullptr);
  EXPECT_EQ(calls[0].size, 0u);
  EXPECT_EQ(calls[0].bootPolicy, FALSE);

  calls.clear();
  ASSERT_EQ(AddAuthHandler(H(1), SEC_OP_VERIFY), EFI_SUCCESS);
  // Handler 0 is still registered but takes SEC_OP_STATE alone, so only handler 1 runs on the
  // image request.
  EXPECT_EQ(RunImage(), EFI_SUCCESS);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].id, 1);
  EXPECT_EQ(calls[0].buffer, imageBytes);
  EXPECT_EQ(calls[0].size, sizeof(imageBytes));
  EXPECT_EQ(calls[0].bootPolicy, TRUE);
}

struct RowCase {
  const char *name;
  UINT32 mask;
  bool withBuffer;
  UINT32 operation;
  bool runs;
};
// Printed as its name, so test names stay short and stable.

class RowSelectionTest : public RegistryTest, public ::testing::WithParamInterface<RowCase> {};

TEST_P(RowSelectionTest, RowRunsOnlyForMatchingRequests) {
  const RowCase &c = GetParam();
  ASSERT_EQ(AddAuthHandler(H(0), c.mask), EFI_SUCCESS);
  const EFI_STATUS status =
      RunAuthHandlers(c.operation, 0, &kEndPath, c.withBuffer ? imageBytes : nullptr, c.withBuffer ? 16 : 0, FALSE);
  // A request that reaches no row succeeds as well, so the call count is what tells the cases
  // apart.
  EXPECT_EQ(status, EFI_SUCCESS);
  EXPECT_EQ(calls.size(), c.runs ? 1u : 0u);
}

constexpr UINT32 kFileAuth = SEC_OPS_FILE_AUTHENTICATION;

INSTANTIATE_TEST_SUITE_P(Masks, RowSelectionTest,
                         ::testing::Values(RowCase{"ConnectPolicyImage", 0x00000009, true, kFileAuth, true},
                                           RowCase{"ConnectPolicyConnect", 0x00000009, false, kFileAuth, true},
                                           RowCase{"ConnectPolicyState", 0x00000009, false, SEC_OP_STATE, false},
                                           RowCase{"VerifyImage", 0x80000001, true, kFileAuth, true},
                                           RowCase{"VerifyConnect", 0x80000001, false, kFileAuth, false},
                                           RowCase{"VerifyState", 0x80000001, false, SEC_OP_STATE, false},
                                           RowCase{"MeasureImage", 0x80000004, true, kFileAuth, true},
                                           RowCase{"MeasureConnect", 0x80000004, false, kFileAuth, false},
                                           RowCase{"StateOnState", SEC_OP_STATE, false, SEC_OP_STATE, true},
                                           RowCase{"StateOnImage", SEC_OP_STATE, true, kFileAuth, false},
                                           RowCase{"ConnectOnlyWithBuffer", SEC_OP_CONNECT, true, kFileAuth, false},
                                           RowCase{"NeedsImageAlone", SEC_OP_NEEDS_IMAGE, true, kFileAuth, false},
                                           RowCase{"DeferImage", SEC_OP_DEFER, true, kFileAuth, true}),
                         fwtest::CaseName());

// A UEFI warning code does not count as an error, so handler 1 still runs, and the caller gets
// EFI_SUCCESS in place of the warning.
TEST_F(RegistryTest, WarningGoesOnAndIsNotPassedBack) {
  results[0] = EFI_WARN_STALE_DATA;
  ASSERT_EQ(AddAuthHandler(H(0), SEC_OP_VERIFY), EFI_SUCCESS);
  ASSERT_EQ(AddAuthHandler(H(1), SEC_OP_VERIFY), EFI_SUCCESS);
  EXPECT_EQ(RunImage(), EFI_SUCCESS);
  EXPECT_EQ(CalledIds(), (std::vector<int>{0, 1}));
}

// Handler 1 ends the run, so neither handler 2 nor the measurement handler 3 is called: a refused
// image does not reach the measurement rows.
TEST_F(RegistryTest, FirstErrorStopsTheRunAndIsReturnedUnchanged) {
  results[1] = EFI_SECURITY_VIOLATION;
  ASSERT_EQ(AddAuthHandler(H(0), SEC_OP_VERIFY), EFI_SUCCESS);
  ASSERT_EQ(AddAuthHandler(H(1), SEC_OP_VERIFY), EFI_SUCCESS);
  ASSERT_EQ(AddAuthHandler(H(2), SEC_OP_VERIFY), EFI_SUCCESS);
  ASSERT_EQ(AddAuthHandler(H(3), SEC_OP_MEASURE), EFI_SUCCESS);
  EXPECT_EQ(RunImage(), EFI_SECURITY_VIOLATION);
  EXPECT_EQ(CalledIds(), (std::vector<int>{0, 1}));
}

TEST_F(RegistryTest, NoPathAndNoBufferIsRefusedBeforeAnyHandler) {
  // The mask takes both operations tried below, so the refusal can't come from row selection.
  ASSERT_EQ(AddAuthHandler(H(0), SEC_OP_VERIFY | SEC_OP_CONNECT | SEC_OP_STATE), EFI_SUCCESS);
  EXPECT_EQ(RunAuthHandlers(kFileAuth, 0, nullptr, nullptr, 0, FALSE), EFI_INVALID_PARAMETER);
  EXPECT_EQ(RunAuthHandlers(SEC_OP_STATE, 0, nullptr, nullptr, 0, FALSE), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(calls.empty());
}

TEST_F(RegistryTest, EmptyTableAcceptsAndNullPathWithBufferReachesHandlers) {
  EXPECT_EQ(RunAuthHandlers(kFileAuth, 0, &kEndPath, nullptr, 0, FALSE), EFI_SUCCESS);
  ASSERT_EQ(AddAuthHandler(H(0), SEC_OP_VERIFY), EFI_SUCCESS);
  EXPECT_EQ(RunAuthHandlers(kFileAuth, 0, nullptr, imageBytes, 16, FALSE), EFI_SUCCESS);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].file, nullptr);
}

// A handler whose call lets a notification register another handler, moving
// the array: the rest of the run sees the new row and reads the new array.
TEST_F(RegistryTest, RegistrationDuringARunIsSeenByTheRestOfIt) {
  for (int id = 0; id < 15; ++id) ASSERT_EQ(AddAuthHandler(H(id), SEC_OP_VERIFY), EFI_SUCCESS);
  ASSERT_EQ(AddAuthHandler(H(15), SEC_OP_MEASURE), EFI_SUCCESS);
  ASSERT_EQ(Capacity(), 16u);
  // Handler 14 runs from row 14 of a full table. The new handler goes in at row 15, ahead of the
  // measurement handler, which moves to row 16 of a larger array. A run that kept its first row
  // count of 16 would miss handler 15, and one that kept the old array pointer would read freed
  // memory.
  duringCall[14] = [] { EXPECT_EQ(AddAuthHandler(H(20), SEC_OP_VERIFY), EFI_SUCCESS); };
  EXPECT_EQ(RunImage(), EFI_SUCCESS);
  EXPECT_EQ(Capacity(), 32u);
  std::vector<int> expected;
  for (int id = 0; id < 15; ++id) expected.push_back(id);
  expected.push_back(20);
  expected.push_back(15);
  EXPECT_EQ(CalledIds(), expected);
}

TEST_F(RegistryTest, FailedGrowthLeavesTheTableAsItWas) {
  for (int id = 0; id < 15; ++id) ASSERT_EQ(AddAuthHandler(H(id), SEC_OP_VERIFY), EFI_SUCCESS);
  ASSERT_EQ(AddAuthHandler(H(15), SEC_OP_MEASURE), EFI_SUCCESS);
  const AuthHandlerEntry *rows = AuthHandlerTable.Entries;
  const uint64_t requests = p.Memory().Requests();
  p.Memory().FailAllocationNumber(requests + 1);
  p.Memory().FailAllocationNumber(requests + 2);
  EXPECT_EQ(AddAuthHandler(H(16), SEC_OP_VERIFY), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(AddAuthHandler(H(17), SEC_OP_MEASURE), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(p.Memory().InjectedFailures(), 2u);
  EXPECT_EQ(Capacity(), 16u);
  EXPECT_EQ(AuthHandlerTable.Entries, rows);
  EXPECT_TRUE(p.Memory().Faults().empty());
  EXPECT_EQ(RunImage(), EFI_SUCCESS);
  std::vector<int> expected;
  for (int id = 0; id < 16; ++id) expected.push_back(id);
  EXPECT_EQ(CalledIds(), expected);

  // Once memory is back the next registration lands in its place.
  calls.clear();
  EXPECT_EQ(AddAuthHandler(H(16), SEC_OP_VERIFY), EFI_SUCCESS);
  EXPECT_EQ(RunImage(), EFI_SUCCESS);
  expected.insert(expected.end() - 1, 16);
  EXPECT_EQ(CalledIds(), expected);
}

}  // namespace
