#include "shell/core/text_format.h"

#include <cstring>

#include "platform/memory.h"
#include "platform/strings.h"

namespace {

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// Whether text begins with the lower-case word, ignoring ASCII case.
bool StartsWithNoCase(const char* text, const char* word) {
  for (; *word != 0; text++, word++)
    if (LowerAscii(*text) != *word) return false;
  return true;
}

constexpr char STYLE[] = "<style>body{font-family:\"Arial\";font-size:12;}</style>";
constexpr char CHARSET_HEAD[] =
    "<head><meta http-equiv=\"content-type\" content=\"text/html; charset=";
constexpr char CHARSET_TAIL[] = "utf-8\"></head>";

// Appends to a bounded buffer, always terminated.
struct Writer {
  char* Out;
  size_t Capacity;
  size_t Length = 0;
  void Put(char c) {
    if (Length + 1 < Capacity) Out[Length++] = c;
    Out[Length] = 0;
  }
  void Put(const char* text) {
    while (*text != 0) Put(*text++);
  }
};

bool IsLineBreak(const char* p) { return p[0] == '\r' && p[1] == '\n'; }

// A '<' opens a tag only before a letter, '/', '!' or '?' (as a browser
// reads it); "a < b" in a text is text.
bool OpensTag(const char* p) {
  char c = LowerAscii(p[1]);
  return (c >= 'a' && c <= 'z') || c == '/' || c == '!' || c == '?';
}

// The line breaks a block's tag asks for: a list, its items, a division, a
// table row and a heading start on a line of their own; what follows a
// list, a division or a heading too, a heading with a blank line as after
// a paragraph. The end of an item or a row asks for nothing: the next one
// starts its line (so "</li><br><br><li>" stays one blank line).
int BlockBreaks(const char* tag) {
  bool closing = tag[1] == '/';
  const char* name = tag + (closing ? 2 : 1);
  if (LowerAscii(name[0]) == 'h' && name[1] >= '1' && name[1] <= '6' && name[2] == '>')
    return closing ? 2 : 1;
  constexpr const char* LINES[] = {"ul>", "ol>", "div>"};
  for (const char* block : LINES)
    if (StartsWithNoCase(name, block)) return 1;
  if (!closing && (StartsWithNoCase(name, "li>") || StartsWithNoCase(name, "tr>"))) return 1;
  return 0;
}

// The output ends with at least count line breaks, or is empty. Every tag
// that asks for this is at least as long as what it adds, so the output
// stays within the input's length.
void EnsureBreaks(char* out, size_t& n, int count) {
  if (n == 0) return;
  int have = 0;
  for (size_t i = n; i >= 2 && have < count && out[i - 1] == '\n' && out[i - 2] == '\r'; i -= 2)
    have++;
  for (; have < count; have++) {
    out[n++] = '\r';
    out[n++] = '\n';
  }
}

}  // namespace

bool IsHtml(const char* text) {
  for (const char* p = text; *p != 0; p++) {
    if (p[0] != '<' || p[1] != '/') continue;
    for (int k = 2; k <= 19 && p[k] != 0; k++)
      if (p[k] == '>') return true;
  }
  return false;
}

void PlainToHtml(char* buffer, size_t capacity) {
  if (capacity == 0) return;
  char* out = static_cast<char*>(Alloc(capacity));
  if (out == nullptr) return;
  Writer w{out, capacity};
  w.Put(STYLE);
  for (const char* p = buffer; *p != 0;) {
    if (IsLineBreak(p) && IsLineBreak(p + 2)) {
      while (IsLineBreak(p + 2)) {
        w.Put("<br>");
        p += 2;
      }
      p += 2;
    } else if (*p == ' ' && p > buffer && p[-1] == ' ') {
      w.Put("&nbsp;");
      p++;
    } else {
      w.Put(*p++);
    }
  }
  memcpy(buffer, out, w.Length + 1);
  Free(out);
}

char* HtmlToPlain(const char* text) {
  size_t length = strlen(text);
  char* out = static_cast<char*>(Alloc(length + 1));
  if (out == nullptr) return nullptr;
  bool html = IsHtml(text);
  size_t n = 0;
  const char* p = text;
  while (*p != 0) {
    if (*p == '<' && OpensTag(p)) {
      if (StartsWithNoCase(p, "</p>")) {
        memcpy(out + n, "\r\n\r\n", 4);
        n += 4;
      } else if (StartsWithNoCase(p, "<br>")) {
        out[n++] = '\r';
        out[n++] = '\n';
      } else if (int breaks = BlockBreaks(p); breaks > 0) {
        EnsureBreaks(out, n, breaks);
      }
      if (StartsWithNoCase(p, "<style>")) {
        const char* end = p + 7;
        while (*end != 0 && !StartsWithNoCase(end, "</style>")) end++;
        p = *end != 0 ? end + 8 : end;
      } else {
        const char* end = FindChar(p, '>');
        p = end != nullptr ? end + 1 : p + strlen(p);
      }
      continue;
    }
    char c = *p++;
    if (html && (c == '\r' || c == '\n')) {
      // A line of the source is no line of the rendering; at the start of
      // one it adds nothing.
      c = ' ';
      if (n == 0 || out[n - 1] == '\n') continue;
    } else if (html && c == '&') {
      const char* end = nullptr;
      for (int k = 1; k <= 19 && p[k - 1] != 0; k++)
        if (p[k - 1] == ';') {
          end = p + k;
          break;
        }
      if (end != nullptr) {
        p = end;
        continue;
      }
    }
    if (c == ' ' && n > 0 && out[n - 1] == ' ') continue;
    out[n++] = c;
  }
  out[n] = 0;
  return out;
}

size_t BuildHtmlDocument(const char* text, bool utf8, char* out, size_t capacity) {
  if (capacity == 0) return 0;
  bool html = IsHtml(text);
  Writer w{out, capacity};
  w.Put("<html>");
  size_t charset = 0;
  if (utf8) {
    w.Put(CHARSET_HEAD);
    charset = w.Length;
    w.Put(CHARSET_TAIL);
  }
  const char* body = text;
  while (*body == ' ') body++;
  if (StartsWithNoCase(body, "<html>")) {
    w.Put(body + 6);
  } else {
    w.Put(text);
    w.Put("</html>");
  }
  if (!html) {
    PlainToHtml(out, capacity);
    // The style element now stands in front of the declaration.
    if (utf8) charset += sizeof(STYLE) - 1;
  }
  return charset;
}
