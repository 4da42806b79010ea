#include "unpack/standard_filters.h"

#include <cstring>

#include "common/endian.h"

namespace {

uint8_t* Global(uint8_t* memory, uint32_t offset) { return memory + VM_GLOBAL_BASE + offset; }

// In-place filters leave their block where it is; they handle blocks that
// end below the global area.
constexpr int32_t IN_PLACE_LIMIT = 0x3C000;
// Filters that write behind their block need twice its length.
constexpr int32_t BEHIND_LIMIT = 0x1E000;

constexpr uint64_t ONES = 0x0101010101010101ull;
constexpr uint64_t HIGHS = 0x8080808080808080ull;

// x86 calls (E8) and, for E8E9, jumps (E9) whose 32-bit operand was made
// absolute: a target inside the 16 MB space [0, 0x1000000) becomes relative
// to the byte after the opcode's position in the file again, and a negative
// value whose sum with that position is not negative was an absolute target
// that the transform moved up by 16 MB.
//
// The scan looks at eight bytes per step: a byte b is a candidate when
// (b & mask) == 0xE8 (mask 0xFE takes E9 as well). The classic zero-byte
// test marks such bytes; it may also mark a byte above a marked one, but
// never one below the first true match, so the lowest mark is exact and the
// scan resumes right behind what it handled.
void FilterE8(uint8_t* m, int32_t length, uint32_t filePos, bool withE9) {
  if (length >= IN_PLACE_LIMIT || length < 4) return;
  const uint32_t end = uint32_t(length - 4);  // opcodes from here on are not examined
  const uint64_t mask = (withE9 ? 0xFEu : 0xFFu) * ONES;
  const uint64_t want = 0xE8u * ONES;
  uint32_t p = 0;
  while (p < end) {
    // Whole words while they lie before end (reads stay inside the block).
    if (p + 8 <= end) {
      uint64_t x = (LoadLe64(m + p) & mask) ^ want;
      uint64_t marks = (x - ONES) & ~x & HIGHS;
      if (marks == 0) {
        p += 8;
        continue;
      }
      p += uint32_t(__builtin_ctzll(marks)) >> 3;
    } else {
      uint8_t b = m[p];
      if ((b & uint8_t(mask)) != 0xE8) {
        p++;
        continue;
      }
    }
    // m[p] is an opcode at p < end: its operand lies at p + 1 .. p + 4.
    p++;
    int32_t offset = int32_t(p + filePos);
    int32_t a = int32_t(LoadLe32(m + p));
    if (a < 0) {
      // The sum in 32 bits, as the transform computes it.
      if (int32_t(uint32_t(a) + uint32_t(offset)) >= 0) StoreLe32(m + p, uint32_t(a) + 0x1000000u);
    } else if (a < 0x1000000) {
      StoreLe32(m + p, uint32_t(a) - uint32_t(offset));
    }
    p += 4;
  }
}

constexpr uint8_t ITANIUM_MASKS[16] = {4, 4, 6, 6, 0, 0, 7, 7, 4, 4, 0, 0, 4, 4, 0, 0};

uint32_t BundleField(const uint8_t* bundle, uint32_t bit, uint32_t bits) {
  return (LoadLe32(bundle + bit / 8) >> (bit % 8)) & ((1u << bits) - 1);
}
void SetBundleField(uint8_t* bundle, uint32_t bit, uint32_t bits, uint32_t value) {
  uint32_t shift = bit % 8;
  uint32_t mask = ((1u << bits) - 1) << shift;
  uint32_t v = LoadLe32(bundle + bit / 8);
  StoreLe32(bundle + bit / 8, (v & ~mask) | ((value << shift) & mask));
}

// IA-64 bundles: in the slots that the bundle template marks as branch
// slots, an instruction whose major opcode (4 bits at slot bit 37) is 5
// has its 20-bit target (at slot bit 13) made relative to the bundle again.
void FilterItanium(uint8_t* m, int32_t length, uint32_t filePos) {
  if (length >= IN_PLACE_LIMIT || length < 21) return;
  uint32_t bundleIndex = filePos >> 4;
  for (int32_t p = 0; p < length - 21; p += 16, bundleIndex++) {
    uint8_t* bundle = m + p;
    int32_t t = int32_t(bundle[0] & 0x1F) - 16;
    if (t < 0) continue;
    uint32_t slots = ITANIUM_MASKS[t];
    for (uint32_t s = 0; s < 3; s++) {
      if (((slots >> s) & 1) == 0) continue;
      uint32_t q = 41 * s + 5;
      if (BundleField(bundle, q + 37, 4) != 5) continue;
      uint32_t target = BundleField(bundle, q + 13, 20);
      SetBundleField(bundle, q + 13, 20, (target - bundleIndex) & 0xFFFFF);
    }
  }
}

// Channels stored one after the other, each as differences to subtract
// from the running value; output interleaved behind the block.
void FilterDelta(uint8_t* m, int32_t length, int32_t channels) {
  StoreLe32(Global(m, VM_FIXED_OUTPUT_POS), uint32_t(length));
  if (length >= BEHIND_LIMIT || length < 0) return;
  const uint8_t* src = m;
  uint8_t* dst = m + length;
  // A channel at or beyond the length has no byte: more channels than bytes
  // change nothing, so the count is cut there.
  int32_t n = channels < length ? channels : length;
  for (int32_t c = 0; c < n; c++) {
    uint8_t prev = 0;
    for (int32_t d = c; d < length; d += n) {
      prev = uint8_t(prev - *src++);
      dst[d] = prev;
    }
  }
}

// The neighbour closest to left + up - upper-left: pr - prev = up - ul,
// pr - up = prev - ul, pr - ul = prev + up - 2 ul. Written without
// branches: on real images the choice changes from byte to byte.
inline uint32_t Predict(int32_t prev, int32_t up, int32_t ul) {
  int32_t pa = up - ul, pb = prev - ul, pc = prev + up - 2 * ul;
  pa = pa < 0 ? -pa : pa;
  pb = pb < 0 ? -pb : pb;
  pc = pc < 0 ? -pc : pc;
  int32_t upOrLeft = pb <= pc ? up : ul;
  return uint32_t((pa <= pb) & (pa <= pc) ? prev : upOrLeft);
}

// Three interleaved colour channels, each predicted from its left, upper
// and upper-left neighbours, then the green difference added back to red
// and blue.
void FilterRgb(uint8_t* m, int32_t length, int32_t rowParam, int32_t colourStart) {
  StoreLe32(Global(m, VM_FIXED_OUTPUT_POS), uint32_t(length));
  if (length >= BEHIND_LIMIT || length < 0 || colourStart < 0) return;
  const uint8_t* src = m;
  uint8_t* dst = m + length;
  const int64_t w = int64_t(rowParam) - 3;
  // Bytes before firstFull have no upper neighbours (the first row).
  const int64_t firstFull = w + 3 < 0 ? 0 : (w + 3 > length ? length : w + 3);
  if (w >= 0 && w % 3 == 0) {
    // Rows of whole pixels (the usual case): each channel's neighbours
    // belong to the same channel, so the three channels, independent of
    // each other, are decoded side by side, pixel by pixel. The source
    // holds the channels one after the other.
    const uint8_t* in[3] = {m, m + (length + 2) / 3, m + (length + 2) / 3 + (length + 1) / 3};
    uint8_t prev[3] = {0, 0, 0};
    int32_t p = 0;
    for (; p + 2 < length && p < firstFull; p += 3) {
      for (int c = 0; c < 3; c++) dst[p + c] = prev[c] = uint8_t(prev[c] - *in[c]++);
    }
    for (; p + 2 < length; p += 3) {
      const uint8_t* up = dst + (p - w);
      for (int c = 0; c < 3; c++) {
        dst[p + c] = prev[c] = uint8_t(Predict(prev[c], up[c], up[c - 3]) - *in[c]++);
      }
    }
    // A last, partial pixel.
    for (int c = 0; p + c < length; c++) {
      uint32_t prediction = prev[c];
      if (p >= firstFull) prediction = Predict(prev[c], dst[p + c - w], dst[p + c - w - 3]);
      dst[p + c] = uint8_t(prediction - *in[c]++);
    }
  } else {
    for (int32_t c = 0; c < 3; c++) {
      uint8_t prev = 0;
      int32_t i = c;
      for (; i < firstFull; i += 3) {
        prev = uint8_t(prev - *src++);
        dst[i] = prev;
      }
      if (w >= 0) {
        // Both neighbours lie in the output written so far.
        for (; i < length; i += 3) {
          const uint8_t* up = dst + (i - w);
          prev = uint8_t(Predict(prev, up[0], up[-3]) - *src++);
          dst[i] = prev;
        }
      } else {
        // A row parameter below 3 puts the "upper" neighbour ahead; its
        // address is reduced into the memory like any other access.
        for (; i < length; i += 3) {
          uint32_t upPos = uint32_t(int64_t(length) + i - w) & VM_MEMORY_MASK;
          prev = uint8_t(Predict(prev, m[upPos], m[(upPos - 3) & VM_MEMORY_MASK]) - *src++);
          dst[i] = prev;
        }
      }
    }
  }
  for (int32_t i = colourStart; i < length - 2; i += 3) {
    uint8_t g = dst[i + 1];
    dst[i] = uint8_t(dst[i] + g);
    dst[i + 2] = uint8_t(dst[i + 2] + g);
  }
}

int32_t Abs(int32_t v) { return v < 0 ? -v : v; }

// Interleaved audio channels, each predicted by a linear filter of its
// last deltas whose three weights adapt, every 32 bytes, towards the one
// change that would have given the smallest error.
struct AudioChannel {
  const uint8_t* In;  // this channel's source bytes
  uint32_t Prev = 0;
  int32_t PrevDelta = 0, D1 = 0, D2 = 0, D3 = 0, K1 = 0, K2 = 0, K3 = 0;
  uint32_t Dif[7] = {};
  uint32_t Count = 0;
};

inline uint8_t AudioStep(AudioChannel& s) {
  s.D3 = s.D2;
  s.D2 = s.PrevDelta - s.D1;
  s.D1 = s.PrevDelta;
  uint32_t predicted = uint32_t((8 * int32_t(s.Prev) + s.K1 * s.D1 + s.K2 * s.D2 + s.K3 * s.D3) >> 3) & 0xFF;
  uint32_t b = *s.In++;
  predicted = (predicted - b) & 0xFF;
  s.PrevDelta = int8_t(uint8_t(predicted - s.Prev));
  s.Prev = predicted;

  int32_t x = int32_t(int8_t(uint8_t(b))) * 8;
  s.Dif[0] += uint32_t(Abs(x));
  s.Dif[1] += uint32_t(Abs(x - s.D1));
  s.Dif[2] += uint32_t(Abs(x + s.D1));
  s.Dif[3] += uint32_t(Abs(x - s.D2));
  s.Dif[4] += uint32_t(Abs(x + s.D2));
  s.Dif[5] += uint32_t(Abs(x - s.D3));
  s.Dif[6] += uint32_t(Abs(x + s.D3));
  if ((s.Count++ & 31) == 0) {
    uint32_t least = s.Dif[0];
    int best = 0;
    for (int j = 1; j < 7; j++) {
      if (s.Dif[j] < least) {
        least = s.Dif[j];
        best = j;
      }
    }
    memset(s.Dif, 0, sizeof(s.Dif));
    switch (best) {
      case 1: if (s.K1 >= -16) s.K1--; break;
      case 2: if (s.K1 < 16) s.K1++; break;
      case 3: if (s.K2 >= -16) s.K2--; break;
      case 4: if (s.K2 < 16) s.K2++; break;
      case 5: if (s.K3 >= -16) s.K3--; break;
      case 6: if (s.K3 < 16) s.K3++; break;
      default: break;
    }
  }
  return uint8_t(predicted);
}

void FilterAudio(uint8_t* m, int32_t length, int32_t channels) {
  StoreLe32(Global(m, VM_FIXED_OUTPUT_POS), uint32_t(length));
  if (length >= BEHIND_LIMIT || length < 0) return;
  // A channel at or beyond the length has no byte: the count is cut there.
  const int32_t n = channels < length ? channels : length;
  // Each channel is one chain of dependent steps; decoding two side by
  // side was measured slower (their state no longer fits in registers).
  uint8_t* dst = m + length;
  const uint8_t* in = m;
  for (int32_t c = 0; c < n; c++) {
    AudioChannel s;
    s.In = in;
    for (int32_t i = c; i < length; i += n) dst[i] = AudioStep(s);
    in = s.In;
  }
}

// Escape byte 2: the pair 2, 2 stands for the byte 2, and 2, b for b - 32
// (a letter that was lower case). An escape as the last byte takes its
// partner from the first output position, as the transform's own reader did.
void FilterUpcase(uint8_t* m, int32_t length) {
  if (length >= BEHIND_LIMIT || length < 0) return;
  int32_t s = 0, d = length;
  while (s < length) {
    uint8_t b = m[s++];
    if (b == 2) {
      b = m[s++];
      if (b != 2) b = uint8_t(b - 32);
    }
    m[d++] = b;
  }
  StoreLe32(Global(m, VM_FIXED_BLOCK_LENGTH), uint32_t(d - length));
  StoreLe32(Global(m, VM_FIXED_OUTPUT_POS), uint32_t(length));
}

}  // namespace

void RunStandardFilter(StandardFilter type, uint8_t* memory, const uint32_t regs[8]) {
  const int32_t length = int32_t(regs[4]);
  switch (type) {
    case FILTER_E8:
      FilterE8(memory, length, regs[6], false);
      break;
    case FILTER_E8E9:
      FilterE8(memory, length, regs[6], true);
      break;
    case FILTER_ITANIUM:
      FilterItanium(memory, length, regs[6]);
      break;
    case FILTER_DELTA:
      FilterDelta(memory, length, int32_t(regs[0]));
      break;
    case FILTER_RGB:
      FilterRgb(memory, length, int32_t(regs[0]), int32_t(regs[1]));
      break;
    case FILTER_AUDIO:
      FilterAudio(memory, length, int32_t(regs[0]));
      break;
    case FILTER_UPCASE:
      FilterUpcase(memory, length);
      break;
    default:
      break;
  }
}
