// Compression figures: our LZ encoder at every level on a sample of each
// corpus as one entry (one stream, as in a solid archive), against zlib's
// deflate in the same process on the same bytes: the packed size beside
// that of level 9 (the size `gzip -9` reaches, less its 18 header bytes) and
// the speed beside that of level 6 (gzip's default).
//
// The strongest levels run at about a megabyte per second, so the sample is
// 16 MB (KIV_BENCH_COMPRESS_MB to change it, at most the corpus): sixteen
// pieces spread evenly over the corpus, so that each kind of file in it is
// represented and four windows of history are filled.
#include <zlib.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "bench/corpus.h"
#include "pack/lz_encoder.h"
#include "platform/memory.h"

namespace {

double Rate(size_t bytes, double seconds) { return seconds > 0 ? bytes / 1e6 / seconds : 0; }

// Deflate of data as one zlib stream at level; returns the packed size (0
// on a failure) and the time in seconds.
size_t Deflate(const std::vector<uint8_t>& data, int level, double* seconds) {
  uLongf size = compressBound(uLong(data.size()));
  std::vector<uint8_t> out(size);
  double t0 = bench::Seconds();
  int rc = compress2(out.data(), &size, data.data(), uLong(data.size()), level);
  *seconds = bench::Seconds() - t0;
  return rc == Z_OK ? size_t(size) : 0;
}

constexpr int SAMPLE_PIECES = 16;

const char* FINDER_NAMES[] = {"rows", "anchored rows", "chains", "trees"};
const char* PARSER_NAMES[] = {"greedy", "lazy", "priced lazy", "optimal"};

std::vector<uint8_t> Sample(const std::vector<uint8_t>& data) {
  const char* value = getenv("KIV_BENCH_COMPRESS_MB");
  double mb = value != nullptr ? atof(value) : 0;
  if (mb <= 0) mb = 16;
  size_t want = size_t(mb * 1000 * 1000);
  if (want >= data.size()) return data;
  std::vector<uint8_t> sample;
  sample.reserve(want);
  size_t piece = want / SAMPLE_PIECES, stride = data.size() / SAMPLE_PIECES;
  for (int i = 0; i < SAMPLE_PIECES; i++) {
    size_t n = i + 1 < SAMPLE_PIECES ? piece : want - sample.size();
    const uint8_t* from = data.data() + size_t(i) * stride;
    sample.insert(sample.end(), from, from + n);
  }
  return sample;
}

void BenchCorpus(const std::string& kind) {
  std::vector<uint8_t> data;
  {
    bench::Corpus corpus = bench::LoadCorpus(kind, bench::CorpusTargetBytes());
    data = Sample(corpus.Data);
    printf("# %s corpus: %zu files, %.1f MB (%.1f MB generated), sample of %.1f MB\n",
           kind.c_str(), corpus.Files.size(), corpus.Data.size() / 1e6,
           corpus.GeneratedBytes / 1e6, data.size() / 1e6);
  }
  const size_t total = data.size();
  // The peer's best of three too.
  double zlib9Time = 0, zlib6Time = 0;
  size_t zlib9 = 0, zlib6 = 0;
  for (int run = 0; run < 3; run++) {
    double t9, t6;
    zlib9 = Deflate(data, 9, &t9);
    zlib6 = Deflate(data, 6, &t6);
    if (run == 0 || t9 < zlib9Time) zlib9Time = t9;
    if (run == 0 || t6 < zlib6Time) zlib6Time = t6;
  }
  printf("# zlib: level 9 %.2f MB at %.1f MB/s, level 6 %.2f MB at %.1f MB/s\n", zlib9 / 1e6,
         Rate(total, zlib9Time), zlib6 / 1e6, Rate(total, zlib6Time));
  double zlib6Rate = Rate(total, zlib6Time);

  for (int level = LZ_LEVEL_MIN; level <= LZ_LEVEL_MAX; level++) {
    // One encoder for every run, as the package builder keeps one for all
    // its entries: the first run also pays for touching the encoder's
    // tables and window for the first time (shown as _speed_cold), the
    // best of three is the steady speed.
    LzEncoder encoder(level);
    ByteBuffer packed;
    double cold = 0, best = 0;
    for (int run = 0; run < 3; run++) {
      packed.Truncate(0);
      double t0 = bench::Seconds();
      encoder.EncodeEntry(data.data(), total, false, END_NEW_TABLES, packed);
      double seconds = bench::Seconds() - t0;
      if (run == 0) cold = seconds;
      if (run == 0 || seconds < best) best = seconds;
      // The slow levels are measured once: their set-up is lost in the run.
      if (LzLevelAt(level).Parser == PARSER_OPTIMAL) break;
    }
    std::string name = "compress_" + kind + "_level" + std::to_string(level) + "_" + LzLevelAt(level).Name;
    bench::Report((name + "_size").c_str(), packed.Size / 1e6, "MB", zlib9 / 1e6);
    bench::Report((name + "_speed").c_str(), Rate(total, best), "MB/s", zlib6Rate);
    bench::Report((name + "_speed_cold").c_str(), Rate(total, cold), "MB/s", zlib6Rate);
  }
}

}  // namespace

void BenchCompress() {
  for (int level = LZ_LEVEL_MIN; level <= LZ_LEVEL_MAX; level++) {
    const LzLevel& row = LzLevelAt(level);
    printf("# level %d %s: %s parse over %s%s\n", level, row.Name, PARSER_NAMES[row.Parser],
           FINDER_NAMES[row.Finder], level == LZ_LEVEL_DEFAULT ? " (default)" : "");
  }
  printf("# size peer: zlib level 9, speed peer: zlib level 6\n");
  printf("# goals: best level <= 0.65x zlib -9 size on text, <= 0.85x on exec; "
         "normal >= 20 MB/s; fastest >= 80 MB/s\n");
  BenchCorpus("text");
  BenchCorpus("exec");
}
