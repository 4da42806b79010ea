// The filter machine: filter records carry small programs in a compact byte
// code, parsed once into a FilterProgram and run over a block of decoded
// bytes copied into the machine's 256 KB memory. The program leaves its
// output somewhere in that memory and reports position and length in the
// fixed part of the global area.
//
// Seven programs are recognised by their byte code (length and CRC-32) and
// run as native transforms (unpack/standard_filters.h); everything else is
// interpreted: 40 x86-like opcodes over eight 32-bit registers (R7 is the
// stack pointer), three flags and a stack in machine memory, under a budget
// of transfers.
//
// Every access to machine memory is reduced by VM_MEMORY_MASK first and the
// memory has 4 spare bytes, so a 32-bit access at the last address stays
// inside the allocation: no program, however hostile, reaches outside it.
#pragma once
#include <cstdint>
#include <vector>

constexpr uint32_t VM_MEMORY_SIZE = 0x40000;
constexpr uint32_t VM_MEMORY_MASK = VM_MEMORY_SIZE - 1;
// The global area: the fixed fields below, then data a program keeps from
// run to run, then the program's constant data.
constexpr uint32_t VM_GLOBAL_BASE = 0x3C000;
constexpr uint32_t VM_GLOBAL_BYTES = 0x2000;
constexpr uint32_t VM_FIXED_AREA = 0x40;
// The most data a program may keep behind the fixed area for its next run.
constexpr uint32_t VM_KEPT_DATA_MAX = VM_GLOBAL_BYTES - VM_FIXED_AREA;  // 8128
// Offsets of the fixed area (32-bit little-endian fields).
constexpr uint32_t VM_FIXED_REGS = 0x00;          // R0..R6 of the record
constexpr uint32_t VM_FIXED_BLOCK_LENGTH = 0x1C;  // in: block length, out: output length
constexpr uint32_t VM_FIXED_OUTPUT_POS = 0x20;    // in: 0, out: output position
constexpr uint32_t VM_FIXED_FILE_POS = 0x24;      // 64-bit position of the block in the file
constexpr uint32_t VM_FIXED_RUN_COUNT = 0x2C;
constexpr uint32_t VM_FIXED_KEEP = 0x30;  // out: bytes after the fixed area to keep

// Transfers an interpreted run may make before it is stopped.
constexpr int32_t VM_BUDGET = 25000000;
// What interpreted programs may spend over one decoder's life (one
// extraction run: every entry of the archive): two whole budgets, and steps
// in proportion to the packed bytes the decoder reads. Each run keeps its
// own budget of VM_BUDGET, but a hostile stream could otherwise define a
// new endless program for every few bytes, or one per entry, and spend a
// whole budget on each; with the allowance spent, a run stops as at the end
// of its budget. So the interpreter's work over any input is at most a
// constant plus a constant per packed byte, whatever the entries, blocks or
// matches claim. The standard filters run natively and cost one step.
constexpr uint64_t VM_RUN_STEPS = 2 * uint64_t(VM_BUDGET);
constexpr uint64_t VM_STEPS_PER_PACKED_BYTE = 256;

constexpr uint32_t FLAG_C = 1;
constexpr uint32_t FLAG_Z = 2;
constexpr uint32_t FLAG_S = 0x80000000u;

enum VmOpcode : uint8_t {
  VM_MOV, VM_CMP, VM_ADD, VM_SUB, VM_JZ, VM_JNZ, VM_INC, VM_DEC, VM_JMP, VM_XOR,
  VM_AND, VM_OR, VM_TEST, VM_JS, VM_JNS, VM_JB, VM_JBE, VM_JA, VM_JAE, VM_PUSH,
  VM_POP, VM_CALL, VM_RET, VM_NOT, VM_SHL, VM_SHR, VM_SAR, VM_NEG, VM_PUSHA, VM_POPA,
  VM_PUSHF, VM_POPF, VM_MOVZX, VM_MOVSX, VM_XCHG, VM_MUL, VM_DIV, VM_ADC, VM_SBB, VM_NOP39,
  VM_STANDARD,  // never in byte code: a recognised standard program
};
constexpr int VM_CODED_OPCODES = 40;

// Per coded opcode: bits 0-1 the operand count, then these flags.
constexpr uint8_t OPFLAG_BYTE_MODE = 4;  // a byte-mode bit follows the opcode
constexpr uint8_t OPFLAG_JUMP = 8;
constexpr uint8_t OPFLAG_CALL_RET = 16;
constexpr uint8_t OPFLAG_READS_FLAGS = 32;
constexpr uint8_t OPFLAG_SETS_FLAGS = 64;
inline constexpr uint8_t OPCODE_FLAGS[VM_CODED_OPCODES] = {
    0x06, 0x46, 0x46, 0x46, 0x29, 0x29, 0x45, 0x45, 0x09, 0x46, 0x46, 0x46, 0x46, 0x29,
    0x29, 0x29, 0x29, 0x29, 0x29, 0x01, 0x01, 0x11, 0x10, 0x05, 0x46, 0x46, 0x46, 0x45,
    0x00, 0x00, 0x20, 0x40, 0x02, 0x02, 0x06, 0x06, 0x06, 0x66, 0x66, 0x00};

// The standard filters, the types carried by the STANDARD instruction.
enum StandardFilter : uint32_t {
  FILTER_NONE = 0,
  FILTER_E8 = 1,
  FILTER_E8E9 = 2,
  FILTER_ITANIUM = 3,
  FILTER_RGB = 4,
  FILTER_AUDIO = 5,
  FILTER_DELTA = 6,
  FILTER_UPCASE = 7,
};
struct StandardFilterCode {
  uint32_t Length;  // bytes of byte code
  uint32_t Crc;     // CRC-32 of the whole byte code (inverted as usual)
  StandardFilter Type;
};
inline constexpr StandardFilterCode STANDARD_FILTERS[7] = {
    {53, 0xAD576887, FILTER_E8},     {57, 0x3CD7E57E, FILTER_E8E9},  {120, 0x3769893F, FILTER_ITANIUM},
    {29, 0x0E06077D, FILTER_DELTA},  {149, 0x1C2C5DC8, FILTER_RGB},  {216, 0xBC85E701, FILTER_AUDIO},
    {40, 0x46B9C560, FILTER_UPCASE},
};

enum VmOperandKind : uint8_t { OPERAND_REG = 0, OPERAND_INT = 1, OPERAND_MEM = 2, OPERAND_NONE = 3 };

// Value: the register of REG and of MEM with a register, the constant of
// INT, the filter type of STANDARD; 0 for MEM without a register. Base: the
// displacement of MEM. Writes to an INT operand change Value for as long as
// the program lives.
struct VmOperand {
  VmOperandKind Kind = OPERAND_NONE;
  bool HasRegister = false;  // MEM: the address is register + Base
  uint32_t Value = 0;
  uint32_t Base = 0;
};

struct VmInstruction {
  uint8_t Opcode = VM_RET;
  bool ByteMode = false;
  VmOperand Op1;
  VmOperand Op2;
};

struct FilterProgram {
  std::vector<VmInstruction> Instructions;  // always ends with a RET
  // Another program's instructions (and constant data) to use instead of
  // this one's own: a scheduled filter borrows those of its catalog entry,
  // which live, unchanged in size, until both are discarded together.
  std::vector<VmInstruction>* SharedInstructions = nullptr;
  const std::vector<uint8_t>* SharedConstData = nullptr;
  uint32_t InstructionCount = 0;
  std::vector<uint8_t> GlobalArea;  // the fixed area first, when not empty
  std::vector<uint8_t> ConstData;
  uint32_t InitRegs[7] = {};
  uint32_t OutputPos = 0;
  uint32_t OutputSize = 0;
};

struct FilterVm {
  FilterVm() = default;
  ~FilterVm();
  FilterVm(const FilterVm&) = delete;
  FilterVm& operator=(const FilterVm&) = delete;

  // Allocates (and clears once) the memory unless it is there already.
  // Running out of memory is fatal.
  void AllocateMemory();
  // Parses size bytes of byte code into program (Instructions,
  // InstructionCount, ConstData). A check byte that does not match gives a
  // program of one RET. Only the first INPUT_BUFFER_SIZE bytes are parsed.
  void Compile(const uint8_t* code, uint32_t size, FilterProgram& program);
  // Copies min(size, VM_MEMORY_SIZE - pos) bytes to pos; nothing when pos
  // is beyond the memory or data is already in place. Ranges may overlap.
  void WriteMemory(uint32_t pos, const uint8_t* data, uint32_t size);
  // Runs a program with its initial registers, global area and constant
  // data; sets OutputPos, OutputSize and the kept GlobalArea.
  void RunProgram(FilterProgram& program);
  // The interpreter. False when the budget or the allowance runs out.
  bool Run(VmInstruction* code, uint32_t count);

  // Steps interpreted programs may still take (see VM_RUN_STEPS); the
  // decoder sets it once and adds to it for every packed byte it reads.
  uint64_t StepAllowance = UINT64_MAX;
  uint64_t StepsRun = 0;  // all steps interpreted, for tests

  uint8_t* Memory = nullptr;  // VM_MEMORY_SIZE + 4 bytes
  uint32_t R[8] = {};
  uint32_t Flags = 0;

 private:
  bool RunSteps(VmInstruction* code, uint32_t count, int64_t& budget);

  std::vector<uint8_t> ParseBuffer;  // INPUT_BUFFER_SIZE + BIT_READER_SLACK once used
  uint32_t ParseBufferUsed = 0;      // bytes of ParseBuffer that may be non-zero
};

// Which standard filter, if any, byte code of this length and CRC-32 is.
StandardFilter FindStandardFilter(uint32_t length, uint32_t crc);
