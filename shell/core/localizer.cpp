#include "shell/core/localizer.h"

#include <cstring>

#include "common/format.h"
#include "crypt/crc32.h"
#include "platform/disk_file.h"
#include "platform/memory.h"
#include "platform/strings.h"
#include "shell/core/messages.h"

namespace {

// The block marker is kept without its first two bytes, which are compared
// one by one: the module's file, which the search runs over, must not hold
// it whole, or its own data would be taken for one (the archive marker is
// kept the same way, common/format.h).
constexpr char BLOCK_MARKER_START[2] = {'*', '*'};
constexpr char BLOCK_MARKER_REST[] = "*messages**";
constexpr size_t BLOCK_MARKER_REST_SIZE = sizeof(BLOCK_MARKER_REST) - 1;
// The search stops at the archive's first six bytes.
constexpr size_t ARCHIVE_MARKER_SEEN = 6;
constexpr size_t SEARCH_OVERLAP = 16;

constexpr char LINE_SEPARATOR = 0x0C;

// Decodes the block in place; returns its new length.
size_t DecodeBlock(char* block, size_t length) {
  size_t out = 0;
  for (size_t i = 0; i < length && block[i] != 0; i++) {
    char c = block[i];
    if (c == '\\' && i + 1 < length) {
      char next = block[i + 1];
      char decoded = next == '\\' ? '\\'
                     : next == '"' ? '"'
                     : next == 'r' ? '\r'
                     : next == 'n' ? '\n'
                     : next == 't' ? '\t'
                                   : 0;
      if (decoded != 0) {
        block[out++] = decoded;
        i++;
        continue;
      }
    }
    block[out++] = c == '\r' || c == '\n' ? LINE_SEPARATOR : c;
  }
  block[out] = 0;
  return out;
}

// The next conversion of a format at p: its text into out (without the
// '%'), and where the text goes on; null when there is none.
const char* NextConversion(const char* p, char* out, size_t size) {
  p = FindChar(p, '%');
  if (p == nullptr) return nullptr;
  p++;
  size_t n = 0;
  auto put = [&](char c) {
    if (n + 1 < size) out[n++] = c;
  };
  if (*p == '%') {
    put('%');
    out[n] = 0;
    return p + 1;
  }
  // Flags, width, precision and size prefixes, then the type character (any
  // character: an unknown one must match too).
  while (*p != 0 && FindChar("-+ #0123456789.*lhI", *p) != nullptr) put(*p++);
  if (*p != 0) put(*p++);
  out[n] = 0;
  return p;
}

}  // namespace

bool SameConversions(const char* a, const char* b) {
  char textA[64], textB[64];
  for (;;) {
    a = NextConversion(a, textA, sizeof(textA));
    b = NextConversion(b, textB, sizeof(textB));
    if (a == nullptr || b == nullptr) return a == b;
    if (strcmp(textA, textB) != 0) return false;
  }
}

void Localizer::Release() {
  Free(Block);
  Block = nullptr;
  Length = 0;
  RightToLeft = false;
}

void Localizer::SetBlock(const char* bytes, size_t length) {
  Release();
  if (length > TRANSLATION_BLOCK_LIMIT) length = TRANSLATION_BLOCK_LIMIT;
  Block = static_cast<char*>(Alloc(TRANSLATION_BLOCK_LIMIT + 1024));
  if (Block == nullptr) return;
  memcpy(Block, bytes, length);
  Block[length] = 0;
  Length = DecodeBlock(Block, length);
}

bool Localizer::Load(const char* modulePath, bool hasRtlTemplate) {
  Release();
  DiskFile file;
  file.ReportErrors = false;
  if (file.Open(modulePath, nullptr)) {
    static uint8_t buffer[TRANSLATION_SEARCH_READ];
    int64_t position = 0;
    int64_t found = -1;
    bool stop = false;
    for (int round = 0; round < TRANSLATION_SEARCH_ROUNDS && !stop; round++) {
      if (!file.Seek(position, SEEK_FROM_START)) break;
      int32_t count = file.Read(buffer, sizeof(buffer));
      if (count < int32_t(SEARCH_OVERLAP)) break;
      for (int32_t i = 0; i <= count - int32_t(SEARCH_OVERLAP); i++) {
        const uint8_t* p = buffer + i;
        if (p[0] == uint8_t(BLOCK_MARKER_START[0]) && p[1] == uint8_t(BLOCK_MARKER_START[1]) &&
            memcmp(p + 2, BLOCK_MARKER_REST, BLOCK_MARKER_REST_SIZE) == 0) {
          found = position + i;
          stop = true;
          break;
        }
        if (p[0] == MARKER_BYTE_0 && p[1] == MARKER_BYTE_1 && memcmp(p + 2, MARKER_REST, ARCHIVE_MARKER_SEEN - 2) == 0) {
          stop = true;
          break;
        }
      }
      position += count - int32_t(SEARCH_OVERLAP);
    }
    if (found >= 0 && file.Seek(found, SEEK_FROM_START)) {
      Block = static_cast<char*>(Alloc(TRANSLATION_BLOCK_LIMIT + 1024));
      if (Block != nullptr) {
        size_t length = 0;
        while (length < TRANSLATION_BLOCK_LIMIT) {
          int32_t got = file.Read(Block + length, TRANSLATION_BLOCK_LIMIT - length);
          if (got <= 0) break;
          length += size_t(got);
        }
        Block[length] = 0;
        Length = DecodeBlock(Block, length);
      }
    }
    file.Close();
  }
  char direction[MESSAGE_BUFFER_SIZE];
  Translate("LTR", direction, sizeof(direction), "LTR", TRANSLATE_DIALOG);
  RightToLeft = hasRtlTemplate || strcmp(direction, "RTL") == 0;
  return Block != nullptr;
}

void TranslationKey(const char* source, const char* context, int kind, char key[9]) {
  uint32_t crc = Crc32(0xFFFFFFFF, kind == TRANSLATE_MESSAGE ? "s" : "$", 1);
  if (context != nullptr) crc = Crc32(crc, context, strlen(context));
  crc = Crc32(crc, source, strlen(source));
  char text[FORMAT_BUFFER_SIZE];
  FormatString(text, "%08x", ~crc);
  CopyTruncated(key, text, 9);
}

void Localizer::Translate(const char* source, char* destination, size_t size,
                          const char* context, int kind) const {
  if (size == 0) return;
  const char* entry = nullptr;
  if (Block != nullptr) {
    char key[9];
    TranslationKey(source, context, kind, key);
    // Lines are separated by runs of the separator byte.
    for (const char* line = Block; *line != 0;) {
      while (*line == LINE_SEPARATOR) line++;
      // strncmp stops at the block's end: a short last line is read no
      // further than its terminator.
      if (strncmp(line, key, 8) == 0 && line[8] == '=' && line[9] == '"') {
        entry = line + 10;
        break;
      }
      const char* end = FindChar(line, LINE_SEPARATOR);
      if (end == nullptr) break;
      line = end;
    }
  }
  char translated[TRANSLATION_LIMIT + 1];
  if (entry != nullptr) {
    size_t n = 0;
    while (n < TRANSLATION_LIMIT && entry[n] != 0 && entry[n] != LINE_SEPARATOR) {
      translated[n] = entry[n];
      n++;
    }
    translated[n] = 0;
    char* quote = FindLastChar(translated, '"');
    if (quote != nullptr) *quote = 0;
    if (kind == TRANSLATE_MESSAGE && !SameConversions(translated, source)) entry = nullptr;
  }
  if (entry != nullptr) {
    CopyTruncated(destination, translated, size);
  } else if (destination != source) {
    CopyTruncated(destination, source, size);
  }
}

namespace {
constinit Localizer TheLocalizer;
}  // namespace

Localizer& ModuleLocalizer() { return TheLocalizer; }

const char* LoadMessage(int id) {
  static char buffers[MESSAGE_BUFFERS][MESSAGE_BUFFER_SIZE];
  static int next = 0;
  char* buffer = buffers[next];
  next = (next + 1) % MESSAGE_BUFFERS;
  CopyMessageText(id, buffer, MESSAGE_BUFFER_SIZE);
  ModuleLocalizer().Translate(buffer, buffer, MESSAGE_BUFFER_SIZE, nullptr, TRANSLATE_MESSAGE);
  return buffer;
}

DialogScaling DialogScale(const char* templateName) {
  char scale[512];
  ModuleLocalizer().Translate("", scale, sizeof(scale), templateName, TRANSLATE_DIALOG);
  DialogScaling result{100, 100, false};
  const char* star = FindChar(scale, '*');
  if (star != nullptr) {
    result.Horizontal = ParseDecimal(scale);
    result.Vertical = ParseDecimal(star + 1);
  }
  result.Scaled = result.Horizontal != 100 || result.Vertical != 100;
  return result;
}
