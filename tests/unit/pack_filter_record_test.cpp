// Filter records read back the way the decoder reads them: First, the size
// code, then the body through the decoder's bit reader and its numbers,
// with the decoder's catalog kept alongside.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "pack/filter_record.h"
#include "unpack/bit_reader.h"

namespace {

struct ParsedRecord {
  uint8_t First = 0;
  size_t Bytes = 0;         // whole record
  int Index = -1;           // catalog index
  bool NewProgram = false;
  uint32_t Start = 0;
  uint32_t Length = 0;
  uint32_t Registers[7] = {};
  std::vector<uint8_t> Code;
};

// The decoder's view: catalog size, last index, length memo.
struct DecoderCatalog {
  int Size = 0;
  int Last = 0;
  std::vector<uint32_t> Memo;

  bool Parse(const uint8_t* p, size_t n, ParsedRecord& r) {
    size_t at = 0;
    r.First = p[at++];
    uint32_t size = (r.First & 7) + 1;
    if (size == 7) size = 7 + p[at++];
    else if (size == 8) {
      size = uint32_t(p[at]) << 8 | p[at + 1];
      at += 2;
    }
    if (at + size > n) return false;
    r.Bytes = at + size;
    std::vector<uint8_t> body(p + at, p + at + size);
    body.resize(body.size() + 32);
    BitReader in;
    in.Start(body.data());
    int index = Last;
    if (r.First & 0x80) {
      uint32_t x = in.ReadNumber();
      if (x == 0) {
        Size = 0;
        Last = 0;
        Memo.clear();
        index = 0;
      } else {
        index = int(x) - 1;
      }
    }
    if (index > Size) return false;
    Last = index;
    r.Index = index;
    r.NewProgram = index == Size;
    if (r.NewProgram) {
      Size++;
      Memo.push_back(0);
    }
    r.Start = in.ReadNumber() + ((r.First & 0x40) ? 258 : 0);
    r.Length = (r.First & 0x20) ? in.ReadNumber() : Memo[size_t(index)];
    Memo[size_t(index)] = r.Length;
    if (r.First & 0x10) {
      uint32_t mask = in.TakeBits(7);
      for (int k = 0; k < 7; k++)
        if ((mask >> k) & 1) r.Registers[k] = in.ReadNumber();
    }
    if (r.NewProgram) {
      uint32_t codeSize = in.ReadNumber();
      for (uint32_t i = 0; i < codeSize; i++) r.Code.push_back(uint8_t(in.TakeBits(8)));
    }
    return in.BytePos() <= int32_t(size);
  }
};

TEST(PackFilterRecord, RecordsReadBackAndFollowTheDecodersCatalog) {
  FilterRecordWriter writer;
  DecoderCatalog decoder;
  ByteBuffer e8Code, deltaCode;
  ASSERT_TRUE(StandardFilterByteCode(FILTER_E8E9, e8Code));
  ASSERT_TRUE(StandardFilterByteCode(FILTER_DELTA, deltaCode));

  struct Step {
    StandardFilter Type;
    uint32_t Start, Length;
    uint8_t Mask;
    uint32_t R0;
    // Expected:
    int Index;
    bool New, HasNumber, HasLength;
  };
  const Step steps[] = {
      {FILTER_E8E9, 0, 0x10000, 0, 0, 0, true, true, true},        // first program
      {FILTER_E8E9, 17, 0x10000, 0, 0, 0, false, false, false},    // same program, same length: neither field
      {FILTER_E8E9, 259, 0x3BFFF, 0, 0, 0, false, false, true},    // start past 258, new length
      {FILTER_DELTA, 3, 0x1000, 1, 4, 1, true, true, true},        // second program, R0 = channels
      {FILTER_E8E9, 0, 0x3BFFF, 0, 0, 0, false, true, false},      // back by number, its own length memo
      {FILTER_DELTA, 100, 0x1000, 1, 0xFFFFFFFF, 1, false, true, false},
  };
  ByteBuffer stream;
  for (const Step& s : steps) {
    FilterRequest request;
    request.Type = s.Type;
    request.BlockLength = s.Length;
    request.RegisterMask = s.Mask;
    request.Registers[0] = s.R0;
    int32_t at = stream.Size;
    ASSERT_TRUE(writer.Write(request, s.Start, stream));
    ParsedRecord r;
    ASSERT_TRUE(decoder.Parse(stream.Items + at, size_t(stream.Size - at), r));
    EXPECT_EQ(r.Bytes, size_t(stream.Size - at));
    EXPECT_EQ(r.Index, s.Index);
    EXPECT_EQ(r.NewProgram, s.New);
    EXPECT_EQ((r.First & 0x80) != 0, s.HasNumber);
    EXPECT_EQ((r.First & 0x20) != 0, s.HasLength);
    EXPECT_EQ(r.Start, s.Start);
    EXPECT_EQ(r.Length, s.Length);
    EXPECT_EQ(r.Registers[0], s.Mask ? s.R0 : 0u);
    EXPECT_EQ((r.First & 0x08), 0);
    if (s.New) {
      const ByteBuffer& code = s.Type == FILTER_DELTA ? deltaCode : e8Code;
      EXPECT_EQ(r.Code, std::vector<uint8_t>(code.Items, code.Items + code.Size));
    }
  }
  EXPECT_EQ(writer.ProgramCount(), 2);

  // After a reset (a non-solid entry) the program is sent again, as number 1.
  writer.Reset();
  decoder = DecoderCatalog{};
  FilterRequest again;
  again.Type = FILTER_DELTA;
  again.BlockLength = 50;
  int32_t at = stream.Size;
  ASSERT_TRUE(writer.Write(again, 0, stream));
  ParsedRecord r;
  ASSERT_TRUE(decoder.Parse(stream.Items + at, size_t(stream.Size - at), r));
  EXPECT_TRUE(r.NewProgram);
  EXPECT_EQ(r.Index, 0);
}

// Bodies of 1..6 bytes use the size code directly, 7..262 one more byte:
// the E8 program (53 bytes) needs the longer form, a reuse the short one;
// AUDIO's 216 bytes with every register at full width still fit the byte.
TEST(PackFilterRecord, SizeCodesCoverShortAndLongBodies) {
  FilterRecordWriter writer;
  DecoderCatalog decoder;
  FilterRequest request;
  request.Type = FILTER_E8;
  request.BlockLength = 1000;
  ByteBuffer out;
  ASSERT_TRUE(writer.Write(request, 5, out));
  EXPECT_EQ(out.Items[0] & 7, 6);
  ParsedRecord r;
  ASSERT_TRUE(decoder.Parse(out.Items, size_t(out.Size), r));
  out.Truncate(0);
  ASSERT_TRUE(writer.Write(request, 5, out));
  EXPECT_EQ(out.Size, 2);  // First and one body byte: the start
  EXPECT_EQ(out.Items[0] & 7, 0);
  ASSERT_TRUE(decoder.Parse(out.Items, size_t(out.Size), r));
  EXPECT_EQ(r.Length, 1000u);

  request.Type = FILTER_AUDIO;
  request.RegisterMask = 0x7F;
  for (uint32_t& v : request.Registers) v = 0x12345678;
  out.Truncate(0);
  ASSERT_TRUE(writer.Write(request, 0, out));
  EXPECT_EQ(out.Items[0] & 7, 6);
  ASSERT_TRUE(decoder.Parse(out.Items, size_t(out.Size), r));
  for (uint32_t v : r.Registers) EXPECT_EQ(v, 0x12345678u);
}

}  // namespace
