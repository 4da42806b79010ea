// Heap memory and the growable array used for every buffer in the engine.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

// Process heap. Blocks are not cleared. Realloc(nullptr, n) behaves as Alloc(n).
void* Alloc(size_t n);
void Free(void* p);
void* Realloc(void* p, size_t n);

// A large block (tens or hundreds of MB) straight from the system, for a
// table that is read at random places: pages are backed as they are first
// touched and, where the system offers it, mapped in large pages so that
// random reads do not miss the address translation cache on almost every
// access (twice as fast for the context model). Blocks are not cleared;
// FreeLarge needs the size that was asked for. nullptr when memory is short.
void* AllocLarge(size_t n);
void FreeLarge(void* p, size_t n);

// Ends the process with the memory error (MSG_NOT_ENOUGH_MEMORY, EXIT_MEMORY):
// the one way the code reports that memory ran out.
[[noreturn]] void FailOutOfMemory();

// A resizable array of plain (trivially copyable) elements. Growing past the
// capacity reallocates to the larger of the size needed and
// Capacity + Capacity / 4 + 32; running out of memory is fatal.
template <typename T>
struct GrowableArray {
  T* Items = nullptr;
  int32_t Size = 0;
  int32_t Capacity = 0;

  GrowableArray() = default;
  explicit GrowableArray(int32_t n) {
    if (n > 0) {
      Items = static_cast<T*>(AllocChecked(n));
      Size = Capacity = n;
    }
  }
  GrowableArray(const GrowableArray& other) { *this = other; }
  GrowableArray& operator=(const GrowableArray& other) {
    if (this == &other) return *this;
    Reset();
    if (other.Size > 0) {
      Items = static_cast<T*>(AllocChecked(other.Size));
      Size = Capacity = other.Size;
      memcpy(static_cast<void*>(Items), other.Items, sizeof(T) * size_t(other.Size));
    }
    return *this;
  }
  ~GrowableArray() { Free(Items); }

  // Grows Size by n elements (new elements are uninitialised).
  void Add(int32_t n) {
    int64_t needed = int64_t(Size) + n;
    if (n < 0 || needed > INT32_MAX) FailOutOfMemory();
    if (needed > Capacity) {
      int64_t grown = int64_t(Capacity) + Capacity / 4 + 32;
      if (grown < needed) grown = needed;
      if (grown > INT32_MAX) grown = INT32_MAX;
      if (uint64_t(grown) > SIZE_MAX / sizeof(T)) FailOutOfMemory();
      T* items = static_cast<T*>(Realloc(Items, size_t(grown) * sizeof(T)));
      if (items == nullptr) FailOutOfMemory();
      Items = items;
      Capacity = int32_t(grown);
    }
    Size = int32_t(needed);
  }
  void Push(const T& item) {
    Add(1);
    Items[Size - 1] = item;
  }
  // Sets the size without giving memory back (n must not exceed Capacity).
  void Truncate(int32_t n) { Size = n < Size ? (n < 0 ? 0 : n) : Size; }
  void Reset() {
    Free(Items);
    Items = nullptr;
    Size = Capacity = 0;
  }
  T& operator[](size_t i) { return Items[i]; }
  const T& operator[](size_t i) const { return Items[i]; }

 private:
  static void* AllocChecked(int32_t n) {
    if (uint64_t(n) > SIZE_MAX / sizeof(T)) FailOutOfMemory();
    void* p = Alloc(size_t(n) * sizeof(T));
    if (p == nullptr) FailOutOfMemory();
    return p;
  }
};

using ByteBuffer = GrowableArray<uint8_t>;
