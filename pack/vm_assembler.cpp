#include "pack/vm_assembler.h"

#include <cstring>

#include "crypt/crc32.h"

namespace {

constexpr uint8_t FLAG_OPERANDS = 3;

// The number forms of the decoder's reader, by their two-bit prefixes.
constexpr uint32_t NUMBER_SMALL = 0;  // 00 + 4 bits; 01 + 8 bits
constexpr uint32_t NUMBER_16 = 2;     // 10 + 16 bits
constexpr uint32_t NUMBER_32 = 3;     // 11 + 32 bits

}  // namespace

int VmNumberBits(uint32_t value) {
  if (value < 16) return 6;
  if (value < 256) return 10;
  if (value >= 0xFFFFFF00u) return 14;
  if (value < 0x10000) return 18;
  return 34;
}

void PutVmNumber(BitWriter& bits, ByteBuffer& out, uint32_t value) {
  if (value < 16) {
    bits.Put(out, NUMBER_SMALL, 2);
    bits.Put(out, value, 4);
  } else if (value < 256) {
    // The top four bits are not all zero here, which tells this form from
    // the negative one.
    bits.Put(out, 1, 2);
    bits.Put(out, value, 8);
  } else if (value >= 0xFFFFFF00u) {
    bits.Put(out, 1, 2);
    bits.Put(out, 0, 4);
    bits.Put(out, value & 0xFF, 8);
  } else if (value < 0x10000) {
    bits.Put(out, NUMBER_16, 2);
    bits.Put(out, value, 16);
  } else {
    bits.Put(out, NUMBER_32, 2);
    bits.Put(out, value >> 16, 16);
    bits.Put(out, value & 0xFFFF, 16);
  }
}

uint32_t VmJumpValue(int index, int target) {
  int delta = target - index;
  if (delta >= 0 && delta < 8) return uint32_t(delta);
  if (delta >= -8 && delta < 0) return uint32_t(delta + 16);
  if (delta >= 8 && delta <= 127) return uint32_t(delta + 8);
  if (delta >= -128 && delta <= -9) return uint32_t(delta + 264);
  return uint32_t(target) + 256;
}

int VmAssembler::NewLabel() {
  Labels.Push(-1);
  return Labels.Size - 1;
}

void VmAssembler::Bind(int label) { Labels[size_t(label)] = Instructions.Size; }

void VmAssembler::Add(VmOpcode op, bool byteMode, VmArg a, VmArg b) { Instructions.Push(Instruction{op, byteMode, a, b}); }

bool VmAssembler::WriteArg(BitWriter& bits, ByteBuffer& out, const Instruction& ins, const VmArg& arg, int index) const {
  switch (arg.Kind) {
    case ARG_REG:
      if (arg.Reg > 7) return false;
      bits.Put(out, 8 | arg.Reg, 4);
      return true;
    case ARG_INT:
      bits.Put(out, 0, 2);
      if (ins.ByteMode) {
        bits.Put(out, arg.Value & 0xFF, 8);
      } else {
        PutVmNumber(bits, out, arg.Value);
      }
      return true;
    case ARG_LABEL: {
      if ((OPCODE_FLAGS[ins.Op] & (OPFLAG_JUMP | OPFLAG_CALL_RET)) == 0 || arg.Value >= uint32_t(Labels.Size)) return false;
      int target = Labels[arg.Value];
      if (target < 0) return false;
      bits.Put(out, 0, 2);
      PutVmNumber(bits, out, VmJumpValue(index, target));
      return true;
    }
    case ARG_MEM:
      if (!arg.HasReg) {
        bits.Put(out, 7, 4);  // 0111
        PutVmNumber(bits, out, arg.Value);
      } else if (arg.Reg > 7) {
        return false;
      } else if (arg.Value == 0) {
        bits.Put(out, 0x10 | arg.Reg, 6);  // 010rrr
      } else {
        bits.Put(out, 0x30 | arg.Reg, 7);  // 0110rrr
        PutVmNumber(bits, out, arg.Value);
      }
      return true;
    case ARG_NONE:
      return false;
  }
  return false;
}

bool VmAssembler::WriteInstruction(BitWriter& bits, ByteBuffer& out, int index) const {
  const Instruction& ins = Instructions[size_t(index)];
  uint8_t flags = OPCODE_FLAGS[ins.Op];
  if (ins.Op < 8) {
    bits.Put(out, ins.Op, 4);
  } else {
    bits.Put(out, uint32_t(ins.Op) + 24, 6);  // 32..63: the first bit is 1
  }
  if (flags & OPFLAG_BYTE_MODE) {
    bits.Put(out, ins.ByteMode ? 1 : 0, 1);
  } else if (ins.ByteMode) {
    return false;
  }
  int operands = flags & FLAG_OPERANDS;
  if ((operands >= 1) != (ins.A.Kind != ARG_NONE) || (operands >= 2) != (ins.B.Kind != ARG_NONE)) return false;
  if (operands >= 1 && !WriteArg(bits, out, ins, ins.A, index)) return false;
  if (operands >= 2 && !WriteArg(bits, out, ins, ins.B, index)) return false;
  return true;
}

int64_t VmAssembler::CodeBits() const {
  ByteBuffer scratch;
  BitWriter bits;
  for (int i = 0; i < Instructions.Size; i++)
    if (!WriteInstruction(bits, scratch, i)) return -1;
  return int64_t(bits.BitsWritten);
}

bool VmAssembler::Write(ByteBuffer& out, const uint8_t* constData, size_t constSize) const {
  int32_t first = out.Size;
  BitWriter bits;
  bits.Put(out, 0, 8);  // the check byte, set below
  bits.Put(out, constSize > 0 ? 1 : 0, 1);
  if (constSize > 0) {
    PutVmNumber(bits, out, uint32_t(constSize - 1));
    for (size_t i = 0; i < constSize; i++) bits.Put(out, constData[i], 8);
  }
  for (int i = 0; i < Instructions.Size; i++)
    if (!WriteInstruction(bits, out, i)) return false;
  bits.Finish(out);
  uint8_t check = 0;
  for (int32_t i = first + 1; i < out.Size; i++) check ^= out.Items[i];
  out.Items[first] = check;
  return true;
}

namespace {

uint32_t CodeCrc(const uint8_t* code, size_t size) { return ~Crc32(0xFFFFFFFF, code, size); }

void SetCheckByte(uint8_t* code, size_t size) {
  uint8_t check = 0;
  for (size_t i = 1; i < size; i++) check ^= code[i];
  code[0] = check;
}

}  // namespace

bool SteerCrc(uint8_t* code, size_t size, size_t freeFromBit, uint32_t crc) {
  if (freeFromBit < 8) freeFromBit = 8;  // never the check byte itself
  for (size_t b = freeFromBit; b < size * 8; b++) code[b >> 3] &= uint8_t(~(0x80u >> (b & 7)));
  SetCheckByte(code, size);
  uint32_t base = CodeCrc(code, size);
  // CRC-32 is affine over GF(2): flipping a bit of the message (and with it
  // the same bit of the check byte, which is the XOR of the others) changes
  // the CRC by a fixed vector whatever the other bits are. Eliminate over
  // those vectors until 32 independent ones are found, remembering which
  // free bits make each basis vector. Some runs of 32 bits are not
  // independent together with the check byte; more free bits than 32 help.
  uint32_t basis[32] = {};
  uint64_t makers[32][4] = {};  // up to 256 free bits are considered
  int rank = 0;
  size_t last = size * 8;
  if (last - freeFromBit > 256) freeFromBit = last - 256;
  for (size_t b = freeFromBit; b < last && rank < 32; b++) {
    uint8_t bit = uint8_t(0x80u >> (b & 7));
    code[b >> 3] ^= bit;
    code[0] ^= bit;
    uint32_t v = CodeCrc(code, size) ^ base;
    code[b >> 3] ^= bit;
    code[0] ^= bit;
    uint64_t m[4] = {};
    size_t k = b - freeFromBit;
    m[k >> 6] = uint64_t(1) << (k & 63);
    for (int r = 31; r >= 0 && v != 0; r--) {
      if (((v >> r) & 1) == 0) continue;
      if (basis[r] == 0) {
        basis[r] = v;
        memcpy(makers[r], m, sizeof(m));
        rank++;
        break;
      }
      v ^= basis[r];
      for (int w = 0; w < 4; w++) m[w] ^= makers[r][w];
    }
  }
  uint32_t want = crc ^ base;
  uint64_t x[4] = {};
  for (int r = 31; r >= 0; r--) {
    if (((want >> r) & 1) == 0) continue;
    if (basis[r] == 0) return false;
    want ^= basis[r];
    for (int w = 0; w < 4; w++) x[w] ^= makers[r][w];
  }
  for (size_t b = freeFromBit; b < last; b++) {
    size_t k = b - freeFromBit;
    if ((x[k >> 6] >> (k & 63)) & 1) code[b >> 3] ^= uint8_t(0x80u >> (b & 7));
  }
  SetCheckByte(code, size);
  return CodeCrc(code, size) == crc;
}

const StandardFilterCode* StandardFilterRow(StandardFilter type) {
  for (const StandardFilterCode& id : STANDARD_FILTERS)
    if (id.Type == type) return &id;
  return nullptr;
}

namespace {

// Registers as a filter program finds them: R0..R2 the record's parameters
// (0 when the record gives none), R3 the global area, R4 the block length,
// R5 the run count, R6 the block's position in the file, R7 the stack.
constexpr int REG_GLOBAL = 3;
constexpr int REG_LENGTH = 4;
constexpr int REG_FILE_POS = 6;
constexpr uint32_t GLOBAL_OUTPUT_POS = 0x20;  // in the global area
constexpr uint32_t MEDIA_BLOCK_LIMIT = 0x1E000;  // DELTA, RGB, AUDIO: longer blocks stay as they are

// E8 / E8E9: absolute call (and jump) targets back to relative ones, in
// place. The same steps as the native filter: after each opcode byte the
// 32-bit value a at p (p counted after the opcode) becomes a - (p + file
// position) when 0 <= a < 0x1000000, a + 0x1000000 when a < 0 and a + p +
// file position >= 0; the four bytes are passed over either way.
//
// To fit the recognised lengths (53 and 57 bytes, four of them steering)
// the two guards share one comparison: L - 4 (unsigned) below 0x3C000
// catches L < 4 by the wrap-around and blocks of 0x3C004 bytes and more;
// blocks of 0x3C000..0x3C003 bytes, which the native filter leaves alone
// and no writer makes (VM memory ends at 0x40000 and the global area
// starts at 0x3C000), would be filtered. E8E9 also takes p = 0 from R2,
// which a record without register values leaves 0.
void AssembleE8(VmAssembler& a, bool e9) {
  int loop = a.NewLabel(), found = a.NewLabel(), negative = a.NewLabel(), next = a.NewLabel(), exit = a.NewLabel();
  a.Op(VM_SUB, R(REG_LENGTH), Imm(4));         // R4 = L - 4, the last p + 1
  a.Op(VM_CMP, R(REG_LENGTH), R(REG_GLOBAL));  // R3 holds 0x3C000
  a.Op(VM_JAE, VmAssembler::To(exit));
  if (!e9) a.Op(VM_SUB, R(2), R(2));  // p
  a.Bind(loop);
  a.Op(VM_CMP, R(2), R(REG_LENGTH));
  a.Op(VM_JAE, VmAssembler::To(exit));
  if (e9) {
    a.OpB(VM_CMP, Mem(2), Imm(0xE8));
    a.Op(VM_JZ, VmAssembler::To(found));
    a.OpB(VM_CMP, Mem(2), Imm(0xE9));
    a.Op(VM_JZ, VmAssembler::To(found));
    a.Op(VM_INC, R(2));
    a.Op(VM_JMP, VmAssembler::To(loop));
    a.Bind(found);
    a.Op(VM_INC, R(2));
  } else {
    a.Op(VM_INC, R(2));
    a.OpB(VM_CMP, Mem(2, 0xFFFFFFFF), Imm(0xE8));  // the byte at p - 1
    a.Op(VM_JNZ, VmAssembler::To(loop));
  }
  a.Op(VM_MOV, R(1), R(2));
  a.Op(VM_ADD, R(1), R(REG_FILE_POS));  // the opcode's end in the file
  a.Op(VM_MOV, R(0), Mem(2));
  a.Op(VM_SAR, R(0), Imm(24));  // negative: sign; 0 .. 0xFFFFFF: zero
  a.Op(VM_JS, VmAssembler::To(negative));
  a.Op(VM_JNZ, VmAssembler::To(next));
  a.Op(VM_SUB, Mem(2), R(1));
  a.Op(VM_JMP, VmAssembler::To(next));
  a.Bind(negative);
  a.Op(VM_ADD, R(1), Mem(2));
  a.Op(VM_JS, VmAssembler::To(next));
  a.OpB(VM_INC, Mem(2, 3));  // + 0x1000000: only the top byte changes
  a.Bind(next);
  a.Op(VM_ADD, R(2), Imm(4));
  a.Op(VM_JMP, VmAssembler::To(loop));
  a.Bind(exit);
  a.Op(VM_RET);
}

// DELTA: output behind the block, each output byte the running difference
// of its channel. The recognised code has 29 bytes; with the four steering
// bytes and the final RET that leaves 191 bits for the program, and the
// shortest general form (channels one after the other, a fresh difference
// per channel) needs about 220. The program therefore implements one
// channel: it is exact for R0 = 1 and blocks below 0x1E000 bytes, which
// are the only ones the native filter changes; with more channels an
// interpreting decoder would get the one-channel result.
void AssembleDelta(VmAssembler& a) {
  int loop = a.NewLabel(), exit = a.NewLabel();
  a.Op(VM_MOV, Mem(REG_GLOBAL, GLOBAL_OUTPUT_POS), R(REG_LENGTH));  // output behind the block
  a.Op(VM_MOV, R(5), R(REG_LENGTH));  // d
  a.Op(VM_SUB, R(2), R(2));           // j
  a.Op(VM_SUB, R(6), R(6));           // the running difference
  a.Bind(loop);
  a.Op(VM_CMP, R(2), R(REG_LENGTH));
  a.Op(VM_JAE, VmAssembler::To(exit));
  a.OpB(VM_SUB, R(6), Mem(2));
  a.OpB(VM_MOV, Mem(5), R(6));
  a.Op(VM_INC, R(2));
  a.Op(VM_INC, R(5));
  a.Op(VM_JMP, VmAssembler::To(loop));
  a.Bind(exit);
  a.Op(VM_RET);
}

// |r| in place (r taken as a signed 32-bit number).
void AssembleAbs(VmAssembler& a, int r) {
  int done = a.NewLabel();
  a.Op(VM_TEST, R(r), R(r));
  a.Op(VM_JNS, VmAssembler::To(done));
  a.Op(VM_NEG, R(r));
  a.Bind(done);
}

// RGB: output behind the block; channels 0, 1, 2 one after the other, each
// byte the prediction minus the input byte, predicted from the byte three
// before (prev), the byte R0 - 3 before (up) and R0 before (up-left): the
// one of the three nearest to prev + up - up-left, ties to prev, then up;
// in the first row prev. Then green is added to blue and red of each
// triple from R1 on. Blocks of 0x1E000 bytes and more and a negative R1
// leave the output behind the block as it is, like the native filter.
//
// Registers: R2 the input index j, R4 L, R5 the output address L + i, R6
// prev, R0 R1 R3 scratch. The stack holds 2L, the next channel's first
// output address, the row length and R1.
void AssembleRgb(VmAssembler& a) {
  int exit = a.NewLabel(), channel = a.NewLabel(), pixel = a.NewLabel(), notPrev = a.NewLabel(), upLeft = a.NewLabel(),
      firstRow = a.NewLabel(), have = a.NewLabel(), colour = a.NewLabel(), correct = a.NewLabel();
  const VmArg doubleLength = Mem(7), channelStart = Mem(7, 4), rowLength = Mem(7, 8), colourStart = Mem(7, 12);
  a.Op(VM_MOV, Mem(REG_GLOBAL, GLOBAL_OUTPUT_POS), R(REG_LENGTH));
  a.Op(VM_CMP, R(REG_LENGTH), Imm(MEDIA_BLOCK_LIMIT));
  a.Op(VM_JAE, VmAssembler::To(exit));
  a.Op(VM_CMP, R(1), Imm(0));
  a.Op(VM_JS, VmAssembler::To(exit));
  a.Op(VM_PUSH, R(1));
  a.Op(VM_PUSH, R(0));
  a.Op(VM_PUSH, R(REG_LENGTH));
  a.Op(VM_MOV, R(1), R(REG_LENGTH));
  a.Op(VM_ADD, R(1), R(REG_LENGTH));
  a.Op(VM_PUSH, R(1));
  a.Op(VM_SUB, R(2), R(2));
  a.Bind(channel);
  a.Op(VM_CMP, R(2), R(REG_LENGTH));  // every input byte taken: the channels are done
  a.Op(VM_JAE, VmAssembler::To(colour));
  a.Op(VM_MOV, R(5), channelStart);
  a.Op(VM_INC, channelStart);
  a.Op(VM_SUB, R(6), R(6));
  a.Bind(pixel);
  a.Op(VM_CMP, R(5), doubleLength);
  a.Op(VM_JAE, VmAssembler::To(channel));
  a.Op(VM_MOV, R(3), R(5));
  a.Op(VM_SUB, R(3), rowLength);  // the up-left byte's address
  a.Op(VM_CMP, R(3), R(REG_LENGTH));
  a.Op(VM_JS, VmAssembler::To(firstRow));
  a.Op(VM_MOVZX, R(1), Mem(3, 3));
  a.Op(VM_MOVZX, R(3), Mem(3));
  a.Op(VM_SUB, R(1), R(3));  // up - up-left
  a.Op(VM_MOV, R(0), R(6));
  a.Op(VM_SUB, R(0), R(3));  // prev - up-left
  a.Op(VM_MOV, R(3), R(1));
  a.Op(VM_ADD, R(3), R(0));  // their sum: the distance to up-left
  AssembleAbs(a, 1);  // the distance to prev
  AssembleAbs(a, 0);  // the distance to up
  AssembleAbs(a, 3);
  a.Op(VM_CMP, R(1), R(0));
  a.Op(VM_JA, VmAssembler::To(notPrev));
  a.Op(VM_CMP, R(1), R(3));
  a.Op(VM_JA, VmAssembler::To(notPrev));
  a.Bind(firstRow);
  a.Op(VM_MOV, R(1), R(6));
  a.Op(VM_JMP, VmAssembler::To(have));
  a.Bind(notPrev);
  a.Op(VM_MOV, R(1), R(5));  // the distance to prev is no longer needed
  a.Op(VM_SUB, R(1), rowLength);
  a.Op(VM_CMP, R(0), R(3));
  a.Op(VM_JA, VmAssembler::To(upLeft));
  a.Op(VM_MOVZX, R(1), Mem(1, 3));
  a.Op(VM_JMP, VmAssembler::To(have));
  a.Bind(upLeft);
  a.Op(VM_MOVZX, R(1), Mem(1));
  a.Bind(have);
  a.OpB(VM_SUB, R(1), Mem(2));  // the prediction minus the input byte
  a.OpB(VM_MOV, Mem(5), R(1));
  a.Op(VM_MOV, R(6), R(1));
  a.Op(VM_INC, R(2));
  a.Op(VM_ADD, R(5), Imm(3));
  a.Op(VM_JMP, VmAssembler::To(pixel));
  a.Bind(colour);
  a.Op(VM_MOV, R(5), colourStart);
  a.Op(VM_ADD, R(5), R(REG_LENGTH));
  a.Op(VM_MOV, R(1), doubleLength);
  a.Op(VM_SUB, R(1), Imm(2));
  a.Bind(correct);
  a.Op(VM_CMP, R(5), R(1));
  a.Op(VM_JAE, VmAssembler::To(exit));
  a.OpB(VM_MOV, R(0), Mem(5, 1));
  a.OpB(VM_ADD, Mem(5), R(0));
  a.OpB(VM_ADD, Mem(5, 2), R(0));
  a.Op(VM_ADD, R(5), Imm(3));
  a.Op(VM_JMP, VmAssembler::To(correct));
  a.Bind(exit);
  a.Op(VM_RET);
}

// AUDIO: output behind the block; per channel (bytes c, c + R0, ...) each
// byte is a prediction from the last output byte and the last three
// deltas D1..D3, with weights K1..K3 that move by one every 32 bytes
// towards the smallest of seven error sums, minus the input byte.
//
// The state of a channel lies at the top of memory, addressed by negative
// numbers (short to write): four groups of D, K and two error sums, the
// first a dummy with D = 0 whose sums are both the sum of |x| (so that the
// search over the sums finds it first; its K may change but is always
// multiplied by 0), then one group per delta with the sums of |x - D| and
// |x + D|. A loop over the groups ends when its pointer reaches 0. Below
// them: the byte count, the channel count, 2L, the next channel's first
// output address. Registers: R2 the input index j, R5 the output address
// L + i, R6 the last output byte, R0 x (the input byte times 8, signed),
// R1 R3 R4 scratch.
void AssembleAudio(VmAssembler& a) {
  constexpr uint32_t GROUP = 16, GROUPS = uint32_t(-64), DELTA1 = uint32_t(-48), DELTA2 = uint32_t(-32),
                     DELTA3 = uint32_t(-16), COUNT = uint32_t(-68), CHANNELS = uint32_t(-72), END = uint32_t(-76),
                     START = uint32_t(-80);
  constexpr uint32_t D = 0, K = 4, SUM_MINUS = 8, SUM_PLUS = 12;
  int done = a.NewLabel(), channel = a.NewLabel(), clear = a.NewLabel(), sample = a.NewLabel(), group = a.NewLabel(),
      search = a.NewLabel(), notMinus = a.NewLabel(), notPlus = a.NewLabel(), increase = a.NewLabel();
  a.Op(VM_MOV, Mem(REG_GLOBAL, GLOBAL_OUTPUT_POS), R(REG_LENGTH));
  a.Op(VM_MOV, R(1), R(REG_LENGTH));
  a.Op(VM_ADD, R(1), R(REG_LENGTH));
  a.Op(VM_CMP, R(1), R(REG_GLOBAL));  // 2L against 0x3C000: L below 0x1E000
  a.Op(VM_JAE, VmAssembler::To(done));
  a.Op(VM_TEST, R(0), R(0));  // no channels: nothing
  a.Op(VM_JS, VmAssembler::To(done));
  a.Op(VM_JZ, VmAssembler::To(done));
  a.Op(VM_MOV, MemAt(END), R(1));
  a.Op(VM_MOV, MemAt(CHANNELS), R(0));
  a.Op(VM_MOV, MemAt(START), R(REG_LENGTH));
  a.Op(VM_SUB, R(2), R(2));
  a.Bind(channel);
  a.Op(VM_CMP, R(2), MemAt(VM_GLOBAL_BASE + VM_FIXED_BLOCK_LENGTH));  // every input byte taken
  a.Op(VM_JAE, VmAssembler::To(done));
  a.Op(VM_MOV, R(5), MemAt(START));
  a.Op(VM_INC, MemAt(START));
  a.Op(VM_SUB, R(6), R(6));
  a.Op(VM_MOV, R(3), Imm(COUNT));
  a.Bind(clear);
  a.Op(VM_MOV, Mem(3), Imm(0));
  a.Op(VM_ADD, R(3), Imm(4));
  a.Op(VM_JNZ, VmAssembler::To(clear));
  a.Bind(sample);
  a.Op(VM_CMP, R(5), MemAt(END));
  a.Op(VM_JAE, VmAssembler::To(channel));
  a.Op(VM_MOVSX, R(0), Mem(2));
  a.Op(VM_SHL, R(0), Imm(3));  // x
  a.Op(VM_MOV, R(1), R(6));
  a.Op(VM_SHL, R(1), Imm(3));  // 8 prev + K1 D1 + K2 D2 + K3 D3
  a.Op(VM_MOV, R(3), Imm(GROUPS));
  a.Bind(group);
  a.Op(VM_MOV, R(4), Mem(3, K));
  a.Op(VM_MUL, R(4), Mem(3, D));
  a.Op(VM_ADD, R(1), R(4));
  a.Op(VM_MOV, R(4), Mem(3, D));
  a.Op(VM_SUB, R(4), R(0));
  AssembleAbs(a, 4);
  a.Op(VM_ADD, Mem(3, SUM_MINUS), R(4));
  a.Op(VM_MOV, R(4), Mem(3, D));
  a.Op(VM_ADD, R(4), R(0));
  AssembleAbs(a, 4);
  a.Op(VM_ADD, Mem(3, SUM_PLUS), R(4));
  a.Op(VM_ADD, R(3), Imm(GROUP));
  a.Op(VM_JNZ, VmAssembler::To(group));
  a.Op(VM_SHR, R(1), Imm(3));
  a.OpB(VM_SUB, R(1), Mem(2));  // the prediction minus the input byte
  a.OpB(VM_MOV, Mem(5), R(1));
  a.Op(VM_INC, R(2));
  a.Op(VM_ADD, R(5), MemAt(CHANNELS));
  a.Op(VM_MOV, R(4), R(1));
  a.Op(VM_SUB, R(4), R(6));
  a.Op(VM_MOVSX, R(4), R(4));  // the delta, a signed byte
  a.Op(VM_MOVZX, R(6), R(1));
  // D3 = D2, D2 = delta - D1, D1 = delta.
  a.Op(VM_XCHG, R(4), MemAt(DELTA1));
  a.Op(VM_NEG, R(4));
  a.Op(VM_ADD, R(4), MemAt(DELTA1));
  a.Op(VM_XCHG, R(4), MemAt(DELTA2));
  a.Op(VM_MOV, MemAt(DELTA3), R(4));
  // At the first byte and every 32 bytes on: the smallest sum (the first
  // of equal ones) moves its weight, lower for |x - D|, higher for
  // |x + D|, within -17 .. 16; the sums start again.
  a.Op(VM_MOV, R(4), MemAt(COUNT));
  a.Op(VM_INC, MemAt(COUNT));
  a.Op(VM_TEST, R(4), Imm(31));
  a.Op(VM_JNZ, VmAssembler::To(sample));
  a.Op(VM_MOV, R(1), Imm(0xFFFFFFFF));
  a.Op(VM_MOV, R(3), Imm(GROUPS));
  a.Bind(search);
  a.Op(VM_CMP, Mem(3, SUM_MINUS), R(1));
  a.Op(VM_JAE, VmAssembler::To(notMinus));
  a.Op(VM_MOV, R(1), Mem(3, SUM_MINUS));
  a.Op(VM_MOV, R(4), R(3));  // the group: lower its weight
  a.Bind(notMinus);
  a.Op(VM_CMP, Mem(3, SUM_PLUS), R(1));
  a.Op(VM_JAE, VmAssembler::To(notPlus));
  a.Op(VM_MOV, R(1), Mem(3, SUM_PLUS));
  a.Op(VM_MOV, R(4), R(3));
  a.Op(VM_INC, R(4));  // odd: raise it
  a.Bind(notPlus);
  a.Op(VM_MOV, Mem(3, SUM_MINUS), Imm(0));
  a.Op(VM_MOV, Mem(3, SUM_PLUS), Imm(0));
  a.Op(VM_ADD, R(3), Imm(GROUP));
  a.Op(VM_JNZ, VmAssembler::To(search));
  a.Op(VM_TEST, R(4), Imm(1));
  a.Op(VM_JNZ, VmAssembler::To(increase));
  a.Op(VM_CMP, Mem(4, K), Imm(uint32_t(-17)));
  a.Op(VM_JZ, VmAssembler::To(sample));
  a.Op(VM_DEC, Mem(4, K));
  a.Op(VM_JMP, VmAssembler::To(sample));
  a.Bind(increase);
  a.Op(VM_CMP, Mem(4, K - 1), Imm(16));
  a.Op(VM_JZ, VmAssembler::To(sample));
  a.Op(VM_INC, Mem(4, K - 1));
  a.Op(VM_JMP, VmAssembler::To(sample));
  a.Bind(done);
  a.Op(VM_RET);
}

}  // namespace

bool HasStandardFilterProgram(StandardFilter type) {
  return type == FILTER_E8 || type == FILTER_E8E9 || type == FILTER_DELTA || type == FILTER_RGB || type == FILTER_AUDIO;
}

bool StandardFilterByteCode(StandardFilter type, ByteBuffer& out) {
  const StandardFilterCode* id = StandardFilterRow(type);
  if (id == nullptr) return false;
  VmAssembler a;
  switch (type) {
    case FILTER_E8:
      AssembleE8(a, false);
      break;
    case FILTER_E8E9:
      AssembleE8(a, true);
      break;
    case FILTER_DELTA:
      AssembleDelta(a);
      break;
    case FILTER_RGB:
      AssembleRgb(a);
      break;
    case FILTER_AUDIO:
      AssembleAudio(a);
      break;
    default:
      return false;
  }
  out.Truncate(0);
  if (!a.Write(out)) return false;
  // The code, then the bits that steer the CRC: everything behind the
  // final RET, parsed as instructions but never reached.
  int64_t codeBits = 9 + a.CodeBits();
  if (uint32_t(codeBits) + 32 > id->Length * 8) return false;
  int32_t used = out.Size;
  out.Add(int32_t(id->Length) - used);
  memset(out.Items + used, 0, size_t(out.Size - used));
  return SteerCrc(out.Items, size_t(out.Size), size_t(codeBits), id->Crc);
}
