/*
 * Turns the text of a translation file into a block of keyed translations, and into errors that
 * carry line numbers. BuildTranslation runs a Builder through its steps. It reads every line into
 * texts, sizes, a direction and a code page, then opens the code page's encoder. Next it checks
 * each text against the module's messages and dialog texts and converts its translation to that
 * code page. Only when all of this passes does it emit the block and the lists of untranslated
 * texts. The Builder keeps the lines it has read and the keys already written, and writes into the
 * caller's TranslationBuild; an error raised while emitting clears the block again.
 */
#include "shell/core/translation_file.h"

#include <cstdio>
#include <cstring>
#include <set>

#include "platform/codepage.h"
#include "shell/core/dialog_texts.h"
#include "shell/core/localizer.h"
#include "shell/core/messages.h"

namespace {

// The first line of every emitted block. IsTranslationBlock compares against it without its
// terminating zero.
constexpr char BLOCK_MARKER[] = "***messages**";
// The ids of the string table (a wider range than it holds: an id without a
// text is skipped).
constexpr int FIRST_MESSAGE = 100;
constexpr int LAST_MESSAGE = 199;
// A translation for every context the English text is shown in.
constexpr int CONTEXT_ALL = -2;
// A "message:" prefix limits a line to messages. Template indices are 0 or more, so they never
// meet these negative contexts.
constexpr int CONTEXT_MESSAGE = -1;
// With this code page no encoder is opened, and translations keep their UTF-8 bytes.
constexpr unsigned CODEPAGE_UTF8 = 65001;
// Each side of a template's "size" line, width and height, must be a percentage in this range.
constexpr int SCALE_MIN = 10;
constexpr int SCALE_MAX = 1000;

struct TextLine {
  int Line;
  int Context;  // CONTEXT_ALL, CONTEXT_MESSAGE or a template's index
  std::string English;
  std::string Translation;  // UTF-8; the code page's bytes once converted
};

// Also holds the direction line: Template is then 0, and Value is "RTL" or "LTR".
struct SizeLine {
  int Line;
  int Template;
  std::string Value;
};

// Only spaces and tabs are trimmed; a line made only of them becomes empty.
std::string Trim(const std::string& text) {
  size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// ASCII case is ignored, and the lengths are compared first, so b is never read past its end.
bool SameNoCase(const std::string& a, const char* b) {
  if (a.size() != strlen(b)) return false;
  for (size_t i = 0; i < a.size(); i++) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// An exact, case-sensitive match against the template names; -1 when the name is none of them.
int TemplateIndex(const std::string& name) {
  for (size_t i = 0; i < DIALOG_TEMPLATE_COUNT; i++)
    if (name == DIALOG_TEMPLATES[i]) return int(i);
  return -1;
}

// The position of the line's first '=' that is not escaped, or npos.
size_t FindSeparator(const std::string& line) {
  // A backslash skips the character after it, so "a\=b = c" splits at the second '='.
  for (size_t i = 0; i < line.size(); i++) {
    if (line[i] == '\\')
      i++;
    else if (line[i] == '=')
      return i;
  }
  return std::string::npos;
}

// Replaces the escapes of one side of a line; false (and why) for an
// unknown one.
bool Unescape(const std::string& text, std::string& out, std::string& error) {
  // out is rebuilt from nothing. When this fails, error holds the reason and out holds only the
  // part before the bad escape.
  out.clear();
  for (size_t i = 0; i < text.size(); i++) {
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    char next = i + 1 < text.size() ? text[i + 1] : 0;
    switch (next) {
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case '\\': out += '\\'; break;
      case '=': out += '='; break;
      default:
        error = next == 0 ? "a backslash ends the line (write \\\\ for a backslash)"
                          : std::string("unknown escape \\") + next +
                                " (\\n, \\t, \\\\ and \\= are known)";
        return false;
    }
    // Steps over the character just unescaped.
    i++;
  }
  return true;
}

// A text as a line of the file writes it (for the lists of texts).
std::string Escaped(const char* text) {
  // The reverse of Unescape. It is used so that error texts show a text as the file would write
  // it.
  std::string out;
  for (const char* p = text; *p != 0; p++) {
    switch (*p) {
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\\': out += "\\\\"; break;
      case '=': out += "\\="; break;
      default: out += *p;
    }
  }
  return out;
}

// The printf conversions of a text, as the module compares them.
std::string Conversions(const std::string& text) {
  std::string list;
  // Each '%' starts a conversion: flag, width and length characters from the set, then one
  // character more. For example, "%5.2lf done" gives "%5.2lf" and "%%" gives "%%"; a '%' at the
  // very end gives "%".
  for (size_t i = text.find('%'); i != std::string::npos; i = text.find('%', i)) {
    size_t end = i + 1;
    if (end < text.size() && text[end] != '%')
      while (end < text.size() && strchr("-+ #0123456789.*lhI", text[end]) != nullptr) end++;
    if (end < text.size()) end++;
    if (!list.empty()) list += ' ';
    list += text.substr(i, end - i);
    i = end;
  }
  return list.empty() ? "none" : list;
}

// Decodes one UTF-8 character at text[i]: its code point and length, or
// false for a byte sequence that is not UTF-8 (overlong forms and encoded
// surrogates included).
bool DecodeUtf8(const std::string& text, size_t i, uint32_t& codePoint, size_t& length) {
  // The lead byte gives the length and the payload bits; each continuation byte adds 6 bits.
  uint8_t lead = uint8_t(text[i]);
  if (lead < 0x80) {
    codePoint = lead;
    length = 1;
    return true;
  }
  uint32_t minimum;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, codePoint = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, codePoint = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, codePoint = lead & 0x07, minimum = 0x10000;
  } else {
    return false;
  }
  // A sequence cut short by the end of the text is not UTF-8.
  if (i + length > text.size()) return false;
  for (size_t k = 1; k < length; k++) {
    uint8_t c = uint8_t(text[i + k]);
    if ((c & 0xC0) != 0x80) return false;
    codePoint = (codePoint << 6) | (c & 0x3F);
  }
  // minimum rejects overlong forms: C0 80 decodes to 0, which is below 0x80, so it fails.
  return codePoint >= minimum && codePoint <= 0x10FFFF &&
         !(codePoint >= 0xD800 && codePoint < 0xE000);
}

// The block's form of a translation: the closing double quote is the line's
// last one, so one inside the text may stay, but escaped it reads clearly;
// line ends must be escaped (a raw one ends the line).
std::string BlockText(const std::string& bytes) {
  // Unlike Unescape, this also writes \r and \". These escapes belong to the block's format, not
  // to the file's.
  std::string out;
  for (char c : bytes) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: out += c;
    }
  }
  return out;
}

class Builder {
 public:
  Builder(TranslationBuild& result, size_t blockLimit) : Result(result), BlockLimit(blockLimit) {}

  // Every line is read before the code page is opened, so a codepage line placed anywhere applies
  // to all texts. Every text is checked so that all errors are reported together. Nothing is
  // emitted while any error stands, and a block that fails while being emitted is cleared, so no
  // partial block is ever returned.
  void Run(const std::string& text) {
    ReadLines(text);
    OpenCodePage();
    for (TextLine& line : Texts) CheckText(line);
    if (!Result.Errors.empty()) return;
    Emit();
    if (!Result.Errors.empty()) Result.Block.clear();
  }

 private:
  void Error(int line, const std::string& text) { Result.Errors.push_back({line, text}); }

  void ReadLines(const std::string& text) {
    size_t start = 0;
    // A byte order mark is no part of the first line.
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) start = 3;
    int number = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(start, end - start);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // Line numbers start at 1 and count blank and '#' lines too, so they match an editor's
      // numbering.
      ReadLine(++number, line);
      start = end + 1;
    }
  }

  void ReadLine(int number, const std::string& raw) {
    std::string line = Trim(raw);
    if (line.empty() || line[0] == '#') return;
    size_t separator = FindSeparator(line);
    if (separator == std::string::npos) {
      Error(number, "not a line of the form 'English text = translation' (no '=')");
      return;
    }
    std::string left = Trim(line.substr(0, separator));
    std::string right = Trim(line.substr(separator + 1));
    if (left.empty()) {
      Error(number, "no English text before the '='");
      return;
    }
    // The codepage and direction keywords are matched without regard to case, before anything
    // else, so neither can be translated as an English text.
    if (SameNoCase(left, "codepage")) {
      ReadCodePage(number, right);
      return;
    }
    if (SameNoCase(left, "direction")) {
      if (Direction.Line != 0) {
        Error(number, "a second direction line (the first is line " +
                          std::to_string(Direction.Line) + ")");
      } else if (SameNoCase(right, "RTL") || SameNoCase(right, "LTR")) {
        // The value is stored in upper case. Line being non-zero marks the direction as seen,
        // because line numbers start at 1.
        Direction = {number, 0, SameNoCase(right, "RTL") ? "RTL" : "LTR"};
      } else {
        Error(number, "the direction is RTL or LTR, not '" + right + "'");
      }
      return;
    }
    // A size line is "<template> size = W*H": its first word must be a template name and the rest
    // exactly "size".
    size_t space = left.find_first_of(" \t");
    if (space != std::string::npos && TemplateIndex(left.substr(0, space)) >= 0 &&
        Trim(left.substr(space)) == "size") {
      ReadSize(number, TemplateIndex(left.substr(0, space)), right);
      return;
    }
    // Only "message" or a template name before the first ':' counts as a context. Otherwise the
    // colon stays part of the English text, and the line applies to every context.
    TextLine entry{number, CONTEXT_ALL, "", ""};
    size_t colon = left.find(':');
    if (colon != std::string::npos) {
      std::string context = left.substr(0, colon);
      if (context == "message") {
        entry.Context = CONTEXT_MESSAGE;
      } else if (TemplateIndex(context) >= 0) {
        entry.Context = TemplateIndex(context);
      }
      if (entry.Context != CONTEXT_ALL) left = Trim(left.substr(colon + 1));
    }
    std::string error;
    // The error comes from whichever side fails first. The left side is unescaped after its
    // context prefix is removed.
    if (!Unescape(left, entry.English, error) || !Unescape(right, entry.Translation, error)) {
      Error(number, error);
      return;
    }
    // The same English text may appear once per context, for example once plain and once as
    // "message:".
    for (const TextLine& other : Texts)
      if (other.English == entry.English && other.Context == entry.Context) {
        Error(number, "'" + left + "' is translated twice (first on line " +
                          std::to_string(other.Line) + ")");
        return;
      }
    Texts.push_back(entry);
  }

  void ReadCodePage(int number, const std::string& value) {
    if (CodePageLine != 0) {
      Error(number, "a second codepage line (the first is line " + std::to_string(CodePageLine) +
                        ")");
      return;
    }
    // Recorded before the value is checked, so a later codepage line is still reported as a second
    // one.
    CodePageLine = number;
    unsigned codePage = 0;
    // At most 5 digits, all of them decimal; the first non-digit stops the accumulation. 0 and
    // values above 65535 are rejected below.
    bool digits = !value.empty() && value.size() <= 5;
    for (char c : value) {
      if (c < '0' || c > '9') digits = false;
      if (digits) codePage = codePage * 10 + unsigned(c - '0');
    }
    if (!digits || codePage == 0 || codePage > 65535) {
      Error(number, "a code page is a Windows code page number such as 1252, not '" + value + "'");
      return;
    }
    Result.CodePage = codePage;
  }

  void ReadSize(int number, int index, const std::string& value) {
    for (const SizeLine& other : Sizes)
      if (other.Template == index) {
        Error(number, std::string("a second size for ") + DIALOG_TEMPLATES[index] +
                          " (the first is line " + std::to_string(other.Line) + ")");
        return;
      }
    // percent accepts 1 to 4 digits and gives -1 otherwise. A missing '*' makes both sides -1, and
    // so out of range.
    size_t star = value.find('*');
    auto percent = [](const std::string& text) {
      if (text.empty() || text.size() > 4) return -1;
      int n = 0;
      for (char c : text) {
        if (c < '0' || c > '9') return -1;
        n = n * 10 + (c - '0');
      }
      return n;
    };
    int h = star == std::string::npos ? -1 : percent(Trim(value.substr(0, star)));
    int v = star == std::string::npos ? -1 : percent(Trim(value.substr(star + 1)));
    if (h < SCALE_MIN || h > SCALE_MAX || v < SCALE_MIN || v > SCALE_MAX) {
      Error(number, "a size is the width and the height in percent, such as 120*110 (" +
                        std::to_string(SCALE_MIN) + " to " + std::to_string(SCALE_MAX) +
                        " each), not '" + value + "'");
      return;
    }
    // Stored in normal form: " 0120 * 110" becomes "120*110".
    Sizes.push_back({number, index, std::to_string(h) + "*" + std::to_string(v)});
  }

  void OpenCodePage() {
    // When the encoder cannot be opened, CodePageReady stays false, so CheckText skips Convert.
    // The error still keeps Run from emitting anything.
    if (Result.CodePage == CODEPAGE_UTF8 || Encoder.Open(Result.CodePage)) {
      CodePageReady = true;
      return;
    }
    // Reported once, at the line that names it; the texts are not checked
    // against it.
    Error(CodePageLine, "code page " + std::to_string(Result.CodePage) +
                              " cannot be converted to on this system");
  }

  // Where the English text is shown, as the line's context allows.
  bool IsMessage(const std::string& english) {
    // The emptiness check stops an empty English text from matching an id that has no message.
    for (int id = FIRST_MESSAGE; id <= LAST_MESSAGE; id++)
      if (english == MessageText(id) && !english.empty()) return true;
    return false;
  }
  // True only when the text is listed in DIALOG_TEXTS under that template's name.
  bool InTemplate(const std::string& english, int index) {
    for (size_t i = 0; i < DIALOG_TEXT_COUNT; i++)
      if (english == DIALOG_TEXTS[i].Text && strcmp(DIALOG_TEXTS[i].Template, DIALOG_TEMPLATES[index]) == 0)
        return true;
    return false;
  }
  bool InAnyTemplate(const std::string& english) {
    for (size_t i = 0; i < DIALOG_TEMPLATE_COUNT; i++)
      if (InTemplate(english, int(i))) return true;
    return false;
  }

  // An English text the file names but the module does not show: the text
  // it may have meant (the same without '&' and case), or empty.
  std::string Nearest(const std::string& english) {
    // Compares with '&' removed and ASCII case folded. Messages are searched first, then dialog
    // texts, and the first match is returned.
    auto plain = [](const std::string& text) {
      std::string out;
      for (char c : text) {
        if (c == '&') continue;
        out += c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
      }
      return out;
    };
    std::string wanted = plain(english);
    for (int id = FIRST_MESSAGE; id <= LAST_MESSAGE; id++)
      if (*MessageText(id) != 0 && plain(MessageText(id)) == wanted) return MessageText(id);
    for (size_t i = 0; i < DIALOG_TEXT_COUNT; i++)
      if (plain(DIALOG_TEXTS[i].Text) == wanted) return DIALOG_TEXTS[i].Text;
    return "";
  }

  void CheckText(TextLine& line) {
    std::string shown = Escaped(line.English.c_str());
    bool message = IsMessage(line.English);
    // A line without a context may name any message or dialog text. A "message:" line may name
    // only a message, and a template line only a text of that template.
    bool found = line.Context == CONTEXT_ALL       ? message || InAnyTemplate(line.English)
                 : line.Context == CONTEXT_MESSAGE ? message
                                                   : InTemplate(line.English, line.Context);
    if (!found) {
      std::string nearest = Nearest(line.English);
      // No hint when the nearest text is this one: the text exists, but in another context.
      std::string hint = nearest.empty() || nearest == line.English
                             ? std::string()
                             : " (did you mean '" + Escaped(nearest.c_str()) + "'?)";
      if (line.Context == CONTEXT_ALL)
        Error(line.Line, "unknown English text '" + shown + "'" + hint);
      else if (line.Context == CONTEXT_MESSAGE)
        Error(line.Line, "'" + shown + "' is not a message" + hint);
      else
        Error(line.Line, "'" + shown + "' is not a text of " + DIALOG_TEMPLATES[line.Context] + hint);
      return;
    }
    // A message's translation is formatted with the English text's
    // arguments: the module ignores one whose conversions differ.
    if (message && line.Context < 0 &&
        !SameConversions(line.Translation.c_str(), line.English.c_str())) {
      Error(line.Line, "the translation's conversions (" + Conversions(line.Translation) +
                           ") are not the English text's (" + Conversions(line.English) +
                           ", in that order; a '%' alone is written %%)");
      return;
    }
    if (CodePageReady) Convert(line);
  }

  // The translation in the code page's bytes.
  void Convert(TextLine& line) {
    std::string bytes;
    const std::string& text = line.Translation;
    // ASCII is always copied as it is, and so is everything else under UTF-8. Any other character
    // goes through the encoder, and a count of 0 or less means the code page lacks it.
    for (size_t i = 0; i < text.size();) {
      uint32_t codePoint;
      size_t length;
      if (!DecodeUtf8(text, i, codePoint, length)) {
        Error(line.Line, "the translation is not UTF-8 text");
        return;
      }
      std::string character = text.substr(i, length);
      // Control characters other than tab and line feed are rejected, carriage return among them.
      if (codePoint < 0x20 && codePoint != '\t' && codePoint != '\n') {
        char hex[8];
        snprintf(hex, sizeof(hex), "%02X", unsigned(codePoint));
        Error(line.Line, std::string("a control character (U+00") + hex + ") in the translation");
        return;
      }
      if (codePoint < 0x80 || Result.CodePage == CODEPAGE_UTF8) {
        bytes += character;
      } else {
        char out[CodePageEncoder::CODEPAGE_CHAR_MAX];
        int count = Encoder.Encode(codePoint, out);
        if (count <= 0) {
          char hex[16];
          snprintf(hex, sizeof(hex), "U+%04X", unsigned(codePoint));
          Error(line.Line, "'" + character + "' (" + hex + ") is not in code page " +
                               std::to_string(Result.CodePage) +
                               " (a codepage line names the one the translation is for)");
          return;
        }
        bytes.append(out, size_t(count));
      }
      i += length;
    }
    // The module takes at most 255 bytes of a line, the closing double quote
    // among them, and cuts at the last double quote it took.
    size_t limit = bytes.find('"') != std::string::npos ? TRANSLATION_LIMIT - 1 : TRANSLATION_LIMIT;
    if (bytes.size() > limit) {
      Error(line.Line, "the translation is " + std::to_string(bytes.size()) + " bytes in code page " +
                           std::to_string(Result.CodePage) + ": at most " + std::to_string(limit) +
                           " are shown");
      return;
    }
    // From here on, Translation holds the code page's bytes rather than UTF-8, except under code
    // page 65001.
    line.Translation = bytes;
  }

  // A line with the exact context wins. A line with no context is the fallback, and lines of other
  // contexts are ignored. ReadLine's duplicate check leaves at most one line per context.
  const TextLine* Find(const std::string& english, int context) {
    const TextLine* general = nullptr;
    for (const TextLine& line : Texts) {
      if (line.English != english) continue;
      if (line.Context == context) return &line;
      if (line.Context == CONTEXT_ALL) general = &line;
    }
    return general;
  }

  // When a key was already written, the later entry is dropped silently, so the first text that
  // produced a key keeps it. Each entry becomes KEY="escaped text" followed by CR LF.
  void Add(int line, const char* source, const char* context, int kind, const std::string& text) {
    char key[9];
    TranslationKey(source, context, kind, key);
    if (!Keys.insert(key).second) return;
    Result.Block += std::string(key) + "=\"" + BlockText(text) + "\"\r\n";
    Result.Keys++;
    // Reported only once, at the entry that first crosses the limit. Run then clears the block.
    if (Result.Block.size() > BlockLimit && Result.Errors.empty())
      Error(line, "the block grows past " + std::to_string(BlockLimit) +
                      " bytes here, more than the module reads");
  }

  void Emit() {
    // The order is fixed: the marker, the messages by id, the dialog texts in table order, the
    // sizes, then the direction.
    Result.Block = std::string(BLOCK_MARKER) + "\r\n";
    // used collects the file lines that produced at least one key. A line without a context used
    // in many places counts once in Result.Lines.
    std::set<int> used;
    std::vector<std::string> missing;
    for (int id = FIRST_MESSAGE; id <= LAST_MESSAGE; id++) {
      const char* english = MessageText(id);
      if (*english == 0) continue;
      const TextLine* line = Find(english, CONTEXT_MESSAGE);
      if (line == nullptr) {
        missing.push_back(std::string("'") + Escaped(english) + "' (message " + std::to_string(id) + ")");
        continue;
      }
      used.insert(line->Line);
      Add(line->Line, english, nullptr, TRANSLATE_MESSAGE, line->Translation);
    }
    // Dialog texts left out, by text: the templates that show it English.
    std::vector<std::pair<std::string, std::string>> dialogMissing;
    for (size_t i = 0; i < DIALOG_TEXT_COUNT; i++) {
      const DialogText& entry = DIALOG_TEXTS[i];
      const TextLine* line = Find(entry.Text, TemplateIndex(entry.Template));
      if (line == nullptr) {
        bool listed = false;
        // Missing dialog texts are grouped by text, with their templates joined by ", ".
        for (auto& item : dialogMissing)
          if (item.first == entry.Text) {
            item.second += std::string(", ") + entry.Template;
            listed = true;
          }
        if (!listed) dialogMissing.push_back({entry.Text, entry.Template});
        continue;
      }
      used.insert(line->Line);
      Add(line->Line, entry.Text, entry.Template, TRANSLATE_DIALOG, line->Translation);
    }
    for (const auto& item : dialogMissing)
      missing.push_back(std::string("'") + Escaped(item.first.c_str()) + "' (" + item.second + ")");
    for (const SizeLine& size : Sizes)
      Add(size.Line, "", DIALOG_TEMPLATES[size.Template], TRANSLATE_DIALOG, size.Value);
    // Only RTL is written; LTR adds no entry.
    if (Direction.Value == "RTL") Add(Direction.Line, "LTR", "LTR", TRANSLATE_DIALOG, "RTL");
    Result.Untranslated = missing;
    Result.Lines = int(used.size());
  }

  TranslationBuild& Result;
  size_t BlockLimit;
  std::vector<TextLine> Texts;
  std::vector<SizeLine> Sizes;
  SizeLine Direction{0, 0, ""};
  int CodePageLine = 0;
  bool CodePageReady = false;
  CodePageEncoder Encoder;
  std::set<std::string> Keys;
};

}  // namespace

// The returned block is filled only when no error was found; otherwise Errors holds the reasons,
// each with its line number.
TranslationBuild BuildTranslation(const std::string& text, size_t blockLimit) {
  TranslationBuild result;
  Builder builder(result, blockLimit);
  builder.Run(text);
  return result;
}

// A prefix comparison: bytes shorter than the marker compare unequal.
bool IsTranslationBlock(const std::string& bytes) {
  return bytes.compare(0, sizeof(BLOCK_MARKER) - 1, BLOCK_MARKER) == 0;
}
