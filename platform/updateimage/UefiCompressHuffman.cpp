#include "platform/updateimage/UefiCompressHuffman.h"

#include <algorithm>
#include <stdexcept>

namespace platform::updateimage::uefi_format {

namespace {

// A coin of package-merge: a leaf (a symbol) or a package of two coins of
// the level below.
struct Coin {
  uint64_t weight;
  int32_t first;   // leaf: -1; package: the coins it holds
  int32_t second;  // leaf: the symbol
};

}  // namespace

std::vector<uint8_t> LimitedCodeLengths(std::span<const uint32_t> frequencies, int limit) {
  std::vector<uint8_t> lengths(frequencies.size(), 0);
  std::vector<Coin> coins;
  for (size_t s = 0; s < frequencies.size(); ++s)
    if (frequencies[s] != 0) coins.push_back({frequencies[s], -1, static_cast<int32_t>(s)});
  const size_t n = coins.size();
  if (n < 2) return lengths;
  if (limit < 1 || limit > 30 || n > (size_t{1} << limit)) throw std::invalid_argument("no code of that length limit");
  std::stable_sort(coins.begin(), coins.end(), [](const Coin &a, const Coin &b) { return a.weight < b.weight; });

  // Level by level from the longest codes up: the leaves merged with the
  // packages of pairs of the level below.
  std::vector<int32_t> level(n);
  for (size_t i = 0; i < n; ++i) level[i] = static_cast<int32_t>(i);
  for (int depth = 1; depth < limit; ++depth) {
    std::vector<int32_t> merged;
    merged.reserve(2 * n);
    size_t leaf = 0;
    for (size_t pair = 0; pair + 1 < level.size(); pair += 2) {
      const Coin package{coins[level[pair]].weight + coins[level[pair + 1]].weight, level[pair], level[pair + 1]};
      while (leaf < n && coins[leaf].weight <= package.weight) merged.push_back(static_cast<int32_t>(leaf++));
      coins.push_back(package);
      merged.push_back(static_cast<int32_t>(coins.size() - 1));
    }
    while (leaf < n) merged.push_back(static_cast<int32_t>(leaf++));
    level = std::move(merged);
  }

  // A symbol's length is how many of the 2n - 2 cheapest coins hold it.
  std::vector<int32_t> stack(level.begin(), level.begin() + static_cast<std::ptrdiff_t>(2 * n - 2));
  while (!stack.empty()) {
    const Coin &coin = coins[stack.back()];
    stack.pop_back();
    if (coin.first < 0) {
      ++lengths[coin.second];
    } else {
      stack.push_back(coin.first);
      stack.push_back(coin.second);
    }
  }
  return lengths;
}

std::vector<uint32_t> CanonicalCodes(std::span<const uint8_t> lengths) {
  uint32_t count[256] = {}, next[257] = {};
  for (uint8_t l : lengths) ++count[l];
  for (int l = 1; l < 256; ++l) next[l + 1] = (next[l] + count[l]) << 1;
  std::vector<uint32_t> codes(lengths.size(), 0);
  for (size_t s = 0; s < lengths.size(); ++s)
    if (lengths[s] != 0) codes[s] = next[lengths[s]]++;
  return codes;
}

}  // namespace platform::updateimage::uefi_format
