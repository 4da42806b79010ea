// The audio filter's rule written out plainly, byte by byte as it is
// described, for tests of the fast native filter and of the writer's
// forward transform: one channel after the other, each byte predicted from
// the channel's previous byte and last three deltas with weights that adapt
// every 32 bytes towards the smallest error sum.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace unpack_test {

// Decodes length source bytes at in (the channels stored one after the
// other) into the interleaved output. A channel count of 0 or less leaves
// the output zero; channels beyond the length have no byte.
inline std::vector<uint8_t> AudioByTheRule(const uint8_t* in, int32_t length, int32_t channels) {
  std::vector<uint8_t> out(size_t(length > 0 ? length : 0), 0);
  size_t j = 0;
  for (int32_t c = 0; c < channels; c++) {
    int prev = 0, prevDelta = 0, d1 = 0, d2 = 0, d3 = 0, k1 = 0, k2 = 0, k3 = 0;
    long dif[7] = {};
    int n = 0;
    for (int32_t i = c; i < length; i += channels, n++) {
      d3 = d2;
      d2 = prevDelta - d1;
      d1 = prevDelta;
      int pred = ((8 * prev + k1 * d1 + k2 * d2 + k3 * d3) >> 3) & 0xFF;
      int b = in[j++];
      pred = (pred - b) & 0xFF;
      out[size_t(i)] = uint8_t(pred);
      prevDelta = int8_t(uint8_t(pred - prev));
      prev = pred;
      int x = int8_t(uint8_t(b)) * 8;
      const int v[7] = {x, x - d1, x + d1, x - d2, x + d2, x - d3, x + d3};
      for (int k = 0; k < 7; k++) dif[k] += std::abs(v[k]);
      if (n % 32 == 0) {
        // The first of the smallest sums.
        int best = int(std::min_element(dif, dif + 7) - dif);
        std::fill(dif, dif + 7, 0);
        if (best == 1 && k1 >= -16) k1--;
        if (best == 2 && k1 < 16) k1++;
        if (best == 3 && k2 >= -16) k2--;
        if (best == 4 && k2 < 16) k2++;
        if (best == 5 && k3 >= -16) k3--;
        if (best == 6 && k3 < 16) k3++;
      }
    }
  }
  return out;
}

}  // namespace unpack_test
