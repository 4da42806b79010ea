// The decoder's channel for benchmarks that time decoding alone: packed
// bytes from memory, unpacked bytes only counted.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "unpack/unpacker.h"

namespace bench {

class CountingChannel : public UnpackChannel {
 public:
  const uint8_t* Packed = nullptr;
  size_t Size = 0;
  size_t ReadPos = 0;
  size_t Written = 0;
  int ReadPacked(uint8_t* buffer, int n) override {
    size_t take = Size - ReadPos < size_t(n) ? Size - ReadPos : size_t(n);
    memcpy(buffer, Packed + ReadPos, take);
    ReadPos += take;
    return int(take);
  }
  void WriteUnpacked(const uint8_t*, size_t n) override { Written += n; }
};

}  // namespace bench
