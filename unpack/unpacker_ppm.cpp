// The PPM blocks of the method-29 decoder: the block header, the item loop
// (literals, and after the block's escape byte: a new block header, the end
// of the entry, a filter record, a long match, a run, or the escape byte
// itself) and filter records read through the model.
#include "common/lz_tables.h"
#include "unpack/match_copy.h"
#include "unpack/unpacker.h"

namespace {

// A PPM item writes at most a longest match; the loop flushes before one
// could reach bytes not yet handed on.
constexpr uint32_t PPM_FLUSH_MARGIN = MAX_PPM_MATCH + 1;

}  // namespace

// The range decoder reads past the LZ bit reader's position; it is started
// again at the range decoder's byte when the input is refilled or an LZ
// block follows.
bool Unpacker::Refill(RangeDecoder& decoder) {
  uint8_t* const data = InputData.Data;
  Input.Start(data, int32_t(decoder.Next - data), 0);
  bool ok = RefillInput();
  decoder.Next = data + Input.BytePos();
  decoder.End = data + InputEnd;
  return ok;
}

bool Unpacker::ReadPpmBlockHeader() {
  RangeDecoder& in = PpmInput;
  in.Next = InputData.Data + Input.BytePos();
  in.End = InputData.Data + InputEnd;
  in.Source = this;
  in.Exhausted = false;
  const uint32_t flags = in.NextByte();
  uint32_t mb = 0;
  if (flags & 0x20) {
    mb = in.NextByte() + 1u;
  } else if (!Ppm.HasModel()) {
    return false;
  }
  if (flags & 0x40) PpmEscape = in.NextByte();
  in.Start();
  if (in.Exhausted) return false;
  if (flags & 0x20) {
    // Codes 0..15 are orders 1..16, codes 16..31 orders 19, 22, .. 64.
    int order = int(flags & 0x1F) + 1;
    if (order > 16) order = 16 + (order - 16) * 3;
    if (order == 1) {
      Ppm.Release();
      return false;
    }
    Ppm.Start(order, mb);
  }
  return Ppm.HasContext();
}

ItemsEnd Unpacker::DecodePpmItems() {
  // Working copies in registers, as in the LZ loop; the range decoder is
  // copied back before anything else reads the input.
  RangeDecoder in = PpmInput;
  uint8_t* const window = Window;
  uint32_t pos = DecodePos;
  ItemsEnd end = ITEMS_STOP;
  const int escape = PpmEscape;

  for (;;) {
    pos &= WINDOW_MASK;
    if (FlushPos != pos && ((FlushPos - pos) & WINDOW_MASK) <= PPM_FLUSH_MARGIN) {
      DecodePos = pos;
      FlushWindow();
      if (WrittenSize > ExpectedSize) {
        end = ITEMS_OVERSIZE;
        break;
      }
    }
    int c = Ppm.CodeSymbol(in, 0);
    // Zeros read past the end of the input decode to nothing that is kept:
    // the entry ends as a damaged one.
    if (in.Exhausted) break;
    if (c < 0) {
      // A later solid entry must not resume a broken model.
      Ppm.Restart();
      BlockKind = KIND_LZ;
      break;
    }
    if (c != escape) {
      window[pos++] = uint8_t(c);
      continue;
    }
    int n = Ppm.CodeSymbol(in, 0);
    if (in.Exhausted || n < 0) break;
    if (n == PPM_ESCAPE_NEW_BLOCK) {
      Input.Start(InputData.Data, int32_t(in.Next - InputData.Data), 0);
      DecodePos = pos;
      if (!ReadBlockHeader()) {
        PpmInput = in;
        return ITEMS_STOP;
      }
      // An LZ block, or another PPM block (the same model or a new one,
      // perhaps another escape byte): the main loop goes on with it.
      return ITEMS_SWITCH;
    }
    if (n == PPM_ESCAPE_END_ENTRY) break;
    if (n == PPM_ESCAPE_FILTER) {
      PpmInput = in;
      DecodePos = pos;
      bool ok = ReadFilterRecordPpm();
      in = PpmInput;
      if (!ok || in.Exhausted) break;
      continue;
    }
    if (n == PPM_ESCAPE_MATCH) {
      int v[4];
      for (int i = 0; i < 4; i++) v[i] = Ppm.CodeSymbol(in, 0);
      if (in.Exhausted || v[0] < 0 || v[1] < 0 || v[2] < 0 || v[3] < 0) break;
      uint32_t distance = (uint32_t(v[0]) << 16) + (uint32_t(v[1]) << 8) + uint32_t(v[2]) + 2;
      pos = CopyMatchInWindow(window, pos, uint32_t(v[3]) + 32, distance);
      continue;
    }
    if (n == PPM_ESCAPE_RUN) {
      int r = Ppm.CodeSymbol(in, 0);
      if (in.Exhausted || r < 0) break;
      pos = CopyMatchInWindow(window, pos, uint32_t(r) + 4, 1);
      continue;
    }
    window[pos++] = uint8_t(c);  // 1 and 6..255: the escape byte itself
  }
  PpmInput = in;
  DecodePos = pos & WINDOW_MASK;
  if (end == ITEMS_STOP) {
    // The bit reader takes over where the range decoder stopped (nothing
    // more is read from this entry, but it keeps the positions sane).
    Input.Start(InputData.Data, int32_t(in.Next - InputData.Data), 0);
  }
  return end;
}

bool Unpacker::ReadFilterRecordPpm() {
  RangeDecoder& in = PpmInput;
  int first = Ppm.CodeSymbol(in, 0);
  if (first < 0 || in.Exhausted) return false;
  int32_t size = (first & 7) + 1;
  if (size == 7) {
    int s = Ppm.CodeSymbol(in, 0);
    if (s < 0) return false;
    size = 7 + s;
  } else if (size == 8) {
    int s1 = Ppm.CodeSymbol(in, 0);
    if (s1 < 0) return false;
    int s2 = Ppm.CodeSymbol(in, 0);
    if (s2 < 0) return false;
    size = s1 * 256 + s2;
  }
  if (in.Exhausted) return false;
  PpmRecord.Truncate(0);
  if (size > 0) PpmRecord.Add(size);
  for (int32_t i = 0; i < size; i++) {
    int b = Ppm.CodeSymbol(in, 0);
    if (b < 0 || in.Exhausted) return false;
    PpmRecord.Items[i] = uint8_t(b);
  }
  return AddFilter(uint32_t(first), PpmRecord.Items, size);
}
