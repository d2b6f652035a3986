// DuplicateDevicePath over the platform's pool: exact copies, nothing
// allocated for paths that cannot be copied, nothing left when pool runs out.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "KitPlatformFixture.h"
#include "kit/DevicePath.h"
#include "kit/Memory.h"

namespace {

// PciRoot(0)/Pci(0x1F,0x2) <End Instance> PciRoot(0)/Pci(0x14,0x0) <End>
const std::vector<uint8_t> kTwoInstances = {
    0x02, 0x01, 0x0C, 0x00, 0xD0, 0x41, 0x03, 0x0A, 0x00, 0x00, 0x00, 0x00,  // ACPI PNP0A03
    0x01, 0x01, 0x06, 0x00, 0x02, 0x1F,                                      // PCI 1F.2
    0x7F, 0x01, 0x04, 0x00,                                                  // End Instance
    0x02, 0x01, 0x0C, 0x00, 0xD0, 0x41, 0x03, 0x0A, 0x00, 0x00, 0x00, 0x00,  // ACPI PNP0A03
    0x01, 0x01, 0x06, 0x00, 0x00, 0x14,                                      // PCI 14.0
    0x7F, 0xFF, 0x04, 0x00,                                                  // End Entire
};

const EFI_DEVICE_PATH_PROTOCOL *AsPath(const std::vector<uint8_t> &bytes) {
  return reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(bytes.data());
}

using DuplicateDevicePathPool = KitOverPlatform;

TEST_F(DuplicateDevicePathPool, CopiesTheWholePathIntoBootServicesPool) {
  // Live allocations are compared with a baseline, so whatever the fixture already holds in pool
  // does not affect the result.
  const size_t liveBefore = p.Memory().Live().size();
  EFI_DEVICE_PATH_PROTOCOL *copy = DuplicateDevicePath(AsPath(kTwoInstances));
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(static_cast<const void *>(copy), static_cast<const void *>(kTwoInstances.data()));
  const platform::Allocation *allocation = p.Memory().Find(copy);
  ASSERT_NE(allocation, nullptr) << "the copy is not a pool allocation";
  // The full size is 12 + 6 + 4 + 12 + 6 + 4 = 44 bytes. A copy that took the End Instance node at
  // offset 18 for the end of the path would be only 22 bytes long.
  EXPECT_EQ(allocation->size, kTwoInstances.size());
  EXPECT_EQ(allocation->type, EfiBootServicesData);
  EXPECT_EQ(std::memcmp(copy, kTwoInstances.data(), kTwoInstances.size()), 0);
  EXPECT_EQ(GetDevicePathSize(copy), kTwoInstances.size());

  FreePool(copy);
  EXPECT_EQ(p.Memory().Live().size(), liveBefore);
  EXPECT_TRUE(p.Memory().Faults().empty());
}

TEST_F(DuplicateDevicePathPool, MalformedPathAllocatesNothing) {
  std::vector<uint8_t> broken = kTwoInstances;
  // The ACPI node fills offsets 0 to 11, so the PCI node starts at 12 and offset 14 is the low
  // byte of its length. A length of 3 cannot cover the 4-byte node header.
  broken[14] = 0x03;  // PCI node length 3
  // The zero bytes give a walk that runs on past the bad node some owned memory to read.
  broken.resize(broken.size() + 16, 0);
  // Requests are compared rather than live allocations, so a buffer allocated and then freed again
  // would also fail the test.
  const uint64_t requests = p.Memory().Requests();
  EXPECT_EQ(DuplicateDevicePath(AsPath(broken)), nullptr);
  EXPECT_EQ(DuplicateDevicePath(nullptr), nullptr);
  EXPECT_EQ(p.Memory().Requests(), requests);
}

TEST_F(DuplicateDevicePathPool, OutOfPoolGivesNullAndLeavesNothing) {
  const size_t liveBefore = p.Memory().Live().size();
  // Failure is set by request number: one past the current count is the next request, which is the
  // first one the call below makes.
  p.Memory().FailAllocationNumber(p.Memory().Requests() + 1);
  EXPECT_EQ(DuplicateDevicePath(AsPath(kTwoInstances)), nullptr);
  EXPECT_EQ(p.Memory().Live().size(), liveBefore);
}

}  // namespace
