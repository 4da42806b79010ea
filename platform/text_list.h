// A list of ANSI strings, each with an optional wide twin, appended and then
// handed out in order.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/memory.h"
#include "platform/strings.h"

struct TextList {
  ByteBuffer CharData;              // the strings one after another, each terminated
  uint32_t CharPos = 0;             // offset of the next string to hand out
  GrowableArray<WideChar> WideData; // the wide twins one after another, each terminated
  uint32_t WidePos = 0;             // offset of the next wide twin
  GrowableArray<uint32_t> WideIndex;  // CharData offsets of the strings that have a twin
  uint32_t IndexPos = 0;            // next WideIndex entry to compare with
  int32_t StringCount = 0;

  // Appends text and, when wide is non-null and non-empty, its twin. Returns
  // the offset of text in CharData.
  uint32_t Append(const char* text, const WideChar* wide = nullptr);
  // The next string and its twin (null when it has none); false and a null
  // string at the end.
  bool Next(const char** text, const WideChar** wide);
  // Next, copied into buffer and (when non-null) wideBuffer, each of max
  // characters; a string without a twin gives the empty wide string. A string
  // longer than the room is cut and still terminated.
  bool Read(char* buffer, WideChar* wideBuffer, size_t max);
  // The next string, or null at the end.
  const char* Read();
  void Rewind();
  void Clear();
};
