#include "unpack/filter_vm.h"

#include <cstring>

#include "common/endian.h"
#include "crypt/crc32.h"
#include "platform/memory.h"
#include "unpack/bit_reader.h"
#include "unpack/standard_filters.h"

// Operands are resolved to a byte address (a register, the operand's own
// value field, or a memory cell) and read and written through it: the low
// byte of a 32-bit register or constant is its first byte only on a
// little-endian host, which every target of the module is.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the filter machine assumes a little-endian host");

namespace {

// Code bytes at most the parser looks at: the parser's buffer is an input
// buffer, and byte code longer than that is never produced by a record.
constexpr uint32_t PARSE_LIMIT = uint32_t(INPUT_BUFFER_SIZE);

void ParseOperand(BitReader& in, bool byteMode, VmOperand& op) {
  in.Fill();
  uint32_t d = in.Peek16();
  if (d & 0x8000) {
    op.Kind = OPERAND_REG;
    op.Value = (d >> 12) & 7;
    in.Skip(4);
  } else if ((d & 0xC000) == 0) {
    op.Kind = OPERAND_INT;
    if (byteMode) {
      op.Value = (d >> 6) & 0xFF;
      in.Skip(10);
    } else {
      in.Skip(2);
      op.Value = in.ReadNumber();
    }
  } else {
    op.Kind = OPERAND_MEM;
    if ((d & 0x2000) == 0) {
      op.HasRegister = true;
      op.Value = (d >> 10) & 7;
      op.Base = 0;
      in.Skip(6);
    } else if ((d & 0x1000) == 0) {
      op.HasRegister = true;
      op.Value = (d >> 9) & 7;
      in.Skip(7);
      op.Base = in.ReadNumber();
    } else {
      op.HasRegister = false;
      op.Value = 0;
      in.Skip(4);
      op.Base = in.ReadNumber();
    }
  }
}

}  // namespace

StandardFilter FindStandardFilter(uint32_t length, uint32_t crc) {
  for (const StandardFilterCode& f : STANDARD_FILTERS) {
    if (f.Length == length && f.Crc == crc) return f.Type;
  }
  return FILTER_NONE;
}

FilterVm::~FilterVm() { Free(Memory); }

void FilterVm::AllocateMemory() {
  if (Memory != nullptr) return;
  Memory = static_cast<uint8_t*>(Alloc(VM_MEMORY_SIZE + 4));
  if (Memory == nullptr) FailOutOfMemory();
  // Cleared once so that output ranges a program never wrote read as zeros
  // rather than as leftover heap memory; runs after it see what earlier
  // runs left.
  memset(Memory, 0, VM_MEMORY_SIZE + 4);
}

void FilterVm::Compile(const uint8_t* code, uint32_t size, FilterProgram& program) {
  program.Instructions.clear();
  program.ConstData.clear();
  // Bytes behind the copy read as zeros: the word reader looks up to 16
  // bytes ahead and the last instruction may end in the slack. The buffer
  // is zeroed once, then only where longer code was before.
  if (ParseBuffer.empty()) ParseBuffer.assign(size_t(INPUT_BUFFER_SIZE) + BIT_READER_SLACK, 0);
  const uint32_t copied = size < PARSE_LIMIT ? size : PARSE_LIMIT;
  if (copied > 0) memcpy(ParseBuffer.data(), code, copied);
  if (ParseBufferUsed > copied) memset(ParseBuffer.data() + copied, 0, ParseBufferUsed - copied);
  ParseBufferUsed = copied;

  uint8_t check = 0;
  for (uint32_t i = 1; i < size; i++) check ^= code[i];
  if (size > 0 && code[0] == check) {
    BitReader in;
    in.Start(ParseBuffer.data(), 1);
    uint32_t limit = copied;
    const StandardFilter standard = FindStandardFilter(size, Crc32(0xFFFFFFFF, code, size) ^ 0xFFFFFFFF);
    if (standard != FILTER_NONE) {
      VmInstruction s;
      s.Opcode = VM_STANDARD;
      s.Op1.Value = standard;
      program.Instructions.push_back(s);
      limit = 0;
    }
    in.Fill();
    if (in.Peek16() & 0x8000) {
      in.Skip(1);
      // n + 1 bytes; a count of 2^32 wraps to none.
      uint32_t n = in.ReadNumber() + 1;
      for (uint32_t got = 0; got < n && uint32_t(in.BytePos()) < limit; got++) {
        program.ConstData.push_back(uint8_t(in.TakeBits(8)));
      }
    } else {
      in.Skip(1);
    }
    // Every instruction takes at least 7 bits, so the list stays below
    // 8 * PARSE_LIMIT / 7 entries.
    while (uint32_t(in.BytePos()) < limit) {
      const uint32_t index = uint32_t(program.Instructions.size());
      VmInstruction ins;
      in.Fill();
      if ((in.Peek16() & 0x8000) == 0) {
        ins.Opcode = uint8_t(in.ReadBits(4));
      } else {
        ins.Opcode = uint8_t(in.ReadBits(6) - 24);
      }
      const uint8_t flags = OPCODE_FLAGS[ins.Opcode];
      if (flags & OPFLAG_BYTE_MODE) ins.ByteMode = in.ReadBits(1) != 0;
      const int operands = flags & 3;
      if (operands > 0) ParseOperand(in, ins.ByteMode, ins.Op1);
      if (operands > 1) ParseOperand(in, ins.ByteMode, ins.Op2);
      // Jump and call targets are coded relative to the instruction for
      // near ones, absolute (+256) for far ones.
      if (operands == 1 && ins.Op1.Kind == OPERAND_INT && (flags & (OPFLAG_JUMP | OPFLAG_CALL_RET))) {
        int32_t d = int32_t(ins.Op1.Value);
        int32_t i = int32_t(index);
        if (d >= 256) {
          d -= 256;
        } else if (d >= 136) {
          d = i + d - 264;
        } else if (d >= 16) {
          d = i + d - 8;
        } else if (d >= 8) {
          d = i + d - 16;
        } else {
          d = i + d;
        }
        ins.Op1.Value = uint32_t(d);
      }
      program.Instructions.push_back(ins);
    }
  }
  VmInstruction ret;
  ret.Opcode = VM_RET;
  program.Instructions.push_back(ret);
  program.InstructionCount = uint32_t(program.Instructions.size());
}

void FilterVm::WriteMemory(uint32_t pos, const uint8_t* data, uint32_t size) {
  if (pos >= VM_MEMORY_SIZE || data == Memory + pos) return;
  uint32_t n = VM_MEMORY_SIZE - pos;
  if (size < n) n = size;
  if (n > 0) memmove(Memory + pos, data, n);
}

void FilterVm::RunProgram(FilterProgram& p) {
  for (int k = 0; k < 7; k++) R[k] = p.InitRegs[k];
  uint32_t g = uint32_t(p.GlobalArea.size());
  if (g > VM_GLOBAL_BYTES) g = VM_GLOBAL_BYTES;
  if (g > 0) memcpy(Memory + VM_GLOBAL_BASE, p.GlobalArea.data(), g);
  const std::vector<uint8_t>& constData = p.SharedConstData ? *p.SharedConstData : p.ConstData;
  uint32_t s = uint32_t(constData.size());
  if (s > VM_GLOBAL_BYTES - g) s = VM_GLOBAL_BYTES - g;
  if (s > 0) memcpy(Memory + VM_GLOBAL_BASE + g, constData.data(), s);
  R[7] = VM_MEMORY_SIZE;
  Flags = 0;

  std::vector<VmInstruction>& code = p.SharedInstructions ? *p.SharedInstructions : p.Instructions;
  uint32_t count = p.InstructionCount;
  if (count > code.size()) count = uint32_t(code.size());
  if (count > 0 && !Run(code.data(), count)) {
    // A program that ran out of budget would do so again: from now on it
    // returns at once.
    code[0] = VmInstruction();
  }

  uint32_t pos = LoadLe32(Memory + VM_GLOBAL_BASE + VM_FIXED_OUTPUT_POS) & VM_MEMORY_MASK;
  uint32_t len = LoadLe32(Memory + VM_GLOBAL_BASE + VM_FIXED_BLOCK_LENGTH) & VM_MEMORY_MASK;
  if (pos + len >= VM_MEMORY_SIZE) pos = len = 0;
  p.OutputPos = pos;
  p.OutputSize = len;

  p.GlobalArea.clear();
  uint32_t keep = LoadLe32(Memory + VM_GLOBAL_BASE + VM_FIXED_KEEP);
  if (keep > VM_KEPT_DATA_MAX) keep = VM_KEPT_DATA_MAX;
  if (keep > 0) {
    p.GlobalArea.assign(Memory + VM_GLOBAL_BASE, Memory + VM_GLOBAL_BASE + VM_FIXED_AREA + keep);
  }
}

// One step resolves the operands of the instruction to byte addresses
// (registers and constants through their storage, memory cells at the
// address the registers give now) and reads them through those in the
// instruction's width.
bool FilterVm::Run(VmInstruction* code, uint32_t count) {
  // With the allowance spent a run would still take its straight-line
  // steps before the first test: it does not start.
  if (StepAllowance == 0) return false;
  const int64_t start = StepAllowance < uint64_t(VM_BUDGET) ? int64_t(StepAllowance) : VM_BUDGET;
  int64_t budget = start;
  bool ok = RunSteps(code, count, budget);
  // Straight-line steps are counted without a test, so the budget may end
  // below zero.
  const uint64_t used = uint64_t(start - budget);
  StepsRun += used;
  StepAllowance = used >= StepAllowance ? 0 : StepAllowance - used;
  return ok;
}

bool FilterVm::RunSteps(VmInstruction* code, uint32_t count, int64_t& budget) {
  uint8_t* const mem = Memory;
  uint32_t ip = 0;

  auto place = [&](VmOperand& op) -> uint8_t* {
    switch (op.Kind) {
      case OPERAND_REG:
        return reinterpret_cast<uint8_t*>(&R[op.Value & 7]);
      case OPERAND_MEM: {
        uint32_t address = (op.HasRegister ? R[op.Value & 7] : 0) + op.Base;
        return mem + (address & VM_MEMORY_MASK);
      }
      default:
        return reinterpret_cast<uint8_t*>(&op.Value);
    }
  };
  auto stack = [&]() { return mem + (R[7] & VM_MEMORY_MASK); };

  while (ip < count) {
    VmInstruction& ins = code[ip];
    const bool byteMode = ins.ByteMode;
    uint8_t* p1 = place(ins.Op1);
    uint8_t* p2 = place(ins.Op2);
    auto get = [byteMode](const uint8_t* p) -> uint32_t { return byteMode ? *p : LoadLe32(p); };
    auto put = [byteMode](uint8_t* p, uint32_t v) {
      if (byteMode) {
        *p = uint8_t(v);
      } else {
        StoreLe32(p, v);
      }
    };
    auto fromResult = [](uint32_t r) -> uint32_t { return r == 0 ? FLAG_Z : (r & FLAG_S); };
    bool jump = false;
    uint32_t target = 0;

    switch (ins.Opcode) {
      case VM_MOV:
        put(p1, get(p2));
        break;
      case VM_CMP: {
        uint32_t a = get(p1), r = a - get(p2);
        Flags = r == 0 ? FLAG_Z : ((r > a ? FLAG_C : 0) | (r & FLAG_S));
        break;
      }
      case VM_ADD: {
        uint32_t a = get(p1), r = a + get(p2);
        if (byteMode) {
          r &= 0xFF;
          Flags = (r < a ? FLAG_C : 0) | (r == 0 ? FLAG_Z : ((r & 0x80) ? FLAG_S : 0));
        } else {
          Flags = (r < a ? FLAG_C : 0) | fromResult(r);
        }
        put(p1, r);
        break;
      }
      case VM_SUB: {
        uint32_t a = get(p1), r = a - get(p2);
        Flags = r == 0 ? FLAG_Z : ((r > a ? FLAG_C : 0) | (r & FLAG_S));
        put(p1, r);
        break;
      }
      case VM_JZ:
        jump = (Flags & FLAG_Z) != 0;
        break;
      case VM_JNZ:
        jump = (Flags & FLAG_Z) == 0;
        break;
      case VM_INC: {
        uint32_t r = get(p1) + 1;
        if (byteMode) r &= 0xFF;
        put(p1, r);
        Flags = fromResult(r);
        break;
      }
      case VM_DEC: {
        uint32_t r = get(p1) - 1;
        put(p1, r);
        Flags = fromResult(r);
        break;
      }
      case VM_JMP:
        jump = true;
        break;
      case VM_XOR: {
        uint32_t r = get(p1) ^ get(p2);
        Flags = fromResult(r);
        put(p1, r);
        break;
      }
      case VM_AND: {
        uint32_t r = get(p1) & get(p2);
        Flags = fromResult(r);
        put(p1, r);
        break;
      }
      case VM_OR: {
        uint32_t r = get(p1) | get(p2);
        Flags = fromResult(r);
        put(p1, r);
        break;
      }
      case VM_TEST:
        Flags = fromResult(get(p1) & get(p2));
        break;
      case VM_JS:
        jump = (Flags & FLAG_S) != 0;
        break;
      case VM_JNS:
        jump = (Flags & FLAG_S) == 0;
        break;
      case VM_JB:
        jump = (Flags & FLAG_C) != 0;
        break;
      case VM_JBE:
        jump = (Flags & (FLAG_C | FLAG_Z)) != 0;
        break;
      case VM_JA:
        jump = (Flags & (FLAG_C | FLAG_Z)) == 0;
        break;
      case VM_JAE:
        jump = (Flags & FLAG_C) == 0;
        break;
      case VM_PUSH: {
        uint32_t a = LoadLe32(p1);
        R[7] -= 4;
        StoreLe32(stack(), a);
        break;
      }
      case VM_POP:
        StoreLe32(p1, LoadLe32(stack()));
        R[7] += 4;
        break;
      case VM_CALL: {
        uint32_t a = LoadLe32(p1);
        R[7] -= 4;
        StoreLe32(stack(), ip + 1);
        jump = true;
        target = a;
        break;
      }
      case VM_RET: {
        if (R[7] >= VM_MEMORY_SIZE) return true;
        uint32_t t = LoadLe32(stack());
        if (t >= count) return true;
        if (--budget <= 0) return false;
        R[7] += 4;
        ip = t;
        continue;
      }
      case VM_NOT:
        put(p1, ~get(p1));
        break;
      case VM_SHL: {
        uint32_t a = get(p1), b = get(p2);
        uint32_t r = a << (b & 31);
        bool carry = ((a << ((b - 1) & 31)) & 0x80000000u) != 0;
        Flags = fromResult(r) | (carry ? FLAG_C : 0);
        put(p1, r);
        break;
      }
      case VM_SHR: {
        uint32_t a = get(p1), b = get(p2);
        uint32_t r = a >> (b & 31);
        bool carry = ((a >> ((b - 1) & 31)) & 1) != 0;
        Flags = fromResult(r) | (carry ? FLAG_C : 0);
        put(p1, r);
        break;
      }
      case VM_SAR: {
        uint32_t a = get(p1), b = get(p2);
        uint32_t r = uint32_t(int32_t(a) >> (b & 31));
        bool carry = ((a >> ((b - 1) & 31)) & 1) != 0;
        Flags = fromResult(r) | (carry ? FLAG_C : 0);
        put(p1, r);
        break;
      }
      case VM_NEG: {
        uint32_t r = 0u - get(p1);
        Flags = r == 0 ? FLAG_Z : (FLAG_C | (r & FLAG_S));
        put(p1, r);
        break;
      }
      case VM_PUSHA: {
        const uint32_t sp = R[7];
        for (uint32_t k = 0; k < 8; k++) StoreLe32(mem + ((sp - 4 - 4 * k) & VM_MEMORY_MASK), R[k]);
        R[7] = sp - 32;
        break;
      }
      case VM_POPA: {
        const uint32_t sp = R[7];
        for (uint32_t k = 0; k < 8; k++) R[7 - k] = LoadLe32(mem + ((sp + 4 * k) & VM_MEMORY_MASK));
        break;
      }
      case VM_PUSHF:
        R[7] -= 4;
        StoreLe32(stack(), Flags);
        break;
      case VM_POPF:
        Flags = LoadLe32(stack());
        R[7] += 4;
        break;
      case VM_MOVZX:
        StoreLe32(p1, *p2);
        break;
      case VM_MOVSX:
        StoreLe32(p1, uint32_t(int32_t(int8_t(*p2))));
        break;
      case VM_XCHG: {
        uint32_t a = get(p1);
        put(p1, get(p2));
        put(p2, a);
        break;
      }
      case VM_MUL:
        put(p1, get(p1) * get(p2));
        break;
      case VM_DIV: {
        uint32_t b = get(p2);
        if (b != 0) put(p1, get(p1) / b);
        break;
      }
      case VM_ADC: {
        uint32_t a = get(p1), c = Flags & FLAG_C;
        uint32_t r = a + get(p2) + c;
        if (byteMode) r &= 0xFF;
        Flags = ((r < a || (r == a && c)) ? FLAG_C : 0) | fromResult(r);
        put(p1, r);
        break;
      }
      case VM_SBB: {
        uint32_t a = get(p1), c = Flags & FLAG_C;
        uint32_t r = a - get(p2) - c;
        if (byteMode) r &= 0xFF;
        Flags = ((r > a || (r == a && c)) ? FLAG_C : 0) | fromResult(r);
        put(p1, r);
        break;
      }
      case VM_STANDARD:
        RunStandardFilter(StandardFilter(ins.Op1.Value), mem, R);
        break;
      default:  // VM_NOP39
        break;
    }

    if (ins.Opcode == VM_CALL || !jump) {
      if (!jump) {
        ip++;
        budget--;
        continue;
      }
    } else {
      target = LoadLe32(p1);
    }
    // A transfer: beyond the program ends the run, otherwise it costs one
    // unit of the budget, which is only tested here.
    if (target >= count) return true;
    if (--budget <= 0) return false;
    ip = target;
  }
  return true;
}
