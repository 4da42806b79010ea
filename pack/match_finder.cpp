#include "pack/match_finder.h"

#include "platform/memory.h"

namespace {

constexpr size_t HEAD_COUNT = size_t(1) << MATCH_HASH_BITS;
constexpr size_t HEAD3_COUNT = size_t(1) << MATCH_HASH3_BITS;
constexpr size_t HEAD2_COUNT = 0x10000;

void* AllocOrFail(size_t n) {
  void* p = Alloc(n);
  if (p == nullptr) FailOutOfMemory();
  return p;
}

void FillNone(int32_t* items, size_t n) {
  for (size_t i = 0; i < n; i++) items[i] = NO_POSITION;
}

// Positions below one window fall out of the buffer with the slide.
void SlideDown(int32_t* items, size_t n) {
  for (size_t i = 0; i < n; i++) {
    int32_t v = items[i];
    items[i] = v >= int32_t(WINDOW_SIZE) ? v - int32_t(WINDOW_SIZE) : NO_POSITION;
  }
}

}  // namespace

MatchWindow::~MatchWindow() {
  Free(Buffer);
  Free(Head);
  Free(Chain);
  Free(Head3);
  Free(Head2);
}

void MatchWindow::Allocate() {
  if (Buffer != nullptr) return;
  Buffer = static_cast<uint8_t*>(AllocOrFail(size_t(BUFFER_CAPACITY) + BUFFER_SLACK));
  Head = static_cast<int32_t*>(AllocOrFail(HEAD_COUNT * sizeof(int32_t)));
  Head3 = static_cast<int32_t*>(AllocOrFail(HEAD3_COUNT * sizeof(int32_t)));
  Head2 = static_cast<int32_t*>(AllocOrFail(HEAD2_COUNT * sizeof(int32_t)));
  Chain = static_cast<int32_t*>(AllocOrFail(size_t(WINDOW_SIZE) * sizeof(int32_t)));
  // A chain slot is only ever read after its position was inserted, but the
  // slide rewrites all of them: give them a defined value once.
  FillNone(Chain, WINDOW_SIZE);
  memset(Buffer, 0, size_t(BUFFER_CAPACITY) + BUFFER_SLACK);
  Reset();
}

void MatchWindow::Reset() {
  FillNone(Head, HEAD_COUNT);
  FillNone(Head3, HEAD3_COUNT);
  FillNone(Head2, HEAD2_COUNT);
  Avail = 0;
  Inserted = 0;
  StreamBase = 0;
}

size_t MatchWindow::Append(const uint8_t* data, size_t n) {
  size_t room = size_t(BUFFER_CAPACITY - Avail);
  if (n > room) n = room;
  memcpy(Buffer + Avail, data, n);
  Avail += int32_t(n);
  return n;
}

void MatchWindow::Slide() {
  memmove(Buffer, Buffer + WINDOW_SIZE, size_t(Avail) - WINDOW_SIZE);
  Avail -= int32_t(WINDOW_SIZE);
  Inserted -= int32_t(WINDOW_SIZE);
  StreamBase += WINDOW_SIZE;
  SlideDown(Head, HEAD_COUNT);
  SlideDown(Head3, HEAD3_COUNT);
  SlideDown(Head2, HEAD2_COUNT);
  SlideDown(Chain, WINDOW_SIZE);
}
