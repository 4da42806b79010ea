/*
 * Stores the strings back to back in CharData and any wide twins in WideData, while WideIndex
 * records which CharData offsets own a twin. Next walks three cursors in step, and takes a twin
 * only when the next index entry matches the current string. Read wraps Next, and Rewind restarts
 * reading over the same data.
 */
#include "platform/text_list.h"

#include <cstring>

namespace {

// Appends count elements of source to array. source may lie inside the array
// (a string handed out by this list): growing may move it, so it is found
// again by its offset.
template <typename T>
void AppendItems(GrowableArray<T>& array, const T* source, size_t count) {
  // count is narrowed to int32_t for Add just below.
  if (count > size_t(INT32_MAX)) FailOutOfMemory();
  uint32_t offset = uint32_t(array.Size);
  uintptr_t from = reinterpret_cast<uintptr_t>(source);
  uintptr_t start = reinterpret_cast<uintptr_t>(array.Items);
  bool inside = array.Size > 0 && from >= start && from < start + size_t(array.Size) * sizeof(T);
  size_t sourceOffset = inside ? size_t(source - array.Items) : 0;
  array.Add(int32_t(count));
  // Add may have moved the items, so a source inside the array is found again by its offset.
  if (inside) source = array.Items + sourceOffset;
  memmove(array.Items + offset, source, count * sizeof(T));
}

}  // namespace

uint32_t TextList::Append(const char* text, const WideChar* wide) {
  uint32_t offset = uint32_t(CharData.Size);
  AppendItems(CharData, reinterpret_cast<const uint8_t*>(text), strlen(text) + 1);
  if (wide != nullptr && wide[0] != 0) {
    WideIndex.Push(offset);
    AppendItems(WideData, wide, LengthW(wide) + 1);
  }
  StringCount++;
  return offset;
}

bool TextList::Next(const char** text, const WideChar** wide) {
  *wide = nullptr;
  if (CharPos >= uint32_t(CharData.Size)) {
    *text = nullptr;
    return false;
  }
  const char* current = reinterpret_cast<const char*>(CharData.Items) + CharPos;
  *text = current;
  // Append pushes offsets in ascending order, so comparing only the next entry is enough: for
  // example, with twins at offsets 0 and 9, the string at offset 4 has none.
  if (IndexPos < uint32_t(WideIndex.Size) && WideIndex[IndexPos] == CharPos) {
    const WideChar* twin = WideData.Items + WidePos;
    *wide = twin;
    WidePos += uint32_t(LengthW(twin) + 1);
    IndexPos++;
  }
  CharPos += uint32_t(strlen(current) + 1);
  return true;
}

bool TextList::Read(char* buffer, WideChar* wideBuffer, size_t max) {
  const char* text;
  const WideChar* wide;
  if (!Next(&text, &wide)) return false;
  CopyTruncated(buffer, text, max);
  if (wideBuffer != nullptr) CopyTruncatedW(wideBuffer, EmptyIfNull(wide), max);
  return true;
}

const char* TextList::Read() {
  const char* text;
  const WideChar* wide;
  Next(&text, &wide);
  return text;
}

void TextList::Rewind() { CharPos = WidePos = IndexPos = 0; }

void TextList::Clear() {
  Rewind();
  CharData.Reset();
  WideData.Reset();
  WideIndex.Reset();
  StringCount = 0;
}
