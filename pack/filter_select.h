// Choosing filters by content: per entry from the file's header, per block
// from the bytes themselves.
//
//   MZ/PE, ELF (x86, x86-64)      E8E9 over the whole entry
//   BMP, 24 bits, rows a multiple of 3 bytes    RGB (rows as they are stored)
//   BMP, 24 bits otherwise        DELTA with 3 channels
//   BMP, 32 bits                  DELTA with 4 channels
//   WAV, PCM                      AUDIO, one channel per byte of a sample frame
//   anything else, per block      E8E9 when calls and jumps with near targets
//                                 are frequent, else DELTA at the stride whose
//                                 byte differences are clearly more regular
//                                 than the bytes (fixed-size records)
#pragma once
#include <cstddef>
#include <cstdint>

#include "unpack/filter_vm.h"

// Sets of filters the selection may use: bit 1 << type.
constexpr uint32_t FilterBit(StandardFilter type) { return 1u << type; }
constexpr uint32_t FILTERS_NONE = 0;
constexpr uint32_t FILTERS_ALL = FilterBit(FILTER_E8) | FilterBit(FILTER_E8E9) | FilterBit(FILTER_DELTA) |
                                 FilterBit(FILTER_RGB) | FilterBit(FILTER_AUDIO);

// "auto" (all), "none", or a comma-separated list of e8, e8e9, delta, rgb,
// audio. False for anything else.
bool ParseFilterList(const char* text, uint32_t* filters);

// Executables get the E8E9 filter when allowed, else E8.
StandardFilter ExecutableFilter(uint32_t filters);

// What the header of an entry says about its content.
struct EntryFilterPlan {
  StandardFilter Type = FILTER_NONE;  // FILTER_NONE: decide block by block
  uint32_t DataStart = 0;  // bytes before it (headers) go through unfiltered
  uint32_t R0 = 0;         // channels, or the RGB row length
  uint32_t BlockSize = 0;  // filtered blocks: a whole number of rows or sample frames
};

// head: the first bytes of the entry (at most the whole entry). Entries too
// small to pay for a record get no plan and no per-block filters.
EntryFilterPlan PlanEntryFilters(const uint8_t* head, size_t n, uint64_t entrySize, uint32_t filters);

// Blocks of entries without a plan, at most this long.
constexpr uint32_t SELECT_BLOCK_SIZE = 0x1C000;
// Smaller blocks are passed through: the record would cost more than the
// filter gains.
constexpr uint32_t SELECT_BLOCK_MIN = 1024;

// For a block of an entry without a plan: the filter and its R0, or
// FILTER_NONE.
StandardFilter ChooseBlockFilter(const uint8_t* block, size_t n, uint32_t filters, uint32_t* r0);
