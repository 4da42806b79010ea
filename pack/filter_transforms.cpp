#include "pack/filter_transforms.h"

#include <cstring>

#include "common/endian.h"

void EncodeE8(uint8_t* block, uint32_t size, uint32_t filePos, bool e9) {
  if (size < E8_BLOCK_MIN || size > E8_BLOCK_MAX) return;
  const uint8_t second = e9 ? 0xE9 : 0xE8;
  uint32_t p = 0;
  while (p < size - 4) {
    uint8_t b = block[p++];
    if (b != 0xE8 && b != second) continue;
    int32_t off = int32_t(p + filePos);
    int32_t r = int32_t(LoadLe32(block + p));
    // The decoder maps a in [0, 0x1000000) to a - off and a in [-off, 0) to
    // a + 0x1000000, and leaves every other value: so r in [-off,
    // 0x1000000) is sent as its target r + off when that is below 16 MB,
    // else as r - 0x1000000, and every other r as it is.
    int64_t target = int64_t(r) + off;
    int32_t a = r;
    if (target >= 0 && r < 0x1000000) a = target < 0x1000000 ? int32_t(target) : int32_t(int64_t(r) - 0x1000000);
    StoreLe32(block + p, uint32_t(a));
    p += 4;
  }
}

void EncodeDelta(const uint8_t* data, uint32_t size, uint32_t channels, uint8_t* out) {
  uint32_t j = 0;
  for (uint32_t c = 0; c < channels; c++) {
    uint8_t prev = 0;
    for (uint32_t i = c; i < size; i += channels) {
      out[j++] = uint8_t(prev - data[i]);
      prev = data[i];
    }
  }
}

void EncodeRgb(const uint8_t* data, uint32_t size, uint32_t rowBytes, uint32_t colourStart, uint8_t* out) {
  // The bytes before the colour correction: the decoder predicts from these
  // and adds green to blue and red of each triple from colourStart on only
  // at the end. Green itself is never corrected, so the plain bytes follow
  // from the final ones.
  auto plainAt = [&](uint32_t k) -> uint8_t {
    if (k >= colourStart && size >= 3) {
      uint32_t phase = (k - colourStart) % 3;
      if (phase == 0 && k < size - 2) return uint8_t(data[k] - data[k + 1]);
      if (phase == 2 && k - 2 < size - 2) return uint8_t(data[k] - data[k - 1]);
    }
    return data[k];
  };
  int64_t w = int64_t(rowBytes) - 3;
  uint32_t j = 0;
  for (uint32_t c = 0; c < 3; c++) {
    int prev = 0;
    for (uint32_t i = c; i < size; i += 3) {
      int predicted = prev;
      if (int64_t(i) - w >= 3) {
        int up = plainAt(uint32_t(i - w)), upLeft = plainAt(uint32_t(i - w - 3));
        int guess = prev + up - upLeft;
        int pa = guess > prev ? guess - prev : prev - guess;
        int pb = guess > up ? guess - up : up - guess;
        int pc = guess > upLeft ? guess - upLeft : upLeft - guess;
        predicted = pa <= pb && pa <= pc ? prev : pb <= pc ? up : upLeft;
      }
      uint8_t value = plainAt(i);
      out[j++] = uint8_t(predicted - value);
      prev = value;
    }
  }
}

void EncodeAudio(const uint8_t* data, uint32_t size, uint32_t channels, uint8_t* out) {
  uint32_t j = 0;
  for (uint32_t c = 0; c < channels; c++) {
    int prev = 0, prevDelta = 0, d1 = 0, d2 = 0, d3 = 0, k1 = 0, k2 = 0, k3 = 0;
    uint32_t dif[7] = {};
    uint32_t n = 0;
    for (uint32_t i = c; i < size; i += channels, n++) {
      d3 = d2;
      d2 = prevDelta - d1;
      d1 = prevDelta;
      int predicted = int(uint32_t(8 * prev + k1 * d1 + k2 * d2 + k3 * d3) >> 3) & 0xFF;
      int value = data[i];
      uint8_t b = uint8_t(predicted - value);
      out[j++] = b;
      prevDelta = int(int8_t(uint8_t(value - prev)));
      prev = value;
      // The decoder adapts on the error byte it read, so the writer does
      // the same with the byte it writes.
      int x = int(int8_t(b)) * 8;
      auto mag = [](int v) { return uint32_t(v < 0 ? -v : v); };
      dif[0] += mag(x);
      dif[1] += mag(x - d1);
      dif[2] += mag(x + d1);
      dif[3] += mag(x - d2);
      dif[4] += mag(x + d2);
      dif[5] += mag(x - d3);
      dif[6] += mag(x + d3);
      if ((n & 31) == 0) {
        int k = 0;
        for (int t = 1; t < 7; t++)
          if (dif[t] < dif[k]) k = t;
        memset(dif, 0, sizeof(dif));
        switch (k) {
          case 1: if (k1 >= -16) k1--; break;
          case 2: if (k1 < 16) k1++; break;
          case 3: if (k2 >= -16) k2--; break;
          case 4: if (k2 < 16) k2++; break;
          case 5: if (k3 >= -16) k3--; break;
          case 6: if (k3 < 16) k3++; break;
          default: break;
        }
      }
    }
  }
}
