// The UEFI decompressor on a 6 MiB payload, against one copy of the same
// 6 MiB in the same run: the copy is the floor any unpacking pays. Each
// iteration times both; the "ratio" counter is decompress over copy.
// Payloads: an ME image of 6 MiB (partition filler is high-entropy, as
// shipped ME firmware is, so the stream is mostly literals), and a
// repetitive one (mostly matches). Targets, decompress over copy:
//   ME image     at most 100x: every literal costs a Huffman decode
//   repetitive   at most 16x: matches are copies of earlier output
// The copy takes about a millisecond and moves with the memory bandwidth
// other work leaves (40-60x and 4-8x on a loaded 15-core host); the
// targets allow for that, a decoder gone quadratic misses them.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "platform/updateimage/MeImageBuild.h"
#include "platform/updateimage/UefiCompress.h"
#include "Targets.h"

namespace {

namespace ui = platform::updateimage;

constexpr size_t kPayloadSize = 6u << 20;

std::vector<uint8_t> MePayload() {
  ui::MeImageSpec spec;
  const char *names[] = {"FTPR", "NFTP", "RBEP", "PMCP", "LOCL", "WCOD"};
  for (const char *name : names) spec.partitions.push_back({name, {16, 1, 25, 1932}, 0, 1u << 20});
  std::vector<uint8_t> image = ui::BuildMeImage(spec);
  image.resize(kPayloadSize, 0xFF);
  return image;
}

std::vector<uint8_t> RepetitivePayload() {
  std::vector<uint8_t> data(kPayloadSize);
  const std::string line = "ME partition manifest entry 0000 version 16.1.25.1932\n";
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(line[i % line.size()] + (i / 4096) % 3);
  return data;
}

constexpr double kTargets[2] = {100.0, 16.0};  // ME image, repetitive
double gRatio[2] = {0, 0};

struct Prepared {
  std::vector<uint8_t> payload, packed;
};

const Prepared &Get(int which) {
  static const Prepared me = [] {
    Prepared p{MePayload(), {}};
    p.packed = ui::UefiCompress(p.payload);
    return p;
  }();
  static const Prepared repetitive = [] {
    Prepared p{RepetitivePayload(), {}};
    p.packed = ui::UefiCompress(p.payload);
    return p;
  }();
  return which == 0 ? me : repetitive;
}

void BM_Decompress6MiB(benchmark::State &state) {
  const Prepared &p = Get(static_cast<int>(state.range(0)));
  std::vector<uint8_t> out(p.payload.size());
  std::vector<uint8_t> copy(p.payload.size());
  double decompressSeconds = 0, copySeconds = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    const std::string problem = ui::UefiDecompress(p.packed, out);
    const double decode = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    benchmark::DoNotOptimize(out.data());
    if (!problem.empty()) {
      bench::Fail(state, "the stream was refused: " + problem);
      return;
    }
    start = std::chrono::steady_clock::now();
    std::memcpy(copy.data(), p.payload.data(), p.payload.size());
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
    const double copied = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(decode);
    decompressSeconds += decode;
    copySeconds += copied;
  }
  if (out != p.payload) {
    bench::Fail(state, "the decoded payload differs");
    return;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["copy_ms"] = copySeconds / n * 1e3;
  state.counters["ratio"] = decompressSeconds / copySeconds;
  gRatio[state.range(0)] = decompressSeconds / copySeconds;
  state.counters["packed_bytes"] = static_cast<double>(p.packed.size());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * p.payload.size()));
  state.SetLabel(state.range(0) == 0 ? "ME image" : "repetitive");
}

BENCHMARK(BM_Decompress6MiB)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);

std::vector<bench::Ratio> Ratios() {
  std::vector<bench::Ratio> ratios;
  const char *names[2] = {"decompress / copy of 6 MiB, ME image", "decompress / copy of 6 MiB, repetitive"};
  for (int i = 0; i < 2; ++i)
    if (gRatio[i] > 0) ratios.push_back({names[i], gRatio[i], kTargets[i]});
  return ratios;
}

bench::RegisterClosing closing{{[] { return std::string(); }, Ratios}};

}  // namespace
