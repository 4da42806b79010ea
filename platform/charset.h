// Character sets: the ANSI and OEM code pages, UTF-16, locale comparison and
// double-byte stepping. On Windows these are the system's services; elsewhere
// built-in tables stand in (ANSI = Windows-1252, OEM = code page 437).
#pragma once
#include <cstddef>

#include "platform/strings.h"

// Whole-string conversions including the terminator; size is the room of
// destination in units (AnsiToWide) or bytes (WideToAnsi). True when anything
// was converted. Characters without an ANSI form become the default character
// '?'. A result that does not fit is cut at size - 1, terminated, and false is
// returned; size 0 writes nothing.
bool AnsiToWide(const char* text, WideChar* destination, size_t size);
bool WideToAnsi(const WideChar* wide, char* destination, size_t size);

// Names as the system hands them out (a command line, a folder listing) to
// the engine's wide form and back.
//  - Windows: the text is UTF-8 (the system's names are UTF-16 already).
//  - POSIX: the text is the name's own bytes, which need not be UTF-8, and
//    only '/' separates in it. Valid UTF-8 decodes as itself; every byte of
//    anything else becomes the unit U+DC00 + byte (U+DC80..U+DCFF, unpaired
//    surrogates that no valid UTF-8 gives), and a backslash, which the engine
//    takes for a separator, becomes U+DC5C. WideToNameText maps those units
//    back to their bytes and both separators to '/', so a name read from the
//    disk (and stored in an archive in its wide form) comes back byte for
//    byte on the same system.
// NameTextToWide: false when the result did not fit (cut, terminated).
// WideToNameText: false when it did not fit (never cutting a character).
bool NameTextToWide(const char* text, WideChar* wide, size_t size);
bool WideToNameText(const WideChar* wide, char* text, size_t size);

// A name given as text (see NameTextToWide: a command line, the builder's
// inputs) in the two forms the engine takes: the wide one is what the
// platform opens, the ANSI one names it in messages and serves systems
// without wide names ("?" when the code page can express nothing of it, so
// that it is never empty).
struct PlatformName {
  explicit PlatformName(const char* utf8);
  char Ansi[NAME_BUFFER_SIZE];
  WideChar Wide[NAME_BUFFER_SIZE];
};

// Whole-string conversions between the OEM and the ANSI code page; the result
// has the same length in bytes, and destination may be source.
void OemToAnsi(const char* source, char* destination);
void AnsiToOem(const char* source, char* destination);
// OemToAnsi into one process-wide buffer of 1024 bytes, overwritten by the
// next call. A longer source is cut at 1023 bytes.
const char* OemToAnsiTemp(const char* source);

// Case-insensitive comparison of ANSI strings under the user's locale:
// -1 less, 0 equal, 1 greater, -2 when the comparison itself fails (callers
// treat that as unequal). The N form compares at most n characters of each,
// stopping at a terminator.
int CompareNoCase(const char* a, const char* b);
int CompareNoCaseN(const char* a, const char* b, size_t n);

// Upper-casing of one character of the ANSI code page.
char UpperCharAnsi(char c);
// c as a character of the OEM code page, upper-cased through the ANSI code
// page and converted back.
char UpperCharOem(char c);
// 'i' becomes 'I' whatever the locale; anything else goes through
// UpperCharOem.
char UpperChar(char c);

// Lead bytes of the ANSI code page. The double-byte aware operations consult
// LeadByte only when MultiByteCodePage is set; tests may replace the table
// (and put the old one back) to act as a double-byte code page.
struct DbcsInfo {
  bool LeadByte[256];
  bool MultiByteCodePage;
};
extern DbcsInfo DbcsTable;

// Fills DbcsTable from the system's ANSI code page.
void InitDbcs();

inline bool IsLeadByte(char c) {
  return DbcsTable.MultiByteCodePage && DbcsTable.LeadByte[static_cast<unsigned char>(c)];
}

// The start of the character after the one at p: two bytes for a lead byte
// with a trail byte, otherwise one. Never steps past the terminator, so a lead
// byte just before it is a character of one byte.
inline const char* NextChar(const char* p) {
  return IsLeadByte(p[0]) && p[1] != 0 ? p + 2 : p + 1;
}
inline char* NextChar(char* p) { return IsLeadByte(p[0]) && p[1] != 0 ? p + 2 : p + 1; }

// First / last position of the single-byte character c, stepping over
// double-byte characters whole so that a trail byte equal to c is not found.
// Null when absent (the terminator is never found).
const char* FindCharDbcs(const char* text, char c);
const char* FindLastCharDbcs(const char* text, char c);
inline char* FindCharDbcs(char* text, char c) {
  return const_cast<char*>(FindCharDbcs(static_cast<const char*>(text), c));
}
inline char* FindLastCharDbcs(char* text, char c) {
  return const_cast<char*>(FindLastCharDbcs(static_cast<const char*>(text), c));
}
