// TriggerSoftwareSmi, linked into this test with the kit and run over a
// platform's services: the width rule and the register image it carries.
#include <gtest/gtest.h>

#include <cstring>

#include "flashwright/service/Smi.h"
#include "kit/Entry.h"
#include "kit/KitInternal.h"
#include "platform/core/Platform.h"

namespace fwtest {
namespace {

// Each test gets its own platform, whose service table the kit's global state points to between
// SetUp and TearDown.
class SmiTriggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform_ = std::make_unique<platform::Platform>();
    KitBindSystemTable(nullptr, platform_->SystemTable());
    KitHwConstructor();
  }
  void TearDown() override {
    // Unbound before the platform is destroyed, so the kit is not left pointing at a freed system
    // table.
    KitBindSystemTable(nullptr, nullptr);
    platform_.reset();
  }
  std::unique_ptr<platform::Platform> platform_;
};

TEST_F(SmiTriggerTest, WidthRule) {
  struct Case {
    uint8_t width;
    uint8_t written;
  };
  // Widths 0 and 1 write one byte, 2 writes two, and everything else writes four: 3 and 255 both
  // give 4.
  const Case cases[] = {{0, 1}, {1, 1}, {2, 2}, {3, 4}, {4, 4}, {9, 4}, {255, 4}};
  // A different pattern in each register exposes swapped fields. EDX's lower half is left zero
  // because DX carries the port.
  const SMI_REGISTERS registers{0, 0x11111111, 0x22222222, 0x33330000, 0x44444444, 0x55555555, 0x66666666};
  for (const Case &c : cases) {
    platform_->Io().ClearLog();
    EXPECT_EQ(TriggerSoftwareSmi(0xB2, 0x26, c.width, &registers), TRUE);
    const auto &log = platform_->Io().Log();
    ASSERT_EQ(log.size(), 1u) << "width " << int(c.width);
    EXPECT_TRUE(log[0].write);
    EXPECT_EQ(log[0].port, 0xB2);
    EXPECT_EQ(log[0].width, c.written) << "width " << int(c.width);
    EXPECT_EQ(log[0].value, 0x26u);
    ASSERT_TRUE(log[0].hasRegisters);
    // The unary plus passes the macro a copy of the value, since EXPECT_EQ would otherwise bind a
    // reference to the struct's field.
    EXPECT_EQ(+log[0].registers.Ebx, +registers.Ebx);
    EXPECT_EQ(+log[0].registers.Ecx, +registers.Ecx);
    EXPECT_EQ(log[0].registers.Edx & 0xFFFF0000u, 0x33330000u) << "EDX's upper half is loaded";
    EXPECT_EQ(+log[0].registers.Esi, +registers.Esi);
    EXPECT_EQ(+log[0].registers.Edi, +registers.Edi);
    EXPECT_EQ(+log[0].registers.Ebp, +registers.Ebp);
  }
}

TEST_F(SmiTriggerTest, RegisterImageOfARequestBuffer) {
  struct Case {
    uint64_t address;
    uint32_t ebx, ecx;
  };
  const Case cases[] = {{0x00000000FFE60000ull, 0xFFE60000u, 0},
                        {0x00007F12345678ABull, 0x345678ABu, 0x7F12u},
                        {0xFFFFFFFF00000001ull, 1, 0xFFFFFFFFu}};
  for (const Case &c : cases) {
    SMI_REGISTERS registers;
    std::memset(&registers, 0xCC, sizeof registers);
    SmiRegistersForBuffer(&registers, reinterpret_cast<const void *>(c.address));
    EXPECT_EQ(+registers.Ebx, c.ebx);
    EXPECT_EQ(+registers.Ecx, c.ecx);
    EXPECT_EQ(+registers.Eax, 0u);
    EXPECT_EQ(+registers.Edx, 0u);
    EXPECT_EQ(+registers.Esi, 0u);
    EXPECT_EQ(+registers.Edi, 0u);
    EXPECT_EQ(+registers.Ebp, 0u);

    platform_->Io().ClearLog();
    TriggerSoftwareSmi(0xB2, 0x20, 1, &registers);
    ASSERT_EQ(platform_->Io().Log().size(), 1u);
    const SEAM_REGISTERS seen = platform_->Io().Log()[0].registers;
    EXPECT_EQ(+seen.Ebx, c.ebx);
    EXPECT_EQ(+seen.Ecx, c.ecx);
    EXPECT_EQ(+seen.Esi | seen.Edi | seen.Ebp | (seen.Edx & 0xFFFF0000u), 0u);
  }
}

}  // namespace
}  // namespace fwtest
