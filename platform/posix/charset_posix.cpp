// Built-in stand-ins for the Windows character services: the ANSI code page is
// Windows-1252 and the OEM code page is code page 437.
#include "platform/charset.h"

namespace {

// Windows-1252 bytes 0x80-0x9F. The five bytes the code page leaves undefined
// (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to the C1 control of the same value, as
// the Windows conversion does, so that every byte survives a round trip.
// 0xA0-0xFF equal U+00A0-U+00FF.
const uint16_t ANSI_HIGH[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98
};

WideChar AnsiByteToWide(uint8_t c) {
  if (c >= 0x80 && c < 0xA0) return WideChar(ANSI_HIGH[c - 0x80]);
  return WideChar(c);
}

// 0 when the unit has no Windows-1252 form.
uint8_t WideToAnsiByte(WideChar c) {
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return uint8_t(c);
  for (int i = 0; i < 32; i++)
    if (ANSI_HIGH[i] == c) return uint8_t(0x80 + i);
  return 0;
}

const char DEFAULT_CHAR = '?';

}  // namespace

bool AnsiToWide(const char* text, WideChar* destination, size_t size) {
  if (size == 0) return false;
  size_t i = 0;
  for (; text[i] != 0; i++) {
    if (i + 1 >= size) {
      destination[i] = 0;
      return false;
    }
    destination[i] = AnsiByteToWide(uint8_t(text[i]));
  }
  destination[i] = 0;
  return true;
}

bool WideToAnsi(const WideChar* wide, char* destination, size_t size) {
  if (size == 0) return false;
  size_t out = 0;
  for (size_t i = 0; wide[i] != 0; i++) {
    if (out + 1 >= size) {
      destination[out] = 0;
      return false;
    }
    WideChar c = wide[i];
    // A surrogate pair is one character and gets one default character.
    if (c >= 0xD800 && c < 0xDC00 && wide[i + 1] >= 0xDC00 && wide[i + 1] < 0xE000) i++;
    uint8_t b = WideToAnsiByte(c);
    destination[out++] = b != 0 ? char(b) : DEFAULT_CHAR;
  }
  destination[out] = 0;
  return true;
}
