// Built-in stand-ins for the Windows character services: the ANSI code page is
// Windows-1252, the OEM code page is code page 437, and the locale comparison
// and upper-casing follow the Windows-1252 letters.
#include <cstring>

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

// Code page 437 bytes 0x80-0xFF (0x00-0x7F are ASCII; the control bytes stay
// controls, as the Windows conversion treats them).
const uint16_t OEM_HIGH[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8
};

const char DEFAULT_CHAR = '?';

WideChar AnsiByteToWide(uint8_t c) {
  return c >= 0x80 && c < 0xA0 ? WideChar(ANSI_HIGH[c - 0x80]) : WideChar(c);
}

WideChar OemByteToWide(uint8_t c) { return c < 0x80 ? WideChar(c) : WideChar(OEM_HIGH[c - 0x80]); }

// 0 when the unit has no Windows-1252 form.
uint8_t WideToAnsiByte(WideChar c) {
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return uint8_t(c);
  for (int i = 0; i < 32; i++)
    if (ANSI_HIGH[i] == c) return uint8_t(0x80 + i);
  return 0;
}

// 0 when the unit has no code page 437 form.
uint8_t WideToOemByte(WideChar c) {
  if (c < 0x80) return uint8_t(c);
  for (int i = 0; i < 128; i++)
    if (OEM_HIGH[i] == c) return uint8_t(0x80 + i);
  return 0;
}

// Byte-to-byte tables between the two code pages, built on first use.
struct CodePageMaps {
  bool Ready;  // static storage: starts false
  uint8_t OemToAnsi[256];
  uint8_t AnsiToOem[256];
};
CodePageMaps Maps;

const CodePageMaps& GetMaps() {
  if (!Maps.Ready) {
    for (int c = 0; c < 256; c++) {
      uint8_t a = c == 0 ? 0 : WideToAnsiByte(OemByteToWide(uint8_t(c)));
      Maps.OemToAnsi[c] = c != 0 && a == 0 ? uint8_t(DEFAULT_CHAR) : a;
      uint8_t o = c == 0 ? 0 : WideToOemByte(AnsiByteToWide(uint8_t(c)));
      Maps.AnsiToOem[c] = c != 0 && o == 0 ? uint8_t(DEFAULT_CHAR) : o;
    }
    Maps.Ready = true;
  }
  return Maps;
}

void MapBytes(const uint8_t* map, const char* source, char* destination) {
  size_t i = 0;
  for (; source[i] != 0; i++) destination[i] = char(map[uint8_t(source[i])]);
  destination[i] = 0;
}

uint8_t UpperAnsiByte(uint8_t c) {
  if (c >= 'a' && c <= 'z') return uint8_t(c - 0x20);
  // š œ ž ÿ have their capitals in the 0x80 block.
  if (c == 0x9A || c == 0x9C || c == 0x9E) return uint8_t(c - 0x10);
  if (c == 0xFF) return 0x9F;
  // à..þ, except the division sign 0xF7; ß and µ have no capital here.
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return uint8_t(c - 0x20);
  return c;
}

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

void OemToAnsi(const char* source, char* destination) {
  MapBytes(GetMaps().OemToAnsi, source, destination);
}

void AnsiToOem(const char* source, char* destination) {
  MapBytes(GetMaps().AnsiToOem, source, destination);
}

// Ordered by the upper-cased bytes: equal for a name and its capitals.
int CompareNoCase(const char* a, const char* b) {
  for (;; a++, b++) {
    uint8_t ca = UpperAnsiByte(uint8_t(*a));
    uint8_t cb = UpperAnsiByte(uint8_t(*b));
    if (ca != cb) return ca < cb ? -1 : 1;
    if (ca == 0) return 0;
  }
}

int CompareNoCaseN(const char* a, const char* b, size_t n) {
  for (size_t i = 0; i < n; i++) {
    uint8_t ca = UpperAnsiByte(uint8_t(a[i]));
    uint8_t cb = UpperAnsiByte(uint8_t(b[i]));
    if (ca != cb) return ca < cb ? -1 : 1;
    if (ca == 0) return 0;
  }
  return 0;
}

char UpperCharAnsi(char c) { return char(UpperAnsiByte(uint8_t(c))); }

char UpperCharOem(char c) {
  const CodePageMaps& maps = GetMaps();
  uint8_t ansi = maps.OemToAnsi[uint8_t(c)];
  return char(maps.AnsiToOem[UpperAnsiByte(ansi)]);
}

// Windows-1252 has single-byte characters only.
void InitDbcs() {
  memset(DbcsTable.LeadByte, 0, sizeof(DbcsTable.LeadByte));
  DbcsTable.MultiByteCodePage = false;
}

namespace {

// Units standing for bytes of a POSIX name that the wide form cannot hold
// as themselves (see NameTextToWide).
constexpr WideChar NAME_BYTE_BASE = 0xDC00;

bool IsNameByteUnit(WideChar c) { return (c >= 0xDC80 && c <= 0xDCFF) || c == 0xDC5C; }

// The length of the well-formed UTF-8 character at p (no overlong forms, no
// encoded surrogates, nothing above U+10FFFF) with its code point; 0 when
// the bytes there are not one.
int StrictUtf8At(const uint8_t* p, uint32_t* code) {
  uint8_t lead = p[0];
  if (lead < 0x80) {
    *code = lead;
    return 1;
  }
  int extra;
  uint8_t low = 0x80, high = 0xBF;  // range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    extra = 1;
    *code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    extra = 2;
    *code = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    extra = 3;
    *code = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // One byte at a time: a terminator fails the test before anything after
  // it is read.
  for (int i = 1; i <= extra; i++) {
    uint8_t b = p[i];
    if (i == 1 ? (b < low || b > high) : (b & 0xC0) != 0x80) return 0;
    *code = (*code << 6) | (b & 0x3F);
  }
  return extra + 1;
}

}  // namespace

bool NameTextToWide(const char* text, WideChar* wide, size_t size) {
  if (size == 0) return false;
  const uint8_t* p = reinterpret_cast<const uint8_t*>(text);
  size_t room = size - 1;
  size_t out = 0;
  while (*p != 0) {
    uint32_t code;
    int length = StrictUtf8At(p, &code);
    if (length == 0) {
      code = NAME_BYTE_BASE + *p;
      length = 1;
    } else if (code == '\\') {
      code = NAME_BYTE_BASE + '\\';
    }
    size_t units = code > 0xFFFF ? 2 : 1;
    if (room - out < units) {
      wide[out] = 0;
      return false;
    }
    if (units == 1) {
      wide[out++] = WideChar(code);
    } else {
      wide[out++] = WideChar(0xD800 + ((code - 0x10000) >> 10));
      wide[out++] = WideChar(0xDC00 + (code & 0x3FF));
    }
    p += length;
  }
  wide[out] = 0;
  return true;
}

bool WideToNameText(const WideChar* wide, char* text, size_t size) {
  if (size == 0) return false;
  size_t room = size - 1;
  size_t out = 0;
  WideChar one[3];
  char encoded[8];
  for (size_t i = 0; wide[i] != 0; i++) {
    WideChar c = wide[i];
    bool pair = c >= 0xD800 && c < 0xDC00 && wide[i + 1] >= 0xDC00 && wide[i + 1] < 0xE000;
    size_t n;
    if (!pair && IsNameByteUnit(c)) {
      encoded[0] = char(c - NAME_BYTE_BASE);
      n = 1;
    } else if (c == '\\') {
      encoded[0] = '/';
      n = 1;
    } else {
      // One character through the UTF-8 encoder (an unpaired surrogate of
      // another value becomes U+FFFD there).
      one[0] = c;
      one[1] = pair ? wide[i + 1] : 0;
      one[2] = 0;
      WideToUtf8(one, encoded, sizeof(encoded));
      n = strlen(encoded);
      if (pair) i++;
    }
    if (room - out < n) {
      text[out] = 0;
      return false;
    }
    memcpy(text + out, encoded, n);
    out += n;
  }
  text[out] = 0;
  return true;
}
