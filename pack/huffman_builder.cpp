#include "pack/huffman_builder.h"

#include <algorithm>

// Length-limited code lengths by package-merge. Level 1 is the list of
// used symbols sorted by frequency; each higher level merges the same
// leaves with the pairwise packages of the level below. Taking the 2n - 2
// cheapest items of the top level and following every package down to its
// leaves gives each symbol a length equal to the number of times it is
// taken. Because the leaves keep their sorted order inside every merged
// list, "which leaves are taken" at a level is always a prefix of the sorted
// leaves, so a level needs to remember only which of its items are packages.
void BuildCodeLengths(const uint32_t* freqs, int count, int maxLength, uint8_t* lengths) {
  uint64_t keys[HUFFMAN_MAX_SYMBOLS];
  int n = 0;
  for (int i = 0; i < count; i++) {
    lengths[i] = 0;
    if (freqs[i] != 0) keys[n++] = (uint64_t(freqs[i]) << 16) | uint64_t(i);
  }
  if (n == 0) return;
  if (n == 1) {
    lengths[keys[0] & 0xFFFF] = 1;
    return;
  }
  std::sort(keys, keys + n);  // by frequency, ties by symbol: deterministic

  constexpr int MAX_ITEMS = 2 * HUFFMAN_MAX_SYMBOLS;
  uint8_t isPackage[15][MAX_ITEMS];
  int levelSize[15];
  uint64_t weights[2][MAX_ITEMS];

  for (int i = 0; i < n; i++) {
    weights[0][i] = keys[i] >> 16;
    isPackage[0][i] = 0;
  }
  levelSize[0] = n;
  for (int level = 1; level < maxLength; level++) {
    const uint64_t* below = weights[(level - 1) & 1];
    uint64_t* here = weights[level & 1];
    int packages = levelSize[level - 1] / 2;
    int limit = n + packages;  // at most 2n: levels below hold at most 2n too
    int leaf = 0, package = 0, size = 0;
    while (size < limit) {
      uint64_t leafWeight = leaf < n ? keys[leaf] >> 16 : UINT64_MAX;
      uint64_t packageWeight = package < packages ? below[2 * package] + below[2 * package + 1] : UINT64_MAX;
      if (leafWeight <= packageWeight) {
        here[size] = leafWeight;
        isPackage[level][size++] = 0;
        leaf++;
      } else {
        here[size] = packageWeight;
        isPackage[level][size++] = 1;
        package++;
      }
    }
    levelSize[level] = size;
  }

  int take = 2 * n - 2;  // n <= 2^maxLength guarantees the top list is long enough
  for (int level = maxLength - 1; level >= 0 && take > 0; level--) {
    int leaves = 0;
    for (int i = 0; i < take; i++) leaves += isPackage[level][i] == 0;
    for (int i = 0; i < leaves; i++) lengths[keys[i] & 0xFFFF]++;
    take = 2 * (take - leaves);
  }
}

void AssignCanonicalCodes(const uint8_t* lengths, int count, uint16_t* codes) {
  int lengthCount[16] = {};
  for (int i = 0; i < count; i++) lengthCount[lengths[i] & 15]++;
  lengthCount[0] = 0;
  // First code of each length: the codes of length L follow those of length
  // L - 1, shifted one place left.
  uint32_t next[16];
  uint32_t code = 0;
  next[0] = 0;
  for (int length = 1; length < 16; length++) {
    code = (code + uint32_t(lengthCount[length - 1])) << 1;
    next[length] = code;
  }
  for (int i = 0; i < count; i++) {
    int length = lengths[i] & 15;
    codes[i] = length != 0 ? uint16_t(next[length]++) : 0;
  }
}
