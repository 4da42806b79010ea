/*
 * Implements FilterPlanner. Input is collected in Held, and once per entry, after HEAD_BYTES or at
 * the entry's end, PlanEntryFilters fixes where filtering starts and with which filter. Drain then
 * cuts Held into blocks and hands each to FeedBlock. FeedBlock either schedules a filter and feeds
 * the encoder a forward-transformed copy, or feeds the bytes unchanged. BeginEntry must precede
 * Feed, and FinishEntry drains what is left before the encoder's own FinishEntry.
 */
#include "pack/filter_planner.h"

#include <cstring>

#include "pack/filter_transforms.h"
#include "pack/stream_encoder.h"

namespace {

// Bytes of an entry looked at to recognise its kind.
constexpr uint32_t HEAD_BYTES = 4096;

}  // namespace

template <class Encoder>
void FilterPlanner<Encoder>::BeginEntry(bool solid, uint64_t entrySize) {
  Target.BeginEntry(solid);
  EntrySize = entrySize;
  Planned = false;
  Plan = EntryFilterPlan{};
  EntryPos = 0;
  Held.Truncate(0);
}

template <class Encoder>
void FilterPlanner<Encoder>::Feed(const uint8_t* data, size_t n, ByteBuffer& out) {
  // Without filters, input goes straight to the encoder with no buffering.
  if (Filters == FILTERS_NONE) {
    Target.Feed(data, n, out);
    return;
  }
  while (n > 0) {
    // Held stays below two of the largest blocks.
    size_t room = size_t(2 * E8_BLOCK_MAX) - size_t(Held.Size);
    size_t take = n < room ? n : room;
    int32_t at = Held.Size;
    Held.Add(int32_t(take));
    memcpy(Held.Items + at, data, take);
    data += take;
    n -= take;
    Drain(false, out);
  }
}

template <class Encoder>
void FilterPlanner<Encoder>::FinishEntry(EntryEnd end, ByteBuffer& out) {
  if (Filters != FILTERS_NONE) Drain(true, out);
  Target.FinishEntry(end, out);
}

template <class Encoder>
void FilterPlanner<Encoder>::Drain(bool final, ByteBuffer& out) {
  if (!Planned) {
    // Planning waits for 4096 bytes unless the entry ends first; for example, a 1000-byte entry is
    // planned at FinishEntry on exactly those bytes.
    if (!final && uint32_t(Held.Size) < HEAD_BYTES) return;
    // The size given may be wrong when a file changes while it is read;
    // the bytes there decide.
    uint64_t size = final ? uint64_t(Held.Size) : EntrySize;
    Plan = PlanEntryFilters(Held.Items, size_t(Held.Size), size, Filters);
    Planned = true;
  }
  int32_t used = 0;
  while (used < Held.Size) {
    uint32_t avail = uint32_t(Held.Size - used);
    const uint8_t* p = Held.Items + used;
    if (EntryPos < Plan.DataStart) {
      // Bytes before DataStart go unfiltered, clipped to what is held; for example, DataStart 512
      // with 300 bytes held feeds 300 now and 212 later.
      uint64_t head = Plan.DataStart - EntryPos;
      uint32_t n = head < avail ? uint32_t(head) : avail;
      FeedBlock(p, n, FILTER_NONE, 0, out);
      used += int32_t(n);
      continue;
    }
    // A planned filter uses its own block size; otherwise each SELECT_BLOCK_SIZE block picks a
    // filter through ChooseBlockFilter.
    uint32_t block = Plan.Type != FILTER_NONE ? Plan.BlockSize : SELECT_BLOCK_SIZE;
    // A partial block waits for more input, except at the entry's end, where it becomes the
    // entry's last block.
    if (avail < block && !final) break;
    uint32_t n = avail < block ? avail : block;
    StandardFilter type = Plan.Type;
    uint32_t r0 = Plan.R0;
    if (type == FILTER_NONE) type = ChooseBlockFilter(p, n, Filters, &r0);
    if (n < SELECT_BLOCK_MIN) type = FILTER_NONE;
    FeedBlock(p, n, type, r0, out);
    used += int32_t(n);
  }
  if (used > 0) {
    // Moves the unconsumed tail to the front for the next call.
    memmove(Held.Items, Held.Items + used, size_t(Held.Size - used));
    Held.Truncate(Held.Size - used);
  }
}

template <class Encoder>
void FilterPlanner<Encoder>::FeedBlock(const uint8_t* data, uint32_t n, StandardFilter type, uint32_t r0, ByteBuffer& out) {
  FilterRequest request;
  request.Type = type;
  request.BlockLength = n;
  switch (type) {
    case FILTER_E8:
    case FILTER_E8E9:
      // Blocks outside the E8 size limits, or past E8_FILE_POS_MAX, are left unfiltered.
      if (n < E8_BLOCK_MIN || n > E8_BLOCK_MAX || EntryPos > E8_FILE_POS_MAX) type = FILTER_NONE;
      break;
    case FILTER_DELTA:
    case FILTER_AUDIO:
      if (n > MEDIA_BLOCK_MAX || r0 == 0 || r0 > DELTA_CHANNELS_MAX) type = FILTER_NONE;
      request.RegisterMask = 1;
      request.Registers[0] = r0;
      break;
    case FILTER_RGB:
      if (n > MEDIA_BLOCK_MAX || r0 < 6 || r0 % 3 != 0) type = FILTER_NONE;
      request.RegisterMask = 3;  // R1 = 0: colour correction from the first byte
      request.Registers[0] = r0;
      break;
    default:
      type = FILTER_NONE;
      break;
  }
  // The filter is scheduled before its block's bytes are fed; if the encoder refuses it, the raw
  // bytes go instead.
  if (type == FILTER_NONE || !Target.ScheduleFilter(request)) {
    Target.Feed(data, n, out);
    EntryPos += n;
    return;
  }
  Scratch.Truncate(0);
  Scratch.Add(int32_t(n));
  switch (type) {
    case FILTER_E8:
    case FILTER_E8E9:
      // The E8 transform works in place, so the block is copied first; the other transforms write
      // from data into Scratch.
      memcpy(Scratch.Items, data, n);
      EncodeE8(Scratch.Items, n, uint32_t(EntryPos), type == FILTER_E8E9);
      break;
    case FILTER_DELTA:
      EncodeDelta(data, n, r0, Scratch.Items);
      break;
    case FILTER_AUDIO:
      EncodeAudio(data, n, r0, Scratch.Items);
      break;
    case FILTER_RGB:
      EncodeRgb(data, n, r0, 0, Scratch.Items);
      break;
    default:
      break;
  }
  Target.Feed(Scratch.Items, n, out);
  EntryPos += n;
  // Cumulative across entries: BeginEntry does not reset them.
  FilterCount++;
  FilteredBytes += n;
}

template class FilterPlanner<LzEncoder>;
template class FilterPlanner<StreamEncoder>;
