/*
 * Keeps the input window and the newest-position tables for two- and three-byte keys. Both are
 * allocated once, and both are shifted by the same WINDOW_SIZE when sliding. The window's Slide
 * moves the bytes down and rebases StreamBase and Floor. The tables' Slide lowers every stored
 * position by that amount.
 */
#include "pack/match_finder.h"

#include "platform/memory.h"

namespace match_tables {

void* AllocOrFail(size_t bytes) {
  void* p = Alloc(bytes);
  if (p == nullptr) FailOutOfMemory();
  return p;
}

void FillNone(int32_t* items, size_t n) {
  for (size_t i = 0; i < n; i++) items[i] = NO_POSITION;
}

void SlideDown(int32_t* items, size_t n) {
  for (size_t i = 0; i < n; i++) {
    int32_t v = items[i];
    // Positions older than the slide become NO_POSITION; for example, WINDOW_SIZE + 5 becomes 5.
    items[i] = v >= int32_t(WINDOW_SIZE) ? v - int32_t(WINDOW_SIZE) : NO_POSITION;
  }
}

}  // namespace match_tables

using namespace match_tables;

MatchWindow::~MatchWindow() { Free(Buffer); }

void MatchWindow::Allocate() {
  if (Buffer != nullptr) return;
  Buffer = static_cast<uint8_t*>(AllocOrFail(size_t(BUFFER_CAPACITY) + BUFFER_SLACK));
  // The slack is zeroed too, so reads past Avail see set bytes.
  memset(Buffer, 0, size_t(BUFFER_CAPACITY) + BUFFER_SLACK);
  Clear();
}

void MatchWindow::Clear() {
  Avail = 0;
  StreamBase = 0;
  Floor = 0;
}

void MatchWindow::Restart() {
  Floor = Avail;
  // Wraps so StreamBase + Avail is 0, making stream positions count from here, while Floor keeps
  // older bytes out of matches.
  StreamBase = 0 - uint64_t(Avail);
}

size_t MatchWindow::Append(const uint8_t* data, size_t n) {
  size_t room = size_t(BUFFER_CAPACITY - Avail);
  // Copies only what fits; the caller must handle the returned shorter count.
  if (n > room) n = room;
  memcpy(Buffer + Avail, data, n);
  Avail += int32_t(n);
  return n;
}

void MatchWindow::Slide() {
  memmove(Buffer, Buffer + WINDOW_SIZE, size_t(Avail) - WINDOW_SIZE);
  Avail -= int32_t(WINDOW_SIZE);
  StreamBase += WINDOW_SIZE;
  // Floor never drops below 0.
  Floor = Floor > int32_t(WINDOW_SIZE) ? Floor - int32_t(WINDOW_SIZE) : 0;
}

ShortMatchTables::~ShortMatchTables() {
  Free(Head3);
  Free(Head2);
}

void ShortMatchTables::Allocate() {
  if (Head3 != nullptr) return;
  Head3 = static_cast<int32_t*>(AllocOrFail(HEAD3_COUNT * sizeof(int32_t)));
  Head2 = static_cast<int32_t*>(AllocOrFail(HEAD2_COUNT * sizeof(int32_t)));
  Clear();
}

void ShortMatchTables::Clear() {
  FillNone(Head3, HEAD3_COUNT);
  FillNone(Head2, HEAD2_COUNT);
}

void ShortMatchTables::Slide() {
  SlideDown(Head3, HEAD3_COUNT);
  SlideDown(Head2, HEAD2_COUNT);
}
