/*
 * Chooses filters for archive entries by their content. PlanEntryFilters reads an entry's leading
 * bytes: an x86 executable (MZ/PE or ELF) gets E8E9 or E8, and a BMP or PCM WAV gets RGB, DELTA or
 * AUDIO from its data start on. ChooseBlockFilter is for entries without a plan, one block at a
 * time; it counts near call and jump opcodes, and otherwise compares byte entropy at strides.
 * ParseFilterList builds the bit set that both take.
 */
#include "pack/filter_select.h"

#include <cmath>
#include <cstring>

#include "common/endian.h"
#include "pack/filter_transforms.h"

namespace {

struct NamedFilter {
  const char* Name;
  StandardFilter Type;
};
// Names are matched exactly and with case, by length and then by bytes, so "E8" or "e8 " is
// rejected.
constexpr NamedFilter FILTER_NAMES[] = {
    {"e8", FILTER_E8}, {"e8e9", FILTER_E8E9}, {"delta", FILTER_DELTA}, {"rgb", FILTER_RGB}, {"audio", FILTER_AUDIO},
};

uint16_t Load16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

bool IsExecutable(const uint8_t* h, size_t n) {
  if (n >= 0x40 && h[0] == 'M' && h[1] == 'Z') {
    uint32_t pe = LoadLe32(h + 0x3C);
    // Six bytes are needed at the PE offset, four for the signature and two for the machine field;
    // a signature within range that does not match gives false.
    if (pe + 6 <= n && memcmp(h + pe, "PE\0\0", 4) == 0) {
      uint16_t machine = Load16(h + pe + 4);
      return machine == 0x14C || machine == 0x8664;  // i386, AMD64
    }
    return pe >= n;  // the PE header beyond what was looked at: take the MZ word
  }
  if (n >= 20 && memcmp(h, "\x7F" "ELF", 4) == 0) {
    // Byte 5 is the ELF data encoding, and 2 means big-endian, so the machine field is read high
    // byte first.
    uint16_t machine = h[5] == 2 ? uint16_t(h[18] << 8 | h[19]) : Load16(h + 18);
    return machine == 3 || machine == 62;  // i386, x86-64
  }
  return false;
}

// The largest whole number of units that fits a block.
uint32_t WholeUnits(uint32_t limit, uint32_t unit) { return unit == 0 || unit > limit ? 0 : limit - limit % unit; }

bool PlanBitmap(const uint8_t* h, size_t n, uint32_t filters, EntryFilterPlan& plan) {
  // 54 bytes are the 14-byte file header plus a 40-byte info header, and every field read here
  // lies inside them.
  if (n < 54 || h[0] != 'B' || h[1] != 'M') return false;
  uint32_t dataStart = LoadLe32(h + 10);
  uint32_t infoSize = LoadLe32(h + 14);
  int32_t width = int32_t(LoadLe32(h + 18));
  uint16_t bits = Load16(h + 28);
  uint32_t compression = LoadLe32(h + 30);
  if (infoSize < 40 || width <= 0 || width > 0x100000 || (compression != 0 && compression != 3)) return false;
  if (bits == 24) {
    // Rows are padded to 4 bytes. Width 4 gives 15 & ~3 = 12, a multiple of 3, so RGB is used with
    // 122868-byte blocks (0x1DFFF minus remainder 11). Width 5 gives 16, which falls back to
    // DELTA.
    uint32_t row = (uint32_t(width) * 3 + 3) & ~3u;
    if (row % 3 == 0 && row >= 6 && (filters & FilterBit(FILTER_RGB)) && WholeUnits(MEDIA_BLOCK_MAX, row) != 0) {
      plan = {FILTER_RGB, dataStart, row, WholeUnits(MEDIA_BLOCK_MAX, row)};
      return true;
    }
    if (filters & FilterBit(FILTER_DELTA)) {
      plan = {FILTER_DELTA, dataStart, 3, WholeUnits(MEDIA_BLOCK_MAX, 3)};
      return true;
    }
  } else if (bits == 32 && (filters & FilterBit(FILTER_DELTA))) {
    plan = {FILTER_DELTA, dataStart, 4, WholeUnits(MEDIA_BLOCK_MAX, 4)};
    return true;
  }
  return false;
}

bool PlanWave(const uint8_t* h, size_t n, uint32_t filters, EntryFilterPlan& plan) {
  if (n < 12 || memcmp(h, "RIFF", 4) != 0 || memcmp(h + 8, "WAVE", 4) != 0 || !(filters & FilterBit(FILTER_AUDIO)))
    return false;
  uint32_t align = 0;
  size_t at = 12;
  // Each chunk has an 8-byte id and size header, and its body is padded to an even length. A data
  // chunk met before fmt leaves align at 0, so it is rejected.
  while (at + 8 <= n) {
    uint32_t size = LoadLe32(h + at + 4);
    // The fmt body starts at at + 8: the format tag is at offset 0 and the block align (bytes per
    // sample frame) is at offset 12.
    if (memcmp(h + at, "fmt ", 4) == 0 && at + 8 + 16 <= n) {
      uint16_t format = Load16(h + at + 8);
      if (format != 1) return false;  // PCM only
      align = Load16(h + at + 20);
    } else if (memcmp(h + at, "data", 4) == 0) {
      if (align == 0 || align > DELTA_CHANNELS_MAX) return false;
      plan = {FILTER_AUDIO, uint32_t(at + 8), align, WholeUnits(MEDIA_BLOCK_MAX, align)};
      return true;
    }
    if (size > n) return false;
    at += 8 + size + (size & 1);
  }
  return false;
}

// Order-0 entropy, in bits per byte, of a histogram of count bytes.
double Entropy(const uint32_t* histogram, uint32_t count) {
  double bits = 0;
  for (int i = 0; i < 256; i++)
    if (histogram[i] != 0) {
      double p = double(histogram[i]) / count;
      bits -= p * std::log2(p);
    }
  return bits;
}

}  // namespace

// On failure *filters is left untouched. An empty string, an empty item such as "e8,,rgb", or a
// trailing comma has length 0 and matches no name.
bool ParseFilterList(const char* text, uint32_t* filters) {
  if (strcmp(text, "auto") == 0) {
    *filters = FILTERS_ALL;
    return true;
  }
  if (strcmp(text, "none") == 0) {
    *filters = FILTERS_NONE;
    return true;
  }
  uint32_t result = 0;
  const char* p = text;
  while (true) {
    const char* end = strchr(p, ',');
    size_t length = end != nullptr ? size_t(end - p) : strlen(p);
    bool known = false;
    for (const NamedFilter& f : FILTER_NAMES)
      if (strlen(f.Name) == length && memcmp(f.Name, p, length) == 0) {
        result |= FilterBit(f.Type);
        known = true;
      }
    if (!known) return false;
    if (end == nullptr) break;
    p = end + 1;
  }
  *filters = result;
  return true;
}

StandardFilter ExecutableFilter(uint32_t filters) {
  if (filters & FilterBit(FILTER_E8E9)) return FILTER_E8E9;
  if (filters & FilterBit(FILTER_E8)) return FILTER_E8;
  return FILTER_NONE;
}

EntryFilterPlan PlanEntryFilters(const uint8_t* head, size_t n, uint64_t entrySize, uint32_t filters) {
  EntryFilterPlan plan;
  if (filters == FILTERS_NONE || entrySize < SELECT_BLOCK_MIN) return plan;
  if (IsExecutable(head, n)) {
    StandardFilter type = ExecutableFilter(filters);
    if (type != FILTER_NONE) plan = {type, 0, 0, E8_BLOCK_MAX};
    return plan;
  }
  if (PlanBitmap(head, n, filters, plan) || PlanWave(head, n, filters, plan)) {
    // A plan is dropped when its data would start at or past the end of the entry.
    if (plan.BlockSize == 0 || plan.DataStart >= entrySize) plan = EntryFilterPlan{};
    return plan;
  }
  return plan;
}

StandardFilter ChooseBlockFilter(const uint8_t* block, size_t n, uint32_t filters, uint32_t* r0) {
  *r0 = 0;
  if (n < SELECT_BLOCK_MIN) return FILTER_NONE;
  StandardFilter e8 = ExecutableFilter(filters);
  if (e8 != FILTER_NONE) {
    // A call or jump with a near target: the opcode, then a 32-bit offset
    // whose top byte is 0x00 or 0xFF. In code that is 1 to 2 % of the
    // bytes, in other data a few in 100 000.
    size_t near = 0;
    for (size_t i = 0; i + 5 <= n; i++)
      if ((block[i] & 0xFE) == 0xE8 && (block[i + 4] == 0 || block[i + 4] == 0xFF)) near++;
    // For a full 0x1C000-byte block (114688 bytes) this needs more than 286 hits.
    if (near * 400 > n) return e8;  // over 0.25 %
  }
  if (filters & FilterBit(FILTER_DELTA)) {
    // Records of a fixed size: the differences between bytes one record
    // apart are much more regular than the bytes. Measured on a sample,
    // by order-0 entropy; LZ handles exact repeats already, so the gain
    // must be large.
    size_t sample = n < 0x4000 ? n : 0x4000;
    uint32_t plain[256] = {};
    for (size_t i = 0; i < sample; i++) plain[block[i]]++;
    // A stride must reach more than 1.55 bits per byte below the plain entropy. Each later stride
    // must also beat the best so far by over 0.05, so the shorter stride wins near ties.
    double best = Entropy(plain, uint32_t(sample)) - 1.5;
    uint32_t bestStride = 0;
    // s < sample keeps at least one difference for the histogram, which stops Entropy from
    // dividing by zero.
    for (uint32_t s = 1; s <= DELTA_CHANNELS_MAX && s < sample; s++) {
      uint32_t diff[256] = {};
      for (size_t i = s; i < sample; i++) diff[uint8_t(block[i] - block[i - s])]++;
      double e = Entropy(diff, uint32_t(sample - s));
      if (e < best - 0.05) {
        best = e;
        bestStride = s;
      }
    }
    if (bestStride != 0) {
      *r0 = bestStride;
      return FILTER_DELTA;
    }
  }
  return FILTER_NONE;
}
