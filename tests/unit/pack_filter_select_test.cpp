/*
 * Checks three parts of filter selection: parsing a filter-list string into a bit mask, planning
 * one entry's filter from a file header, and choosing a filter for headerless blocks from their
 * bytes alone. The header tests build zero-filled 4096-byte buffers and write little-endian fields
 * into them with Put16 and Put32.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "pack/filter_select.h"

namespace {

using Bytes = std::vector<uint8_t>;

TEST(PackFilterSelect, FilterListsParse) {
  struct Case {
    const char* Text;
    bool Ok;
    uint32_t Filters;
  };
  const Case cases[] = {
      {"auto", true, FILTERS_ALL},
      {"none", true, FILTERS_NONE},
      {"e8", true, FilterBit(FILTER_E8)},
      {"e8e9,delta", true, FilterBit(FILTER_E8E9) | FilterBit(FILTER_DELTA)},
      {"rgb,audio,e8", true, FilterBit(FILTER_RGB) | FilterBit(FILTER_AUDIO) | FilterBit(FILTER_E8)},
      {"e8,", false, 0},
      {"", false, 0},
      {"itanium", false, 0},
      {"e8e", false, 0},
  };
  for (const Case& c : cases) {
    // Seeded with a non-zero value so a successful parse must overwrite it; after a failed parse
    // the value is not checked.
    uint32_t filters = 0xDEAD;
    EXPECT_EQ(ParseFilterList(c.Text, &filters), c.Ok) << c.Text;
    if (c.Ok) {
      EXPECT_EQ(filters, c.Filters) << c.Text;
    }
  }
}

// Writes the low 16 bits of v in little-endian order at b[at].
void Put16(Bytes& b, size_t at, uint32_t v) {
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}
void Put32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; i++) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// Builds a BMP header: pixel data at 54, a 40-byte info header, the given width, height 10 and
// bits per pixel at 28.
Bytes BitmapHeader(int32_t width, uint16_t bits) {
  Bytes b(4096, 0);
  b[0] = 'B';
  b[1] = 'M';
  Put32(b, 10, 54);
  Put32(b, 14, 40);
  Put32(b, 18, uint32_t(width));
  Put32(b, 22, 10);
  Put16(b, 28, bits);
  return b;
}

// Builds a WAV header: format tag at 20, block align at 32 and the "data" tag at 36, so samples
// start at 44.
Bytes WaveHeader(uint16_t format, uint16_t align) {
  Bytes b(4096, 0);
  memcpy(&b[0], "RIFF", 4);
  memcpy(&b[8], "WAVEfmt ", 8);
  Put32(b, 16, 16);
  Put16(b, 20, format);
  Put16(b, 32, align);
  memcpy(&b[36], "data", 4);
  return b;
}

TEST(PackFilterSelect, HeadersDecideTheEntrysFilter) {
  Bytes pe(4096, 0);
  pe[0] = 'M';
  pe[1] = 'Z';
  // The offset at 0x3C points to the PE signature at 0x80; the machine field follows it at 0x84.
  Put32(pe, 0x3C, 0x80);
  memcpy(&pe[0x80], "PE\0\0", 4);
  Put16(pe, 0x84, 0x8664);
  Bytes arm = pe;
  Put16(arm, 0x84, 0x1C0);  // ARM code has no E8 calls
  Bytes elf(4096, 0);
  memcpy(&elf[0], "\x7F" "ELF", 4);
  elf[5] = 1;
  Put16(elf, 18, 62);

  struct Case {
    const char* Name;
    Bytes Head;
    uint32_t Filters;
    StandardFilter Type;
    uint32_t DataStart, R0, BlockSize;
  };
  // Media block sizes are 0x1DFFF rounded down to a whole number of units: width 64 at 24 bits
  // gives 192-byte rows, and 0x1DFFF = 122879 = 639*192 + 191, so the block is 122688.
  const Case cases[] = {
      {"PE", pe, FILTERS_ALL, FILTER_E8E9, 0, 0, 0x3BFFF},
      {"PE, E8 only", pe, FilterBit(FILTER_E8), FILTER_E8, 0, 0, 0x3BFFF},
      {"PE, no code filter", pe, FilterBit(FILTER_DELTA), FILTER_NONE, 0, 0, 0},
      {"PE for ARM", arm, FILTERS_ALL, FILTER_NONE, 0, 0, 0},
      {"ELF x86-64", elf, FILTERS_ALL, FILTER_E8E9, 0, 0, 0x3BFFF},
      {"BMP 24, width 64", BitmapHeader(64, 24), FILTERS_ALL, FILTER_RGB, 54, 192, 0x1DFFF - 0x1DFFF % 192},
      {"BMP 24, width 50", BitmapHeader(50, 24), FILTERS_ALL, FILTER_DELTA, 54, 3, 0x1DFFF - 0x1DFFF % 3},
      {"BMP 24, no RGB", BitmapHeader(64, 24), FilterBit(FILTER_DELTA), FILTER_DELTA, 54, 3, 0x1DFFF - 0x1DFFF % 3},
      {"BMP 32", BitmapHeader(10, 32), FILTERS_ALL, FILTER_DELTA, 54, 4, 0x1DFFF - 0x1DFFF % 4},
      {"BMP 8", BitmapHeader(10, 8), FILTERS_ALL, FILTER_NONE, 0, 0, 0},
      {"WAV 16-bit stereo", WaveHeader(1, 4), FILTERS_ALL, FILTER_AUDIO, 44, 4, 0x1DFFF - 0x1DFFF % 4},
      {"WAV compressed", WaveHeader(2, 4), FILTERS_ALL, FILTER_NONE, 0, 0, 0},
      {"WAV, audio not allowed", WaveHeader(1, 4), FilterBit(FILTER_E8), FILTER_NONE, 0, 0, 0},
  };
  for (const Case& c : cases) {
    EntryFilterPlan plan = PlanEntryFilters(c.Head.data(), c.Head.size(), 1 << 20, c.Filters);
    EXPECT_EQ(plan.Type, c.Type) << c.Name;
    // Without a filter, the other plan fields are not checked.
    if (c.Type == FILTER_NONE) continue;
    EXPECT_EQ(plan.DataStart, c.DataStart) << c.Name;
    EXPECT_EQ(plan.R0, c.R0) << c.Name;
    EXPECT_EQ(plan.BlockSize, c.BlockSize) << c.Name;
  }
  // Too small to pay for a record.
  EXPECT_EQ(PlanEntryFilters(pe.data(), 1000, 1000, FILTERS_ALL).Type, FILTER_NONE);
}

// Deterministic pseudo-random generator (a 64-bit LCG) so every run sees the same bytes.
TEST(PackFilterSelect, BlocksWithoutAHeaderByTheirBytes) {
  uint64_t state = 5;
  auto next = [&] {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return uint32_t(state >> 33);
  };
  Bytes text;
  const char* words[] = {"the ", "filter ", "block ", "of ", "data ", "and ", "records\n"};
  while (text.size() < 50000) {
    const char* w = words[next() % 7];
    text.insert(text.end(), w, w + strlen(w));
  }
  Bytes noise(50000);
  for (uint8_t& b : noise) b = uint8_t(next());
  // Bytes drawn from 0x80..0x8F, with about one position in 50 turned into E8 plus a displacement
  // of 0 to 3999 bytes backwards.
  Bytes code(50000);
  for (size_t i = 0; i < code.size(); i++) {
    code[i] = uint8_t(0x80 + next() % 16);
    if (next() % 50 == 0 && i + 5 <= code.size()) {
      code[i] = 0xE8;
      Put32(code, i + 1, uint32_t(-int32_t(next() % 4000)));
      i += 4;
    }
  }
  // 4000 records of 12 bytes whose first and third fields grow steadily and whose middle field is
  // small noise.
  Bytes records(48000);
  for (size_t i = 0; i < records.size() / 12; i++) {
    Put32(records, i * 12, uint32_t(100000 + 3 * i));
    Put32(records, i * 12 + 4, next() % 64);
    Put32(records, i * 12 + 8, uint32_t(i * 17));
  }
  struct Case {
    const char* Name;
    const Bytes* Data;
    StandardFilter Type;
    uint32_t R0;
  };
  const Case cases[] = {
      {"text", &text, FILTER_NONE, 0},
      {"noise", &noise, FILTER_NONE, 0},
      {"code", &code, FILTER_E8E9, 0},
      {"records", &records, FILTER_DELTA, 12},
  };
  for (const Case& c : cases) {
    uint32_t r0 = 0;
    EXPECT_EQ(ChooseBlockFilter(c.Data->data(), c.Data->size(), FILTERS_ALL, &r0), c.Type) << c.Name;
    if (c.Type == FILTER_DELTA) {
      // Any delta stride that is a multiple of the 12-byte record is accepted.
      EXPECT_EQ(r0 % c.R0, 0u) << c.Name << " stride " << r0;
    }
  }
}

}  // namespace
