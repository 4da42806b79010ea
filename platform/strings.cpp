/*
 * Gives the engine its string helpers: equality tests that answer only 0 or -1, bounded and
 * truncating copies of byte and 16-bit text, character search, decimal parsing and printing, a
 * small wsprintf-style formatter, and conversions between UTF-8, little-endian raw bytes and
 * 16-bit units. FormatStringV writes through FormatOutput. Its Put drops every character past
 * FORMAT_BUFFER_SIZE - 1, so a caller's buffer needs only FORMAT_BUFFER_SIZE bytes. The copies
 * that allocate use Alloc and call FailOutOfMemory when it fails.
 */
#include "platform/strings.h"

#include <cstring>

#include "platform/memory.h"

// Tests equality only: 0 when the n bytes match (and always for n == 0), -1 otherwise, never a
// positive order, so callers may test only for zero.
int CompareBytes(const void* a, const void* b, size_t n) {
  return n == 0 || memcmp(a, b, n) == 0 ? 0 : -1;
}

int CompareText(const char* a, const char* b) { return strcmp(a, b) == 0 ? 0 : -1; }

int CompareTextN(const char* a, const char* b, size_t n) {
  return strncmp(a, b, n) == 0 ? 0 : -1;
}

// Walks both strings together. A unit that differs, including one string ending first, gives -1;
// reaching a shared terminator gives 0.
int CompareTextW(const WideChar* a, const WideChar* b) {
  for (;; a++, b++) {
    if (*a != *b) return -1;
    if (*a == 0) return 0;
  }
}

// Compares at most n units. Equal strings shorter than n stop at their common terminator, so "ab"
// against "ab" with n = 5 gives 0 without reading past them.
int CompareTextNW(const WideChar* a, const WideChar* b, size_t n) {
  for (size_t i = 0; i < n; i++) {
    if (a[i] != b[i]) return -1;
    if (a[i] == 0) return 0;
  }
  return 0;
}

size_t LengthW(const WideChar* text) {
  size_t n = 0;
  while (text[n] != 0) n++;
  return n;
}

// The terminator is copied too, because the do-while tests source[i] after writing it.
WideChar* CopyW(WideChar* destination, const WideChar* source) {
  size_t i = 0;
  do {
    destination[i] = source[i];
  } while (source[i++] != 0);
  return destination;
}

// destination must have room for both strings and the terminator; nothing here checks it.
WideChar* AppendW(WideChar* destination, const WideChar* source) {
  CopyW(destination + LengthW(destination), source);
  return destination;
}

// Writes at most n bytes. When source has no terminator among its first n bytes, destination is
// left without one.
void CopyBounded(char* destination, const char* source, size_t n) {
  for (size_t i = 0; i < n; i++) {
    destination[i] = source[i];
    if (source[i] == 0) break;
  }
}

void CopyBoundedW(WideChar* destination, const WideChar* source, size_t n) {
  for (size_t i = 0; i < n; i++) {
    destination[i] = source[i];
    if (source[i] == 0) break;
  }
}

// Keeps room for the terminator: with n = 4 and "hello" it writes "hel" and a zero. With n == 0 it
// writes nothing.
void CopyTruncated(char* destination, const char* source, size_t n) {
  if (n == 0) return;
  size_t i = 0;
  for (; i + 1 < n && source[i] != 0; i++) destination[i] = source[i];
  destination[i] = 0;
}

void CopyTruncatedW(WideChar* destination, const WideChar* source, size_t n) {
  if (n == 0) return;
  size_t i = 0;
  for (; i + 1 < n && source[i] != 0; i++) destination[i] = source[i];
  destination[i] = 0;
}

void FormatDecimal64(uint64_t value, char* out) {
  // Long division by 10 over 16-bit pieces, most significant first: each
  // step divides rest * 65536 + piece, below 655,360.
  uint16_t pieces[4] = {uint16_t(value >> 48), uint16_t(value >> 32), uint16_t(value >> 16),
                        uint16_t(value)};
  // Twenty places hold the largest 64-bit value (18446744073709551615), so out needs 21 bytes. A
  // value of 0 still runs the loop once and gives "0".
  char reversed[20];
  int n = 0;
  bool more;
  do {
    uint32_t rest = 0;
    more = false;
    for (uint16_t& piece : pieces) {
      // rest is below 10, so current stays below 10 * 65536 and current / 10 fits back into 16
      // bits.
      uint32_t current = (rest << 16) | piece;
      piece = uint16_t(current / 10);
      rest = current % 10;
      more |= piece != 0;
    }
    reversed[n++] = char('0' + rest);
  } while (more);
  for (int i = 0; i < n; i++) out[i] = reversed[n - 1 - i];
  out[n] = 0;
}

const char* FindChar(const char* text, char c) {
  // strchr would match a zero character at the terminator; here a zero character finds nothing.
  if (c == 0) return nullptr;
  return strchr(text, c);
}

const char* FindLastChar(const char* text, char c) {
  if (c == 0) return nullptr;
  return strrchr(text, c);
}

const WideChar* FindCharW(const WideChar* text, WideChar c) {
  if (c == 0) return nullptr;
  for (; *text != 0; text++)
    if (*text == c) return text;
  return nullptr;
}

// Keeps the last match seen while scanning to the terminator, or null when there is none.
const WideChar* FindLastCharW(const WideChar* text, WideChar c) {
  const WideChar* found = nullptr;
  if (c == 0) return nullptr;
  for (; *text != 0; text++)
    if (*text == c) found = text;
  return found;
}

const char* FindAnyOf(const char* text, const char* set) { return strpbrk(text, set); }

// Unsigned arithmetic: a long run of digits wraps instead of overflowing.
int32_t ParseDecimal(const char* text) {
  // Reads only the leading digits, with no sign and no spaces: "12ab" gives 12 and "" gives 0.
  uint32_t value = 0;
  for (; *text >= '0' && *text <= '9'; text++) value = value * 10 + uint32_t(*text - '0');
  return int32_t(value);
}

int32_t ParseDecimalW(const WideChar* text) {
  uint32_t value = 0;
  for (; *text >= u'0' && *text <= u'9'; text++) value = value * 10 + uint32_t(*text - u'0');
  return int32_t(value);
}

namespace {

// Output cut at FORMAT_BUFFER_SIZE - 1 characters; the terminator is added at
// the end.
struct FormatOutput {
  char* Buffer;
  size_t Length;

  void Put(char c) {
    // Length stops at FORMAT_BUFFER_SIZE - 1, which leaves the last place for the terminator that
    // FormatStringV writes.
    if (Length < FORMAT_BUFFER_SIZE - 1) Buffer[Length++] = c;
  }
  void Repeat(char c, int count) {
    for (; count > 0; count--) Put(c);
  }
};

// A width or precision written in the format; capped, as nothing longer than
// the buffer can show.
int ReadCount(const char*& f) {
  // Digits past the cap are still stepped over, so f ends after the whole number. The value stays
  // below ten times FORMAT_BUFFER_SIZE.
  int value = 0;
  for (; *f >= '0' && *f <= '9'; f++)
    if (value < int(FORMAT_BUFFER_SIZE)) value = value * 10 + (*f - '0');
  return value;
}

int CapCount(int value) { return value > int(FORMAT_BUFFER_SIZE) ? int(FORMAT_BUFFER_SIZE) : value; }

}  // namespace

// The wsprintf rules: flags '-', '0' and '#' (0x before hexadecimal), width,
// precision (at most that many characters of a string, at least that many
// digits of a number), the size prefixes 'l' and 'h' (ints are 32 bits
// anyway), and %c %d %i %u %x %X %s %%; a null string shows as "(null)", and
// an unknown conversion character is copied. Unlike wsprintf, '*' is taken
// for the width and the precision, so that "%.*s" works on every target.
int FormatStringV(char* buffer, const char* format, va_list args) {
  // buffer must hold FORMAT_BUFFER_SIZE bytes. The result is the length written after any cutting,
  // without the terminator.
  FormatOutput out{buffer, 0};
  const char* f = format;
  while (*f != 0) {
    if (*f != '%') {
      out.Put(*f++);
      continue;
    }
    f++;
    bool left = false, zero = false, alternate = false;
    for (;; f++) {
      if (*f == '-')
        left = true;
      else if (*f == '0')
        zero = true;
      else if (*f == '#')
        alternate = true;
      else
        break;
    }
    int width = 0;
    if (*f == '*') {
      f++;
      width = va_arg(args, int);
      if (width < 0) {
        left = true;
        // Negating INT32_MIN has no int result, so it is taken as INT32_MAX, which CapCount then
        // lowers anyway.
        width = width == INT32_MIN ? INT32_MAX : -width;
      }
      width = CapCount(width);
    } else {
      width = ReadCount(f);
    }
    int precision = -1;
    if (*f == '.') {
      f++;
      if (*f == '*') {
        f++;
        precision = va_arg(args, int);
        // A negative precision from the arguments means none was given, the same as when the '.'
        // is absent.
        precision = precision < 0 ? -1 : precision;
      } else {
        precision = ReadCount(f);
      }
    }
    while (*f == 'l' || *f == 'h') f++;

    char type = *f;
    // A format that ends right after '%' or its flags ends the output there.
    if (type == 0) break;
    f++;
    char digits[16];
    int digitCount = 0;
    const char* prefix = "";
    switch (type) {
      case 'c': {
        char c = char(va_arg(args, int));
        // Repeat does nothing for a count of zero or less, so a width of 0 or 1 adds no padding.
        if (!left) out.Repeat(' ', width - 1);
        out.Put(c);
        if (left) out.Repeat(' ', width - 1);
        continue;
      }
      case 's': {
        const char* text = va_arg(args, const char*);
        if (text == nullptr) text = "(null)";
        int length = 0;
        // Stops at the precision, the cap or the terminator, whichever comes first. So "%.3s" of
        // "abcdef" takes "abc" and never reads more than it shows.
        while (length < int(FORMAT_BUFFER_SIZE) && (precision < 0 || length < precision) &&
               text[length] != 0)
          length++;
        if (!left) out.Repeat(' ', width - length);
        for (int i = 0; i < length; i++) out.Put(text[i]);
        if (left) out.Repeat(' ', width - length);
        continue;
      }
      case 'd':
      case 'i': {
        int value = va_arg(args, int);
        // Negating in unsigned arithmetic gives INT32_MIN a magnitude of 2147483648, which int
        // could not hold.
        uint32_t magnitude = value < 0 ? 0u - uint32_t(value) : uint32_t(value);
        if (value < 0) prefix = "-";
        do {
          digits[digitCount++] = char('0' + magnitude % 10);
          magnitude /= 10;
        } while (magnitude != 0);
        break;
      }
      case 'u': {
        uint32_t value = va_arg(args, unsigned int);
        do {
          digits[digitCount++] = char('0' + value % 10);
          value /= 10;
        } while (value != 0);
        break;
      }
      case 'x':
      case 'X': {
        const char* hex = type == 'x' ? "0123456789abcdef" : "0123456789ABCDEF";
        uint32_t value = va_arg(args, unsigned int);
        // The prefix is added even for zero, so "%#x" of 0 gives "0x0".
        if (alternate) prefix = type == 'x' ? "0x" : "0X";
        do {
          digits[digitCount++] = hex[value & 15];
          value >>= 4;
        } while (value != 0);
        break;
      }
      default:  // "%%" and unknown conversions: the character itself
        out.Put(type);
        continue;
    }
    // A number: prefix, zeros up to the precision (or the width with '0'),
    // then the digits, which were collected backwards.
    int prefixLength = int(strlen(prefix));
    // CapCount(-1) is -1, so without a precision zeros drops to 0 just below. For "%.5d" of 42 it
    // is 3, which gives "00042".
    int zeros = CapCount(precision) - digitCount;
    if (zeros < 0) zeros = 0;
    int used = prefixLength + zeros + digitCount;
    // '0' padding fills only when no precision is given and the field is not left-aligned. For
    // "%05d" of -42, used is 3, so two more zeros are added and the result is "-0042".
    if (zero && !left && precision < 0 && width > used) {
      zeros += width - used;
      used = width;
    }
    if (!left) out.Repeat(' ', width - used);
    for (const char* p = prefix; *p != 0; p++) out.Put(*p);
    // The zeros go after the prefix, so "%#06x" of 255 gives "0x00ff".
    out.Repeat('0', zeros);
    while (digitCount > 0) out.Put(digits[--digitCount]);
    if (left) out.Repeat(' ', width - used);
  }
  // out.Length is at most FORMAT_BUFFER_SIZE - 1, so the terminator always lands inside the
  // buffer.
  buffer[out.Length] = 0;
  return int(out.Length);
}

int FormatString(char* buffer, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int length = FormatStringV(buffer, format, args);
  va_end(args);
  return length;
}

const WideChar* EmptyIfNull(const WideChar* wide) { return wide != nullptr ? wide : u""; }

// Accepts bytes 0x20 through 0x7F, and counts a null pointer as printable.
bool IsPrintableAscii(const char* text) {
  if (text == nullptr) return true;
  for (; *text != 0; text++) {
    uint8_t c = uint8_t(*text);
    if (c < 0x20 || c > 0x7F) return false;
  }
  return true;
}

bool IsPrintableAsciiW(const WideChar* text) {
  if (text == nullptr) return true;
  for (; *text != 0; text++)
    if (*text < 0x20 || *text > 0x7F) return false;
  return true;
}

// Writes each unit low byte first, two bytes per unit, for at most n units. It stops after writing
// the terminator's two zero bytes.
void WideToRaw(const WideChar* wide, uint8_t* destination, size_t n) {
  for (size_t i = 0; i < n; i++) {
    WideChar c = wide[i];
    destination[2 * i] = uint8_t(c);
    destination[2 * i + 1] = uint8_t(c >> 8);
    if (c == 0) break;
  }
}

// Reverses WideToRaw: bytes 0x41 0x00 give the unit 0x0041, and a zero unit ends the copy.
void RawToWide(const uint8_t* bytes, WideChar* destination, size_t n) {
  for (size_t i = 0; i < n; i++) {
    WideChar c = WideChar(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    destination[i] = c;
    if (c == 0) break;
  }
}

// Decodes until the terminator, a byte sequence it cannot decode, or a full destination, and
// returns where it stopped, so a caller can tell whether all of text was taken. When size is not
// zero, destination always ends with a terminator.
const char* Utf8ToWide(const char* text, WideChar* destination, size_t size) {
  if (size == 0) return text;
  const uint8_t* p = reinterpret_cast<const uint8_t*>(text);
  size_t room = size - 1;
  size_t out = 0;
  while (*p != 0) {
    uint32_t lead = *p;
    uint32_t code;
    int extra;
    if (lead < 0x80) {
      code = lead;
      extra = 0;
    } else if ((lead & 0xE0) == 0xC0) {
      code = lead & 0x1F;
      extra = 1;
    } else if ((lead & 0xF0) == 0xE0) {
      code = lead & 0x0F;
      extra = 2;
    } else if ((lead & 0xF8) == 0xF0) {
      code = lead & 0x07;
      extra = 3;
    } else {
      break;  // a stray continuation byte or 0xF8..0xFF
    }
    // One continuation byte at a time: a terminator fails the test before
    // anything after it is read.
    int i = 1;
    for (; i <= extra; i++) {
      if ((p[i] & 0xC0) != 0x80) break;
      code = (code << 6) | (p[i] & 0x3F);
    }
    if (i <= extra) break;
    if (code <= 0xFFFF) {
      // out never exceeds room, so this difference cannot wrap.
      if (room - out < 1) break;
      destination[out++] = WideChar(code);
    } else {
      if (code > 0x10FFFF || room - out < 2) break;
      // Example: U+1F600 gives 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
      destination[out++] = WideChar(0xD800 + ((code - 0x10000) >> 10));
      destination[out++] = WideChar(0xDC00 + (code & 0x3FF));
    }
    p += 1 + extra;
  }
  destination[out] = 0;
  return reinterpret_cast<const char*>(p);
}

// Returns false when the bytes do not fit. destination is then terminated after the last whole
// character written.
bool WideToUtf8(const WideChar* wide, char* destination, size_t size) {
  if (size == 0) return false;
  size_t room = size - 1;
  size_t out = 0;
  uint8_t* d = reinterpret_cast<uint8_t*>(destination);
  for (size_t i = 0; wide[i] != 0; i++) {
    uint32_t code = wide[i];
    // Reading wide[i + 1] stays within the string. wide[i] is not the terminator, so the next unit
    // exists; at worst it is the terminator, which fails the range test.
    if (code >= 0xD800 && code < 0xDC00 && wide[i + 1] >= 0xDC00 && wide[i + 1] < 0xE000) {
      code = 0x10000 + ((code - 0xD800) << 10) + (wide[i + 1] - 0xDC00u);
      i++;
    } else if (code >= 0xD800 && code < 0xE000) {
      code = 0xFFFD;  // an unpaired surrogate has no UTF-8 form
    }
    // One byte below 0x80, two below 0x800, three for the rest of the 16-bit range, and four for
    // surrogate pairs. For example, "é" (0xE9) becomes 0xC3 0xA9.
    size_t need = code < 0x80 ? 1 : code < 0x800 ? 2 : code < 0x10000 ? 3 : 4;
    if (room - out < need) {
      d[out] = 0;
      return false;
    }
    switch (need) {
      case 1:
        d[out++] = uint8_t(code);
        break;
      case 2:
        d[out++] = uint8_t(0xC0 | (code >> 6));
        d[out++] = uint8_t(0x80 | (code & 0x3F));
        break;
      case 3:
        d[out++] = uint8_t(0xE0 | (code >> 12));
        d[out++] = uint8_t(0x80 | ((code >> 6) & 0x3F));
        d[out++] = uint8_t(0x80 | (code & 0x3F));
        break;
      default:
        d[out++] = uint8_t(0xF0 | (code >> 18));
        d[out++] = uint8_t(0x80 | ((code >> 12) & 0x3F));
        d[out++] = uint8_t(0x80 | ((code >> 6) & 0x3F));
        d[out++] = uint8_t(0x80 | (code & 0x3F));
        break;
    }
  }
  d[out] = 0;
  return true;
}

// The copy comes from Alloc, with FailOutOfMemory called when that fails, and is released with
// Free.
char* CopyOf(const char* text) {
  size_t n = strlen(text) + 1;
  char* copy = static_cast<char*>(Alloc(n));
  if (copy == nullptr) FailOutOfMemory();
  memcpy(copy, text, n);
  return copy;
}

WideChar* CopyOfW(const WideChar* text) {
  size_t n = LengthW(text) + 1;
  WideChar* copy = static_cast<WideChar*>(Alloc(n * sizeof(WideChar)));
  if (copy == nullptr) FailOutOfMemory();
  memcpy(copy, text, n * sizeof(WideChar));
  return copy;
}
