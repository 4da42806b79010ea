#include "platform/paths.h"

#include <cstring>

#include "platform/charset.h"

namespace {

template <typename C>
bool IsSeparator(C c) {
  return c == C('\\') || c == C('/');
}

}  // namespace

const char* NamePartOf(const char* path) {
  const char* name = nullptr;
  for (const char* p = path; *p != 0; p = NextChar(p))
    if (IsPathSeparator(*p)) name = p + 1;
  if (name != nullptr) return name;
  // path[1] is read only when path[0] is a character of its own.
  if (path[0] != 0 && NextChar(path) == path + 1 && IsDriveSeparator(path[1])) return path + 2;
  return path;
}

const WideChar* NamePartOfW(const WideChar* path) {
  size_t length = LengthW(path);
  for (size_t i = length; i > 0; i--)
    if (IsPathSeparatorW(path[i - 1])) return path + i;
  if (length >= 2 && IsDriveSeparatorW(path[1])) return path + 2;
  return path;
}

const char* PointToLastChar(const char* path) {
  const char* last = path;
  for (const char* p = path; *p != 0; p = NextChar(p)) last = p;
  return last;
}

void GetPathPart(const char* path, char* buffer, size_t size) {
  if (size == 0) return;
  size_t length = size_t(NamePartOf(path) - path);
  if (length > size - 1) length = size - 1;
  memcpy(buffer, path, length);
  buffer[length] = 0;
}

void RemoveName(char* path) {
  char* name = NamePartOf(path);
  size_t offset = size_t(name - path);
  // The offset is at least 2 in the branches below, so path[1] is in the string.
  if (offset < 2 || (offset < 4 && IsDriveSeparator(path[1])))
    *name = 0;
  else
    name[-1] = 0;
}

const char* GetExtension(const char* name) { return FindLastCharDbcs(NamePartOf(name), '.'); }

bool HasExtension(const char* name, const char* ext) {
  const char* dot = GetExtension(name);
  return dot != nullptr && CompareNoCase(dot + 1, ext) == 0;
}

bool HasWildcards(const char* name, const WideChar* nameW) {
  if (nameW != nullptr && nameW[0] != 0)
    return FindCharW(nameW, u'*') != nullptr || FindCharW(nameW, u'?') != nullptr;
  if (name == nullptr) return false;
  return FindAnyOf(name, "*?") != nullptr;
}

bool IsDriveLetter(const char* path) {
  if (path[0] == 0) return false;
  char letter = UpperChar(path[0]);
  return letter >= 'A' && letter <= 'Z' && IsDriveSeparator(path[1]);
}

void PathRootOf(const char* path, char* root, size_t size) {
  if (size == 0) return;
  root[0] = 0;
  if (IsDriveLetter(path)) {
    if (size >= 4) {
      root[0] = path[0];
      root[1] = ':';
      root[2] = '\\';
      root[3] = 0;
    }
    return;
  }
  if (path[0] != '\\' || path[1] != '\\') return;
  const char* server = FindChar(path + 2, '\\');
  if (server == nullptr) return;
  const char* share = FindChar(server + 1, '\\');
  size_t length = share != nullptr ? size_t(share + 1 - path) : strlen(path);
  if (length > size - 1) length = size - 1;
  memcpy(root, path, length);
  root[length] = 0;
}

int SplitVersion(char* name, WideChar* nameW, bool cut) {
  int version = 0;
  if (name != nullptr) {
    char* semicolon = FindLastCharDbcs(name, ';');
    if (semicolon != nullptr) {
      version = ParseDecimal(semicolon + 1);
      if (cut) *semicolon = 0;
    }
  }
  if (nameW != nullptr) {
    WideChar* semicolon = FindLastCharW(nameW, u';');
    if (semicolon != nullptr) {
      if (version == 0) version = ParseDecimalW(semicolon + 1);
      if (cut) *semicolon = 0;
    }
  }
  return version;
}

namespace {

// A component of `dots` dots, then only dots and spaces, that is just those
// dots or holds a space: Windows trims trailing spaces and dots from names,
// so ".. ." acts as "..", while "..." without a space stays a name of its own.
template <typename C>
bool IsDotsComponent(const C* begin, const C* end, int dots) {
  if (end - begin < dots) return false;
  for (int i = 0; i < dots; i++)
    if (begin[i] != C('.')) return false;
  bool space = false;
  for (const C* p = begin + dots; p < end; p++) {
    if (*p == C(' '))
      space = true;
    else if (*p != C('.'))
      return false;
  }
  return end - begin == dots || space;
}

// A component that Windows resolves to the parent folder: "..", and also ".."
// followed by dots and at least one space (".. " and ".. ." act as "..").
// Three or more dots alone stay an ordinary (if odd) name.
template <typename C>
bool IsParentComponent(const C* begin, const C* end) {
  return IsDotsComponent(begin, end, 2);
}

// A component that names the folder it stands in: ".", and "." followed by
// dots and at least one space (". " and ". ." are "." once Windows has
// trimmed them), but not one that starts with "..". Such a component adds
// nothing to a name but can make the name stand for the destination itself.
template <typename C>
bool IsCurrentComponent(const C* begin, const C* end) {
  if (end - begin >= 2 && begin[1] == C('.')) return false;
  return IsDotsComponent(begin, end, 1);
}

// One character on: a double-byte character of the ANSI code page is passed
// whole, so that a trail byte is never taken for a separator.
inline const char* StepChar(const char* p) { return NextChar(p); }
inline const WideChar* StepChar(const WideChar* p) { return p + 1; }

// Takes the current-folder components out of text, in place, with the
// separator before each: "a\.\b" becomes "a\b", "a\." becomes "a".
template <typename C>
void DropCurrentComponents(C* text) {
  C* out = text;
  const C* component = text;
  bool first = true;
  for (const C* p = text;; p = StepChar(p)) {
    if (*p != 0 && !IsSeparator(*p)) continue;
    if (!IsCurrentComponent(component, p)) {
      if (!first) *out++ = component[-1];
      size_t length = size_t(p - component);
      memmove(out, component, length * sizeof(C));
      out += length;
      first = false;
    }
    if (*p == 0) break;
    component = p + 1;
  }
  *out = 0;
}

// Skips drive letters, shares and leading separators (with dots that end at a
// separator) until none is left; a name of exactly two dots becomes empty.
// The wide form also takes a share straight after a drive in the same pass.
template <typename C, bool WIDE>
const C* SkipPrefixes(const C* start) {
  while (*start != 0) {
    const C* p = start;
    bool drive = p[0] != 0 && p[1] == C(':');
    if (drive) p += 2;
    if ((!drive || WIDE) && p[0] == C('\\') && p[1] == C('\\')) {
      const C* server = p + 2;
      while (*server != 0 && *server != C('\\')) server++;
      if (*server != 0) {
        const C* share = server + 1;
        while (*share != 0 && *share != C('\\')) share++;
        if (*share != 0) p = share + 1;
      }
    }
    // Dots vanish only together with a separator after them.
    for (const C* q = p;; q++) {
      if (IsSeparator(*q))
        p = q + 1;
      else if (*q != C('.'))
        break;
    }
    if (p == start) break;
    start = p;
  }
  if (start[0] == C('.') && start[1] == C('.') && start[2] == 0) start += 2;
  return start;
}

template <typename C, bool WIDE>
const C* SanitizeStart(const C* source) {
  // Parent references framed by separators: everything up to the last one
  // goes. Each test stops at a terminator before the next byte is read.
  const C* start = source;
  for (const C* p = source; *p != 0; p++)
    if (IsSeparator(p[0]) && p[1] == C('.') && p[2] == C('.') && IsSeparator(p[3])) start = p + 4;
  for (;;) {
    start = SkipPrefixes<C, WIDE>(start);
    // What the framed scan and the prefixes leave can still hold a parent
    // reference: a trailing "a\..", or one that Windows makes of ".. ". Drop
    // everything up to the last such component and look at the rest again.
    const C* after = nullptr;
    const C* component = start;
    for (const C* p = start;; p++) {
      if (*p == 0 || IsSeparator(*p)) {
        if (IsParentComponent(component, p)) after = *p == 0 ? p : p + 1;
        if (*p == 0) break;
        component = p + 1;
      }
    }
    if (after == nullptr) {
      // A leading current-folder component (". \x", or "." alone, which
      // would be the destination itself) goes too.
      const C* end = start;
      while (*end != 0 && !IsSeparator(*end)) end++;
      if (!IsCurrentComponent(start, end)) return start;
      after = *end == 0 ? end : end + 1;
    }
    start = after;
  }
}

template <typename C>
size_t Length(const C* text) {
  size_t n = 0;
  while (text[n] != 0) n++;
  return n;
}

template <typename C, bool WIDE>
const C* Sanitize(const C* source, C* destination) {
  const C* start = SanitizeStart<C, WIDE>(source);
  if (destination == nullptr) return start;
  const size_t limit = NAME_BUFFER_SIZE - 1;
  size_t length = Length(start);
  bool cut = length > limit;
  if (cut) length = limit;
  memmove(destination, start, length * sizeof(C));
  destination[length] = 0;
  if (cut) {
    // The cut may end the text in a new "\..": clean the copy itself.
    const C* again = SanitizeStart<C, WIDE>(destination);
    memmove(destination, again, (Length(again) + 1) * sizeof(C));
  }
  DropCurrentComponents(destination);
  return destination;
}

}  // namespace

const char* SanitizePath(const char* source, char* destination) {
  return Sanitize<char, false>(source, destination);
}

const WideChar* SanitizePathW(const WideChar* source, WideChar* destination) {
  return Sanitize<WideChar, true>(source, destination);
}

namespace {

bool IsReservedChar(char c) {
  return c == '?' || c == '*' || c == '<' || c == '>' || c == '|' || c == '"' ||
         uint8_t(c) < 0x20;
}

}  // namespace

bool IsNameValid(const char* name) {
  if (name[0] == 0) return false;
  for (const char* p = name; *p != 0; p = NextChar(p)) {
    if (IsDriveSeparator(*p) && p - name >= 2) return false;
    if (IsReservedChar(*p)) return false;
    if (*p == ' ' && IsPathSeparator(p[1])) return false;
  }
  return true;
}

void MakeNameValid(char* name) {
  for (char* p = name; *p != 0; p = NextChar(p)) {
    if (IsReservedChar(*p) || (IsDriveSeparator(*p) && p - name >= 2) ||
        (*p == ' ' && IsPathSeparator(p[1])))
      *p = '_';
  }
}

void ConvertSlashes(char* path) {
  for (char* p = path; *p != 0; p = NextChar(p))
    if (*p == '/') *p = '\\';
}
