// Secure Boot verification of signed images of 1, 16 and 64 MiB through
// Warden (Security2 FileAuthentication with db holding the signer), against
// the floor in the same run: the file's Authenticode SHA-256, SHA-384 and
// SHA-512 by OpenSSL directly over the same ranges. Warden's verdict for an
// allowed signed image needs exactly those three digests, plus one PKCS#7
// check. Each iteration times both; "ratio" is Warden over the floor.
// Images are signed once per run with sbsign and a key made by openssl.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/core/Platform.h"
#include "platform/dxe/DxeBoard.h"
#include "platform/dxe/PlatformProtocols.h"
#include "platform/secureboot/SecureBootFiles.h"
#include "platform/secureboot/SignatureService.h"
#include "platform/secureboot/SignatureServiceRanges.h"
#include "support/PeImageBuilder.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// A PE32+ EFI application of one data section, Size bytes in all.
Bytes Image(size_t size) {
  constexpr size_t kHeaders = 0x400;
  Bytes data(size - kHeaders);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>((kHeaders + i) * 131 >> 7);
  return test_support::PeImageBuilder()
      .Subsystem(10)
      .AddSection({".data", test_support::PeImageBuilder::kData, data})
      .Build();
}

fs::path Dir() {
  // Made once per process; the process id in the name keeps concurrent runs apart.
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("verify-bench-" + std::to_string(::getpid()));
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

void Run(const std::string &command) {
  if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) throw std::runtime_error("failed: " + command);
}

Bytes ReadAll(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

struct Signed {
  Bytes file;
  Bytes certificate;  // DER
};

const Signed &SignedImage(size_t mib) {
  static std::map<size_t, Signed> made;
  auto it = made.find(mib);
  if (it != made.end()) return it->second;
  const fs::path d = Dir();
  if (!fs::exists(d / "k.key")) {
    Run("openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=bench -keyout " + (d / "k.key").string() +
        " -out " + (d / "c.pem").string());
    Run("openssl x509 -in " + (d / "c.pem").string() + " -outform DER -out " + (d / "c.der").string());
  }
  const fs::path plain = d / ("plain" + std::to_string(mib) + ".efi");
  const fs::path out = d / ("signed" + std::to_string(mib) + ".efi");
  const Bytes image = Image(mib << 20);
  std::ofstream(plain, std::ios::binary)
      .write(reinterpret_cast<const char *>(image.data()), static_cast<std::streamsize>(image.size()));
  Run("sbsign --key " + (d / "k.key").string() + " --cert " + (d / "c.pem").string() + " --output " + out.string() +
      " " + plain.string());
  return made.emplace(mib, Signed{ReadAll(out), ReadAll(d / "c.der")}).first->second;
}

// Warden on a fresh platform with db holding the signer, Secure Boot on,
// past End-of-DXE.
struct Verifier {
  explicit Verifier(const Bytes &certificate) : board(p), service(p) {
    platform::dxe::SecureBootVariables variables;
    variables.AddFile(platform::dxe::SecureBootDatabase::Db, certificate);
    variables.SetSecureBoot(1);
    variables.Install(p.Vars());
    if (board.Policy().Install() != EFI_SUCCESS || board.StatusCode().Install() != EFI_SUCCESS ||
        service.Install() != EFI_SUCCESS)
      throw std::runtime_error("board");
    platform::LoadedDriver d = board.LoadWarden();
    if (!d.started) throw std::runtime_error("Warden: " + d.error);
    platform::dxe::InstallVerificationTrigger(p);
    platform::dxe::SignalEndOfDxe(p);
  }
  EFI_STATUS Verify(Bytes &file) {
    return board.Security().FileAuthentication(path.data(), file.data(), file.size(), false);
  }

  platform::Platform p;
  platform::dxe::DxeBoard board;
  platform::dxe::SignatureServiceModel service;
  // PciRoot(0x0)/Pci(0x1F,0x2)/\a.efi: a fixed disk, so the image is verified.
  Bytes path = {0x02, 0x01, 0x0C, 0x00, 0xD0, 0x41, 0x03, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x01, 0x01,
                0x06, 0x00, 0x02, 0x1F, 0x04, 0x04, 0x12, 0x00, '\\', 0,    'a',  0,    '.',  0,
                'e',  0,    'f',  0,    'i',  0,    0,    0,    0x7F, 0xFF, 0x04, 0x00};
};

// Finding the ranges is part of the timed floor. The result is the sum of the digest lengths, 32 +
// 48 + 64 = 144, which gives the caller a value that depends on the hashing.
size_t Floor(const Bytes &file) {
  namespace ac = platform::dxe::authenticode;
  const auto layout = ac::LayOut(file);
  if (!layout) throw std::runtime_error("layout");
  size_t n = 0;
  for (const char *algorithm : {"sha256", "sha384", "sha512"}) n += ac::RangesDigest(layout->ranges, algorithm).size();
  return n;
}

void BM_VerifySigned(benchmark::State &state) {
  const size_t mib = static_cast<size_t>(state.range(0));
  const Signed &s = SignedImage(mib);
  // A working copy, since Verify takes a mutable buffer and the cached image is shared by later
  // calls.
  Bytes file = s.file;
  Verifier v(s.certificate);
  // An untimed first check: a refused image would take another path and make the ratio
  // meaningless. The loop does not test the verdict again.
  if (v.Verify(file) != EFI_SUCCESS) {
    state.SkipWithError("the signed image is refused");
    return;
  }
  using Clock = std::chrono::steady_clock;
  double warden = 0, floor = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    benchmark::DoNotOptimize(v.Verify(file));
    // One reading ends Warden's share and starts the floor's. The benchmark's own time covers
    // both, so the split is kept in the two sums.
    const auto t1 = Clock::now();
    benchmark::DoNotOptimize(Floor(file));
    const auto t2 = Clock::now();
    warden += std::chrono::duration<double>(t1 - t0).count();
    floor += std::chrono::duration<double>(t2 - t1).count();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["warden_ms"] = warden / n * 1e3;
  state.counters["floor_ms"] = floor / n * 1e3;
  // A ratio of sums, so the iteration count cancels out and long iterations weigh more than in a
  // mean of ratios.
  state.counters["ratio"] = warden / floor;
  // Uses the size before signing: 10 iterations of 16 MiB in 2 seconds of Warden time give 80.
  state.counters["warden_MiBps"] = static_cast<double>(mib) * n / warden;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(file.size()));
}

}  // namespace

// Wall time matches the steady clock used for the counters.
BENCHMARK(BM_VerifySigned)->Arg(1)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond)->UseRealTime();
