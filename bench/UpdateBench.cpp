// A full Validate + Update of a large update image on the modelled board,
// with each build of Flashwright (the host shared object, and the .efi image
// whose hardware accesses trap), against the floor any update of that image
// must pay: one SHA-384 pass over it and one copy of it. The run ends with the
// ratios and their targets:
//   host build / floor   at most 3x: the update adds little to the hashing
//                        and copying any update must do
//   .efi / host build    at most 2x: the .efi image's trapped hardware
//                        accesses (a signal each) stay a small share
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/app/UpdateApplication.h"
#include "platform/board/Board.h"
#include "platform/core/Platform.h"
#include "platform/updateimage/Packer.h"
#include "Targets.h"

namespace {

namespace pb = platform::board;
namespace ui = platform::updateimage;

struct Setup {
  std::unique_ptr<pb::Board> board;
  std::vector<uint8_t> image;

  Setup() {
    pb::BoardSettings settings;
    settings.key = ui::RsaKey::Generate();
    board = pb::Board::Create(settings);
    std::vector<uint8_t> flash(ui::kFlashSize);
    std::mt19937 random(7);
    for (auto &b : flash) b = static_cast<uint8_t>(random());
    ui::PackOptions options;
    options.large = true;
    image = ui::Pack(flash, *settings.key, options);
  }
};

Setup &Shared() {
  static Setup setup;
  return setup;
}

double gUpdateSeconds[2] = {0, 0};  // by DriverFormat: host, efi
double gFloorSeconds = 0;

// state.range(0): 0 the host build, 1 the .efi build.
void BM_ValidateAndUpdateLarge(benchmark::State &state) {
  Setup &setup = Shared();
  const auto format = state.range(0) == 1 ? platform::DriverFormat::Efi : platform::DriverFormat::Host;
  state.SetLabel(platform::DriverFormatName(format));
  double total = 0;
  for (auto _ : state) {
    // The boot is not part of the update: it happens once per power-on.
    platform::Platform platform;
    setup.board->Attach(platform);
    if (!platform.LoadDriver(platform::Platform::DriverPath("Flashwright", format)).started) {
      bench::Fail(state, "Flashwright did not start");
      return;
    }
    platform::UpdateApplication app(platform);
    if (!app.Locate()) {
      bench::Fail(state, "FLASH_UPDATE_PROTOCOL is not installed");
      return;
    }
    app.SetCallerRevision(0x0202);

    const auto start = std::chrono::steady_clock::now();
    auto validate = app.Validate(setup.image.data(), nullptr, UPDATE_FLAG_VERIFY_IN_VALIDATE);
    auto update = app.Update(setup.image.data(), nullptr, UPDATE_FLAG_VERIFY_IN_VALIDATE);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    if (validate != UPDATE_OK || update != UPDATE_OK || setup.board->Service().BlocksWritten() == 0) {
      bench::Fail(state, "the update did not succeed");
      return;
    }
    state.SetIterationTime(seconds);
    total += seconds;
  }
  gUpdateSeconds[state.range(0)] = total / static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * setup.image.size()));
}

void BM_FloorSha384AndCopy(benchmark::State &state) {
  const std::vector<uint8_t> &image = Shared().image;
  std::vector<uint8_t> copy(image.size());
  unsigned char digest[48];
  double total = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    unsigned int size = 0;
    EVP_Digest(image.data(), image.size(), digest, &size, EVP_sha384(), nullptr);
    std::memcpy(copy.data(), image.data(), image.size());
    benchmark::DoNotOptimize(digest);
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    total += seconds;
  }
  gFloorSeconds = total / static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * image.size()));
}

BENCHMARK(BM_ValidateAndUpdateLarge)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_FloorSha384AndCopy)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

constexpr double kHostToFloorTarget = 3.0;
constexpr double kEfiToHostTarget = 2.0;

std::string Note() {
  const double host = gUpdateSeconds[0], efi = gUpdateSeconds[1];
  std::string note;
  char line[200];
  if (host > 0 && gFloorSeconds > 0) {
    std::snprintf(
        line, sizeof line,
        "Validate + Update of a large image, host build: %.1f ms; floor (one SHA-384 pass + one copy): %.1f ms\n",
        host * 1e3, gFloorSeconds * 1e3);
    note += line;
  }
  if (efi > 0) {
    std::snprintf(line, sizeof line, "the same on the .efi build: %.1f ms\n", efi * 1e3);
    note += line;
  }
  return note;
}

std::vector<bench::Ratio> Ratios() {
  const double host = gUpdateSeconds[0], efi = gUpdateSeconds[1];
  std::vector<bench::Ratio> ratios;
  if (host > 0 && gFloorSeconds > 0)
    ratios.push_back({"update, host build / floor", host / gFloorSeconds, kHostToFloorTarget});
  if (host > 0 && efi > 0) ratios.push_back({"update, .efi / host build", efi / host, kEfiToHostTarget});
  return ratios;
}

bench::RegisterClosing closing{{Note, Ratios}};

}  // namespace
