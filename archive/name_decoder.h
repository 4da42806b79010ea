// Decoder of the compressed wide names that follow the narrow name in a name
// field (after its zero byte).
//
// The encoding starts with one byte, the high byte most units share. Then
// come items, each introduced by two bits of a flag byte (read when the
// previous one is used up, top bits first):
//   0  one byte: a unit with high byte 0
//   1  one byte: a unit with the shared high byte
//   2  two bytes: a whole unit, low byte first
//   3  a length byte L: with bit 7 clear, the next L + 2 units are the narrow
//      name's bytes at the same positions; with bit 7 set, a correction byte
//      c follows and the next (L & 0x7F) + 2 units are
//      ((narrow byte + c) & 0xFF) with the shared high byte.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/strings.h"

class NameDecoder {
 public:
  // Decodes encLength bytes at encoded into out, at most capacity units
  // including the terminator (capacity > 0). narrow holds narrowSize bytes;
  // positions past it read as 0. Input that ends inside an item ends the
  // name there.
  void Decode(const uint8_t* narrow, size_t narrowSize, const uint8_t* encoded, size_t encLength,
              WideChar* out, size_t capacity);

  // The flag byte and its unused bits carry over between items.
  uint8_t Flags = 0;
  int FlagBits = 0;
};
