// The UEFI variable store through the runtime-services table.
#include <gtest/gtest.h>

#include <cstring>

#include "CoreTestSupport.h"
#include "platform/core/Platform.h"

namespace platform_core_test {
namespace {

using platform::Platform;

constexpr UINT32 kBsRt = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

// GoogleTest builds a new fixture for each test, so no variable or log entry carries over. `p`
// must stay declared before `rt`, whose initializer calls into it.
class VariablesTest : public ::testing::Test {
 protected:
  Platform p;
  EFI_RUNTIME_SERVICES *rt = p.RuntimeServices();
  // Seeds the store directly instead of through SetVariable. Tests below depend on the four-byte
  // value and on both access attributes.
  void SetUp() override { p.Vars().Put(u"SecureBoot", gEfiGlobalVariableGuid, kBsRt, {1, 2, 3, 4}); }
};

TEST_F(VariablesTest, GetVariableSizesAndErrors) {
  // passSize and passData choose between a real pointer and null for the matching argument.
  // sizeAfter is checked only when a size was passed.
  struct Case {
    const char *what;
    const CHAR16 *name;
    const EFI_GUID *guid;
    bool passSize;
    UINTN size;
    bool passData;
    EFI_STATUS expected;
    UINTN sizeAfter;
  };
  // With a null buffer the size decides the error: 0 is less than 4 and gives EFI_BUFFER_TOO_SMALL
  // with the needed size, while 4 would fit and so makes the null buffer an invalid parameter. A
  // failed lookup leaves the caller's size alone.
  const Case cases[] = {
      {"exact", u"SecureBoot", &gEfiGlobalVariableGuid, true, 4, true, EFI_SUCCESS, 4},
      {"larger buffer", u"SecureBoot", &gEfiGlobalVariableGuid, true, 16, true, EFI_SUCCESS, 4},
      {"too small", u"SecureBoot", &gEfiGlobalVariableGuid, true, 3, true, EFI_BUFFER_TOO_SMALL, 4},
      {"size query", u"SecureBoot", &gEfiGlobalVariableGuid, true, 0, false, EFI_BUFFER_TOO_SMALL, 4},
      {"no data buffer", u"SecureBoot", &gEfiGlobalVariableGuid, true, 4, false, EFI_INVALID_PARAMETER, 4},
      {"other vendor", u"SecureBoot", &kGuidA, true, 4, true, EFI_NOT_FOUND, 4},
      {"missing", u"SetupMode", &gEfiGlobalVariableGuid, true, 4, true, EFI_NOT_FOUND, 4},
      {"NULL name", nullptr, &gEfiGlobalVariableGuid, true, 4, true, EFI_INVALID_PARAMETER, 4},
      {"NULL guid", u"SecureBoot", nullptr, true, 4, true, EFI_INVALID_PARAMETER, 4},
      {"NULL size", u"SecureBoot", &gEfiGlobalVariableGuid, false, 0, true, EFI_INVALID_PARAMETER, 0},
  };
  for (const Case &c : cases) {
    uint8_t data[16] = {};
    UINTN size = c.size;
    UINT32 attributes = 0;
    EXPECT_EQ(rt->GetVariable(c.name, c.guid, &attributes, c.passSize ? &size : nullptr, c.passData ? data : nullptr),
              c.expected)
        << c.what;
    if (c.passSize) {
      EXPECT_EQ(size, c.sizeAfter) << c.what;
    }
    if (c.expected == EFI_SUCCESS) {
      EXPECT_EQ(attributes, kBsRt) << c.what;
      EXPECT_EQ(std::memcmp(data, "\1\2\3\4", 4), 0) << c.what;
    }
    if (c.expected == EFI_BUFFER_TOO_SMALL) {
      // The buffer starts zeroed and the stored value begins with 1, so a zero here shows that no
      // partial data was copied.
      EXPECT_EQ(data[0], 0) << c.what;
    }
  }
  // Every lookup that named a variable is recorded, found or not.
  EXPECT_EQ(p.Vars().Reads().size(), 7u);
  // Of the ten cases, the three with a null name, GUID or size are not recorded. The missing
  // variable is the seventh lookup, hence index 6.
  EXPECT_EQ(p.Vars().Reads()[6], u"SetupMode");
}

TEST_F(VariablesTest, SetVariableCreatesUpdatesAndDeletes) {
  const uint8_t v1[] = {9, 9};
  const uint8_t v2[] = {7};
  ASSERT_EQ(rt->SetVariable(u"Probe", &kGuidA, EFI_VARIABLE_BOOTSERVICE_ACCESS, sizeof v1, v1), EFI_SUCCESS);
  // An update replaces the whole value: the two bytes of v1 give way to the single byte of v2,
  // with no old tail left.
  ASSERT_EQ(rt->SetVariable(u"Probe", &kGuidA, EFI_VARIABLE_BOOTSERVICE_ACCESS, sizeof v2, v2), EFI_SUCCESS);
  const platform::Variable *v = p.Vars().Find(u"Probe", kGuidA);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->data, std::vector<uint8_t>{7});
  // Size zero deletes the variable, and null data is accepted in that case. The pointer `v` must
  // not be used from here on.
  EXPECT_EQ(rt->SetVariable(u"Probe", &kGuidA, EFI_VARIABLE_BOOTSERVICE_ACCESS, 0, nullptr), EFI_SUCCESS);
  EXPECT_EQ(p.Vars().Find(u"Probe", kGuidA), nullptr);
  EXPECT_EQ(rt->SetVariable(u"Probe", &kGuidA, EFI_VARIABLE_BOOTSERVICE_ACCESS, 0, nullptr), EFI_NOT_FOUND);
  // Matches the create, the update and the successful delete; four calls were made, the last of
  // which found nothing.
  EXPECT_EQ(p.Vars().Writes().size(), 3u);
}

TEST_F(VariablesTest, SetVariableErrors) {
  const uint8_t v[] = {1};
  struct Case {
    const char *what;
    const CHAR16 *name;
    const EFI_GUID *guid;
    UINT32 attributes;
    UINTN size;
    const void *data;
    EFI_STATUS expected;
  };
  // The last case names the seeded variable with boot access only. Its attributes differ from the
  // stored ones, so the write is rejected instead of changing them.
  const Case cases[] = {
      {"NULL name", nullptr, &kGuidA, EFI_VARIABLE_BOOTSERVICE_ACCESS, 1, v, EFI_INVALID_PARAMETER},
      {"empty name", u"", &kGuidA, EFI_VARIABLE_BOOTSERVICE_ACCESS, 1, v, EFI_INVALID_PARAMETER},
      {"NULL guid", u"X", nullptr, EFI_VARIABLE_BOOTSERVICE_ACCESS, 1, v, EFI_INVALID_PARAMETER},
      {"NULL data", u"X", &kGuidA, EFI_VARIABLE_BOOTSERVICE_ACCESS, 1, nullptr, EFI_INVALID_PARAMETER},
      {"runtime without boot", u"X", &kGuidA, EFI_VARIABLE_RUNTIME_ACCESS, 1, v, EFI_INVALID_PARAMETER},
      {"authenticated write", u"X", &kGuidA,
       EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS, 1, v, EFI_UNSUPPORTED},
      {"other attributes", u"SecureBoot", &gEfiGlobalVariableGuid, EFI_VARIABLE_BOOTSERVICE_ACCESS, 1, v,
       EFI_INVALID_PARAMETER},
  };
  for (const Case &c : cases)
    EXPECT_EQ(rt->SetVariable(c.name, c.guid, c.attributes, c.size, c.data), c.expected) << c.what;
  // No rejected call may leave a trace: the seeded variable is still alone and still four bytes
  // long, not the one byte the last case tried to write.
  EXPECT_EQ(p.Vars().All().size(), 1u);
  EXPECT_EQ(p.Vars().Find(u"SecureBoot", gEfiGlobalVariableGuid)->data.size(), 4u);
}

TEST_F(VariablesTest, GetNextVariableNameWalksTheStore) {
  // Added after SecureBoot but expected first, so the walk does not follow insertion order.
  p.Vars().Put(u"AuditMode", gEfiGlobalVariableGuid, kBsRt, {0});
  // An empty name starts the walk. Each call then reads the previous name and GUID from these
  // buffers and overwrites them with the next pair, so they must not be reset inside the loop.
  CHAR16 name[32] = {0};
  EFI_GUID guid{};
  std::vector<std::u16string> names;
  for (;;) {
    // The size is both input and output, in bytes, so the full capacity has to be restored before
    // every call.
    UINTN size = sizeof name;
    const EFI_STATUS status = rt->GetNextVariableName(&size, name, &guid);
    if (status == EFI_NOT_FOUND) break;
    ASSERT_EQ(status, EFI_SUCCESS);
    names.emplace_back(name);
  }
  EXPECT_EQ(names, (std::vector<std::u16string>{u"AuditMode", u"SecureBoot"}));
  CHAR16 tiny[2] = {0};
  UINTN size = sizeof tiny;
  EXPECT_EQ(rt->GetNextVariableName(&size, tiny, &guid), EFI_BUFFER_TOO_SMALL);
  // The needed size includes the terminator: nine letters plus one, at two bytes each, is 20,
  // against the 4 bytes offered.
  EXPECT_EQ(size, sizeof(u"AuditMode"));
}

}  // namespace
}  // namespace platform_core_test
