// String primitives, text lists and the UTF-8 / UTF-16 helpers.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdint>

// One UTF-16 code unit, on every target.
using WideChar = char16_t;

// Names and paths are held in buffers of this many characters (1023 and the
// terminator); formatted texts are cut at this many bytes.
constexpr size_t NAME_BUFFER_SIZE = 1024;
constexpr size_t FORMAT_BUFFER_SIZE = 1024;

// Equality tests: 0 when equal, -1 otherwise. They give no ordering.
int CompareBytes(const void* a, const void* b, size_t n);
int CompareText(const char* a, const char* b);
// At most n characters, stopping after a terminator common to both.
int CompareTextN(const char* a, const char* b, size_t n);
int CompareTextW(const WideChar* a, const WideChar* b);
int CompareTextNW(const WideChar* a, const WideChar* b, size_t n);

// Wide counterparts of strlen, strcpy and strcat.
size_t LengthW(const WideChar* text);
WideChar* CopyW(WideChar* destination, const WideChar* source);
WideChar* AppendW(WideChar* destination, const WideChar* source);

// Copies on the heap that the caller frees with Free; running out of memory
// is fatal.
char* CopyOf(const char* text);
WideChar* CopyOfW(const WideChar* text);

// Copies until the terminator has been copied or n characters have been:
// never pads, and a source of n characters or more leaves destination
// without a terminator.
void CopyBounded(char* destination, const char* source, size_t n);
void CopyBoundedW(WideChar* destination, const WideChar* source, size_t n);
// Copies at most n - 1 characters and always terminates; n == 0 does nothing.
void CopyTruncated(char* destination, const char* source, size_t n);
void CopyTruncatedW(WideChar* destination, const WideChar* source, size_t n);

// value in decimal digits, no separators, into out (room for 21 bytes).
// Divides in 32-bit pieces: a 32-bit build then needs no 64-bit division,
// which is a library call there.
void FormatDecimal64(uint64_t value, char* out);

// First / last occurrence of c; a zero c finds nothing (the terminator is
// never found). Null when absent.
const char* FindChar(const char* text, char c);
const char* FindLastChar(const char* text, char c);
const WideChar* FindCharW(const WideChar* text, WideChar c);
const WideChar* FindLastCharW(const WideChar* text, WideChar c);
// First character of text that is one of set, or null.
const char* FindAnyOf(const char* text, const char* set);
inline char* FindChar(char* text, char c) {
  return const_cast<char*>(FindChar(static_cast<const char*>(text), c));
}
inline char* FindLastChar(char* text, char c) {
  return const_cast<char*>(FindLastChar(static_cast<const char*>(text), c));
}
inline WideChar* FindCharW(WideChar* text, WideChar c) {
  return const_cast<WideChar*>(FindCharW(static_cast<const WideChar*>(text), c));
}
inline WideChar* FindLastCharW(WideChar* text, WideChar c) {
  return const_cast<WideChar*>(FindLastCharW(static_cast<const WideChar*>(text), c));
}

// Leading decimal digits as a number: no sign, no spaces, 0 when text does not
// start with a digit. Too many digits wrap around modulo 2^32.
int32_t ParseDecimal(const char* text);
int32_t ParseDecimalW(const WideChar* text);

// printf-style formatting with the Windows wsprintf rules (%s, %d, %u, %c,
// %x, %08x, %.*s; '*' is taken for width and precision) into buffer, which
// must hold FORMAT_BUFFER_SIZE bytes; the result is cut there and always
// terminated. Returns its length. The same on every target.
int FormatString(char* buffer, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;
int FormatStringV(char* buffer, const char* format, va_list args);

// wide, or the empty wide string when wide is null.
const WideChar* EmptyIfNull(const WideChar* wide);

// Every character in 0x20..0x7F; the empty (or null) string gives true.
bool IsPrintableAscii(const char* text);
bool IsPrintableAsciiW(const WideChar* text);

// Stores up to n UTF-16 units as little-endian byte pairs, stopping after a
// zero unit: a byte order that does not depend on the machine.
void WideToRaw(const WideChar* wide, uint8_t* destination, size_t n);
void RawToWide(const uint8_t* bytes, WideChar* destination, size_t n);

// Decodes UTF-8 into at most size - 1 units and a terminator. A malformed or
// cut sequence, or a code point above 0x10FFFF, ends the decoding there;
// a character without room ends it before that character. Overlong forms and
// encoded surrogates are stored as decoded. Size 0 writes nothing. Returns the
// position in text where decoding stopped.
const char* Utf8ToWide(const char* text, WideChar* destination, size_t size);

// Encodes UTF-16 as UTF-8 into at most size - 1 bytes and a terminator,
// never cutting a character. An unpaired surrogate becomes U+FFFD. Returns
// true when the whole text fit; size 0 writes nothing and returns false.
bool WideToUtf8(const WideChar* wide, char* destination, size_t size);
