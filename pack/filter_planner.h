// Between the input and the LZ encoder: cuts each entry into blocks,
// chooses a filter for each (pack/filter_select.h), feeds the encoder the
// forward-transformed block and schedules the filter that undoes it.
//
// Blocks never cross the end of an entry: the input is held back until a
// whole block is there, and the last block ends with the entry. The
// decoder then runs every filter of an entry before the entry ends.
//
// Encoder is any encoder with BeginEntry(solid), Feed(data, n, out),
// FinishEntry(end, out) and ScheduleFilter(request) as LzEncoder has them;
// the planner is instantiated for each in filter_planner.cpp.
#pragma once
#include <cstddef>
#include <cstdint>

#include "pack/filter_select.h"
#include "pack/lz_encoder.h"
#include "platform/memory.h"

template <class Encoder>
class FilterPlanner {
 public:
  // filters: the set the selection may use (FILTERS_NONE feeds the encoder
  // directly).
  FilterPlanner(Encoder& encoder, uint32_t filters) : Target(encoder), Filters(filters) {}
  FilterPlanner(const FilterPlanner&) = delete;
  FilterPlanner& operator=(const FilterPlanner&) = delete;

  // In place of the encoder's BeginEntry, Feed and FinishEntry.
  void BeginEntry(bool solid, uint64_t entrySize);
  void Feed(const uint8_t* data, size_t n, ByteBuffer& out);
  void FinishEntry(EntryEnd end, ByteBuffer& out);

  // Filters scheduled, bytes filtered (cumulative).
  uint64_t FilterCount = 0;
  uint64_t FilteredBytes = 0;

 private:
  // Hands buffered input on: whole blocks, and with final the rest.
  void Drain(bool final, ByteBuffer& out);
  void FeedBlock(const uint8_t* data, uint32_t n, StandardFilter type, uint32_t r0, ByteBuffer& out);

  Encoder& Target;
  uint32_t Filters;
  uint64_t EntrySize = 0;
  bool Planned = false;
  EntryFilterPlan Plan;
  uint64_t EntryPos = 0;  // bytes of the entry handed to the encoder
  ByteBuffer Held;        // input not yet handed on
  ByteBuffer Scratch;
};
