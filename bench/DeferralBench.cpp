// Warden alone, asked about 30,000 images before End-of-DXE through
// Security2 FileAuthentication, with nothing of the tool around it: the
// floor, every image from the trusted firmware volume (each passes), against
// one in three from there and the others each a new file on a fixed disk,
// which Warden refuses and adds to its deferred list. The paths are those of
// bench/boot-many. The ratio says whether Warden's own deferral grows with
// the list: an image's deferral should cost about what its classification
// does, whatever the list already holds.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "Targets.h"
#include "platform/core/Platform.h"
#include "platform/dxe/DxeBoard.h"
#include "platform/dxe/FlashAreaRecord.h"
#include "platform/scenario/DevicePathParser.h"

namespace {

namespace dxe = platform::dxe;

constexpr size_t kRequests = 30000;
constexpr double kTarget = 3.0;
constexpr EFI_GUID kMainFv = {0x7CB8BDC9, 0xF8EB, 0x4F34, {0xAA, 0xEA, 0x3E, 0xE4, 0xAF, 0x65, 0x16, 0xA1}};
const char kDisk[] =
    "PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)/HD(1,GPT,0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9,0x800,0x100000)";

dxe::DevicePathBytes Parse(const std::string &text) { return dxe::ParseDevicePathText(text).bytes; }

// Request i: from the trusted volume, or (deferring, two in three) a new file on the disk.
dxe::DevicePathBytes RequestPath(size_t i, bool deferring) {
  char name[64];
  if (deferring && i % 3 != 0) {
    std::snprintf(name, sizeof name, "/\\EFI\\Apps\\app%06zu.efi", i);
    return Parse(std::string(kDisk) + name);
  }
  std::snprintf(name, sizeof name, "/FvFile(%08zX-0000-4000-8000-000000000000)", i);
  return Parse("Fv(7CB8BDC9-F8EB-4F34-AAEA-3EE4AF6516A1)" + std::string(name));
}

double gSeconds[2] = {0, 0};  // trusted only, deferring

// state.range(0): 0 every image trusted, 1 two in three deferred.
void BM_WardenRequestsBeforeEndOfDxe(benchmark::State &state) {
  const bool deferring = state.range(0) == 1;
  state.SetLabel(deferring ? "two thirds deferred" : "trusted only");
  std::vector<dxe::DevicePathBytes> paths;
  for (size_t i = 0; i < kRequests; ++i) paths.push_back(RequestPath(i, deferring));
  const std::vector<uint8_t> image(1024, 0xC3);
  double total = 0;
  for (auto _ : state) {
    platform::Platform p;
    dxe::DxeBoard board(p);
    dxe::FlashAreaRecordBuilder record;
    record.Add({kMainFv, 0xFF000000, 0x01000000, FLASH_AREA_TRUSTED});
    record.PublishAsHob(p);
    dxe::FirmwareVolumeModel::Config volume;
    volume.name = kMainFv;
    volume.devicePath = dxe::FirmwareVolumeModel::FvPath(kMainFv);
    volume.length = 0x10000;
    dxe::BlockDeviceModel::Config disk;
    disk.devicePath = Parse("PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)");
    if (board.AddVolume(volume).Install() != EFI_SUCCESS || board.AddBlock(disk).Install() != EFI_SUCCESS ||
        !board.LoadWarden().started) {
      bench::Fail(state, "the board or Warden did not start");
      return;
    }
    size_t refused = 0;
    const auto start = std::chrono::steady_clock::now();
    for (const dxe::DevicePathBytes &path : paths)
      refused +=
          board.Security().FileAuthentication(path.data(), image.data(), image.size(), false) == EFI_ACCESS_DENIED;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const size_t expected = deferring ? kRequests - (kRequests + 2) / 3 : 0;
    if (refused != expected || board.Security().ReadDeferredList().size() != expected) {
      bench::Fail(state, "Warden refused " + std::to_string(refused) + " images, expected " + std::to_string(expected));
      return;
    }
    state.SetIterationTime(seconds);
    total += seconds;
  }
  gSeconds[state.range(0)] = total / static_cast<double>(state.iterations());
  state.counters["us_per_request"] = gSeconds[state.range(0)] / kRequests * 1e6;
}

BENCHMARK(BM_WardenRequestsBeforeEndOfDxe)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

std::vector<bench::Ratio> Ratios() {
  if (gSeconds[0] <= 0 || gSeconds[1] <= 0) return {};
  return {{"Warden, 30,000 requests: two thirds deferred / trusted only", gSeconds[1] / gSeconds[0], kTarget}};
}

bench::RegisterClosing closing{{[] { return std::string(); }, Ratios}};

}  // namespace
