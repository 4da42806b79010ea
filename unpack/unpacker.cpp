#include "unpack/unpacker.h"

#include <cstring>

#include "common/checks.h"
#include "common/format.h"
#include "platform/memory.h"
#include "unpack/match_copy.h"

Unpacker::Unpacker(UnpackChannel* channel) : Channel(channel) {
  memset(PrevLengths, 0, sizeof(PrevLengths));
  memset(RecentDistances, 0, sizeof(RecentDistances));
  MainTable.Clear();
  DistTable.Clear();
  LowOffsetTable.Clear();
  RepeatTable.Clear();
  LengthsTable.Clear();
}

Unpacker::~Unpacker() {
  if (!WindowBorrowed) Free(Window);
  Ppm.Release();
}

void Unpacker::Init(uint8_t* window) {
  if (window != nullptr) {
    if (!WindowBorrowed) Free(Window);
    Window = window;
    WindowBorrowed = true;
  } else if (Window == nullptr || WindowBorrowed) {
    Window = static_cast<uint8_t*>(Alloc(WINDOW_SIZE));
    if (Window == nullptr) FailOutOfMemory();
    WindowBorrowed = false;
  }
  // A damaged or hostile first entry may copy from window positions it
  // never wrote; cleared, they give zeros instead of leftover heap memory.
  memset(Window, 0, WINDOW_SIZE);
  ResetState(false);
  Vm.StepAllowance = VM_RUN_STEPS;
}

void Unpacker::Decode(int version, bool solid) {
  if (Window == nullptr) return;  // Init was never called: nothing to decode into
  if (IsMethod29Version(version)) DecodeMethod29(solid);
}

void Unpacker::ResetState(bool solid) {
  if (!solid) {
    TablesValid = false;
    memset(RecentDistances, 0, sizeof(RecentDistances));
    RepeatDistance = 0;
    RepeatLength = 0;
    memset(PrevLengths, 0, sizeof(PrevLengths));
    MainTable.Clear();
    DistTable.Clear();
    LowOffsetTable.Clear();
    RepeatTable.Clear();
    LengthsTable.Clear();
    DecodePos = 0;
    FlushPos = 0;
    PpmEscape = 2;
    BlockKind = KIND_LZ;
    Filters.Reset();
  }
  Input.Reset(InputData.Data);
  WrittenSize = 0;
  InputEnd = 0;
  InputLimit = 0;
}

// Bounds of the reads: InputEnd never exceeds INPUT_BUFFER_SIZE (the channel
// is never asked for more than fits and a larger answer is cut). A refill
// fails once BytePos is beyond InputEnd, and between two refill checks the
// decoder consumes at most a block header's 20 length codes (21 bytes; a
// pass of the main loop, a literal and an item, takes at most 10) and loads
// at most 16 bytes past the consumed position with a fill of the reader's
// word. So every load ends within 40 bytes past InputEnd,
// inside the BIT_READER_SLACK bytes past the data area. The slack after the
// valid bytes is zeroed at each refill: a truncated stream then decodes the
// same way every time instead of depending on stale buffer contents.
bool Unpacker::RefillInput() {
  uint8_t* const data = InputData.Data;
  int32_t bytePos = Input.BytePos();
  const uint32_t bitPos = Input.BitPos();
  int32_t left = InputEnd - bytePos;
  if (left < 0) return false;
  if (bytePos > INPUT_BUFFER_SIZE / 2) {
    if (left > 0) memmove(data, data + bytePos, size_t(left));
    bytePos = 0;
    InputEnd = left;
  }
  int32_t room = (INPUT_BUFFER_SIZE - InputEnd) & ~15;
  int got = 0;
  if (room > 0) {
    got = Channel->ReadPacked(data + InputEnd, room);
    if (got > room) got = room;
    if (got > 0) {
      InputEnd += got;
      Vm.StepAllowance += VM_STEPS_PER_PACKED_BYTE * uint64_t(got);
    }
  }
  InputLimit = InputEnd - INPUT_MARGIN;
  memset(data + InputEnd, 0, BIT_READER_SLACK);
  // The word look-ahead may hold bytes from behind the old end.
  Input.Start(data, bytePos, bitPos);
  return got >= 0;
}

void Unpacker::DecodeMethod29(bool solid) {
  ResetState(solid);
  if (!RefillInput()) return;
  if ((!solid || !TablesValid) && !ReadBlockHeader()) return;
  for (;;) {
    ItemsEnd end = BlockKind == KIND_PPM ? DecodePpmItems() : DecodeLzItems();
    if (end == ITEMS_OVERSIZE) return;
    if (end == ITEMS_STOP) break;
  }
  FlushWindow();
}

// One pass of the main loop decodes at most a literal and then a longest
// match.
constexpr uint32_t FLUSH_MARGIN = 1 + MAX_LZ_MATCH;

ItemsEnd Unpacker::DecodeLzItems() {
  // Working copies kept in registers: window stores are byte stores and
  // could otherwise alias any member, forcing reloads after each of them.
  // The bit buffer is filled at the start of each item and, for the
  // distance, once more: 56 bits cover the main code and the length's
  // extra bits (20), then the distance code, its upper extra bits and the
  // low-offset code (44). A 32-bit word is filled before every field.
  BitReader in = Input;
  uint8_t* const window = Window;
  uint32_t pos = DecodePos;
  int32_t inputLimit = InputLimit;
  uint32_t flushPos = FlushPos;
  ItemsEnd end = ITEMS_STOP;

  for (;;) {
    pos &= WINDOW_MASK;
    // The look-ahead runs up to 8 bytes ahead of the consumed position, so
    // this refills at the latest when the consumed position passes
    // InputLimit, sometimes a few items earlier, which changes nothing but
    // the moment of the read.
    if (in.LookaheadPos() > inputLimit) {
      Input = in;
      bool ok = RefillInput();
      in = Input;
      inputLimit = InputLimit;
      if (!ok) break;
    }
    // Flush unless a literal and a longest match still fit in front of the
    // unflushed bytes with a byte to spare. (DecodePos meeting FlushPos reads
    // as "nothing to flush": a whole window of output would be lost.)
    if (flushPos != pos && ((flushPos - pos) & WINDOW_MASK) <= FLUSH_MARGIN) {
      DecodePos = pos;
      FlushWindow();
      flushPos = FlushPos;
      if (WrittenSize > ExpectedSize) {
        end = ITEMS_OVERSIZE;
        break;
      }
    }

    in.Fill();
    uint32_t s = MainTable.Decode(in);
    if (s < 256) {
      // Masked at once: the second literal and a match after it must not
      // start at WINDOW_SIZE when this one took the window's last byte.
      window[pos] = uint8_t(s);
      pos = (pos + 1) & WINDOW_MASK;
      // Literals come in runs: a 64-bit word still holds a second main code
      // and the extra length bits of a match after it, and the flush margin
      // leaves room for one more byte before a longest match.
      if constexpr (BitReader::WORD_BITS < 64) continue;
      s = MainTable.Decode(in);
      if (s < 256) {
        window[pos] = uint8_t(s);
        pos = (pos + 1) & WINDOW_MASK;
        continue;
      }
    }
    uint32_t length;
    uint32_t distance;
    if (s >= SYMBOL_MATCH_FIRST) {
      uint32_t k = s - SYMBOL_MATCH_FIRST;
      length = LENGTH_BASE[k] + 3u;
      if (LENGTH_BITS[k] != 0) length += in.ReadBits(LENGTH_BITS[k]);
      in.Fill();
      uint32_t slot = DistTable.Decode(in);
      distance = DIST_TABLES.Base[slot] + 1;
      uint32_t bits = DIST_TABLES.Bits[slot];
      if (slot > 9) {
        // At least 4 extra bits here: the upper ones come from the stream,
        // the low four from the low-offset table.
        in.FillIfNarrow();
        if (bits > 4) distance += in.ReadBits(bits - 4) << 4;
        if (LowOffsetRepeats > 0) {
          LowOffsetRepeats--;
          distance += uint32_t(LastLowOffset);
        } else {
          in.FillIfNarrow();
          uint32_t low = LowOffsetTable.Decode(in);
          if (low == LOW_OFFSET_REPEAT) {
            LowOffsetRepeats = 15;
            distance += uint32_t(LastLowOffset);
          } else {
            distance += low;
            LastLowOffset = int32_t(low);
          }
        }
      } else if (bits > 0) {
        distance += in.ReadBits(bits);
      }
      if (distance >= LONG_DISTANCE_1) {
        length++;
        if (distance >= LONG_DISTANCE_2) length++;
      }
    } else if (s >= SYMBOL_SHORT_FIRST) {
      uint32_t k = s - SYMBOL_SHORT_FIRST;
      distance = SHORT_DIST_BASE[k] + 1u + in.ReadBits(SHORT_DIST_BITS[k]);
      length = 2;
    } else if (s >= SYMBOL_RECENT_FIRST) {
      uint32_t k = s - SYMBOL_RECENT_FIRST;
      distance = RecentDistances[k];
      for (; k > 0; k--) RecentDistances[k] = RecentDistances[k - 1];
      RecentDistances[0] = distance;
      in.FillIfNarrow();
      uint32_t slot = RepeatTable.Decode(in);
      length = LENGTH_BASE[slot] + 2u;
      if (LENGTH_BITS[slot] != 0) length += in.ReadBits(LENGTH_BITS[slot]);
      RepeatDistance = distance;
      RepeatLength = length;
      pos = CopyMatchInWindow(window, pos, length, distance);
      continue;
    } else if (s == SYMBOL_REPEAT_LAST) {
      if (RepeatLength != 0) pos = CopyMatchInWindow(window, pos, RepeatLength, RepeatDistance);
      continue;
    } else if (s == SYMBOL_BLOCK_END) {
      Input = in;
      DecodePos = pos;
      bool more = HandleBlockEnd();
      in = Input;
      inputLimit = InputLimit;
      if (!more) break;
      if (BlockKind != KIND_LZ) {
        end = ITEMS_SWITCH;
        break;
      }
      continue;
    } else {
      Input = in;
      DecodePos = pos;
      bool ok = ReadFilterRecord();
      in = Input;
      inputLimit = InputLimit;
      if (!ok) break;
      continue;
    }
    RecentDistances[3] = RecentDistances[2];
    RecentDistances[2] = RecentDistances[1];
    RecentDistances[1] = RecentDistances[0];
    RecentDistances[0] = distance;
    RepeatDistance = distance;
    RepeatLength = length;
    pos = CopyMatchInWindow(window, pos, length, distance);
  }
  Input = in;
  DecodePos = pos & WINDOW_MASK;
  return end;
}

bool Unpacker::HandleBlockEnd() {
  Input.Fill();
  uint32_t b = Input.Peek16();
  if (b & 0x8000) {
    // 1: a new table set follows at once.
    Input.Skip(1);
    TablesValid = false;
    return ReadBlockHeader();
  }
  // 00: the entry ends, a following solid entry keeps the tables;
  // 01: the entry ends, a following solid entry starts with a table set.
  Input.Skip(2);
  TablesValid = (b & 0x4000) == 0;
  return false;
}

bool Unpacker::ReadBlockHeader() {
  // Until a whole table set is built, none is in force: a header that fails
  // half-way must not leave a following solid entry decoding with the tables
  // of an earlier block.
  TablesValid = false;
  if (Input.BytePos() > InputEnd - 25 && !RefillInput()) return false;
  Input.AlignToByte();
  uint32_t b = Input.Peek16();
  if (b & 0x8000) {
    BlockKind = KIND_PPM;
    return ReadPpmBlockHeader();
  }
  BlockKind = KIND_LZ;
  LastLowOffset = 0;
  LowOffsetRepeats = 0;
  // Lengths are deltas against the previous set, or absolute (against zeros).
  const bool absolute = (b & 0x4000) == 0;
  Input.Skip(2);

  // Lengths of the 20 length codes, 4 bits each; 15 is followed by 4 bits
  // z: z = 0 stands for the length 15 itself, otherwise z + 2 zeros (cut at
  // the end of the list).
  uint8_t codeLengths[LENGTH_CODE_SYMBOLS];
  for (int i = 0; i < LENGTH_CODE_SYMBOLS;) {
    uint32_t v = Input.TakeBits(4);
    if (v != 15) {
      codeLengths[i++] = uint8_t(v);
      continue;
    }
    uint32_t z = Input.TakeBits(4);
    if (z == 0) {
      codeLengths[i++] = 15;
      continue;
    }
    for (uint32_t n = z + 2; n > 0 && i < LENGTH_CODE_SYMBOLS; n--) codeLengths[i++] = 0;
  }
  LengthsTable.Build(codeLengths, LENGTH_CODE_SYMBOLS);

  // The table set's lengths: 0..15 add to the previous set's length at the
  // same place (modulo 16; the previous set is all zeros for an absolute
  // header), 16/17 repeat the last length 3..10 / 11..138 times, 18/19
  // write as many zeros.
  uint8_t lengths[TABLE_SET_SIZE];
  for (int i = 0; i < TABLE_SET_SIZE;) {
    if (Input.BytePos() > InputEnd - 5 && !RefillInput()) return false;
    Input.Fill();
    uint32_t c = LengthsTable.Decode(Input);
    if (c < 16) {
      lengths[i] = uint8_t((c + (absolute ? 0 : PrevLengths[i])) & 15);
      i++;
      continue;
    }
    uint32_t n = (c == 16 || c == 18) ? 3 + Input.TakeBits(3) : 11 + Input.TakeBits(7);
    // A repeat at the very start has no previous length: it repeats 0.
    uint8_t value = (c < 18 && i > 0) ? lengths[i - 1] : 0;
    for (; n > 0 && i < TABLE_SET_SIZE; n--) lengths[i++] = value;
  }
  // The last lengths must have come from the input, not from the slack
  // behind it (a set ending exactly at the end of the input is whole).
  if (Input.BytePos() > InputEnd || (Input.BytePos() == InputEnd && Input.BitPos() != 0)) return false;

  MainTable.Build(lengths, MAIN_SYMBOLS);
  DistTable.Build(lengths + MAIN_SYMBOLS, DIST_SYMBOLS);
  LowOffsetTable.Build(lengths + MAIN_SYMBOLS + DIST_SYMBOLS, LOW_OFFSET_SYMBOLS);
  RepeatTable.Build(lengths + MAIN_SYMBOLS + DIST_SYMBOLS + LOW_OFFSET_SYMBOLS, REPEAT_SYMBOLS);
  memcpy(PrevLengths, lengths, sizeof(PrevLengths));
  TablesValid = true;
  return true;
}

void Unpacker::WriteRange(uint32_t start, uint32_t end) {
  // Window positions are kept masked.
  KIV_ASSERT(start < WINDOW_SIZE && end < WINDOW_SIZE);
  if (end < start) {
    EmitBytes(Window + start, WINDOW_SIZE - start);
    EmitBytes(Window, end);
  } else {
    EmitBytes(Window + start, end - start);
  }
}

void Unpacker::EmitBytes(const uint8_t* data, size_t n) {
  if (n == 0 || WrittenSize >= ExpectedSize) {
    WrittenSize += n;
    return;
  }
  uint64_t room = ExpectedSize - WrittenSize;
  Channel->WriteUnpacked(data, n < room ? n : size_t(room));
  WrittenSize += n;
}
