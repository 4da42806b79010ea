// The levels and the context model on the text corpus and the executables:
// every level of the builder (fastest .. best, ultra) as the builder runs
// it, filters chosen by content: packed size, packing speed and unpacking
// (install) speed beside xz -6, xz -9 and zstd -19 and their decoders, all
// measured in the same run on the same bytes (the peers' programs, through
// files; a peer's size is its output). Then the context model alone at a
// few orders beside bzip2 -9.
//
// The sample is 16 MB of each corpus (KIV_BENCH_PPM_MB to change it);
// KIV_BENCH_LEVELS=best,ultra runs only the levels named (and no model
// settings).
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_channel.h"
#include "bench/bench_temp.h"
#include "bench/bench_util.h"
#include "bench/corpus.h"
#include "pack/filter_planner.h"
#include "pack/stream_encoder.h"
#include "platform/memory.h"
#include "unpack/unpacker.h"

namespace {

double Rate(size_t bytes, double seconds) { return seconds > 0 ? bytes / 1e6 / seconds : 0; }

std::vector<uint8_t> Sample(const std::vector<uint8_t>& data) {
  const char* value = getenv("KIV_BENCH_PPM_MB");
  double mb = value != nullptr ? atof(value) : 0;
  if (mb <= 0) mb = 16;
  size_t want = size_t(mb * 1000 * 1000);
  if (want >= data.size()) return data;
  // Pieces spread over the corpus, as the compression group takes them.
  std::vector<uint8_t> sample;
  const int pieces = 16;
  size_t piece = want / pieces, stride = data.size() / pieces;
  for (int i = 0; i < pieces; i++) {
    size_t n = i + 1 < pieces ? piece : want - sample.size();
    sample.insert(sample.end(), data.begin() + long(size_t(i) * stride), data.begin() + long(size_t(i) * stride + n));
  }
  return sample;
}

struct Coded {
  size_t Size = 0;
  double EncodeSeconds = 0;
  double DecodeSeconds = 0;
  bool Ok = false;
};

Coded Run(const std::vector<uint8_t>& data, const StreamOptions& options, StreamEncoder** keep = nullptr,
          uint32_t filters = FILTERS_NONE) {
  Coded c;
  StreamEncoder* encoder = new StreamEncoder(options);
  ByteBuffer out;
  double t0 = bench::Seconds();
  {
    FilterPlanner<StreamEncoder> planner(*encoder, filters);
    planner.BeginEntry(false, data.size());
    planner.Feed(data.data(), data.size(), out);
    planner.FinishEntry(END_KEEP_TABLES, out);
  }
  c.EncodeSeconds = bench::Seconds() - t0;
  c.Size = size_t(out.Size);
  bench::CountingChannel channel;
  Unpacker* unpacker = new Unpacker(&channel);
  unpacker->Init();
  c.DecodeSeconds = bench::BestTime(
      [&] {
        channel.Packed = out.Items;
        channel.Size = size_t(out.Size);
        channel.ReadPos = 0;
        channel.Written = 0;
        unpacker->SetExpectedSize(data.size());
        unpacker->Decode(29, false);
      },
      0.5, 2);
  c.Ok = channel.Written == data.size();
  delete unpacker;
  if (keep != nullptr)
    *keep = encoder;
  else
    delete encoder;
  return c;
}

// A peer program over a file: packs, unpacks, times both.
struct Peer {
  size_t Size = 0;
  double EncodeSeconds = 0;
  double DecodeSeconds = 0;
  bool Ok = false;
};

Peer RunPeer(const std::string& program, const std::string& level, const std::string& suffix,
             const std::vector<uint8_t>& data) {
  Peer p;
  bench::TempDir dir;
  if (!dir.Ok()) return p;
  std::string in = dir.File("sample"), packed = dir.File("sample" + suffix), back = dir.File("back");
  if (!bench::WriteWholeFile(in, data.data(), data.size())) return p;
  double t0 = bench::Seconds();
  if (!bench::RunProgram({program, level, "-c", in}, packed.c_str())) return p;
  p.EncodeSeconds = bench::Seconds() - t0;
  std::error_code error;
  p.Size = size_t(std::filesystem::file_size(packed, error));
  p.DecodeSeconds = bench::BestTime([&] { bench::RunProgram({program, "-d", "-c", packed}, back.c_str()); }, 0.5, 2);
  p.Ok = std::filesystem::file_size(back, error) == data.size();
  return p;
}

// One builder level as StreamOptionsOf sets it up: its stream options.
struct LevelRun {
  const char* Name;
  StreamMode Mode;
  int LzLevel;
  double Link;  // AUTO: the link speed the model's decoding is weighed at
};

void BenchKind(const std::string& kind) {
  std::vector<uint8_t> data;
  {
    bench::Corpus corpus = bench::LoadCorpus(kind, bench::CorpusTargetBytes());
    data = Sample(corpus.Data);
    printf("# %s corpus: sample of %.1f MB\n", kind.c_str(), data.size() / 1e6);
  }
  const size_t n = data.size();
  Peer bzip2 = RunPeer("bzip2", "-9", ".bz2", data);
  Peer xz = RunPeer("xz", "-6", ".xz", data);
  Peer xz9 = RunPeer("xz", "-9", ".xz", data);
  Peer zstd = RunPeer("zstd", "-19", ".zst", data);
  if (!bzip2.Ok) printf("# bzip2 did not run: its figures are 0\n");
  if (!xz.Ok || !xz9.Ok) printf("# xz did not run: its figures are 0\n");
  if (!zstd.Ok) printf("# zstd did not run: its figures are 0\n");
  printf("# bzip2 -9: %.2f MB, %.1f MB/s packing, %.1f MB/s unpacking; xz -6: %.2f MB, %.1f / %.1f MB/s; "
         "xz -9: %.2f MB, %.1f / %.1f MB/s; zstd -19: %.2f MB, %.1f / %.1f MB/s\n",
         bzip2.Size / 1e6, Rate(n, bzip2.EncodeSeconds), Rate(n, bzip2.DecodeSeconds), xz.Size / 1e6,
         Rate(n, xz.EncodeSeconds), Rate(n, xz.DecodeSeconds), xz9.Size / 1e6, Rate(n, xz9.EncodeSeconds),
         Rate(n, xz9.DecodeSeconds), zstd.Size / 1e6, Rate(n, zstd.EncodeSeconds), Rate(n, zstd.DecodeSeconds));

  // Every level of the builder, filters chosen by content as the builder
  // does: one line of size, packing and unpacking (install) speed beside
  // xz -6, xz -9 and zstd -19, then the figures against the peers.
  // ppm is packed as ultra.
  const LevelRun levels[] = {
      {"fastest", STREAM_LZ, LZ_LEVEL_FASTEST, 0},
      {"fast", STREAM_LZ, LZ_LEVEL_FAST, 0},
      {"normal", STREAM_LZ, LZ_LEVEL_NORMAL, 0},
      {"good", STREAM_LZ, LZ_LEVEL_GOOD, 0},
      {"best", STREAM_AUTO, LZ_LEVEL_BEST, BEST_LINK_BYTES_PER_SECOND},
      {"ultra", STREAM_AUTO, LZ_LEVEL_BEST, 0},
  };
  const char* only = getenv("KIV_BENCH_LEVELS");  // a comma-separated list of levels to run
  printf("# level %s: size MB (x xz -6, x xz -9, x zstd -19), packing MB/s, unpacking MB/s "
         "(x xz -d, x zstd -d)\n", kind.c_str());
  for (const LevelRun& level : levels) {
    if (only != nullptr && (std::string(",") + only + ",").find(std::string(",") + level.Name + ",") == std::string::npos)
      continue;
    StreamOptions options;
    options.Mode = level.Mode;
    options.LzLevel = level.LzLevel;
    options.LinkBytesPerSecond = level.Link;
    StreamEncoder* encoder = nullptr;
    Coded c = Run(data, options, &encoder, FILTERS_ALL);
    std::string name = std::string(level.Name) + "_" + kind;
    if (!c.Ok) printf("# %s did not come back whole\n", name.c_str());
    const double decode = Rate(n, c.DecodeSeconds);
    printf("# level %s %s: %.3f MB (%.3f, %.3f, %.3f), %.2f MB/s, %.1f MB/s (%.2f, %.2f); "
           "stretches: %llu PPM, %llu LZ\n",
           level.Name, kind.c_str(), c.Size / 1e6, xz.Size ? double(c.Size) / xz.Size : 0,
           xz9.Size ? double(c.Size) / xz9.Size : 0, zstd.Size ? double(c.Size) / zstd.Size : 0,
           Rate(n, c.EncodeSeconds), decode, decode / (Rate(n, xz.DecodeSeconds) + 1e-9),
           decode / (Rate(n, zstd.DecodeSeconds) + 1e-9), (unsigned long long)encoder->PpmStretches,
           (unsigned long long)encoder->LzStretches);
    delete encoder;
    bench::Report((name + "_size_vs_xz6").c_str(), c.Size / 1e6, "MB", xz.Size / 1e6);
    bench::Report((name + "_size_vs_xz9").c_str(), c.Size / 1e6, "MB", xz9.Size / 1e6);
    bench::Report((name + "_size_vs_zstd19").c_str(), c.Size / 1e6, "MB", zstd.Size / 1e6);
    bench::Report((name + "_encode_vs_xz6").c_str(), Rate(n, c.EncodeSeconds), "MB/s", Rate(n, xz.EncodeSeconds));
    bench::Report((name + "_decode_vs_xz").c_str(), decode, "MB/s", Rate(n, xz.DecodeSeconds));
    bench::Report((name + "_decode_vs_zstd").c_str(), decode, "MB/s", Rate(n, zstd.DecodeSeconds));
  }

  // The context model alone at a few orders (PPM mode of the stream).
  if (getenv("KIV_BENCH_LEVELS") != nullptr) return;
  struct Setting {
    int Order;
    uint32_t MemoryMb;
  } settings[] = {{6, 128}, {8, 128}, {16, 128}};
  for (const Setting& s : settings) {
    StreamOptions options;
    options.Mode = STREAM_PPM;
    options.PpmOrder = s.Order;
    options.PpmMemoryMb = s.MemoryMb;
    Coded c = Run(data, options);
    std::string name = "ppm_" + kind + "_o" + std::to_string(s.Order) + "_" + std::to_string(s.MemoryMb) + "mb";
    if (!c.Ok) printf("# %s did not come back whole\n", name.c_str());
    bench::Report((name + "_size_vs_bzip2").c_str(), c.Size / 1e6, "MB", bzip2.Size / 1e6);
    bench::Report((name + "_size_vs_xz").c_str(), c.Size / 1e6, "MB", xz.Size / 1e6);
    bench::Report((name + "_encode_vs_bzip2").c_str(), Rate(n, c.EncodeSeconds), "MB/s", Rate(n, bzip2.EncodeSeconds));
    bench::Report((name + "_decode_vs_bzip2").c_str(), Rate(n, c.DecodeSeconds), "MB/s", Rate(n, bzip2.DecodeSeconds));
  }
}

}  // namespace

void BenchPpm() {
  BenchKind("text");
  BenchKind("exec");
}
