// Text for the terminal. Names, paths and archive texts come from archives
// and file systems that anyone may have made: a name holding ESC [2K ESC [1A
// would erase and rewrite lines of the screen if it reached the terminal as
// it is. So everything the console front end and kivpack show of such text
// goes through EscapeForTerminal (the other operations here convert to UTF-8
// and then call it).
//
// The form shown: every control character becomes a backslash, 'x' and two
// lowercase hex digits of its code point: ESC is \x1b, a tab \x09, a line
// feed \x0a. Control characters are C0 (U+0000..U+001F), DEL (U+007F) and C1
// (U+0080..U+009F); C1 is decided on decoded code points, so that the bytes
// 0x80..0x9F that continue a UTF-8 sequence stay part of their character. A
// byte that is no part of well-formed UTF-8 (a stray continuation byte, an
// overlong form, an encoded surrogate, a cut sequence) is shown the same way
// with its byte value. Everything else passes unchanged, backslashes too
// (they separate the archive's paths), so the form is for reading and is not
// reversible.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdio>

#include "platform/strings.h"

// Room that escaping length bytes of UTF-8 may need: each byte becomes at
// most four, plus the terminator.
constexpr size_t TerminalTextSize(size_t length) { return 4 * length + 1; }

// Escapes length bytes of UTF-8 (zero bytes included, shown as \x00) into
// out: at most size - 1 bytes and a terminator, never cutting a character or
// an escape. With keepLineFeeds a '\n' passes as a line break (for the
// system's own message texts, which break lines on purpose). True when
// everything fit; size 0 writes nothing and gives false.
bool EscapeForTerminal(const char* utf8, size_t length, char* out, size_t size,
                       bool keepLineFeeds = false);

// Whether length bytes of text are well-formed UTF-8 in the sense above.
bool IsWellFormedUtf8(const char* text, size_t length);

// A NUL-terminated ANSI text (the engine's names and messages; at most
// FORMAT_BUFFER_SIZE - 1 bytes are taken) or UTF-16 text (at most
// NAME_BUFFER_SIZE - 1 units) converted to UTF-8 and escaped (with
// keepLineFeeds as EscapeForTerminal).
bool AnsiForTerminal(const char* ansi, char* out, size_t size, bool keepLineFeeds = false);
bool WideForTerminal(const WideChar* wide, char* out, size_t size);
// A name the engine gives in both forms: the wide one when there is one (it
// keeps what the ANSI code page cannot), otherwise the ANSI one. With
// slashes, the archive's backslash separators are shown as '/'.
bool NameForTerminal(const char* ansi, const WideChar* wide, char* out, size_t size,
                     bool slashes = false);

// The entry the engine is working on, for the messages and questions that
// name it: its ANSI name as they give it, and its wide form (empty when the
// archive has none), which keeps what the ANSI code page cannot. Set for
// every entry, so it only copies; the terminal form is made when a text
// names the entry.
struct TerminalEntryName {
  char Ansi[NAME_BUFFER_SIZE] = {};
  WideChar Wide[NAME_BUFFER_SIZE] = {};
  // '/' between folders, in the name and in a path in front of it.
  bool Slashes = false;
  void Set(const char* ansi, const WideChar* wide);
};

// An ANSI name or path as terminal text (AnsiForTerminal), but where it is
// entry's name, or a path ending in it after a separator, with the name as
// NameForTerminal shows entry's forms. entry may be null.
bool PathForTerminal(const char* ansi, const TerminalEntryName* entry, char* out, size_t size);

// Formats format (a message of the system's table, ANSI) with args as
// FormatStringV does, for the terminal: what each conversion yields (a name,
// a path) is escaped; the text of the format itself keeps its line breaks.
// A plain %s whose argument is entry's ANSI name, or a path ending in it,
// shows the name as PathForTerminal does (so a name the code page cannot
// hold is not shown as '?'). The result is cut at size - 1 bytes, between characters;
// TerminalTextSize(FORMAT_BUFFER_SIZE) holds what FormatStringV would give.
void FormatForTerminal(char* out, size_t size, const char* format, va_list args,
                       const TerminalEntryName* entry = nullptr);

// Writes an ANSI text of length bytes (an archive comment: several lines,
// zero bytes possible) to stream line by line: LF and CR LF end a line, and
// every other control character in a line is escaped. The last line gets a
// line end when it has none.
void PrintTextForTerminal(FILE* stream, const char* ansi, size_t length);
