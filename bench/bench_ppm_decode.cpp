// The context model alone: encode and decode speed of PPM-only streams on
// the same 16 MB samples as the ppm group, beside bzip2 -d on the same
// bytes, without the other levels (a quick figure while working on the
// model, and a target for a profiler).
//
// Environment: KIV_BENCH_PPM_MB (sample size, 16), KIV_PPM_KINDS ("text
// exec"), KIV_PPM_ORDERS ("6 8 16"), KIV_PPM_MEMORY (MB, 128),
// KIV_PPM_DECODES (decodes after the timed ones, for a profiler: 0),
// KIV_PPM_NO_PEER (set: bzip2 is not run).
//
// Times are processor time (this thread's, and bzip2's as a child), best of
// the runs: on a machine shared with other work, waiting for a processor
// does not count against either side.
#include <sys/resource.h>
#include <time.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_channel.h"
#include "bench/bench_temp.h"
#include "bench/bench_util.h"
#include "bench/corpus.h"
#include "pack/filter_planner.h"
#include "pack/stream_encoder.h"
#include "unpack/unpacker.h"

namespace {

double ThreadSeconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

double ChildSeconds() {
  rusage u;
  getrusage(RUSAGE_CHILDREN, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The best processor time of fn (one of ours or one child's run), over at
// least runs runs.
template <typename Fn>
double BestCpu(Fn&& fn, double (*clock)(), int runs) {
  double best = 1e100;
  for (int i = 0; i < runs; i++) {
    double t0 = clock();
    fn();
    double t = clock() - t0;
    if (t < best) best = t;
  }
  return best;
}

double Rate(size_t bytes, double seconds) { return seconds > 0 ? bytes / 1e6 / seconds : 0; }

std::vector<std::string> Words(const char* name, const char* fallback) {
  const char* value = getenv(name);
  std::istringstream in(value != nullptr ? value : fallback);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// The ppm group's sample: 16 pieces spread over the corpus.
std::vector<uint8_t> Sample(const std::vector<uint8_t>& data) {
  const char* value = getenv("KIV_BENCH_PPM_MB");
  double mb = value != nullptr ? atof(value) : 0;
  if (mb <= 0) mb = 16;
  size_t want = size_t(mb * 1000 * 1000);
  if (want >= data.size()) return data;
  std::vector<uint8_t> sample;
  const int pieces = 16;
  size_t piece = want / pieces, stride = data.size() / pieces;
  for (int i = 0; i < pieces; i++) {
    size_t n = i + 1 < pieces ? piece : want - sample.size();
    sample.insert(sample.end(), data.begin() + long(size_t(i) * stride), data.begin() + long(size_t(i) * stride + n));
  }
  return sample;
}

double PeerDecodeSeconds(const std::vector<uint8_t>& data) {
  if (getenv("KIV_PPM_NO_PEER") != nullptr) return 0;
  bench::TempDir dir;
  if (!dir.Ok()) return 0;
  std::string in = dir.File("sample"), packed = dir.File("sample.bz2"), back = dir.File("back");
  if (!bench::WriteWholeFile(in, data.data(), data.size())) return 0;
  if (!bench::RunProgram({"bzip2", "-9", "-c", in}, packed.c_str())) return 0;
  return BestCpu([&] { bench::RunProgram({"bzip2", "-d", "-c", packed}, back.c_str()); }, ChildSeconds, 3);
}

}  // namespace

void BenchPpmDecode() {
  const char* memory = getenv("KIV_PPM_MEMORY");
  const uint32_t mb = memory != nullptr ? uint32_t(atoi(memory)) : 128;
  const char* decodes = getenv("KIV_PPM_DECODES");
  const int extra = decodes != nullptr ? atoi(decodes) : 0;
  for (const std::string& kind : Words("KIV_PPM_KINDS", "text exec")) {
    std::vector<uint8_t> data;
    {
      bench::Corpus corpus = bench::LoadCorpus(kind, bench::CorpusTargetBytes());
      data = Sample(corpus.Data);
    }
    const size_t n = data.size();
    const double peer = PeerDecodeSeconds(data);
    printf("# %s: %.1f MB, bzip2 -d %.1f MB/s\n", kind.c_str(), n / 1e6, Rate(n, peer));
    for (const std::string& order : Words("KIV_PPM_ORDERS", "6 8 16")) {
      StreamOptions options;
      options.Mode = STREAM_PPM;
      options.PpmOrder = atoi(order.c_str());
      options.PpmMemoryMb = mb;
      StreamEncoder* encoder = new StreamEncoder(options);
      ByteBuffer out;
      double t0 = ThreadSeconds();
      {
        FilterPlanner<StreamEncoder> planner(*encoder, FILTERS_NONE);
        planner.BeginEntry(false, n);
        planner.Feed(data.data(), n, out);
        planner.FinishEntry(END_KEEP_TABLES, out);
      }
      const double encodeSeconds = ThreadSeconds() - t0;
      delete encoder;
      bench::CountingChannel channel;
      Unpacker* unpacker = new Unpacker(&channel);
      unpacker->Init();
      auto decode = [&] {
        channel.Packed = out.Items;
        channel.Size = size_t(out.Size);
        channel.ReadPos = 0;
        channel.Written = 0;
        unpacker->SetExpectedSize(n);
        unpacker->Decode(29, false);
      };
      const double seconds = BestCpu(decode, ThreadSeconds, 3);
      for (int i = 0; i < extra; i++) decode();
      const bool ok = channel.Written == n;
      delete unpacker;
      const std::string name = "ppmdec_" + kind + "_o" + order + "_" + std::to_string(mb) + "mb";
      if (!ok) printf("# %s did not come back whole\n", name.c_str());
      printf("# %s: %.3f MB packed, encode %.2f MB/s\n", name.c_str(), out.Size / 1e6, Rate(n, encodeSeconds));
      bench::Report((name + "_decode_vs_bzip2").c_str(), Rate(n, seconds), "MB/s", Rate(n, peer));
    }
  }
}
