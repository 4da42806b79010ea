#include "pack/name_encoder.h"

#include <cstring>

namespace {

// Items of the encoding, as the two flag bits that introduce them.
enum : unsigned { ITEM_LOW = 0, ITEM_HIGH = 1, ITEM_FULL = 2, ITEM_NARROW = 3 };
// A run item covers 2 to this many units.
constexpr size_t RUN_MAX = 0x7F + 2;

struct Writer {
  ByteBuffer& Output;
  int32_t FlagsAt = -1;
  int FlagBits = 0;

  void Byte(unsigned value) { Output.Push(uint8_t(value)); }
  // Items come in groups of four behind their flag byte.
  void Item(unsigned kind) {
    if (FlagBits == 0) {
      FlagsAt = Output.Size;
      Byte(0);
      FlagBits = 8;
    }
    FlagBits -= 2;
    Output.Items[FlagsAt] |= uint8_t(kind << FlagBits);
  }
};

// The high byte most non-Latin-1 units have, so that they cost one byte.
unsigned CommonHigh(const WideChar* wide) {
  uint32_t counts[256] = {};
  for (const WideChar* p = wide; *p != 0; p++) counts[*p >> 8]++;
  unsigned best = 0;
  for (unsigned h = 1; h < 256; h++)
    if (counts[h] > counts[best] || (best == 0 && counts[h] > 0)) best = h;
  return best;
}

}  // namespace

void EncodeWideName(const char* narrow, const WideChar* wide, ByteBuffer& output) {
  size_t narrowLength = strlen(narrow);
  size_t length = LengthW(wide);
  unsigned high = CommonHigh(wide);
  Writer writer{output};
  writer.Byte(high);
  auto narrowAt = [narrow](size_t i) { return unsigned(static_cast<unsigned char>(narrow[i])); };

  for (size_t pos = 0; pos < length;) {
    unsigned unit = wide[pos];
    // Units the narrow name spells as they are.
    size_t same = 0;
    while (pos + same < length && pos + same < narrowLength && same < RUN_MAX &&
           wide[pos + same] == narrowAt(pos + same))
      same++;
    // Units that are the narrow bytes shifted by one correction under the
    // common high byte (a code page's letters mapped into one Unicode block).
    size_t shifted = 0;
    unsigned correction = 0;
    if (pos < narrowLength && (unit >> 8) == high) {
      correction = (unit - narrowAt(pos)) & 0xFF;
      while (pos + shifted < length && pos + shifted < narrowLength && shifted < RUN_MAX &&
             (wide[pos + shifted] >> 8) == high &&
             ((narrowAt(pos + shifted) + correction) & 0xFF) == (wide[pos + shifted] & 0xFFu))
        shifted++;
    }
    if (same >= 2 && same >= shifted) {
      writer.Item(ITEM_NARROW);
      writer.Byte(unsigned(same - 2));
      pos += same;
    } else if (shifted >= 3) {
      writer.Item(ITEM_NARROW);
      writer.Byte(0x80 | unsigned(shifted - 2));
      writer.Byte(correction);
      pos += shifted;
    } else if ((unit >> 8) == 0) {
      writer.Item(ITEM_LOW);
      writer.Byte(unit);
      pos++;
    } else if ((unit >> 8) == high) {
      writer.Item(ITEM_HIGH);
      writer.Byte(unit & 0xFF);
      pos++;
    } else {
      writer.Item(ITEM_FULL);
      writer.Byte(unit & 0xFF);
      writer.Byte(unit >> 8);
      pos++;
    }
  }
}
