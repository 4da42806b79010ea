// Test-side tools for filters: an assembler for filter byte code, CRC
// forcing (byte code that the machine takes for a standard filter), filter
// records in the number format of the stream, and placing such a record
// into an LZ stream built with unpack_stream_builder.h.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "crypt/crc32.h"
#include "tests/unit/unpack_stream_builder.h"
#include "unpack/filter_vm.h"

namespace unpack_test {

using Bytes = std::vector<uint8_t>;

// A number as BitReader::ReadNumber reads it, in its shortest form.
inline void PutNumber(BitWriter& w, uint32_t v) {
  if (v < 16) {
    w.Put(0, 2);
    w.Put(v, 4);
  } else if (v < 256) {
    w.Put(1, 2);
    w.Put(v, 8);
  } else if (v >= 0xFFFFFF00u) {
    w.Put(1, 2);
    w.Put(0, 4);
    w.Put(v & 0xFF, 8);
  } else if (v < 0x10000) {
    w.Put(2, 2);
    w.Put(v, 16);
  } else {
    w.Put(3, 2);
    w.Put(v >> 16, 16);
    w.Put(v & 0xFFFF, 16);
  }
}

// Operands of the assembler.
struct Arg {
  enum Kind { REG, INT, MEM_REG, MEM_REG_BASE, MEM_BASE, NONE } K = NONE;
  uint32_t Reg = 0;
  uint32_t Value = 0;  // INT value or MEM base
};
inline Arg Reg(uint32_t r) { return {Arg::REG, r, 0}; }
inline Arg Int(uint32_t v) { return {Arg::INT, 0, v}; }
// [r], [r + base], [base]
inline Arg Mem(uint32_t r) { return {Arg::MEM_REG, r, 0}; }
inline Arg Mem(uint32_t r, uint32_t base) { return {Arg::MEM_REG_BASE, r, base}; }
inline Arg Abs(uint32_t base) { return {Arg::MEM_BASE, 0, base}; }
// A jump or call target given as an instruction index (the far form).
inline Arg To(uint32_t index) { return Int(256 + index); }

// Filter byte code: check byte, optional constant data, instructions. The
// check byte is set by Finish. Bits left in the last byte parse as one
// more instruction (opcode 0 with constant operands, harmless after the
// program's end), so programs that count instructions say so.
struct Assembler {
  BitWriter Bits;
  uint32_t Count = 0;  // instructions written

  explicit Assembler(const Bytes& constData = {}) {
    Bits.Put(0, 8);  // the check byte
    if (constData.empty()) {
      Bits.Put(0, 1);
    } else {
      Bits.Put(1, 1);
      PutNumber(Bits, uint32_t(constData.size() - 1));
      for (uint8_t b : constData) Bits.Put(b, 8);
    }
  }
  void PutArg(const Arg& a, bool byteMode) {
    switch (a.K) {
      case Arg::REG:
        Bits.Put(8 | a.Reg, 4);
        break;
      case Arg::INT:
        Bits.Put(0, 2);
        if (byteMode) {
          Bits.Put(a.Value & 0xFF, 8);
        } else {
          PutNumber(Bits, a.Value);
        }
        break;
      case Arg::MEM_REG:
        Bits.Put(0x10 | a.Reg, 6);  // 010rrr
        break;
      case Arg::MEM_REG_BASE:
        Bits.Put(0x30 | a.Reg, 7);  // 0110rrr
        PutNumber(Bits, a.Value);
        break;
      case Arg::MEM_BASE:
        Bits.Put(7, 4);  // 0111
        PutNumber(Bits, a.Value);
        break;
      case Arg::NONE:
        break;
    }
  }
  // One instruction; operands beyond the opcode's count are ignored.
  Assembler& Op(int opcode, Arg a = {}, Arg b = {}, bool byteMode = false) {
    if (opcode < 8) {
      Bits.Put(uint32_t(opcode), 4);
    } else {
      Bits.Put(uint32_t(opcode + 24), 6);
    }
    const uint8_t flags = OPCODE_FLAGS[opcode];
    if (flags & OPFLAG_BYTE_MODE) Bits.Put(byteMode ? 1 : 0, 1);
    if ((flags & 3) > 0) PutArg(a, byteMode && (flags & OPFLAG_BYTE_MODE));
    if ((flags & 3) > 1) PutArg(b, byteMode && (flags & OPFLAG_BYTE_MODE));
    Count++;
    return *this;
  }
  Assembler& OpB(int opcode, Arg a = {}, Arg b = {}) { return Op(opcode, a, b, true); }
  // The byte code with its check byte (the XOR of all other bytes).
  Bytes Finish() const {
    Bytes code = Bits.Bytes;
    uint8_t x = 0;
    for (size_t i = 1; i < code.size(); i++) x ^= code[i];
    code[0] = x;
    return code;
  }
};

inline uint32_t CodeCrc(const Bytes& code) { return Crc32(0xFFFFFFFF, code.data(), code.size()) ^ 0xFFFFFFFF; }

// Byte code of the given length whose CRC-32 is crc and whose check byte
// matches: filler bytes, four free bytes at position at, byte 0 the XOR of
// the rest. CRC-32 is affine in the message bits, and so is byte 0 in the
// free bits, so the CRC as a function of the 32 free bits is c0 ^ M x;
// x is found by elimination over GF(2). Returns an empty vector when M is
// singular for this position (another position then works).
inline Bytes ForceCrcAt(size_t length, uint32_t crc, size_t at, uint8_t fill) {
  Bytes code(length, fill);
  for (size_t i = 1; i < length; i++) code[i] = uint8_t(fill + 37 * i);
  auto withFree = [&](uint32_t x) {
    Bytes c = code;
    for (int k = 0; k < 4; k++) c[at + size_t(k)] = uint8_t(x >> (8 * k));
    uint8_t check = 0;
    for (size_t i = 1; i < c.size(); i++) check ^= c[i];
    c[0] = check;
    return c;
  };
  const uint32_t c0 = CodeCrc(withFree(0));
  // Columns: the change of the CRC for each free bit.
  uint32_t rows[32];  // equation j: bit j of the CRC, as a mask of free bits, plus the wanted bit
  uint32_t want[32];
  uint32_t cols[32];
  for (int b = 0; b < 32; b++) cols[b] = CodeCrc(withFree(1u << b)) ^ c0;
  for (int j = 0; j < 32; j++) {
    rows[j] = 0;
    for (int b = 0; b < 32; b++) rows[j] |= ((cols[b] >> j) & 1u) << b;
    want[j] = ((crc ^ c0) >> j) & 1u;
  }
  // Gauss-Jordan elimination.
  for (int b = 0; b < 32; b++) {
    int pivot = -1;
    for (int j = b; j < 32; j++) {
      if ((rows[j] >> b) & 1) {
        pivot = j;
        break;
      }
    }
    if (pivot < 0) return {};
    std::swap(rows[b], rows[pivot]);
    std::swap(want[b], want[pivot]);
    for (int j = 0; j < 32; j++) {
      if (j != b && ((rows[j] >> b) & 1)) {
        rows[j] ^= rows[b];
        want[j] ^= want[b];
      }
    }
  }
  uint32_t x = 0;
  for (int b = 0; b < 32; b++) x |= want[b] << b;
  Bytes out = withFree(x);
  EXPECT_EQ(CodeCrc(out), crc);
  return out;
}

// Byte code that the machine recognises as the given standard filter.
inline Bytes StandardCode(StandardFilter type) {
  for (const StandardFilterCode& f : STANDARD_FILTERS) {
    if (f.Type != type) continue;
    for (size_t at = 1; at + 4 <= f.Length; at++) {
      Bytes code = ForceCrcAt(f.Length, f.Crc, at, uint8_t(0x5A + at));
      if (!code.empty()) return code;
    }
  }
  ADD_FAILURE() << "no byte code for filter type " << type;
  return {};
}

// A filter record: first byte and body as AddFilter takes them.
struct FilterRecord {
  std::optional<uint32_t> Number;  // catalog number (index + 1; 0 resets)
  uint32_t Offset = 0;             // block start from the decode position
  bool Plus258 = false;
  std::optional<uint32_t> Length;  // block length
  std::optional<std::vector<std::pair<int, uint32_t>>> Regs;  // register, value
  Bytes Code;                      // byte code of a new program
  std::optional<Bytes> Data;       // data block

  uint8_t First() const {
    uint8_t f = 0;
    if (Number) f |= 0x80;
    if (Plus258) f |= 0x40;
    if (Length) f |= 0x20;
    if (Regs) f |= 0x10;
    if (Data) f |= 0x08;
    return f;
  }
  // The body; the code is written only when given (a new program).
  Bytes Body() const {
    BitWriter w;
    if (Number) PutNumber(w, *Number);
    PutNumber(w, Offset);
    if (Length) PutNumber(w, *Length);
    if (Regs) {
      uint32_t mask = 0;
      for (auto& r : *Regs) mask |= 1u << r.first;
      w.Put(mask, 7);
      for (int k = 0; k < 7; k++) {
        for (auto& r : *Regs) {
          if (r.first == k) PutNumber(w, r.second);
        }
      }
    }
    if (!Code.empty()) {
      PutNumber(w, uint32_t(Code.size()));
      for (uint8_t b : Code) w.Put(b, 8);
    }
    if (Data) {
      PutNumber(w, uint32_t(Data->size()));
      for (uint8_t b : *Data) w.Put(b, 8);
    }
    return w.Bytes;
  }
};

// Writes symbol 257 and the record (first byte with its size code, the
// size, the body) into the stream at the current position; nothing is
// added to the model's output (filters change only what the decoder hands
// on, not the window).
inline void PutFilterRecord(StreamBuilder& b, const FilterRecord& r) {
  Bytes body = r.Body();
  uint32_t first = r.First();
  b.Main.Put(b.Bits, SYMBOL_FILTER);
  size_t n = body.size();
  if (n <= 6) {
    b.Bits.Put(first | uint32_t(n - 1), 8);
  } else if (n < 7 + 256) {
    b.Bits.Put(first | 6, 8);
    b.Bits.Put(uint32_t(n - 7), 8);
  } else {
    b.Bits.Put(first | 7, 8);
    b.Bits.Put(uint32_t(n), 16);
  }
  for (uint8_t x : body) b.Bits.Put(x, 8);
}

}  // namespace unpack_test
