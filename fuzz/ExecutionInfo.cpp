// Warden's image execution information table (RecordImageExecution and
// BuildSignatureList, linked directly) over a fuzzed sequence of records and
// pool failures, checked against a model of the table after every call: the
// table holds every record not refused by the duplicate rule, in order, each
// record's size covering its name, path and list; it lies in runtime-services
// memory, and a replaced table (or one whose installation failed) is freed.
//
// Input: records of
//   byte 0   bits 0-1 the device path (of three), bit 2 no name, bit 3 no
//            signature list, bit 4 no path, bit 5 the next allocation fails
//   byte 1   the action
//   byte 2   bits 0-1 the list's type (of four), bits 2-7 its data size
//   then     that many bytes of list data
// As in the handler, a record's name is the text of its path.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "kit/DevicePath.h"
#include "kit/Entry.h"
#include "platform/core/Platform.h"
#include "support/Check.h"
#include "support/KitHost.h"
#include "uefi/ImageAuthentication.h"
#include "warden/verify/ExecutionInfo.h"

namespace {

platform::Platform &Host() { return fuzzsupport::KitHost(); }

using Bytes = std::vector<uint8_t>;

const Bytes kPaths[3] = {
    // PciRoot(0x0)/Pci(0x1F,0x2)/\a.efi
    {0x02, 0x01, 0x0C, 0x00, 0xD0, 0x41, 0x03, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x01, 0x01,
     0x06, 0x00, 0x02, 0x1F, 0x04, 0x04, 0x12, 0x00, '\\', 0,    'a',  0,    '.',  0,
     'e',  0,    'f',  0,    'i',  0,    0,    0,    0x7F, 0xFF, 0x04, 0x00},
    // PciRoot(0x0)/Pci(0x2,0x0)
    {0x02, 0x01, 0x0C, 0x00, 0xD0, 0x41, 0x03, 0x0A, 0x00, 0x00, 0x00,
     0x00, 0x01, 0x01, 0x06, 0x00, 0x00, 0x02, 0x7F, 0xFF, 0x04, 0x00},
    // an End Entire alone
    {0x7F, 0xFF, 0x04, 0x00},
};
const char16_t *const kNames[3] = {u"PciRoot(0x0)/Pci(0x1F,0x2)/\\a.efi", u"PciRoot(0x0)/Pci(0x2,0x0)", u""};
const EFI_GUID *const kTypes[4] = {&gEfiCertSha256Guid, &gEfiCertSha384Guid, &gEfiCertSha512Guid, &gEfiCertX509Guid};

struct ModelRecord {
  uint32_t action;
  Bytes name;  // with its NUL
  Bytes path;
  Bytes list;
};

Bytes NameBytes(const char16_t *name) {
  if (name == nullptr) return Bytes(2, 0);
  const size_t chars = std::char_traits<char16_t>::length(name) + 1;
  const auto *b = reinterpret_cast<const uint8_t *>(name);
  return Bytes(b, b + chars * 2);
}

// The duplicate rule: a record with the same name and, where the new
// record's name and path sizes put it in that record, a list of the same
// type, entry size and first entry. The old record's own path size plays no
// part: a record whose path has another size is read at the new offset.
bool IsDuplicate(const std::vector<ModelRecord> &model, const Bytes &name, size_t pathSize, const Bytes &list) {
  uint32_t signatureSize;
  std::memcpy(&signatureSize, &list[24], 4);
  for (const ModelRecord &r : model) {
    Bytes body = r.name;  // the record after its 8-byte header
    body.insert(body.end(), r.path.begin(), r.path.end());
    body.insert(body.end(), r.list.begin(), r.list.end());
    const size_t listAt = name.size() + pathSize;
    if (body.size() <= name.size() || !std::equal(name.begin(), name.end(), body.begin())) continue;
    if (body.size() < listAt + 28 + uint64_t{signatureSize}) continue;
    const uint8_t *old = body.data() + listAt;
    if (std::memcmp(old, list.data(), 16) == 0 && std::memcmp(old + 24, &list[24], 4) == 0 &&
        std::memcmp(old + 28, &list[28], signatureSize) == 0)
      return true;
  }
  return false;
}

void CheckTable(platform::Platform &host, const std::vector<ModelRecord> &model) {
  const auto *t = static_cast<const uint8_t *>(host.FindConfigurationTable(gEfiImageSecurityDatabaseGuid));
  if (model.empty()) {
    FUZZ_CHECK(t == nullptr, "a table without records");
    return;
  }
  FUZZ_CHECK(t != nullptr, "no table");
  const platform::Allocation *a = host.Memory().Find(t);
  FUZZ_CHECK(a != nullptr && a->type == EfiRuntimeServicesData, "the table is not in runtime-services memory");
  uint64_t count;
  std::memcpy(&count, t, 8);
  FUZZ_CHECK(count == model.size(),
             "record count " + std::to_string(count) + ", expected " + std::to_string(model.size()));
  size_t at = 8;
  for (const ModelRecord &r : model) {
    uint32_t action, infoSize;
    std::memcpy(&action, t + at, 4);
    std::memcpy(&infoSize, t + at + 4, 4);
    FUZZ_CHECK(action == r.action, "an action changed");
    FUZZ_CHECK(infoSize == 8 + r.name.size() + r.path.size() + r.list.size(), "a record size that is not its parts");
    FUZZ_CHECK(at + infoSize <= a->size, "a record past the table");
    size_t c = at + 8;
    FUZZ_CHECK(std::memcmp(t + c, r.name.data(), r.name.size()) == 0, "a name changed");
    c += r.name.size();
    FUZZ_CHECK(std::memcmp(t + c, r.path.data(), r.path.size()) == 0, "a path changed");
    c += r.path.size();
    FUZZ_CHECK(r.list.empty() || std::memcmp(t + c, r.list.data(), r.list.size()) == 0, "a list changed");
    at += infoSize;
  }
}

void Reset(platform::Platform &host) {
  host.Memory().ClearFaults();
  void *old = host.FindConfigurationTable(gEfiImageSecurityDatabaseGuid);
  if (old == nullptr) return;
  host.BootServices()->InstallConfigurationTable(const_cast<EFI_GUID *>(&gEfiImageSecurityDatabaseGuid), nullptr);
  host.BootServices()->FreePool(old);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  platform::Platform &host = Host();
  Reset(host);
  const size_t liveBefore = host.Memory().Live().size();
  std::vector<ModelRecord> model;
  size_t at = 0;
  while (at + 3 <= size && model.size() < 64) {
    const uint8_t mode = data[at], action = data[at + 1], shape = data[at + 2];
    at += 3;
    const size_t dataSize = std::min<size_t>(shape >> 2, size - at);
    const Bytes listData(data + at, data + at + dataSize);
    at += dataSize;

    const Bytes &path = kPaths[(mode & 3) % 3];
    FUZZ_CHECK(IsDevicePathValid(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(path.data()), path.size()),
               "a fixture path is malformed");
    const char16_t *name = (mode & 4) != 0 ? nullptr : kNames[(mode & 3) % 3];
    EFI_SIGNATURE_LIST *list = nullptr;
    UINTN listSize = 0;
    if ((mode & 8) == 0) {
      FUZZ_CHECK(
          BuildSignatureList(listData.data(), listData.size(), kTypes[shape & 3], &list, &listSize) == EFI_SUCCESS,
          "no list built");
      FUZZ_CHECK(listSize == 28 + 16 + listData.size(), "a list of another size");
    }
    const Bytes listBytes =
        list == nullptr ? Bytes{}
                        : Bytes(reinterpret_cast<uint8_t *>(list), reinterpret_cast<uint8_t *>(list) + listSize);
    const bool failAllocation = (mode & 0x20) != 0;
    if (failAllocation) host.Memory().FailAllocationNumber(host.Memory().Requests() + 1);
    RecordImageExecution(action, reinterpret_cast<const CHAR16 *>(name),
                         (mode & 0x10) != 0 ? nullptr : reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(path.data()),
                         list, listSize);
    host.Memory().ClearFaults();
    if (list != nullptr) host.BootServices()->FreePool(list);

    const Bytes nameBytes = NameBytes(name);
    const bool skipped = (mode & 0x10) != 0 || failAllocation ||
                         (name != nullptr && list != nullptr && IsDuplicate(model, nameBytes, path.size(), listBytes));
    fuzz::Trace("record mode %02x: %s\n", mode, skipped ? "skipped" : "added");
    if (!skipped) model.push_back({action, nameBytes, path, listBytes});
    CheckTable(host, model);
  }
  // Only the table itself stays.
  FUZZ_CHECK(host.Memory().Live().size() == liveBefore + (model.empty() ? 0 : 1), host.Memory().LeakReport());
  Reset(host);
  return 0;
}
