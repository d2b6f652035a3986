// The UEFI compressor and decompressor against zlib on the same input.
// Corpus: shared libraries every machine that builds this project has (the C
// library, libstdc++ and OpenSSL's libcrypto, in that order, cut at 6 MiB):
// machine code, tables and strings, as firmware is. Targets:
//   compressed size / zlib -6 size, shared libraries      at most 1.1x
//   compressed-form ME file / raw-section ME file, 6 MiB
//     of random bytes (the format stores nothing raw, so
//     the packer falls back to the raw section)            at most 1.0x
//   decompress time / zlib inflate time, shared libraries  at most 1.3x
//     (the median of the ratios of the iterations, each timing both)
// The 8 KiB window (zlib's is 32 KiB) and coarser position codes cost the
// UEFI format a few percent of size on such input.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "platform/core/Files.h"
#include "platform/updateimage/MeVolume.h"
#include "platform/updateimage/UefiCompress.h"
#include "Targets.h"

namespace {

namespace fs = std::filesystem;
namespace ui = platform::updateimage;
using Bytes = std::vector<uint8_t>;

constexpr size_t kCorpusSize = 6u << 20;
constexpr double kSizeTarget = 1.1;
constexpr double kHighEntropyTarget = 1.0;
constexpr double kDecompressTarget = 1.3;

const char *const kLibraryDirs[] = {"/usr/lib/x86_64-linux-gnu", "/lib/x86_64-linux-gnu", "/usr/lib/aarch64-linux-gnu"};
const char *const kLibraries[] = {"libc.so.6", "libstdc++.so.6", "libcrypto.so.3"};

struct Corpus {
  Bytes data;
  std::string sources;  // what it was read from, or why it is short
};

Corpus LoadCorpus() {
  Corpus corpus;
  for (const char *name : kLibraries) {
    for (const char *dir : kLibraryDirs) {
      const fs::path path = fs::path(dir) / name;
      std::error_code missing;
      if (!fs::is_regular_file(path, missing)) continue;
      const Bytes bytes = platform::ReadBinaryFile(path);
      corpus.data.insert(corpus.data.end(), bytes.begin(), bytes.end());
      corpus.sources += (corpus.sources.empty() ? "" : ", ") + path.string();
      break;
    }
    if (corpus.data.size() >= kCorpusSize) break;
  }
  if (corpus.data.size() < kCorpusSize) {
    corpus.sources = "only " + std::to_string(corpus.data.size()) + " bytes of shared libraries found";
    corpus.data.clear();
    return corpus;
  }
  corpus.data.resize(kCorpusSize);
  return corpus;
}

Bytes ZlibCompress(const Bytes &data, int level) {
  uLongf size = compressBound(data.size());
  Bytes out(size);
  if (compress2(out.data(), &size, data.data(), data.size(), level) != Z_OK) return {};
  out.resize(size);
  return out;
}

struct Prepared {
  Corpus corpus;
  Bytes uefi, zlib;
  double uefiSeconds = 0, zlibSeconds = 0;  // to compress, once
};

const Prepared &Get() {
  static const Prepared p = [] {
    Prepared p;
    p.corpus = LoadCorpus();
    if (p.corpus.data.empty()) return p;
    auto start = std::chrono::steady_clock::now();
    p.uefi = ui::UefiCompress(p.corpus.data);
    p.uefiSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    start = std::chrono::steady_clock::now();
    p.zlib = ZlibCompress(p.corpus.data, 6);
    p.zlibSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return p;
  }();
  return p;
}

double gSizeRatio = 0, gHighEntropyRatio = 0, gStreamGrowth = 0;
std::vector<double> gDecodeRatios;  // one per iteration, every repetition

bool Ready(benchmark::State &state, const Prepared &p) {
  if (p.corpus.data.empty()) {
    bench::Fail(state, "no corpus: " + p.corpus.sources);
    return false;
  }
  if (p.zlib.empty()) {
    bench::Fail(state, "zlib did not compress the corpus");
    return false;
  }
  return true;
}

// Sizes do not vary; the iterations time the UEFI compressor.
void BM_CompressLibraries(benchmark::State &state) {
  const Prepared &p = Get();
  if (!Ready(state, p)) return;
  for (auto _ : state) benchmark::DoNotOptimize(ui::UefiCompress(p.corpus.data).data());
  gSizeRatio = static_cast<double>(p.uefi.size()) / static_cast<double>(p.zlib.size());
  state.counters["uefi_pct"] = 100.0 * static_cast<double>(p.uefi.size()) / static_cast<double>(kCorpusSize);
  state.counters["zlib6_pct"] = 100.0 * static_cast<double>(p.zlib.size()) / static_cast<double>(kCorpusSize);
  state.counters["ratio"] = gSizeRatio;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kCorpusSize));
}

void BM_CompressHighEntropy(benchmark::State &state) {
  Bytes random(kCorpusSize);
  std::mt19937 r(11);
  for (auto &b : random) b = static_cast<uint8_t>(r());
  size_t file = 0;
  for (auto _ : state) {
    file = ui::BuildMeFile(random, ui::MeFileForm::Compressed).size();
    benchmark::DoNotOptimize(file);
  }
  const size_t raw = ui::BuildMeFile(random, ui::MeFileForm::RawSection).size();
  gHighEntropyRatio = static_cast<double>(file) / static_cast<double>(raw);
  gStreamGrowth = static_cast<double>(ui::UefiCompress(random).size()) / static_cast<double>(random.size());
  state.counters["ratio"] = gHighEntropyRatio;
  state.counters["stream_ratio"] = gStreamGrowth;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kCorpusSize));
}

void BM_DecompressLibraries(benchmark::State &state) {
  const Prepared &p = Get();
  if (!Ready(state, p)) return;
  Bytes out(kCorpusSize), inflated(kCorpusSize);
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    const std::string problem = ui::UefiDecompress(p.uefi, out);
    const double decode = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    benchmark::DoNotOptimize(out.data());
    start = std::chrono::steady_clock::now();
    uLongf size = inflated.size();
    const int inflateStatus = uncompress(inflated.data(), &size, p.zlib.data(), p.zlib.size());
    const double inflate = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    benchmark::DoNotOptimize(inflated.data());
    benchmark::ClobberMemory();
    if (!problem.empty() || inflateStatus != Z_OK) {
      bench::Fail(state, problem.empty() ? "zlib refused its own stream" : "the stream was refused: " + problem);
      return;
    }
    state.SetIterationTime(decode);
    gDecodeRatios.push_back(decode / inflate);
  }
  if (out != p.corpus.data || inflated != p.corpus.data) {
    bench::Fail(state, "a decoded corpus differs");
    return;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kCorpusSize));
}

BENCHMARK(BM_CompressLibraries)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_CompressHighEntropy)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_DecompressLibraries)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::string Note() {
  const Prepared &p = Get();
  if (p.corpus.data.empty() || (gSizeRatio == 0 && gDecodeRatios.empty())) return "";
  char line[400];
  std::snprintf(line, sizeof line,
                "compression corpus: %s, first 6 MiB\n"
                "  UEFI compression %.1f%% of it in %.0f ms, zlib -6 %.1f%% in %.0f ms\n",
                p.corpus.sources.c_str(), 100.0 * static_cast<double>(p.uefi.size()) / kCorpusSize, p.uefiSeconds * 1e3,
                100.0 * static_cast<double>(p.zlib.size()) / kCorpusSize, p.zlibSeconds * 1e3);
  std::string note = line;
  if (gStreamGrowth > 0) {
    std::snprintf(line, sizeof line, "  6 MiB of random bytes: the bare stream is %.2f%% of them\n",
                  100.0 * gStreamGrowth);
    note += line;
  }
  return note;
}

std::vector<bench::Ratio> Ratios() {
  std::vector<bench::Ratio> ratios;
  if (gSizeRatio > 0)
    ratios.push_back({"UEFI compressed / zlib -6 size, 6 MiB of shared libraries", gSizeRatio, kSizeTarget});
  if (gHighEntropyRatio > 0) {
    ratios.push_back({"compressed-form / raw-section ME file, 6 MiB random", gHighEntropyRatio, kHighEntropyTarget});
  }
  if (!gDecodeRatios.empty()) {
    ratios.push_back({"UEFI decompress / zlib inflate, 6 MiB of shared libraries (median of " +
                          std::to_string(gDecodeRatios.size()) + ")",
                      Median(gDecodeRatios), kDecompressTarget});
  }
  return ratios;
}

bench::RegisterClosing closing{{Note, Ratios}};

}  // namespace
