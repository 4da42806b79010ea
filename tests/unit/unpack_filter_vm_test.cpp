// The filter machine: byte code parsing (check byte, constant data,
// operand forms, jump targets, standard program recognition), every opcode
// of the interpreter, memory operands at the memory's end, the stack, the
// budget, and what a run leaves: output range and kept global data.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/unit/unpack_filter_stream.h"
#include "unpack/filter_vm.h"

using namespace unpack_test;

namespace {

uint32_t Get32(const uint8_t* p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}
void Set32(uint8_t* p, uint32_t v) { memcpy(p, &v, 4); }

// A machine with its memory and a compiled program.
struct Machine {
  FilterVm Vm;
  FilterProgram Program;
  Machine() { Vm.AllocateMemory(); }
  void Compile(const Bytes& code) { Vm.Compile(code.data(), uint32_t(code.size()), Program); }
  // Runs the parsed code with the registers as they are (R7 the empty stack).
  bool Run() {
    Vm.R[7] = VM_MEMORY_SIZE;
    return Vm.Run(Program.Instructions.data(), Program.InstructionCount);
  }
  // A full run with a fixed area saying block length `length`.
  void RunProgram(uint32_t length) {
    Program.GlobalArea.assign(VM_FIXED_AREA, 0);
    Set32(Program.GlobalArea.data() + VM_FIXED_BLOCK_LENGTH, length);
    Program.InitRegs[4] = length;
    Vm.RunProgram(Program);
  }
};

struct OpCase {
  const char* Name;
  int Opcode;
  bool ByteMode;
  uint32_t A, B;       // R0, R1 before
  uint32_t FlagsIn;
  uint32_t Result;     // R0 after
  uint32_t ResultB;    // R1 after
  uint32_t FlagsOut;
};

// One instruction Op R0, R1 on the given values.
TEST(FilterVm, EveryArithmeticOpcode) {
  const uint32_t S = FLAG_S, C = FLAG_C, Z = FLAG_Z;
  const OpCase cases[] = {
      {"mov", VM_MOV, false, 5, 7, 0, 7, 7, 0},
      {"mov byte keeps the upper bytes", VM_MOV, true, 0x12345678, 0x1AB, 0, 0x123456AB, 0x1AB, 0},
      {"cmp below", VM_CMP, false, 1, 2, 0, 1, 2, C | S},
      {"cmp equal", VM_CMP, false, 9, 9, C, 9, 9, Z},
      {"cmp above", VM_CMP, false, 9, 2, C, 9, 2, 0},
      {"add carry", VM_ADD, false, 0xFFFFFFFF, 2, 0, 1, 2, C},
      {"add sign", VM_ADD, false, 0x7FFFFFFF, 1, 0, 0x80000000, 1, S},
      {"add zero", VM_ADD, false, 0xFFFFFFFF, 1, 0, 0, 1, C | Z},
      {"add byte carry", VM_ADD, true, 0xF0, 0x20, 0, 0x10, 0x20, C},
      {"add byte sign from bit 7", VM_ADD, true, 0x70, 0x10, 0, 0x80, 0x10, S},
      {"add byte zero", VM_ADD, true, 0x80, 0x80, 0, 0, 0x80, C | Z},
      {"sub", VM_SUB, false, 5, 5, 0, 0, 5, Z},
      {"sub byte flags from 32 bits", VM_SUB, true, 0x10, 0x20, 0, 0xF0, 0x20, C | S},
      {"inc byte wraps", VM_INC, true, 0x1FF, 0, 0, 0x100, 0, Z},
      {"inc sign", VM_INC, false, 0x7FFFFFFF, 0, C, 0x80000000, 0, S},
      {"dec byte flags unmasked", VM_DEC, true, 0, 0, 0, 0xFF, 0, S},
      {"dec zero", VM_DEC, false, 1, 0, 0, 0, 0, Z},
      {"xor", VM_XOR, false, 0xF0F0, 0xFF00, C, 0x0FF0, 0xFF00, 0},
      {"and", VM_AND, false, 0xF0F0, 0x0F0F, 0, 0, 0x0F0F, Z},
      {"or", VM_OR, false, 0x80000000, 1, 0, 0x80000001, 1, S},
      {"test leaves the operand", VM_TEST, false, 0x80000001, 0x80000000, 0, 0x80000001, 0x80000000, S},
      {"not", VM_NOT, false, 0, 0, 0, 0xFFFFFFFF, 0, 0},
      {"not byte", VM_NOT, true, 0x120F, 0, C, 0x12F0, 0, C},
      {"shl carry from the last bit out", VM_SHL, false, 0x80000001, 1, 0, 2, 1, C},
      {"shl by 0 takes bit 0 as carry", VM_SHL, false, 0x3, 0, 0, 3, 0, C},
      {"shl count mod 32", VM_SHL, false, 1, 33, 0, 2, 33, 0},
      {"shr", VM_SHR, false, 3, 1, 0, 1, 1, C},
      {"shr to zero", VM_SHR, false, 1, 1, 0, 0, 1, Z | C},
      {"sar keeps the sign", VM_SAR, false, 0x80000000, 4, 0, 0xF8000000, 4, S},
      {"sar carry", VM_SAR, false, 0x80000008, 4, 0, 0xF8000000, 4, S | C},
      {"neg", VM_NEG, false, 1, 0, 0, 0xFFFFFFFF, 0, C | S},
      {"neg zero", VM_NEG, false, 0, 0, C, 0, 0, Z},
      {"movzx", VM_MOVZX, false, 0xFFFFFFFF, 0x1FF, 0, 0xFF, 0x1FF, 0},
      {"movsx", VM_MOVSX, false, 0, 0x80, 0, 0xFFFFFF80, 0x80, 0},
      {"xchg", VM_XCHG, false, 1, 2, 0, 2, 1, 0},
      {"xchg byte", VM_XCHG, true, 0x101, 0x202, 0, 0x102, 0x201, 0},
      {"mul", VM_MUL, false, 0x10001, 0x10001, 0, 0x20001, 0x10001, 0},
      {"mul byte", VM_MUL, true, 0x110, 0x10, 0, 0x100, 0x10, 0},
      {"div", VM_DIV, false, 7, 2, 0, 3, 2, 0},
      {"div by zero does nothing", VM_DIV, false, 7, 0, Z, 7, 0, Z},
      {"adc", VM_ADC, false, 1, 1, C, 3, 1, 0},
      {"adc wraps with carry", VM_ADC, false, 0xFFFFFFFF, 0, C, 0, 0, C | Z},
      {"adc equal with carry", VM_ADC, false, 5, 0xFFFFFFFF, C, 5, 0xFFFFFFFF, C},
      {"adc byte", VM_ADC, true, 0xFF, 0, C, 0, 0, C | Z},
      {"sbb", VM_SBB, false, 1, 0, C, 0, 0, Z},
      {"sbb borrow", VM_SBB, false, 0, 0, C, 0xFFFFFFFF, 0, C | S},
      {"sbb byte", VM_SBB, true, 0x10, 0x0F, C, 0, 0x0F, Z},
      {"nop", VM_NOP39, false, 1, 2, C, 1, 2, C},
  };
  for (const OpCase& c : cases) {
    Machine m;
    Assembler a;
    a.Op(c.Opcode, Reg(0), Reg(1), c.ByteMode);
    m.Compile(a.Finish());
    m.Vm.R[0] = c.A;
    m.Vm.R[1] = c.B;
    m.Vm.Flags = c.FlagsIn;
    EXPECT_TRUE(m.Run()) << c.Name;
    EXPECT_EQ(m.Vm.R[0], c.Result) << c.Name;
    EXPECT_EQ(m.Vm.R[1], c.ResultB) << c.Name;
    // Opcodes that leave the flags alone are checked for that too.
    EXPECT_EQ(m.Vm.Flags, c.FlagsOut) << c.Name;
  }
}

// Jcc to instruction 2 over MOV R0, 1: R0 stays 0 when the jump is taken.
TEST(FilterVm, ConditionalJumps) {
  const uint32_t S = FLAG_S, C = FLAG_C, Z = FLAG_Z;
  struct Case {
    int Opcode;
    uint32_t Flags;
    bool Taken;
  } cases[] = {
      {VM_JZ, Z, true},      {VM_JZ, C | S, false}, {VM_JNZ, 0, true},       {VM_JNZ, Z, false},
      {VM_JS, S, true},      {VM_JS, C | Z, false}, {VM_JNS, C | Z, true},   {VM_JNS, S, false},
      {VM_JB, C, true},      {VM_JB, Z | S, false}, {VM_JBE, Z, true},       {VM_JBE, C, true},
      {VM_JBE, S, false},    {VM_JA, S, true},      {VM_JA, C, false},       {VM_JA, Z, false},
      {VM_JAE, Z | S, true}, {VM_JAE, C, false},    {VM_JMP, 0, true},
  };
  for (const Case& c : cases) {
    Machine m;
    Assembler a;
    a.Op(c.Opcode, To(2)).Op(VM_MOV, Reg(0), Int(1)).Op(VM_NOP39);
    m.Compile(a.Finish());
    m.Vm.R[0] = 0;
    m.Vm.Flags = c.Flags;
    EXPECT_TRUE(m.Run());
    EXPECT_EQ(m.Vm.R[0], c.Taken ? 0u : 1u) << "opcode " << c.Opcode << " flags " << c.Flags;
  }
}

TEST(FilterVm, MemoryOperandsAndByteMode) {
  Machine m;
  uint8_t* mem = m.Vm.Memory;
  // The last address reads two spare bytes past the memory.
  mem[0x3FFFE] = 0x11;
  mem[0x3FFFF] = 0x22;
  mem[0x40000] = 0x33;
  mem[0x40001] = 0x44;
  Set32(mem + 0x100, 0xA1B2C3D4);
  Set32(mem + 0x1000, 0);
  Assembler a;
  a.Op(VM_MOV, Reg(0), Abs(0x3FFFE))                // R0 = [0x3FFFE], 4 bytes
      .Op(VM_MOV, Reg(1), Mem(2))                   // R1 = [R2] = [0x100]
      .OpB(VM_MOV, Reg(3), Mem(2, 1))               // low byte of R3 = [0x101]
      .Op(VM_MOV, Reg(4), Mem(5, 3))                // [R5 + 3] wraps: R5 = 0x3FFFE -> address 1
      .OpB(VM_MOV, Abs(0x1001), Int(0xEE))          // one byte written
      .Op(VM_ADD, Abs(0x1004), Int(0x12345678));    // four bytes written
  m.Compile(a.Finish());
  mem[1] = 0x5A;
  m.Vm.R[2] = 0x100;
  m.Vm.R[3] = 0xFFFFFF00;
  m.Vm.R[5] = 0x3FFFE;
  ASSERT_TRUE(m.Run());
  EXPECT_EQ(m.Vm.R[0], 0x44332211u);
  EXPECT_EQ(m.Vm.R[1], 0xA1B2C3D4u);
  EXPECT_EQ(m.Vm.R[3], 0xFFFFFFC3u);
  EXPECT_EQ(m.Vm.R[4] & 0xFF, 0x5Au);
  EXPECT_EQ(Get32(mem + 0x1000), 0x0000EE00u);
  EXPECT_EQ(Get32(mem + 0x1004), 0x12345678u);
  EXPECT_EQ(mem[0x1008], 0);
}

// A write to a constant operand changes it for later runs of the program.
TEST(FilterVm, ConstantOperandsAreWritable) {
  Machine m;
  Assembler a;
  a.Op(VM_XCHG, Reg(0), Int(10));
  m.Compile(a.Finish());
  m.Vm.R[0] = 3;
  m.Run();
  EXPECT_EQ(m.Vm.R[0], 10u);
  m.Run();
  EXPECT_EQ(m.Vm.R[0], 3u);
}

TEST(FilterVm, StackPushPopCallRet) {
  {
    Machine m;
    Assembler a;
    a.Op(VM_PUSH, Reg(1)).Op(VM_PUSH, Int(0x55)).Op(VM_POP, Reg(0)).Op(VM_POP, Reg(2));
    m.Compile(a.Finish());
    m.Vm.R[1] = 0xCAFE;
    ASSERT_TRUE(m.Run());
    EXPECT_EQ(m.Vm.R[0], 0x55u);
    EXPECT_EQ(m.Vm.R[2], 0xCAFEu);
    EXPECT_EQ(m.Vm.R[7], VM_MEMORY_SIZE);
    EXPECT_EQ(Get32(m.Vm.Memory + 0x3FFFC), 0xCAFEu);
  }
  {
    // 0 CALL 3; 1 MOV R2, 7; 2 JMP beyond; 3 MOV R0, [R7]; 4 RET.
    Machine m;
    Assembler a;
    a.Op(VM_NOP39).Op(VM_CALL, To(4)).Op(VM_MOV, Reg(2), Int(7)).Op(VM_JMP, To(1000));
    a.Op(VM_MOV, Reg(0), Mem(7)).Op(VM_RET);
    m.Compile(a.Finish());
    ASSERT_TRUE(m.Run());
    EXPECT_EQ(m.Vm.R[0], 2u) << "CALL from instruction 1 pushes 2";
    EXPECT_EQ(m.Vm.R[2], 7u);
    EXPECT_EQ(m.Vm.R[7], VM_MEMORY_SIZE);
  }
  {
    // PUSHA stores R0 highest, R7 (its value before) lowest; POPA restores
    // everything, R7 included.
    Machine m;
    Assembler a;
    a.Op(VM_PUSHA);
    for (int k = 0; k < 7; k++) a.Op(VM_MOV, Reg(uint32_t(k)), Int(0));
    a.Op(VM_POPA);
    m.Compile(a.Finish());
    for (int k = 0; k < 7; k++) m.Vm.R[k] = 100 + uint32_t(k);
    ASSERT_TRUE(m.Run());
    for (int k = 0; k < 7; k++) EXPECT_EQ(m.Vm.R[k], 100u + uint32_t(k));
    EXPECT_EQ(m.Vm.R[7], VM_MEMORY_SIZE);
    EXPECT_EQ(Get32(m.Vm.Memory + 0x3FFFC), 100u);
    EXPECT_EQ(Get32(m.Vm.Memory + 0x3FFE0), VM_MEMORY_SIZE);
  }
  {
    Machine m;
    Assembler a;
    a.Op(VM_PUSHF).Op(VM_CMP, Reg(0), Reg(0)).Op(VM_MOV, Reg(1), Reg(7)).Op(VM_POPF);
    m.Compile(a.Finish());
    m.Vm.Flags = FLAG_C | FLAG_S;
    ASSERT_TRUE(m.Run());
    EXPECT_EQ(m.Vm.Flags, FLAG_C | FLAG_S);
    EXPECT_EQ(m.Vm.R[1], VM_MEMORY_SIZE - 4);
    EXPECT_EQ(m.Vm.R[7], VM_MEMORY_SIZE);
  }
}

// Coded jump targets: 256 and above absolute, below relative in three
// bands. A target beyond the program (also a negative one) ends the run.
TEST(FilterVm, JumpTargets) {
  struct Case {
    uint32_t Index, Coded, Target;
  } cases[] = {
      {0, 300, 44}, {10, 140, uint32_t(-114)}, {10, 136, uint32_t(-118)}, {200, 255, 191},
      {5, 135, 132}, {5, 16, 13}, {5, 15, 4}, {5, 8, uint32_t(-3)}, {5, 7, 12}, {5, 0, 5},
  };
  for (const Case& c : cases) {
    Assembler a;
    for (uint32_t i = 0; i < c.Index; i++) a.Op(VM_NOP39);
    a.Op(VM_JMP, Int(c.Coded));
    Machine m;
    m.Compile(a.Finish());
    ASSERT_GT(m.Program.Instructions.size(), c.Index);
    EXPECT_EQ(m.Program.Instructions[c.Index].Op1.Value, c.Target) << c.Index << " " << c.Coded;
  }
  // Instruction 10 with 140 leaves the program: the run ends at once.
  Assembler a;
  for (int i = 0; i < 10; i++) a.Op(VM_NOP39);
  a.Op(VM_JMP, Int(140)).Op(VM_MOV, Reg(0), Int(1));
  Machine m;
  m.Compile(a.Finish());
  EXPECT_TRUE(m.Run());
  EXPECT_EQ(m.Vm.R[0], 0u);
}

// An endless loop stops after the budget of transfers; the output is what
// the program stored before, and the program returns at once from then on.
TEST(FilterVm, BudgetStopsALoopAndDisablesTheProgram) {
  Machine m;
  Assembler a;
  a.Op(VM_MOV, Abs(VM_GLOBAL_BASE + VM_FIXED_BLOCK_LENGTH), Int(7)).Op(VM_JMP, To(1));
  m.Compile(a.Finish());
  m.RunProgram(100);
  EXPECT_EQ(m.Program.OutputPos, 0u);
  EXPECT_EQ(m.Program.OutputSize, 7u);
  EXPECT_EQ(m.Program.Instructions[0].Opcode, VM_RET);
  m.RunProgram(100);
  EXPECT_EQ(m.Program.OutputSize, 100u) << "the disabled program no longer sets its length";
}

// The output range as the program leaves it in the fixed area: masked, and
// empty unless it ends below the memory's end.
TEST(FilterVm, OutputRangeLimits) {
  struct Case {
    uint32_t Pos, Len, WantPos, WantLen;
  } cases[] = {
      {0x3F000, 0x1000, 0, 0},    {0x3F000, 0xFFF, 0x3F000, 0xFFF}, {0x10, 0x20, 0x10, 0x20},
      {0x40010, 0x40020, 0x10, 0x20}, {0, 0x40000, 0, 0},            {0xFFFFFFFF, 1, 0, 0},
  };
  for (const Case& c : cases) {
    Machine m;
    Assembler a;
    a.Op(VM_MOV, Abs(VM_GLOBAL_BASE + VM_FIXED_OUTPUT_POS), Int(c.Pos));
    a.Op(VM_MOV, Abs(VM_GLOBAL_BASE + VM_FIXED_BLOCK_LENGTH), Int(c.Len));
    m.Compile(a.Finish());
    m.RunProgram(5);
    EXPECT_EQ(m.Program.OutputPos, c.WantPos) << std::hex << c.Pos << " " << c.Len;
    EXPECT_EQ(m.Program.OutputSize, c.WantLen) << std::hex << c.Pos << " " << c.Len;
  }
}

TEST(FilterVm, KeptGlobalData) {
  struct Case {
    uint32_t N;
    size_t Kept;
  } cases[] = {{0, 0}, {10, 74}, {8128, 8192}, {8129, 8192}, {0xFFFFFFFF, 8192}};
  for (const Case& c : cases) {
    Machine m;
    Assembler a;
    a.Op(VM_MOV, Abs(VM_GLOBAL_BASE + VM_FIXED_KEEP), Int(c.N));
    a.Op(VM_MOV, Abs(VM_GLOBAL_BASE + VM_FIXED_AREA), Int(0xDEADBEEF));
    m.Compile(a.Finish());
    m.RunProgram(5);
    ASSERT_EQ(m.Program.GlobalArea.size(), c.Kept) << c.N;
    if (c.Kept > 0) {
      EXPECT_EQ(Get32(m.Program.GlobalArea.data() + VM_FIXED_AREA), 0xDEADBEEFu);
    }
  }
}

// Registers from InitRegs, R7 the empty stack; global area then constant
// data copied behind it.
TEST(FilterVm, RunProgramSetsRegistersGlobalAreaAndConstantData) {
  Machine m;
  Assembler a(Bytes{0xC1, 0xC2, 0xC3});
  a.Op(VM_MOV, Reg(0), Reg(7)).Op(VM_MOV, Reg(1), Abs(VM_GLOBAL_BASE + 0x50));
  m.Compile(a.Finish());
  EXPECT_EQ(m.Program.ConstData, (Bytes{0xC1, 0xC2, 0xC3}));
  m.Program.GlobalArea.assign(0x50, 0x77);
  Set32(m.Program.GlobalArea.data() + VM_FIXED_BLOCK_LENGTH, 0);
  m.Program.InitRegs[2] = 42;
  m.Vm.R[2] = 0;
  m.Vm.RunProgram(m.Program);
  EXPECT_EQ(m.Vm.R[0], VM_MEMORY_SIZE);
  EXPECT_EQ(m.Vm.R[1] & 0xFFFFFF, 0xC3C2C1u);
  EXPECT_EQ(m.Vm.R[2], 42u);
  EXPECT_EQ(m.Vm.Memory[VM_GLOBAL_BASE + 0x4F], 0x77);
}

// A check byte that is not the XOR of the others: one RET, and the block
// passes through (position 0, the length written before the run).
TEST(FilterVm, CheckByteMismatchGivesOnlyRet) {
  Assembler a;
  a.Op(VM_MOV, Abs(VM_GLOBAL_BASE + VM_FIXED_BLOCK_LENGTH), Int(1));
  Bytes code = a.Finish();
  code[0] ^= 1;
  Machine m;
  m.Compile(code);
  ASSERT_EQ(m.Program.Instructions.size(), 1u);
  EXPECT_EQ(m.Program.Instructions[0].Opcode, VM_RET);
  m.RunProgram(300);
  EXPECT_EQ(m.Program.OutputPos, 0u);
  EXPECT_EQ(m.Program.OutputSize, 300u);
}

// Byte code of a standard filter's length and CRC becomes STANDARD + RET,
// the same length with another CRC is interpreted, and so is byte code
// whose CRC matches another length.
TEST(FilterVm, RecognisesStandardFiltersByLengthAndCrc) {
  for (const StandardFilterCode& f : STANDARD_FILTERS) {
    Bytes code = StandardCode(f.Type);
    ASSERT_EQ(code.size(), f.Length);
    Machine m;
    m.Compile(code);
    ASSERT_EQ(m.Program.Instructions.size(), 2u) << f.Type;
    EXPECT_EQ(m.Program.Instructions[0].Opcode, VM_STANDARD);
    EXPECT_EQ(m.Program.Instructions[0].Op1.Value, f.Type);
    EXPECT_EQ(m.Program.Instructions[1].Opcode, VM_RET);
    EXPECT_TRUE(m.Program.ConstData.empty());

    Bytes other = code;
    other[f.Length / 2] ^= 0x40;
    other[0] ^= 0x40;  // the check byte still matches
    m.Compile(other);
    EXPECT_NE(m.Program.Instructions[0].Opcode, VM_STANDARD);
  }
}

// Byte code of any length is parsed inside the parser's buffer: the longest
// a record can carry, only some of it looked at, and nothing read beyond.
TEST(FilterVm, LongByteCodeStaysInsideTheParser) {
  Bytes code(0xFFFF, 0xFF);  // every instruction: opcode 39, 6 bits each
  uint8_t x = 0;
  for (size_t i = 1; i < code.size(); i++) x ^= code[i];
  code[0] = x;
  Machine m;
  m.Compile(code);
  EXPECT_GT(m.Program.Instructions.size(), 40000u);
  EXPECT_LT(m.Program.Instructions.size(), 0x8000u * 8 / 6 + 2);
  EXPECT_EQ(m.Program.Instructions.back().Opcode, VM_RET);
}

}  // namespace
