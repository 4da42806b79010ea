#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "crypt/crc32.h"
#include "pack/vm_assembler.h"
#include "unpack/bit_reader.h"
#include "unpack/filter_vm.h"

namespace {

// Every number form must come back through the decoder's reader, at the
// bit count the writer claims, also when the number starts mid-byte.
TEST(PackFilterVm, NumbersReadBackInEveryForm) {
  const uint32_t values[] = {0,      1,      15,         16,         0x13,       0xFF,       0x100,      0xFFFF,
                             0x10000, 0x3C000, 0x7FFFFFFF, 0xFFFFFF00, 0xFFFFFF03, 0xFFFFFFFF, 0xFFFFFEFF, 0x80000000};
  for (int lead = 0; lead < 8; lead++) {
    ByteBuffer out;
    BitWriter bits;
    bits.Put(out, 0, lead);
    for (uint32_t v : values) PutVmNumber(bits, out, v);
    bits.Finish(out);
    out.Add(16);  // the reader loads a word past the last field
    BitReader reader;
    reader.Start(out.Items, 0, uint32_t(lead));
    for (uint32_t v : values) {
      uint32_t before = reader.Consumed();
      EXPECT_EQ(reader.ReadNumber(), v) << "lead " << lead;
      EXPECT_EQ(int(reader.Consumed() - before), VmNumberBits(v)) << std::hex << v;
    }
  }
}

// The short jump forms cover -128..127 around the instruction; others are
// absolute. Each value must map back to the target by the decoder's rule.
TEST(PackFilterVm, JumpValuesResolveToTheirTargets) {
  auto resolve = [](int i, uint32_t d) -> int {
    int32_t v = int32_t(d);
    if (v >= 256) return v - 256;
    if (v >= 136) return i + v - 264;
    if (v >= 16) return i + v - 8;
    if (v >= 8) return i + v - 16;
    return i + v;
  };
  for (int i : {0, 3, 40, 200, 1000})
    for (int t = 0; t < 1300; t++) EXPECT_EQ(resolve(i, VmJumpValue(i, t)), t) << i << " -> " << t;
}

TEST(PackFilterVm, StandardCodesHaveTheRecognisedLengthCrcAndCheckByte) {
  for (StandardFilter type : {FILTER_E8, FILTER_E8E9, FILTER_DELTA, FILTER_RGB, FILTER_AUDIO}) {
    ByteBuffer code;
    ASSERT_TRUE(StandardFilterByteCode(type, code)) << int(type);
    const StandardFilterCode* id = StandardFilterRow(type);
    ASSERT_EQ(uint32_t(code.Size), id->Length) << int(type);
    EXPECT_EQ(~Crc32(0xFFFFFFFF, code.Items, size_t(code.Size)), id->Crc) << int(type);
    uint8_t x = 0;
    for (int32_t i = 1; i < code.Size; i++) x ^= code.Items[i];
    EXPECT_EQ(code.Items[0], x) << int(type);
  }
}

// Runs byte code on one block as the scheduler would (registers and fixed
// area of a record) and returns the output the machine reports.
std::vector<uint8_t> RunCode(FilterVm& vm, const ByteBuffer& code, const std::vector<uint8_t>& block, uint32_t r0,
                             uint32_t r1, uint32_t filePos) {
  FilterProgram program;
  vm.Compile(code.Items, uint32_t(code.Size), program);
  uint32_t length = uint32_t(block.size());
  uint32_t regs[7] = {r0, r1, 0, VM_GLOBAL_BASE, length, 0, filePos};
  memcpy(program.InitRegs, regs, sizeof(regs));
  program.GlobalArea.assign(VM_FIXED_AREA, 0);
  for (int k = 0; k < 7; k++)
    for (int b = 0; b < 4; b++) program.GlobalArea[size_t(4 * k + b)] = uint8_t(regs[k] >> (8 * b));
  for (int b = 0; b < 4; b++) {
    program.GlobalArea[VM_FIXED_BLOCK_LENGTH + size_t(b)] = uint8_t(length >> (8 * b));
    program.GlobalArea[VM_FIXED_FILE_POS + size_t(b)] = uint8_t(filePos >> (8 * b));
  }
  // Whatever an earlier run left behind the block must not matter.
  memset(vm.Memory, 0x5A, VM_MEMORY_SIZE);
  vm.WriteMemory(0, block.data(), length);
  vm.RunProgram(program);
  return std::vector<uint8_t>(vm.Memory + program.OutputPos, vm.Memory + program.OutputPos + program.OutputSize);
}

// The programs behind the standard codes, interpreted: a copy of each code
// with its last (steering) byte changed and the check byte fixed is no
// longer recognised, so the machine runs the instructions. Their output must
// be the native filter's, over blocks with opcodes at the edges, values at
// the 16 MB and sign limits, and file positions that change the offsets.
TEST(PackFilterVm, InterpretedProgramsGiveTheNativeOutput) {
  FilterVm vm;
  vm.AllocateMemory();
  struct Case {
    StandardFilter Type;
    std::vector<uint8_t> Block;
    uint32_t R0;
    uint32_t R1;
    uint32_t FilePos;
  };
  std::vector<Case> cases;
  uint64_t state = 99;
  auto next = [&] {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return uint32_t(state >> 33);
  };
  auto codeLike = [&](size_t n) {
    std::vector<uint8_t> b(n);
    for (size_t i = 0; i < n; i++) {
      uint32_t r = next();
      b[i] = r % 5 == 0 ? 0xE8 : r % 5 == 1 ? 0xE9 : r % 5 == 2 ? 0xFF : r % 5 == 3 ? 0 : uint8_t(r >> 8);
    }
    return b;
  };
  for (StandardFilter type : {FILTER_E8, FILTER_E8E9}) {
    cases.push_back({type, {0xE8, 0x05, 0, 0}, 0, 0, 0});  // too short: nothing
    cases.push_back({type, {0xE8, 0x05, 0, 0, 0, 0, 0, 0, 0}, 0, 0, 0});     // 5 - 1
    cases.push_back({type, {0xE8, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}, 0, 0, 0x10});
    cases.push_back({type, {0xE9, 0xFB, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}, 0, 0, 0});
    cases.push_back({type, {0, 0, 0, 0, 0xE8, 9, 0, 0, 0}, 0, 0, 0});
    cases.push_back({type, {0, 0, 0, 0, 0, 0xE8, 9, 0, 0}, 0, 0, 0});
    cases.push_back({type, codeLike(5000), 0, 0, 0});
    cases.push_back({type, codeLike(70000), 0, 0, 0xFFF000});
    cases.push_back({type, codeLike(0x3BFFF), 0, 0, 0x12345678});
  }
  auto image = [&](size_t n, uint32_t row) {
    std::vector<uint8_t> b(n);
    for (size_t i = 0; i < n; i++) b[i] = uint8_t((i % row) / 3 * 5 + i / row * 3 + (i % 3) * 70 + next() % 7);
    return b;
  };
  for (uint32_t row : {6u, 9u, 192u, 7u, 1000u}) {
    cases.push_back({FILTER_RGB, image(30000, row), row, 0, 0});
    cases.push_back({FILTER_RGB, image(30000, row), row, 1, 0});
  }
  cases.push_back({FILTER_RGB, image(0x1DFFF, 192), 192, 0, 0});
  cases.push_back({FILTER_RGB, image(0x1E000, 192), 192, 0, 0});      // too long: output left as it is
  cases.push_back({FILTER_RGB, image(3000, 192), 192, 0xFFFFFFFF, 0});  // negative R1: the same
  cases.push_back({FILTER_RGB, image(3000, 192), 192, 2998, 0});
  cases.push_back({FILTER_RGB, {9}, 6, 0, 0});
  auto sound = [&](size_t n, uint32_t channels) {
    std::vector<uint8_t> b(n);
    int v = 0;
    for (size_t i = 0; i < n; i++) {
      v += int(next() % 21) - 10;
      b[i] = uint8_t(i % channels == 0 ? v : next() % 4 == 0 ? next() : v / 2);
    }
    return b;
  };
  for (uint32_t channels : {1u, 2u, 4u, 7u, 32u})
    cases.push_back({FILTER_AUDIO, sound(20000, channels), channels, 0, 0});
  cases.push_back({FILTER_AUDIO, sound(0x1DFFF, 4), 4, 0, 0});
  cases.push_back({FILTER_AUDIO, sound(0x1E000, 4), 4, 0, 0});  // too long: output left as it is
  cases.push_back({FILTER_AUDIO, sound(300, 1), 0, 0, 0});        // no channels: the same
  cases.push_back({FILTER_AUDIO, sound(300, 1), 0xFFFFFFFF, 0, 0});
  cases.push_back({FILTER_AUDIO, sound(5, 1), 9, 0, 0});          // more channels than bytes
  cases.push_back({FILTER_DELTA, {}, 1, 0, 0});
  cases.push_back({FILTER_DELTA, {1, 1, 1}, 1, 0, 0});
  cases.push_back({FILTER_DELTA, codeLike(0x1DFFF), 1, 0, 0});
  for (const Case& c : cases) {
    ByteBuffer code;
    ASSERT_TRUE(StandardFilterByteCode(c.Type, code));
    ByteBuffer interpreted;
    interpreted.Add(code.Size);
    memcpy(interpreted.Items, code.Items, size_t(code.Size));
    interpreted.Items[code.Size - 1] ^= 1;
    interpreted.Items[0] ^= 1;
    std::vector<uint8_t> native = RunCode(vm, code, c.Block, c.R0, c.R1, c.FilePos);
    std::vector<uint8_t> run = RunCode(vm, interpreted, c.Block, c.R0, c.R1, c.FilePos);
    EXPECT_EQ(run, native) << "type " << int(c.Type) << " size " << c.Block.size();
  }
}

}  // namespace
