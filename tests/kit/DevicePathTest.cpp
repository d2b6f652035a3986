// The device-path walker and the routines built on it, over a table of paths
// that are well formed, short, truncated or running past their bound.
#include <ostream>
#include <gtest/gtest.h>

#include "support/CaseName.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kit/DevicePath.h"

namespace {

using fwtest::PrintTo;

using Bytes = std::vector<uint8_t>;
using NodeId = std::pair<uint8_t, uint8_t>;  // type, subtype

// One node: header with the given length field, then Length - 4 filler bytes
// (fewer when the length field claims less than a header).
Bytes Node(uint8_t type, uint8_t subType, uint16_t length, size_t bodyBytes) {
  Bytes node = {type, subType, static_cast<uint8_t>(length & 0xFF), static_cast<uint8_t>(length >> 8)};
  node.insert(node.end(), bodyBytes, 0xA5);
  return node;
}
Bytes Node(uint8_t type, uint8_t subType, uint16_t length) {
  return Node(type, subType, length, length >= 4 ? length - 4u : 0u);
}
Bytes Pci() { return Node(HARDWARE_DEVICE_PATH, HW_PCI_DP, 6); }
Bytes Acpi() { return Node(ACPI_DEVICE_PATH, ACPI_DP, 12); }
Bytes EndInstance() { return Node(END_DEVICE_PATH_TYPE, END_INSTANCE_DEVICE_PATH_SUBTYPE, 4); }
Bytes End() { return Node(END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4); }

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes &part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

constexpr NodeId kPci{HARDWARE_DEVICE_PATH, HW_PCI_DP};
constexpr NodeId kAcpi{ACPI_DEVICE_PATH, ACPI_DP};
constexpr NodeId kEndInstance{END_DEVICE_PATH_TYPE, END_INSTANCE_DEVICE_PATH_SUBTYPE};
constexpr NodeId kEnd{END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE};

struct PathCase {
  std::string name;
  Bytes bytes;
  size_t bound;                 // MaxSize given to the walker and IsDevicePathValid (0 = none)
  std::vector<NodeId> yielded;  // nodes the bounded walk yields, in order
  bool malformed;               // the bounded walk stops on a bad node
  bool valid;                   // IsDevicePathValid(path, bound)
  size_t size;                  // GetDevicePathSize of the path (unbounded, zero bytes follow it)
};
// Printed as its name, so test names stay short and stable.

std::vector<PathCase> Cases() {
  const Bytes wellFormed = Cat({Acpi(), Pci(), End()});
  std::vector<PathCase> cases = {
      {"WellFormed", wellFormed, 0, {kAcpi, kPci, kEnd}, false, true, 22},
      {"WellFormedWithLooseBound", wellFormed, 64, {kAcpi, kPci, kEnd}, false, true, 22},
      {"ExactlyAtBound", wellFormed, 22, {kAcpi, kPci, kEnd}, false, true, 22},
      {"EndOneBytePastBound", wellFormed, 21, {kAcpi, kPci}, true, false, 22},
      {"OnlyEnd", End(), 4, {kEnd}, false, true, 4},
      {"EndInstanceInTheMiddle",
       Cat({Pci(), EndInstance(), Acpi(), End()}),
       26,
       {kPci, kEndInstance, kAcpi, kEnd},
       false,
       true,
       26},
      {"EndInstanceLast", Cat({Pci(), EndInstance()}), 10, {kPci, kEndInstance}, true, false, 0},
      {"MissingEnd", Cat({Acpi(), Pci()}), 18, {kAcpi, kPci}, true, false, 0},
      {"NodeRunsPastBound",
       Cat({Pci(), Node(MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, 40, 8)}),
       18,
       {kPci},
       true,
       false,
       0},
      {"NodeRunsPastBoundByOne", wellFormed, 17, {kAcpi}, true, false, 22},
      {"BoundCutsHeader", Cat({Pci(), End()}), 8, {kPci}, true, false, 10},
      {"EndEntireTooLong",
       Cat({Pci(), Node(END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 8)}),
       14,
       {kPci, kEnd},
       false,
       false,
       0},
  };
  // A node whose length field is 0..3 cannot even hold its header: first node
  // or later node, the walk stops on it.
  for (uint16_t length = 0; length < 4; ++length) {
    cases.push_back({"FirstNodeLength" + std::to_string(length),
                     Cat({Node(HARDWARE_DEVICE_PATH, HW_PCI_DP, length, 4), End()}),
                     12,
                     {},
                     true,
                     false,
                     0});
    cases.push_back({"SecondNodeLength" + std::to_string(length),
                     Cat({Pci(), Node(ACPI_DEVICE_PATH, ACPI_DP, length, 4), End()}),
                     18,
                     {kPci},
                     true,
                     false,
                     0});
  }
  return cases;
}

class DevicePathTable : public ::testing::TestWithParam<PathCase> {
 protected:
  // The path in a heap block of exactly its size, so a read past it is caught
  // by the sanitizer build.
  const EFI_DEVICE_PATH_PROTOCOL *Exact() {
    exact_ = std::make_unique<uint8_t[]>(GetParam().bytes.size());
    std::memcpy(exact_.get(), GetParam().bytes.data(), GetParam().bytes.size());
    return reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(exact_.get());
  }
  // The path followed by zeros: an unbounded walk that misses its end stops
  // on the zero-length node there.
  const EFI_DEVICE_PATH_PROTOCOL *Padded() {
    padded_ = GetParam().bytes;
    padded_.resize(padded_.size() + 64, 0);
    return reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(padded_.data());
  }

 private:
  std::unique_ptr<uint8_t[]> exact_;
  Bytes padded_;
};

TEST_P(DevicePathTable, WalkerYieldsNodesAndStopsOnBadOnes) {
  const PathCase &c = GetParam();
  const size_t bound = c.bound != 0 ? c.bound : c.bytes.size();
  const EFI_DEVICE_PATH_PROTOCOL *path = Exact();
  DEVICE_PATH_WALK walk;
  DevicePathWalkInit(&walk, path, bound);
  std::vector<NodeId> yielded;
  const EFI_DEVICE_PATH_PROTOCOL *node = nullptr;
  while (DevicePathWalkNext(&walk, &node)) {
    EXPECT_GE(reinterpret_cast<const uint8_t *>(node), reinterpret_cast<const uint8_t *>(path));
    EXPECT_LE(reinterpret_cast<const uint8_t *>(node) + DevicePathNodeLength(node),
              reinterpret_cast<const uint8_t *>(path) + bound);
    yielded.emplace_back(DevicePathType(node), DevicePathSubType(node));
    ASSERT_LE(yielded.size(), 64u) << "walk does not end";
  }
  EXPECT_EQ(yielded, c.yielded);
  EXPECT_EQ(walk.Malformed, c.malformed ? TRUE : FALSE);
  EXPECT_EQ(walk.Done, TRUE);
  EXPECT_FALSE(DevicePathWalkNext(&walk, &node)) << "a finished walk stays finished";
  // After a clean end the offset is the size of everything walked.
  if (!c.malformed) {
    size_t offset = 0;
    for (size_t i = 0; i < yielded.size(); ++i) {
      offset += DevicePathNodeLength(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(c.bytes.data() + offset));
    }
    EXPECT_EQ(DevicePathWalkOffset(&walk), offset);
  }
}

TEST_P(DevicePathTable, ValidityWithinBound) {
  const PathCase &c = GetParam();
  EXPECT_EQ(IsDevicePathValid(Exact(), c.bound != 0 ? c.bound : c.bytes.size()), c.valid ? TRUE : FALSE);
  if (c.bound == 0) {
    EXPECT_EQ(IsDevicePathValid(Padded(), 0), c.valid ? TRUE : FALSE);
  }
}

TEST_P(DevicePathTable, SizeUnbounded) { EXPECT_EQ(GetDevicePathSize(Padded()), GetParam().size); }

INSTANTIATE_TEST_SUITE_P(Paths, DevicePathTable, ::testing::ValuesIn(Cases()), fwtest::CaseName());

TEST(DevicePathWalk, NullPathYieldsNothingAndIsNotMalformed) {
  DEVICE_PATH_WALK walk;
  const EFI_DEVICE_PATH_PROTOCOL *node = nullptr;
  DevicePathWalkInit(&walk, nullptr, 0);
  EXPECT_FALSE(DevicePathWalkNext(&walk, &node));
  EXPECT_EQ(walk.Malformed, FALSE);
  EXPECT_EQ(IsDevicePathValid(nullptr, 0), FALSE);
  EXPECT_EQ(GetDevicePathSize(nullptr), 0u);
  EXPECT_EQ(DuplicateDevicePath(nullptr), nullptr);
}

TEST(DevicePathNodes, AccessorsAndSetters) {
  uint8_t bytes[0x204] = {};
  auto *node = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(bytes);
  node->Type = MEDIA_DEVICE_PATH;
  node->SubType = MEDIA_FILEPATH_DP;
  SetDevicePathNodeLength(node, 0x200);
  EXPECT_EQ(bytes[2], 0x00);
  EXPECT_EQ(bytes[3], 0x02);
  EXPECT_EQ(DevicePathNodeLength(node), 0x200u);
  EXPECT_EQ(reinterpret_cast<uint8_t *>(NextDevicePathNode(node)), bytes + 0x200);
  EXPECT_FALSE(IsDevicePathEndType(node));

  auto *end = NextDevicePathNode(node);
  SetDevicePathEndNode(end);
  EXPECT_TRUE(IsDevicePathEnd(end));
  EXPECT_TRUE(IsDevicePathEndType(end));
  EXPECT_FALSE(IsDevicePathEndInstance(end));
  EXPECT_EQ(DevicePathNodeLength(end), 4u);
  EXPECT_EQ(GetDevicePathSize(node), 0x204u);

  end->SubType = END_INSTANCE_DEVICE_PATH_SUBTYPE;
  EXPECT_TRUE(IsDevicePathEndType(end));
  EXPECT_TRUE(IsDevicePathEndInstance(end));
  EXPECT_FALSE(IsDevicePathEnd(end));
}

TEST(DevicePathNodes, TypePredicateNeedsBothBytes) {
  const EFI_DEVICE_PATH_PROTOCOL fv = {MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_VOL_DP, {20, 0}};
  EXPECT_TRUE(IsDevicePathNodeType(&fv, MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_VOL_DP));
  EXPECT_FALSE(IsDevicePathNodeType(&fv, MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_FILE_DP));
  EXPECT_FALSE(IsDevicePathNodeType(&fv, HARDWARE_DEVICE_PATH, MEDIA_PIWG_FW_VOL_DP));
  EXPECT_FALSE(IsDevicePathNodeType(nullptr, 0, 0));
}

}  // namespace
