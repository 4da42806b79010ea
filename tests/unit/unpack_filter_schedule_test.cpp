// Filter records in LZ streams: where a filter's output lands in the
// output stream, reuse of programs and block lengths, chained filters,
// deferred and incomplete blocks, blocks across the window end and longer
// than the machine's memory, data kept between runs, filters carried into
// the next solid entry, and damaged or hostile records.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tests/unit/unpack_filter_stream.h"
#include "unpack/unpacker.h"

using namespace unpack_test;

namespace {

struct Decoder {
  MemoryChannel Channel;
  std::unique_ptr<Unpacker> U = std::make_unique<Unpacker>(&Channel);
  Decoder() { U->Init(); }
  Bytes Run(const Bytes& packed, uint64_t expectedSize, bool solid = false) {
    Channel.In = packed;
    Channel.ReadAt = 0;
    Channel.Out.clear();
    U->SetExpectedSize(expectedSize);
    U->Decode(29, solid);
    return Channel.Out;
  }
};

Bytes Str(const char* s) { return Bytes(s, s + strlen(s)); }

// Adds 1 to every byte of the block, in place.
Bytes Add1Program() {
  Assembler a;
  a.Op(VM_MOV, Reg(1), Int(0));                                // 0
  a.Op(VM_CMP, Reg(1), Reg(4)).Op(VM_JAE, To(1000));           // 1, 2
  a.OpB(VM_ADD, Mem(1), Int(1)).Op(VM_INC, Reg(1));            // 3, 4
  a.Op(VM_JMP, To(1));                                         // 5
  return a.Finish();
}
Bytes Plus1(Bytes b) {
  for (uint8_t& x : b) x++;
  return b;
}

// Keeps 4 bytes of data, counts its runs there, and outputs 12 bytes: the
// count, R6 (where the block lies in the entry's output) and R5 (the
// record's run count).
Bytes CounterProgram() {
  Assembler a;
  a.Op(VM_MOV, Abs(VM_GLOBAL_BASE + VM_FIXED_KEEP), Int(4));
  a.Op(VM_INC, Abs(VM_GLOBAL_BASE + VM_FIXED_AREA));
  a.Op(VM_MOV, Abs(0), Abs(VM_GLOBAL_BASE + VM_FIXED_AREA));
  a.Op(VM_MOV, Abs(4), Reg(6));
  a.Op(VM_MOV, Abs(8), Reg(5));
  a.Op(VM_MOV, Abs(VM_GLOBAL_BASE + VM_FIXED_BLOCK_LENGTH), Int(12));
  return a.Finish();
}
Bytes Le32(uint32_t a, uint32_t b, uint32_t c) {
  Bytes out(12);
  memcpy(out.data(), &a, 4);
  memcpy(out.data() + 4, &b, 4);
  memcpy(out.data() + 8, &c, 4);
  return out;
}

// Sets the output to position 0 and the given length.
Bytes OutputLengthProgram(uint32_t length) {
  Assembler a;
  a.Op(VM_MOV, Abs(VM_GLOBAL_BASE + VM_FIXED_BLOCK_LENGTH), Int(length));
  return a.Finish();
}

FilterRecord Define(uint32_t number, Bytes code, uint32_t offset, uint32_t length) {
  FilterRecord r;
  r.Number = number;
  r.Code = std::move(code);
  r.Offset = offset;
  r.Length = length;
  return r;
}

StreamBuilder Started() {
  StreamBuilder b;
  b.Header(UniformLengths());
  return b;
}

Bytes Splice(const Bytes& out, size_t at, size_t n, const Bytes& with) {
  Bytes r(out.begin(), out.begin() + std::ptrdiff_t(at));
  r.insert(r.end(), with.begin(), with.end());
  r.insert(r.end(), out.begin() + std::ptrdiff_t(at + n), out.end());
  return r;
}

TEST(FilterSchedule, OutputReplacesTheBlock) {
  StreamBuilder b = Started();
  b.Literals("01");
  PutFilterRecord(b, Define(1, Add1Program(), 1, 5));
  b.Literals("23456789");
  b.EndEntry();
  auto e = b.TakeEntry();
  Decoder d;
  EXPECT_EQ(d.Run(e.Packed, 10), Splice(Str("0123456789"), 3, 5, Plus1(Str("34567"))));
}

// A standard filter named by its byte code runs natively; R6 is where its
// block lies in the entry's output.
TEST(FilterSchedule, StandardFilterWithFilePosition) {
  StreamBuilder b = Started();
  b.Literals("abc");
  PutFilterRecord(b, Define(1, StandardCode(FILTER_E8), 0, 9));
  const Bytes block = {0xE8, 0x10, 0, 0, 0, 0, 0, 0, 0};
  for (uint8_t x : block) b.Literal(x);
  b.EndEntry();
  auto e = b.TakeEntry();
  Decoder d;
  Bytes out = d.Run(e.Packed, e.Unpacked.size());
  // The operand at file position 4: 0x10 - 4.
  EXPECT_EQ(out, Splice(e.Unpacked, 3, 9, Bytes{0xE8, 0x0C, 0, 0, 0, 0, 0, 0, 0}));
}

// Without 0x80 the record runs the previous record's program; without 0x20
// it takes that program's last block length.
TEST(FilterSchedule, ReusesProgramAndBlockLength) {
  StreamBuilder b = Started();
  PutFilterRecord(b, Define(1, Add1Program(), 2, 3));
  b.Literals("abcdefgh");
  FilterRecord again;
  again.Offset = 1;
  PutFilterRecord(b, again);
  b.Literals("ijklmnop");
  b.EndEntry();
  auto e = b.TakeEntry();
  Decoder d;
  EXPECT_EQ(d.Run(e.Packed, 16), Str("ab" "def" "fgh" "i" "klm" "mnop"));
  ASSERT_EQ(d.U->Filters.Catalog.size(), 1u);
  EXPECT_EQ(d.U->Filters.Catalog[0]->RunCount, 1u);
  EXPECT_EQ(d.U->Filters.BlockLengthMemo[0], 3u);
}

// The second record on the same block takes the first one's output length:
// it runs on that output, and only its own output is written.
TEST(FilterSchedule, ChainedFiltersOnOneBlock) {
  StreamBuilder b = Started();
  b.Literals("xy");
  PutFilterRecord(b, Define(1, Add1Program(), 0, 4));
  FilterRecord second;  // same program, same start, the remembered length 4
  PutFilterRecord(b, second);
  b.Literals("abcdz");
  b.EndEntry();
  auto e = b.TakeEntry();
  Decoder d;
  EXPECT_EQ(d.Run(e.Packed, 7), Str("xycdefz"));
  EXPECT_EQ(d.U->Filters.PendingCount, 0u);
}

// Catalog number 0 discards all programs and waiting filters (the first
// block then passes unfiltered) before defining program 0 anew; a number
// beyond the catalog is a damaged record that ends the entry.
TEST(FilterSchedule, CatalogNumberZeroResets) {
  StreamBuilder b = Started();
  PutFilterRecord(b, Define(1, Add1Program(), 0, 3));
  PutFilterRecord(b, Define(2, OutputLengthProgram(1), 3, 3));
  b.Literals("abc");
  PutFilterRecord(b, Define(0, Add1Program(), 0, 2));
  b.Literals("def");
  FilterRecord beyond;
  beyond.Number = 3;  // index 2 with one program in the catalog
  PutFilterRecord(b, beyond);
  b.Literals("never");
  b.EndEntry();
  auto e = b.TakeEntry();
  Decoder d;
  EXPECT_EQ(d.Run(e.Packed, 100), Str("abceff"));
  EXPECT_EQ(d.U->Filters.Catalog.size(), 1u);
}

// The program keeps data between runs: the second run sees the first run's
// count, not the data block of its own record.
TEST(FilterSchedule, KeptDataReplacesTheRecordsData) {
  StreamBuilder b = Started();
  b.Literals("ab");
  FilterRecord first = Define(1, CounterProgram(), 0, 12);
  first.Data = Bytes{10, 0, 0, 0};
  PutFilterRecord(b, first);
  b.Literals("0123456789AB");
  FilterRecord second;
  second.Offset = 3;
  second.Data = Bytes{100, 0, 0, 0};
  PutFilterRecord(b, second);
  b.Literals("cde0123456789AB");
  b.EndEntry();
  auto e = b.TakeEntry();
  Decoder d;
  Bytes want = Str("ab");
  Bytes run1 = Le32(11, 2, 0), run2 = Le32(12, 17, 1);
  want.insert(want.end(), run1.begin(), run1.end());
  for (char c : std::string("cde")) want.push_back(uint8_t(c));
  want.insert(want.end(), run2.begin(), run2.end());
  EXPECT_EQ(d.Run(e.Packed, want.size()), want);
  EXPECT_EQ(d.U->Filters.Catalog[0]->Program.GlobalArea.size(), VM_FIXED_AREA + 4);
}

// A block not yet whole at the entry's last flush holds back the output
// from its start on; the filter survives into the next solid entry, whose
// first flush writes it (R6 is then that entry's position, 0).
TEST(FilterSchedule, IncompleteBlockWaitsForTheNextSolidEntry) {
  StreamBuilder b = Started();
  b.Literals("abc");
  PutFilterRecord(b, Define(1, CounterProgram(), 0, 12));
  b.Literals("defgh");
  b.EndEntry();
  auto first = b.TakeEntry();
  b.Literals("ijklmno");
  b.Literals("xyz");
  b.EndEntry();
  auto second = b.TakeEntry();
  Decoder d;
  EXPECT_EQ(d.Run(first.Packed, 100), Str("abc"));
  EXPECT_EQ(d.U->Filters.PendingCount, 1u);
  Bytes want = Le32(1, 0, 0);
  for (char c : std::string("xyz")) want.push_back(uint8_t(c));
  EXPECT_EQ(d.Run(second.Packed, 100, true), want);
  EXPECT_EQ(d.U->Filters.PendingCount, 0u);
}

// Filler of n bytes: random literals, then long matches over them.
void Fill(StreamBuilder& b, size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  size_t done = 0;
  for (; done < n && done < 1000; done++) b.Literal(uint8_t(rng()));
  while (n - done >= 250) {
    b.Match(250, 997);
    done += 250;
  }
  for (; done < n; done++) b.Literal(uint8_t(rng()));
}

// A record whose block starts beyond what the next flush covers (a window
// length ahead) is passed over by that flush and run by the one after it,
// on the bytes of the window's second lap.
TEST(FilterSchedule, DeferredBlock) {
  auto b = std::make_unique<StreamBuilder>();
  b->Header(UniformLengths());
  Fill(*b, 100, 1);
  PutFilterRecord(*b, Define(1, Add1Program(), WINDOW_SIZE - 50, 20));  // window position 50
  Fill(*b, WINDOW_SIZE + 100, 2);
  b->EndEntry();
  auto e = b->TakeEntry();
  ASSERT_EQ(e.Unpacked.size(), WINDOW_SIZE + 200);
  Bytes want = e.Unpacked;
  for (size_t i = WINDOW_SIZE + 50; i < WINDOW_SIZE + 70; i++) want[i]++;
  Decoder d;
  Bytes out = d.Run(e.Packed, e.Unpacked.size());
  ASSERT_EQ(out.size(), want.size());
  EXPECT_TRUE(out == want);
}

// A block not whole at the flush near the window's end holds back the
// output from its start on, and that flush no longer defers the filters
// after it: a later record's block, a window lap ahead and deferred when
// recorded, runs at the next flush together with the held-back block.
TEST(FilterSchedule, IncompleteBlockInTheMiddleOfAnEntry) {
  auto b = std::make_unique<StreamBuilder>();
  b->Header(UniformLengths());
  Fill(*b, 100, 5);
  PutFilterRecord(*b, Define(1, Add1Program(), WINDOW_SIZE - 400, 400));  // WINDOW_SIZE - 300 .. 100
  b->Literal(7);
  FilterRecord ahead;
  ahead.Offset = WINDOW_SIZE + 49;  // window position 150, next lap
  ahead.Length = 20;
  PutFilterRecord(*b, ahead);
  Fill(*b, WINDOW_SIZE + 199, 6);
  b->EndEntry();
  auto e = b->TakeEntry();
  ASSERT_EQ(e.Unpacked.size(), WINDOW_SIZE + 300);
  Bytes want = e.Unpacked;
  for (size_t i = WINDOW_SIZE - 300; i < WINDOW_SIZE + 100; i++) want[i]++;
  for (size_t i = WINDOW_SIZE + 150; i < WINDOW_SIZE + 170; i++) want[i]++;
  Decoder d;
  Bytes out = d.Run(e.Packed, e.Unpacked.size());
  ASSERT_EQ(out.size(), want.size());
  EXPECT_TRUE(out == want);
  EXPECT_EQ(d.U->Filters.PendingCount, 0u);
}

// A block across the window end reaches the machine in one piece.
TEST(FilterSchedule, BlockAcrossTheWindowEnd) {
  auto b = std::make_unique<StreamBuilder>();
  b->Header(UniformLengths());
  Fill(*b, WINDOW_SIZE - 100, 3);
  PutFilterRecord(*b, Define(1, Add1Program(), 90, 30));  // WINDOW_SIZE - 10 .. 20
  Fill(*b, 400, 4);
  b->EndEntry();
  auto e = b->TakeEntry();
  Bytes want = e.Unpacked;
  for (size_t i = WINDOW_SIZE - 10; i < WINDOW_SIZE + 20; i++) want[i]++;
  Decoder d;
  Bytes out = d.Run(e.Packed, e.Unpacked.size());
  ASSERT_EQ(out.size(), want.size());
  EXPECT_TRUE(out == want);
}

// A block longer than the machine's memory is cut on its way in; the
// program's output length decides what is written (here the length as the
// fixed area holds it, masked: 0x50000 -> 0x10000).
TEST(FilterSchedule, BlockLongerThanTheMachineMemory) {
  auto b = std::make_unique<StreamBuilder>();
  b->Header(UniformLengths());
  Fill(*b, 10, 4);
  Assembler nothing;
  PutFilterRecord(*b, Define(1, nothing.Finish(), 0, 0x50000));
  Fill(*b, 0x50000 + 10, 5);
  b->EndEntry();
  auto e = b->TakeEntry();
  Bytes want = Splice(e.Unpacked, 10, 0x50000, Bytes(e.Unpacked.begin() + 10, e.Unpacked.begin() + 10 + 0x10000));
  Decoder d;
  Bytes out = d.Run(e.Packed, want.size());
  EXPECT_EQ(out.size(), want.size());
  EXPECT_TRUE(out == want);
}

// An entry never receives more than its size, also from a filter whose
// output is longer than what is left; the decoder counts the whole output
// and stops.
TEST(FilterSchedule, FilterOutputClippedToTheEntrySize) {
  StreamBuilder b = Started();
  b.Literals("abc");
  PutFilterRecord(b, Define(1, OutputLengthProgram(1000), 0, 4));
  b.Literals("defg");
  b.Literals("more");
  b.EndEntry();
  auto e = b.TakeEntry();
  Decoder d;
  Bytes out = d.Run(e.Packed, 10);
  ASSERT_EQ(out.size(), 10u);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 7), Str("abcdefg"));
  EXPECT_GT(d.U->WrittenSize, 10u);
}

// A program that never ends is stopped by its budget: its block passes as
// the fixed area says (unchanged), the program returns at once from then on,
// and the entry goes on.
TEST(FilterSchedule, EndlessProgramIsStoppedAndDisabled) {
  Assembler loop;
  loop.Op(VM_JMP, To(0));
  StreamBuilder b = Started();
  PutFilterRecord(b, Define(1, loop.Finish(), 0, 3));
  b.Literals("abc");
  FilterRecord again;
  PutFilterRecord(b, again);
  b.Literals("def");
  b.EndEntry();
  auto e = b.TakeEntry();
  Decoder d;
  EXPECT_EQ(d.Run(e.Packed, 6), Str("abcdef"));
  EXPECT_EQ(d.U->Filters.Catalog[0]->Program.Instructions[0].Opcode, VM_RET);
}

// Six endless programs, each defined over a block of a few bytes.
Bytes EndlessProgramsEntry() {
  StreamBuilder b = Started();
  for (uint32_t i = 0; i < 6; i++) {
    Assembler loop;
    for (uint32_t k = 0; k < i; k++) loop.Op(VM_NOP39);  // another program each time
    loop.Op(VM_JMP, To(i));
    PutFilterRecord(b, Define(i + 1, loop.Finish(), 0, 2));
    b.Literals("ab");
  }
  b.EndEntry();
  return b.TakeEntry().Packed;
}

// Endless programs one after the other, in one entry and in entry after
// entry of the same run: together they may spend two budgets and steps in
// proportion to the packed bytes read, not a whole budget each (nor two
// budgets per entry), and every entry still decodes.
TEST(FilterSchedule, EndlessProgramsShareOneAllowancePerRun) {
  Decoder d;
  uint64_t packed = 0;
  for (int entry = 0; entry < 4; entry++) {
    Bytes e = EndlessProgramsEntry();
    packed += e.size();
    EXPECT_EQ(d.Run(e, 12), Str("abababababab")) << entry;
  }
  EXPECT_LE(d.U->Vm.StepsRun, VM_RUN_STEPS + VM_STEPS_PER_PACKED_BYTE * packed + 100);
  EXPECT_GE(d.U->Vm.StepsRun, VM_RUN_STEPS);
  // All of it is spent.
  EXPECT_EQ(d.U->Vm.StepAllowance, 0u);
}

// A decoder made for one sub-block has no starting allowance: its programs
// take only what its packed bytes earn.
TEST(FilterSchedule, ADecoderLimitedToItsInputEarnsStepsFromItAlone) {
  Decoder d;
  d.U->LimitStepsToInput();
  Bytes e = EndlessProgramsEntry();
  EXPECT_EQ(d.Run(e, 12), Str("abababababab"));
  EXPECT_LE(d.U->Vm.StepsRun, VM_STEPS_PER_PACKED_BYTE * e.size() + 100);
  EXPECT_EQ(d.U->Vm.StepAllowance, 0u);
}

// Records AddFilter refuses: the call fails and the lists stay as they were.
TEST(FilterSchedule, DamagedRecordsAreRefused) {
  auto body = [](std::initializer_list<std::pair<uint32_t, int>> fields) {
    BitWriter w;
    for (auto& f : fields) {
      if (f.second == 0) {
        PutNumber(w, f.first);
      } else {
        w.Put(f.first, f.second);
      }
    }
    for (int i = 0; i < 8; i++) w.Put(0, 8);
    return w.Bytes;
  };
  const Bytes code = Add1Program();
  struct Case {
    const char* Name;
    uint32_t First;
    Bytes Body;
  } cases[] = {
      {"catalog number beyond the catalog", 0x80, body({{3, 0}, {0, 0}})},
      {"code size 0", 0xA0, body({{2, 0}, {0, 0}, {4, 0}, {0, 0}})},
      {"code size 0x10000", 0xA0, body({{2, 0}, {0, 0}, {4, 0}, {0x10000, 0}})},
      {"block longer than the window allows", 0xA0, body({{1, 0}, {0, 0}, {WINDOW_SIZE, 0}})},
      {"code beyond the record's buffer", 0xA0, body({{2, 0}, {0, 0}, {4, 0}, {0xFFFF, 0}})},
  };
  const FilterRecord good = Define(1, code, 0, 4);
  const Bytes goodBody = good.Body();
  for (const Case& c : cases) {
    MemoryChannel channel;
    Unpacker u(&channel);
    u.Init();
    ASSERT_TRUE(u.AddFilter(good.First(), goodBody.data(), int32_t(goodBody.size())));
    EXPECT_FALSE(u.AddFilter(c.First, c.Body.data(), int32_t(c.Body.size()))) << c.Name;
    EXPECT_EQ(u.Filters.Catalog.size(), 1u) << c.Name;
    EXPECT_EQ(u.Filters.PendingCount, 1u) << c.Name;
    EXPECT_EQ(u.Filters.LastIndex, 0u) << c.Name;
    EXPECT_EQ(u.Filters.BlockLengthMemo[0], 4u) << c.Name;
  }
  // A data block over 8128 bytes; a record without bytes.
  MemoryChannel channel;
  Unpacker u(&channel);
  u.Init();
  FilterRecord big = Define(1, code, 0, 4);
  big.Data = Bytes(8129, 1);
  Bytes bigBody = big.Body();
  EXPECT_FALSE(u.AddFilter(big.First(), bigBody.data(), int32_t(bigBody.size())));
  big.Data = Bytes(8128, 1);
  bigBody = big.Body();
  EXPECT_TRUE(u.AddFilter(big.First(), bigBody.data(), int32_t(bigBody.size())));
  uint8_t none = 0;
  EXPECT_FALSE(u.AddFilter(0, &none, 0));
}

// The catalog holds at most 1025 programs; waiting filters are bounded too,
// whatever a stream carries between two flushes.
TEST(FilterSchedule, ListsAreBounded) {
  MemoryChannel channel;
  Unpacker u(&channel);
  u.Init();
  Assembler ret;
  const Bytes code = ret.Finish();
  for (uint32_t i = 0; i < FILTER_CATALOG_MAX; i++) {
    FilterRecord r = Define(i + 1, code, 0, 1);
    Bytes body = r.Body();
    ASSERT_TRUE(u.AddFilter(r.First(), body.data(), int32_t(body.size()))) << i;
  }
  FilterRecord over = Define(FILTER_CATALOG_MAX + 1, code, 0, 1);
  Bytes body = over.Body();
  EXPECT_FALSE(u.AddFilter(over.First(), body.data(), int32_t(body.size())));
  EXPECT_EQ(u.Filters.Catalog.size(), FILTER_CATALOG_MAX);

  FilterRecord reuse;  // the last program again
  body = reuse.Body();
  while (u.Filters.PendingCount < PENDING_FILTERS_MAX) {
    ASSERT_TRUE(u.AddFilter(reuse.First(), body.data(), int32_t(body.size())));
  }
  EXPECT_FALSE(u.AddFilter(reuse.First(), body.data(), int32_t(body.size())));
  EXPECT_EQ(u.Filters.PendingCount, PENDING_FILTERS_MAX);
}

// Parsed programs and the data blocks of waiting filters are bounded in
// memory: records of the largest size run into the bound and are refused.
TEST(FilterSchedule, ParsedCodeAndDataAreBounded) {
  MemoryChannel channel;
  Unpacker u(&channel);
  u.Init();
  // 0x7FF0 bytes of all ones: about 43,000 instructions of 6 bits each.
  Bytes code(0x7FF0, 0xFF);  // the check byte: the XOR of an odd count of 0xFF
  size_t defined = 0;
  for (uint32_t i = 0; i < 100; i++) {
    FilterRecord r = Define(i + 1, code, 0, 1);
    Bytes body = r.Body();
    if (!u.AddFilter(r.First(), body.data(), int32_t(body.size()))) break;
    defined++;
  }
  EXPECT_GT(defined, 5u);
  EXPECT_LT(defined, 100u);
  EXPECT_EQ(u.Filters.Catalog.size(), defined);
  EXPECT_LE(u.Filters.CatalogBytes, FILTER_CATALOG_BYTES_MAX);

  FilterRecord withData;
  withData.Data = Bytes(VM_KEPT_DATA_MAX, 1);
  Bytes body = withData.Body();
  size_t waiting = u.Filters.PendingCount;
  while (u.AddFilter(withData.First(), body.data(), int32_t(body.size()))) {
    ASSERT_LT(u.Filters.PendingCount, PENDING_FILTERS_MAX);
  }
  EXPECT_EQ(u.Filters.PendingCount - waiting, PENDING_DATA_BYTES_MAX / VM_KEPT_DATA_MAX);
  EXPECT_LE(u.Filters.PendingDataBytes, PENDING_DATA_BYTES_MAX);
}

}  // namespace
