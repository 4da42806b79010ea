// Shared helpers of the benchmark program: timing and the output line
//   name value unit peer-value ratio
#pragma once
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace bench {

inline double Seconds() {
  using clock = std::chrono::steady_clock;
  return std::chrono::duration<double>(clock::now().time_since_epoch()).count();
}

// Runs fn repeatedly for at least minSeconds and returns the best time of one run.
template <typename Fn>
double BestTime(Fn&& fn, double minSeconds = 0.5, int minRuns = 3) {
  double best = 1e100, start = Seconds();
  for (int runs = 0; runs < minRuns || Seconds() - start < minSeconds; runs++) {
    double t0 = Seconds();
    fn();
    double t = Seconds() - t0;
    if (t < best) best = t;
  }
  return best;
}

// One line: our figure, its unit, the peer's figure and ours / peer's.
inline void Report(const char* name, double value, const char* unit, double peer) {
  printf("%s %.2f %s %.2f %.2f\n", name, value, unit, peer, peer != 0 ? value / peer : 0.0);
  fflush(stdout);
}

// Deterministic pseudo-random bytes.
inline std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed = 12345) {
  std::vector<uint8_t> v(n);
  uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  for (size_t i = 0; i < n; i++) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    v[i] = uint8_t(x >> 24);
  }
  return v;
}

}  // namespace bench

// Each group of figures.
void BenchCrc32();
void BenchAes();
void BenchSha1();
void BenchKeyDerivation();
void BenchExtract();
void BenchCompress();
void BenchFilters();
void BenchCompressFilters();
void BenchPpm();
void BenchPpmDecode();
