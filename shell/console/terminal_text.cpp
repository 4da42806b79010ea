#include "shell/console/terminal_text.h"

#include <cstdint>
#include <cstring>

#include "platform/charset.h"
#include "shell/console/terminal.h"

namespace {

// Appends whole pieces while they fit; after the first that does not, nothing
// more is taken, so the result is a prefix of the full text.
struct Output {
  char* Text;
  size_t Size;
  size_t Length;
  bool Full;

  bool Put(const char* piece, size_t n) {
    if (Full || Size - 1 - Length < n) {
      Full = true;
      return false;
    }
    memcpy(Text + Length, piece, n);
    Length += n;
    Text[Length] = 0;
    return true;
  }
};

bool IsControl(uint32_t code) { return code < 0x20 || code == 0x7F || (code >= 0x80 && code <= 0x9F); }

bool IsContinuation(uint8_t b) { return (b & 0xC0) == 0x80; }

// The length of the well-formed UTF-8 sequence at p (n bytes available) and
// its code point; 0 when the bytes there form none. Overlong forms,
// surrogates and code points above U+10FFFF are not well-formed: a lenient
// reading of C0 9B would otherwise give ESC.
size_t DecodeUtf8(const uint8_t* p, size_t n, uint32_t* code) {
  uint8_t lead = p[0];
  if (lead < 0x80) {
    *code = lead;
    return 1;
  }
  size_t extra;
  uint32_t value, minimum;
  if ((lead & 0xE0) == 0xC0) {
    extra = 1, value = lead & 0x1Fu, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2, value = lead & 0x0Fu, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3, value = lead & 0x07u, minimum = 0x10000;
  } else {
    return 0;
  }
  if (n < extra + 1) return 0;
  for (size_t i = 1; i <= extra; i++) {
    if (!IsContinuation(p[i])) return 0;
    value = value << 6 | (p[i] & 0x3Fu);
  }
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value < 0xE000)) return 0;
  *code = value;
  return extra + 1;
}

bool PutEscape(Output& out, uint32_t value) {
  static const char HEX[] = "0123456789abcdef";
  char escape[4] = {'\\', 'x', HEX[(value >> 4) & 0xF], HEX[value & 0xF]};
  return out.Put(escape, sizeof(escape));
}

void EscapeInto(Output& out, const char* utf8, size_t length, bool keepLineFeeds) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(utf8);
  size_t i = 0;
  while (i < length && !out.Full) {
    uint32_t code;
    size_t n = DecodeUtf8(p + i, length - i, &code);
    if (n == 0) {
      PutEscape(out, p[i]);
      i++;
    } else if (code == '\n' && keepLineFeeds) {
      out.Put("\n", 1);
      i++;
    } else if (IsControl(code)) {
      PutEscape(out, code);
      i += n;
    } else {
      out.Put(utf8 + i, n);
      i += n;
    }
  }
}

void AnsiInto(Output& out, const char* ansi, bool keepLineFeeds) {
  WideChar wide[FORMAT_BUFFER_SIZE];
  AnsiToWide(ansi, wide, FORMAT_BUFFER_SIZE);
  char utf8[3 * FORMAT_BUFFER_SIZE + 1];
  WideToUtf8(wide, utf8, sizeof(utf8));
  EscapeInto(out, utf8, strlen(utf8), keepLineFeeds);
}

// Formats one conversion (its text from '%' to the type letter, with any '*'
// already replaced by its number) with one argument.
int FormatOne(char* buffer, const char* conversion, ...) {
  va_list args;
  va_start(args, conversion);
  int length = FormatStringV(buffer, conversion, args);
  va_end(args);
  return length;
}

// A %s argument that names the entry (the name alone or a path ending in
// it): the path before the name as usual, then the name's shown form. False
// when the argument is something else.
bool PutEntryName(Output& out, const char* argument, const TerminalEntryName& entry) {
  size_t n = strlen(entry.Ansi), length = strlen(argument);
  if (n == 0 || length < n || length >= FORMAT_BUFFER_SIZE ||
      strcmp(argument + length - n, entry.Ansi) != 0)
    return false;
  size_t folder = length - n;
  if (folder > 0 && argument[folder - 1] != '\\' && argument[folder - 1] != '/') return false;
  char path[FORMAT_BUFFER_SIZE];
  memcpy(path, argument, folder);
  path[folder] = 0;
  if (entry.Slashes)
    for (char* c = path; *c != 0; c++)
      if (*c == '\\') *c = '/';
  AnsiInto(out, path, false);
  char shown[TerminalTextSize(NAME_BUFFER_SIZE)];
  NameForTerminal(entry.Ansi, entry.Wide, shown, sizeof(shown), entry.Slashes);
  out.Put(shown, strlen(shown));
  return true;
}

}  // namespace

bool IsWellFormedUtf8(const char* text, size_t length) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(text);
  uint32_t code;
  for (size_t i = 0; i < length;) {
    size_t n = DecodeUtf8(p + i, length - i, &code);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

bool EscapeForTerminal(const char* utf8, size_t length, char* out, size_t size,
                       bool keepLineFeeds) {
  if (size == 0) return false;
  out[0] = 0;
  Output o{out, size, 0, false};
  EscapeInto(o, utf8, length, keepLineFeeds);
  return !o.Full;
}

bool AnsiForTerminal(const char* ansi, char* out, size_t size, bool keepLineFeeds) {
  if (size == 0) return false;
  out[0] = 0;
  Output o{out, size, 0, false};
  AnsiInto(o, ansi, keepLineFeeds);
  return !o.Full;
}

bool WideForTerminal(const WideChar* wide, char* out, size_t size) {
  if (size == 0) return false;
  char utf8[3 * NAME_BUFFER_SIZE + 1];
  WideChar bounded[NAME_BUFFER_SIZE];
  CopyTruncatedW(bounded, wide, NAME_BUFFER_SIZE);
  WideToUtf8(bounded, utf8, sizeof(utf8));
  return EscapeForTerminal(utf8, strlen(utf8), out, size);
}

void TerminalEntryName::Set(const char* ansi, const WideChar* wide) {
  CopyTruncated(Ansi, ansi, sizeof(Ansi));
  CopyTruncatedW(Wide, wide != nullptr ? wide : u"", NAME_BUFFER_SIZE);
}

bool PathForTerminal(const char* ansi, const TerminalEntryName* entry, char* out, size_t size) {
  if (size == 0) return false;
  out[0] = 0;
  Output o{out, size, 0, false};
  if (entry == nullptr || !PutEntryName(o, ansi, *entry)) AnsiInto(o, ansi, false);
  return !o.Full;
}

bool NameForTerminal(const char* ansi, const WideChar* wide, char* out, size_t size,
                     bool slashes) {
  if (wide != nullptr && wide[0] != 0) {
    if (!slashes) return WideForTerminal(wide, out, size);
    WideChar copy[NAME_BUFFER_SIZE];
    CopyTruncatedW(copy, wide, NAME_BUFFER_SIZE);
    for (WideChar* c = copy; *c != 0; c++)
      if (*c == u'\\') *c = u'/';
    return WideForTerminal(copy, out, size);
  }
  if (!slashes) return AnsiForTerminal(ansi, out, size);
  // Slashes are asked for on POSIX, whose ANSI code page is the built-in
  // single-byte one: a backslash there is always a separator.
  char copy[NAME_BUFFER_SIZE];
  CopyTruncated(copy, ansi, sizeof(copy));
  for (char* c = copy; *c != 0; c++)
    if (*c == '\\') *c = '/';
  return AnsiForTerminal(copy, out, size);
}

void FormatForTerminal(char* out, size_t size, const char* format, va_list args,
                       const TerminalEntryName* entry) {
  if (size == 0) return;
  out[0] = 0;
  Output o{out, size, 0, false};
  char literal[FORMAT_BUFFER_SIZE];
  size_t literalLength = 0;
  auto flushLiteral = [&]() {
    literal[literalLength] = 0;
    AnsiInto(o, literal, true);
    literalLength = 0;
  };
  const char* f = format;
  while (*f != 0) {
    if (*f != '%' || f[1] == '%') {
      if (literalLength + 1 >= sizeof(literal)) flushLiteral();
      literal[literalLength++] = *f;
      f += *f == '%' ? 2 : 1;
      continue;
    }
    flushLiteral();
    // The conversion as FormatStringV reads it: flags, width, precision,
    // size letters, type. A '*' takes its number from the arguments here, so
    // that the conversion is formatted with its value alone.
    char conversion[64];
    size_t s = 0;
    conversion[s++] = *f++;
    while (*f == '-' || *f == '0' || *f == '#') conversion[s++] = *f++;
    auto count = [&]() {
      if (*f == '*') {
        f++;
        s += size_t(snprintf(conversion + s, sizeof(conversion) - s - 8, "%d", va_arg(args, int)));
      } else {
        while (*f >= '0' && *f <= '9' && s < 40) conversion[s++] = *f++;
        while (*f >= '0' && *f <= '9') f++;
      }
    };
    count();
    if (*f == '.') {
      conversion[s++] = *f++;
      count();
    }
    while (*f == 'l' || *f == 'h') f++;
    char type = *f;
    if (type == 0) break;
    f++;
    if (FindChar("cdiuxX", type) == nullptr && type != 's') {
      // As in FormatStringV: an unknown conversion is the character itself.
      literal[literalLength++] = type;
      continue;
    }
    conversion[s++] = type;
    conversion[s] = 0;
    char piece[FORMAT_BUFFER_SIZE];
    if (type == 's') {
      const char* argument = va_arg(args, const char*);
      if (entry != nullptr && s == 2 && argument != nullptr && PutEntryName(o, argument, *entry))
        continue;
      FormatOne(piece, conversion, argument);
    } else
      FormatOne(piece, conversion, va_arg(args, int));
    AnsiInto(o, piece, false);
  }
  flushLiteral();
}

void PrintTextForTerminal(FILE* stream, const char* ansi, size_t length) {
  char piece[FORMAT_BUFFER_SIZE];
  char shown[TerminalTextSize(FORMAT_BUFFER_SIZE)];
  size_t i = 0;
  while (i < length) {
    size_t end = i;
    while (end < length && ansi[end] != '\n') end++;
    size_t next = end < length ? end + 1 : end;
    if (end > i && end < length && ansi[end - 1] == '\r') end--;
    // The line in pieces that the conversion takes: up to a zero byte, and
    // never more than a buffer, ending between characters.
    while (i < end) {
      if (ansi[i] == 0) {
        EscapeForTerminal(ansi + i, 1, shown, sizeof(shown));
        WriteText(stream, shown, strlen(shown));
        i++;
        continue;
      }
      size_t n = 0;
      while (i + n < end && ansi[i + n] != 0 && n < sizeof(piece) - 2) {
        size_t step = IsLeadByte(ansi[i + n]) && i + n + 1 < end && ansi[i + n + 1] != 0 ? 2 : 1;
        memcpy(piece + n, ansi + i + n, step);
        n += step;
      }
      piece[n] = 0;
      AnsiForTerminal(piece, shown, sizeof(shown));
      WriteText(stream, shown, strlen(shown));
      i += n;
    }
    WriteText(stream, "\n", 1);
    i = next;
  }
}
