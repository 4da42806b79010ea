// Taking Windows-style paths apart and making archived names safe to create.
// Nothing here touches the file system. Narrow paths are ANSI; operations
// marked "by characters" step over double-byte characters whole (NextChar),
// so that a trail byte equal to '\', ':' or '.' is never taken for one.
#pragma once
#include <cstddef>

#include "platform/strings.h"

inline bool IsPathSeparator(char c) { return c == '\\' || c == '/'; }
inline bool IsPathSeparatorW(WideChar c) { return c == u'\\' || c == u'/'; }
inline bool IsDriveSeparator(char c) { return c == ':'; }
inline bool IsDriveSeparatorW(WideChar c) { return c == u':'; }

// The name after the last separator (by characters). Without a separator:
// after a leading "X:" drive, else path itself.
const char* NamePartOf(const char* path);
const WideChar* NamePartOfW(const WideChar* path);
inline char* NamePartOf(char* path) {
  return const_cast<char*>(NamePartOf(static_cast<const char*>(path)));
}
inline WideChar* NamePartOfW(WideChar* path) {
  return const_cast<WideChar*>(NamePartOfW(static_cast<const WideChar*>(path)));
}

// Start of the last character (by characters); path itself when empty.
const char* PointToLastChar(const char* path);
inline char* PointToLastChar(char* path) {
  return const_cast<char*>(PointToLastChar(static_cast<const char*>(path)));
}

// The folder part of path with its ending separator, cut to size - 1 bytes and
// terminated (size 0 writes nothing).
void GetPathPart(const char* path, char* buffer, size_t size);

// Cuts path in place before its name: "C:\name" -> "C:\", "dir\name" -> "dir",
// "\name" -> "\", "name" -> "".
void RemoveName(char* path);

// The last dot of the name part (by characters), or null.
const char* GetExtension(const char* name);
inline char* GetExtension(char* name) {
  return const_cast<char*>(GetExtension(static_cast<const char*>(name)));
}
// True when the text after GetExtension's dot equals ext, ignoring case.
bool HasExtension(const char* name, const char* ext);

// Whether nameW (when non-null and non-empty), else name, has '*' or '?'.
bool HasWildcards(const char* name, const WideChar* nameW);

// "X:" with X a letter after UpperChar.
bool IsDriveLetter(const char* path);

// The root of path into root (size bytes, terminated): "X:\" for a drive,
// "\\server\share\" for a share, else empty.
void PathRootOf(const char* path, char* root, size_t size);

// The version after the last ';' of name (by characters) and, when that gives
// 0, of nameW; with cut set, the names are cut at their ';'. 0 without one.
int SplitVersion(char* name, WideChar* nameW, bool cut);

// Removes whatever could make an archived name point outside the destination
// folder, or at the destination itself: drives, shares and device prefixes,
// leading separators, parent references and current-folder (".") components.
// The result is relative and has no ".." component; a name made of nothing
// else becomes empty. When destination is non-null the result is copied
// there, at most 1023 characters and the terminator, without any "."
// component, and destination is returned (it may be source itself). Without
// a destination the result is a pointer into source: the leading "." parts
// are skipped, and ones further in ("a\.\b", harmless, the same as "a\b")
// stay, since taking them out needs a copy.
const char* SanitizePath(const char* source, char* destination);
const WideChar* SanitizePathW(const WideChar* source, WideChar* destination);

// False for names that Windows cannot create: empty, wildcard and reserved
// characters, control bytes, a colon after the second byte, a space before a
// separator (by characters).
bool IsNameValid(const char* name);
// Replaces, in place, what IsNameValid rejects by underscores; a drive colon
// in the second byte stays (by characters).
void MakeNameValid(char* name);

// Every '/' becomes '\' (by characters).
void ConvertSlashes(char* path);
