// Bit output for the packed streams: fields are written most significant bit
// first, bytes in increasing address order, the mirror image of the
// decoder's bit input.
#pragma once
#include <cstdint>

#include "platform/memory.h"

struct BitWriter {
  // Up to 63 pending bits; the low Count bits of Pending are the valid ones,
  // the oldest bit highest. Whole 32-bit groups go to the output as soon as
  // they are complete, so at most 31 bits wait here between calls.
  uint64_t Pending = 0;
  int Count = 0;
  uint64_t BitsWritten = 0;

  // Appends the low n bits of value (0 <= n <= 32; the bits above n must be 0).
  void Put(ByteBuffer& out, uint32_t value, int n) {
    Pending = (Pending << n) | value;
    Count += n;
    BitsWritten += uint64_t(n);
    if (Count >= 32) {
      Count -= 32;
      uint32_t word = uint32_t(Pending >> Count);
      out.Add(4);
      uint8_t* p = out.Items + out.Size - 4;
      p[0] = uint8_t(word >> 24);
      p[1] = uint8_t(word >> 16);
      p[2] = uint8_t(word >> 8);
      p[3] = uint8_t(word);
    }
  }

  // Pads with zero bits up to the next byte boundary.
  void AlignToByte(ByteBuffer& out) { Put(out, 0, (8 - (Count & 7)) & 7); }

  // Aligns, then moves every pending byte to the output; the writer is empty
  // afterwards.
  void Finish(ByteBuffer& out) {
    AlignToByte(out);
    while (Count > 0) {
      Count -= 8;
      out.Push(uint8_t(Pending >> Count));
    }
    Pending = 0;
  }
};
