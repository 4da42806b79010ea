// An assembler for the byte code of the filter virtual machine, and the byte
// code of the standard filters.
//
// Byte code is a bit stream, most significant bit first: a check byte (the
// XOR of all following bytes), one bit telling whether constant data
// follows, then the instructions. An opcode 0..7 takes four bits (a 0 bit
// and three), 8..39 six bits (a 1 bit and the opcode + 24 in five). Opcodes
// that may work on bytes carry a byte-mode bit. Operands are a register
// (1rrr), a constant (00 and a number; in byte mode 00 and eight bits), or
// memory: [reg] 010rrr, [reg+base] 0110rrr and a number, [base] 0111 and a
// number. Jump and call targets are instruction indexes, written either
// relative to the jumping instruction (short forms) or as index + 256.
#pragma once
#include <cstddef>
#include <cstdint>

#include "pack/bit_writer.h"
#include "platform/memory.h"
#include "unpack/filter_vm.h"

// Writes the variable-length number that the decoder's ReadNumber reads,
// in its shortest form: 4 bits (0..15), 8 bits (16..255), a negative
// number -256..-1, 16 bits, or 32 bits.
void PutVmNumber(BitWriter& bits, ByteBuffer& out, uint32_t value);
// Bits PutVmNumber writes for value.
int VmNumberBits(uint32_t value);

enum VmArgKind : uint8_t { ARG_NONE, ARG_REG, ARG_INT, ARG_MEM, ARG_LABEL };

// An operand. Mem with HasReg false is [Value]; with HasReg, [reg + Value].
struct VmArg {
  VmArgKind Kind = ARG_NONE;
  bool HasReg = false;
  uint8_t Reg = 0;
  uint32_t Value = 0;
};

inline VmArg R(int reg) { return VmArg{ARG_REG, true, uint8_t(reg), 0}; }
inline VmArg Imm(uint32_t value) { return VmArg{ARG_INT, false, 0, value}; }
inline VmArg Mem(int reg, uint32_t base = 0) { return VmArg{ARG_MEM, true, uint8_t(reg), base}; }
inline VmArg MemAt(uint32_t address) { return VmArg{ARG_MEM, false, 0, address}; }

// Collects instructions with symbolic jump targets, then writes byte code.
// Targets are instruction indexes, so labels resolve without a second pass
// over the encoding.
class VmAssembler {
 public:
  VmAssembler() = default;
  VmAssembler(const VmAssembler&) = delete;
  VmAssembler& operator=(const VmAssembler&) = delete;

  int NewLabel();
  // The label names the next instruction added.
  void Bind(int label);
  static VmArg To(int label) { return VmArg{ARG_LABEL, false, 0, uint32_t(label)}; }

  void Op(VmOpcode op, VmArg a = {}, VmArg b = {}) { Add(op, false, a, b); }
  // The same in byte mode (only for opcodes with a byte-mode bit).
  void OpB(VmOpcode op, VmArg a = {}, VmArg b = {}) { Add(op, true, a, b); }

  int Count() const { return Instructions.Size; }
  // Bits of the instructions alone (no check byte, no constant-data bit).
  int64_t CodeBits() const;

  // Appends the byte code: check byte, constant data (when any), the
  // instructions, zero bits up to a byte boundary. Fails on an unbound
  // label or an operand the opcode cannot take.
  bool Write(ByteBuffer& out, const uint8_t* constData = nullptr, size_t constSize = 0) const;

 private:
  struct Instruction {
    VmOpcode Op;
    bool ByteMode;
    VmArg A, B;
  };
  void Add(VmOpcode op, bool byteMode, VmArg a, VmArg b);
  bool WriteInstruction(BitWriter& bits, ByteBuffer& out, int index) const;
  bool WriteArg(BitWriter& bits, ByteBuffer& out, const Instruction& ins, const VmArg& arg, int index) const;

  GrowableArray<Instruction> Instructions;
  GrowableArray<int32_t> Labels;  // instruction index per label, -1 while unbound
};

// The encoded value of a jump from instruction index to target: the short
// forms when they reach, else target + 256.
uint32_t VmJumpValue(int index, int target);

// Sets bits from bit freeFromBit on (counted from the first byte's most
// significant bit) and the check byte at 0, the XOR of every other byte, so
// that the CRC-32 of the whole code is crc. The free bits must lie where the
// program never runs. Needs 32 free bits that are independent together with
// the check byte: a few more than 32 make that all but certain. Fails when
// they do not reach the CRC.
bool SteerCrc(uint8_t* code, size_t size, size_t freeFromBit, uint32_t crc);

// The row of the decoder's table of standard programs (length and CRC-32
// by which it recognises them) for a filter type.
const StandardFilterCode* StandardFilterRow(StandardFilter type);

// Replaces out by the byte code of a standard filter: a VM program for the
// transform, padded to the recognised length, its CRC steered by the bits
// behind the program's last instruction. A decoder that knows the filter
// runs its native transform; one that interprets the code gets the same
// output. Limits of the programs (the lengths leave no room for more; see
// the .cpp): DELTA handles one channel; E8 and E8E9 also filter blocks of
// 0x3C000..0x3C003 bytes, and E8E9 takes its start index from R2 (0 in
// every record without register values). Fails for types without a program
// (ITANIUM, UPCASE, NONE).
bool StandardFilterByteCode(StandardFilter type, ByteBuffer& out);
// Whether StandardFilterByteCode has a program for the type.
bool HasStandardFilterProgram(StandardFilter type);
