// Shared pieces of the PPM round-trip tests: a deterministic generator of
// text-like, binary and noisy data, and a decoder that keeps its state over
// a chain of entries as an extraction run does.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "unpack/unpacker.h"

namespace ppm_test {

using Bytes = std::vector<uint8_t>;

struct Random {
  uint64_t State;
  explicit Random(uint64_t seed) : State(seed) {}
  uint32_t Next() {
    State = State * 6364136223846793005ull + 1442695040888963407ull;
    return uint32_t(State >> 33);
  }
  uint32_t Below(uint32_t n) { return Next() % n; }
};

inline Bytes TextLike(Random& rng, size_t n) {
  static const char* const WORDS[] = {"the ", "window ", "of ", "encoder ", "and ", "a ", "table ", "match ",
                                      "distance ", "length ", "to ", "bits ", "\n", "symbol ", "block ", "is ",
                                      "context ", "model ", "escape ", "frequency ", "Order ", "heap, ", "unit. "};
  Bytes out;
  while (out.size() < n) {
    const char* w = WORDS[rng.Below(23)];
    out.insert(out.end(), w, w + strlen(w));
    if (rng.Below(8) == 0) out.push_back(uint8_t('0' + rng.Below(10)));
  }
  out.resize(n);
  return out;
}

inline Bytes Noise(Random& rng, size_t n) {
  Bytes out(n);
  for (auto& b : out) b = uint8_t(rng.Next() >> 7);
  return out;
}

// Hands packed bytes to the decoder in the chunk sizes it asks for.
class MemoryChannel : public UnpackChannel {
 public:
  const Bytes* Packed = nullptr;
  size_t ReadPos = 0;
  Bytes Output;

  int ReadPacked(uint8_t* buffer, int n) override {
    size_t take = std::min(Packed->size() - ReadPos, size_t(n));
    memcpy(buffer, Packed->data() + ReadPos, take);
    ReadPos += take;
    return int(take);
  }
  void WriteUnpacked(const uint8_t* buffer, size_t n) override { Output.insert(Output.end(), buffer, buffer + n); }
};

struct ChainDecoder {
  MemoryChannel Channel;
  std::unique_ptr<Unpacker> Decoder;
  ChainDecoder() : Decoder(new Unpacker(&Channel)) { Decoder->Init(); }

  Bytes Decode(const Bytes& packed, size_t size, bool solid) {
    Channel.Packed = &packed;
    Channel.ReadPos = 0;
    Channel.Output.clear();
    Decoder->SetExpectedSize(size);
    Decoder->Decode(29, solid);
    return Channel.Output;
  }
};

// Where two byte strings first differ (their common length if one is a
// prefix of the other).
inline size_t FirstDifference(const Bytes& a, const Bytes& b) {
  size_t n = std::min(a.size(), b.size());
  size_t i = 0;
  while (i < n && a[i] == b[i]) i++;
  return i;
}

}  // namespace ppm_test
