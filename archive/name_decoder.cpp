/*
 * Decodes a wide name from the encoding: the first byte is the shared high byte, then each item's
 * two flag bits pick how the next units are made, until the encoded bytes or capacity run out, and
 * the result is always terminated. Flags and FlagBits are members, so a new flag byte is read only
 * when the previous one's bits are used up.
 */
#include "archive/name_decoder.h"

void NameDecoder::Decode(const uint8_t* narrow, size_t narrowSize, const uint8_t* encoded,
                         size_t encLength, WideChar* out, size_t capacity) {
  if (capacity == 0) return;
  size_t outPos = 0;
  if (encLength == 0) {
    out[0] = 0;
    return;
  }
  unsigned high = encoded[0];
  size_t encPos = 1;
  // Copy runs may reach past the narrow name; such positions give unit 0 instead of reading beyond
  // narrowSize.
  auto narrowAt = [&](size_t i) -> unsigned { return i < narrowSize ? narrow[i] : 0; };
  while (encPos < encLength && outPos < capacity) {
    if (FlagBits == 0) {
      Flags = encoded[encPos++];
      FlagBits = 8;
    }
    size_t left = encLength - encPos;
    int kind = Flags >> 6;
    // An item cut off by the end of the field ends the name.
    size_t need = kind == 2 ? 2 : 1;
    // With bit 7 set, a run needs its length byte and a correction byte.
    if (kind == 3 && left >= 1 && (encoded[encPos] & 0x80) != 0) need = 2;
    if (left < need) break;
    switch (kind) {
      case 0:
        out[outPos++] = WideChar(encoded[encPos++]);
        break;
      case 1:
        out[outPos++] = WideChar(encoded[encPos++] + high * 256);
        break;
      case 2:
        out[outPos++] = WideChar(encoded[encPos] + encoded[encPos + 1] * 256);
        encPos += 2;
        break;
      default: {
        unsigned length = encoded[encPos++];
        if ((length & 0x80) != 0) {
          unsigned correction = encoded[encPos++];
          // Example: length byte 0x81 and correction 5 give (0x01) + 2 = 3 units, each being
          // (narrow byte + 5) & 0xFF with the high byte.
          for (length = (length & 0x7F) + 2; length > 0 && outPos < capacity; length--, outPos++)
            out[outPos] = WideChar(((narrowAt(outPos) + correction) & 0xFF) + high * 256);
        } else {
          for (length += 2; length > 0 && outPos < capacity; length--, outPos++)
            out[outPos] = WideChar(narrowAt(outPos));
        }
        break;
      }
    }
    Flags = uint8_t(Flags << 2);
    FlagBits -= 2;
  }
  // When the buffer was filled, the last unit is given up for the terminator.
  if (outPos >= capacity) outPos = capacity - 1;
  out[outPos] = 0;
}
