/*
 * Codes bytes as method-29 PPM blocks. EncodeWith opens a block with a header when none is open,
 * then codes filter records, long runs of the previous byte and literals through the state's model
 * and range encoder, and EndWith closes the block. Live and Trial each pair a model with a coder:
 * Try codes on Trial, and Keep swaps the two.
 */
#include "pack/ppm_encoder.h"

#include <cstring>

#include "common/lz_tables.h"

namespace {

// A run is coded as one byte holding its length - 4, so 259 is the longest run.
constexpr int MAX_RUN = 255 + 4;

// Closing a block and opening the next costs about this many symbols'
// worth (escape, 0, 4 flushed bytes, the header, 4 bytes to start the
// decoder): a new escape byte must save more literal escapes than that.
constexpr size_t ESCAPE_SWITCH_GAIN = 24;

}  // namespace

int PpmCodableOrder(int order) {
  if (order < PPM_MIN_ORDER) return PPM_MIN_ORDER;
  if (order > PPM_MAX_ORDER) return PPM_MAX_ORDER;
  if (order <= 16) return order;
  // Above 16, only every third order is codable: 20 gives 16 + 4 / 3 * 3 = 19, whose code is 1 +
  // 15 = 16.
  return 16 + (order - 16) / 3 * 3;
}

uint32_t PpmOrderCode(int order) {
  order = PpmCodableOrder(order);
  if (order <= 16) return uint32_t(order - 1);
  return uint32_t((order - 16) / 3 + 15);
}

PpmEncoder::PpmEncoder(int order, uint32_t memoryMb)
    : ModelOrder(PpmCodableOrder(order)),
      ModelMemoryMb(memoryMb < 1 ? 1 : memoryMb > PPM_MAX_MEMORY_MB ? PPM_MAX_MEMORY_MB : memoryMb) {
  Live = State{&ModelA, RangeEncoder{}, false, PPM_RESET_ESCAPE, true, false, false, 0, 0, 0};
  Trial = Live;
  Trial.Model = &ModelB;
}

void PpmEncoder::BeginEntry(bool solid) {
  Live.Open = false;
  if (!solid) {
    Live.Escape = PPM_RESET_ESCAPE;
    Live.NeedNewModel = true;
    Live.HaveLastByte = false;
  }
}

int PpmEncoder::ChooseEscape(const uint8_t* data, size_t n) const {
  size_t count[256] = {};
  for (size_t i = 0; i < n; i++) count[data[i]]++;
  // Only a strictly smaller count replaces a candidate, so ties keep the current escape.
  int best = Live.Escape;
  for (int b = 0; b < 256; b++)
    if (count[b] < count[best]) best = b;
  // Each escape byte in the data costs an extra symbol, but switching costs a new block. An open
  // block whose escape is seen 30 times, against 10 for the best byte, keeps its escape, as 30 <
  // 34.
  if (best != Live.Escape && Live.Open && count[Live.Escape] < count[best] + ESCAPE_SWITCH_GAIN) return Live.Escape;
  return best;
}

void PpmEncoder::EndWith(State& s, bool entryEnd, ByteBuffer& out) {
  if (!s.Open) return;
  s.Coder.Out = &out;
  Put(s, s.Escape);
  Put(s, entryEnd ? PPM_ESCAPE_END_ENTRY : PPM_ESCAPE_NEW_BLOCK);
  s.Coder.Flush();
  s.Open = false;
}

void PpmEncoder::EndBlock(bool entryEnd, ByteBuffer& out) { EndWith(Live, entryEnd, out); }

void PpmEncoder::EncodeWith(State& s, const uint8_t* data, size_t n, int escape, ByteBuffer& out,
                            const PpmFilterRecord* records, size_t count) {
  // The escape is fixed by the block's header, and the header goes straight into out outside the
  // range coder, so the open block is flushed first.
  if (s.Open && escape != s.Escape) EndWith(s, false, out);
  s.Coder.Out = &out;
  if (!s.Open) {
    const bool fresh = s.NeedNewModel || !s.HaveModel;
    uint32_t flags = 0x80 | PpmOrderCode(ModelOrder);
    if (fresh) flags |= 0x20;
    if (escape != s.Escape) flags |= 0x40;
    out.Push(uint8_t(flags));
    if (fresh) out.Push(uint8_t(ModelMemoryMb - 1));
    if (escape != s.Escape) out.Push(uint8_t(escape));
    s.Escape = escape;
    // Nothing to write yet: the 4 bytes the decoder starts with are the
    // encoder's first shifted (or flushed) bytes.
    s.Coder.Start(out);
    if (fresh) {
      s.Model->Start(ModelOrder, ModelMemoryMb);
      s.NeedNewModel = false;
      s.HaveModel = true;
    }
    s.Open = true;
    s.Blocks++;
  }
  size_t i = 0;
  size_t next = 0;  // the next record
  while (i < n) {
    // Records whose block starts here, each read by the decoder at this
    // position: the block starts 0 bytes ahead.
    for (; next < count && records[next].Offset <= i; next++) {
      RecordBytes.Truncate(0);
      FilterRecordWriter::Emit(records[next].Plan, 0, RecordBytes);
      Put(s, s.Escape);
      Put(s, PPM_ESCAPE_FILTER);
      for (int32_t k = 0; k < RecordBytes.Size; k++) Put(s, RecordBytes.Items[k]);
    }
    // A run stops where the next record's block starts.
    const size_t limit = next < count && records[next].Offset < n ? records[next].Offset : n;
    const uint8_t b = data[i];
    if (s.HaveLastByte && b == s.LastByte && limit - i >= size_t(PPM_MIN_RUN)) {
      size_t run = 1;
      while (run < size_t(MAX_RUN) && i + run < limit && data[i + run] == b) run++;
      if (run >= size_t(PPM_MIN_RUN)) {
        Put(s, s.Escape);
        Put(s, PPM_ESCAPE_RUN);
        // A run of 32 goes out as 28. LastByte needs no update, as the run repeats it.
        Put(s, int(run - 4));
        s.Runs++;
        i += run;
        continue;
      }
    }
    Put(s, b);
    if (b == s.Escape) Put(s, PPM_ESCAPE_LITERAL);
    s.LastByte = b;
    s.HaveLastByte = true;
    i++;
  }
}

void PpmEncoder::Encode(const uint8_t* data, size_t n, int escape, ByteBuffer& out,
                        const PpmFilterRecord* records, size_t count) {
  EncodeWith(Live, data, n, escape, out, records, count);
}

bool PpmEncoder::Try(const uint8_t* data, size_t n, int escape, ByteBuffer& out,
                     const PpmFilterRecord* records, size_t count) {
  State trial = Live;
  trial.Model = Trial.Model;
  // A fresh model needs no copy, since EncodeWith starts it. A failed copy returns before Trial is
  // touched.
  if (Live.HaveModel && !Live.NeedNewModel && !Live.Model->CopyTo(*trial.Model)) return false;
  Trial = trial;
  EncodeWith(Trial, data, n, escape, out, records, count);
  return true;
}

void PpmEncoder::Keep() {
  State live = Live;
  // The old live model becomes the trial one and is overwritten by the next Try. Every call sets
  // the coder's Out again, since the kept state still points at the trial buffer.
  Live = Trial;
  Trial = live;
}

void PpmEncoder::EncodeMatch(uint32_t distance, uint32_t length, uint8_t lastByte, ByteBuffer& out) {
  State& s = Live;
  s.Coder.Out = &out;
  // Distance 1000, length 40: d = 998, coded as 0, 3, 230, then 8.
  const uint32_t d = distance - PPM_MATCH_MIN_DISTANCE;
  Put(s, s.Escape);
  Put(s, PPM_ESCAPE_MATCH);
  Put(s, int(d >> 16));
  Put(s, int((d >> 8) & 0xFF));
  Put(s, int(d & 0xFF));
  Put(s, int(length - PPM_MATCH_MIN));
  s.LastByte = lastByte;
  s.HaveLastByte = true;
}
