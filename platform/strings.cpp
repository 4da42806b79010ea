#include "platform/strings.h"

#include <cstring>

int CompareBytes(const void* a, const void* b, size_t n) {
  return n == 0 || memcmp(a, b, n) == 0 ? 0 : -1;
}

int CompareText(const char* a, const char* b) { return strcmp(a, b) == 0 ? 0 : -1; }

int CompareTextN(const char* a, const char* b, size_t n) {
  return strncmp(a, b, n) == 0 ? 0 : -1;
}

int CompareTextW(const WideChar* a, const WideChar* b) {
  for (;; a++, b++) {
    if (*a != *b) return -1;
    if (*a == 0) return 0;
  }
}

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

WideChar* CopyW(WideChar* destination, const WideChar* source) {
  size_t i = 0;
  do {
    destination[i] = source[i];
  } while (source[i++] != 0);
  return destination;
}

WideChar* AppendW(WideChar* destination, const WideChar* source) {
  CopyW(destination + LengthW(destination), source);
  return destination;
}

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

const char* FindChar(const char* text, char c) {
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
  uint32_t value = 0;
  for (; *text >= '0' && *text <= '9'; text++) value = value * 10 + uint32_t(*text - '0');
  return int32_t(value);
}

int32_t ParseDecimalW(const WideChar* text) {
  uint32_t value = 0;
  for (; *text >= u'0' && *text <= u'9'; text++) value = value * 10 + uint32_t(*text - u'0');
  return int32_t(value);
}

const WideChar* EmptyIfNull(const WideChar* wide) { return wide != nullptr ? wide : u""; }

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

void WideToRaw(const WideChar* wide, uint8_t* destination, size_t n) {
  for (size_t i = 0; i < n; i++) {
    WideChar c = wide[i];
    destination[2 * i] = uint8_t(c);
    destination[2 * i + 1] = uint8_t(c >> 8);
    if (c == 0) break;
  }
}

void RawToWide(const uint8_t* bytes, WideChar* destination, size_t n) {
  for (size_t i = 0; i < n; i++) {
    WideChar c = WideChar(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    destination[i] = c;
    if (c == 0) break;
  }
}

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
      if (room - out < 1) break;
      destination[out++] = WideChar(code);
    } else {
      if (code > 0x10FFFF || room - out < 2) break;
      destination[out++] = WideChar(0xD800 + ((code - 0x10000) >> 10));
      destination[out++] = WideChar(0xDC00 + (code & 0x3FF));
    }
    p += 1 + extra;
  }
  destination[out] = 0;
  return reinterpret_cast<const char*>(p);
}

bool WideToUtf8(const WideChar* wide, char* destination, size_t size) {
  if (size == 0) return false;
  size_t room = size - 1;
  size_t out = 0;
  uint8_t* d = reinterpret_cast<uint8_t*>(destination);
  for (size_t i = 0; wide[i] != 0; i++) {
    uint32_t code = wide[i];
    if (code >= 0xD800 && code < 0xDC00 && wide[i + 1] >= 0xDC00 && wide[i + 1] < 0xE000) {
      code = 0x10000 + ((code - 0xD800) << 10) + (wide[i + 1] - 0xDC00u);
      i++;
    } else if (code >= 0xD800 && code < 0xE000) {
      code = 0xFFFD;  // an unpaired surrogate has no UTF-8 form
    }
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
