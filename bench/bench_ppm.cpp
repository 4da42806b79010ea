// PPM figures: the context model's encode and decode speed and packed size
// on the text corpus (and the executables), beside bzip2 -9 measured in the
// same run on the same bytes (its program, through files; the packed size
// is the program's output). Also the best method as the builder runs it
// (each stretch LZ or PPM, whichever is smaller, with filters chosen by
// content) beside xz -6 and zstd -19, and the LZ decoder on the best LZ
// level's output beside zstd -d on zstd -19's.
//
// The sample is 16 MB of each corpus (KIV_BENCH_PPM_MB to change it).
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_temp.h"
#include "bench/bench_util.h"
#include "bench/corpus.h"
#include "pack/filter_planner.h"
#include "pack/stream_encoder.h"
#include "platform/memory.h"
#include "unpack/unpacker.h"

namespace {

double Rate(size_t bytes, double seconds) { return seconds > 0 ? bytes / 1e6 / seconds : 0; }

class MemoryChannel : public UnpackChannel {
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
  MemoryChannel channel;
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
  Peer zstd = RunPeer("zstd", "-19", ".zst", data);
  if (!bzip2.Ok) printf("# bzip2 did not run: its figures are 0\n");
  if (!xz.Ok) printf("# xz did not run: its figures are 0\n");
  if (!zstd.Ok) printf("# zstd did not run: its figures are 0\n");
  printf("# bzip2 -9: %.2f MB, %.1f MB/s packing, %.1f MB/s unpacking; xz -6: %.2f MB, %.1f / %.1f MB/s; "
         "zstd -19: %.2f MB, %.1f / %.1f MB/s\n",
         bzip2.Size / 1e6, Rate(n, bzip2.EncodeSeconds), Rate(n, bzip2.DecodeSeconds), xz.Size / 1e6,
         Rate(n, xz.EncodeSeconds), Rate(n, xz.DecodeSeconds), zstd.Size / 1e6, Rate(n, zstd.EncodeSeconds),
         Rate(n, zstd.DecodeSeconds));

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
  {
    StreamOptions options;
    options.Mode = STREAM_AUTO;
    options.LzLevel = LZ_LEVEL_BEST;
    StreamEncoder* encoder = nullptr;
    Coded c = Run(data, options, &encoder, FILTERS_ALL);
    std::string name = "best_" + kind;
    if (!c.Ok) printf("# %s did not come back whole\n", name.c_str());
    printf("# %s: %llu stretches PPM, %llu LZ\n", name.c_str(), (unsigned long long)encoder->PpmStretches,
           (unsigned long long)encoder->LzStretches);
    delete encoder;
    bench::Report((name + "_size_vs_xz6").c_str(), c.Size / 1e6, "MB", xz.Size / 1e6);
    bench::Report((name + "_size_vs_zstd19").c_str(), c.Size / 1e6, "MB", zstd.Size / 1e6);
    bench::Report((name + "_encode_vs_xz6").c_str(), Rate(n, c.EncodeSeconds), "MB/s", Rate(n, xz.EncodeSeconds));
    bench::Report((name + "_decode_vs_xz6").c_str(), Rate(n, c.DecodeSeconds), "MB/s", Rate(n, xz.DecodeSeconds));
  }
  {
    // The LZ decoder alone: streams without PPM blocks (filters where
    // the content asks for them).
    StreamOptions options;
    options.Mode = STREAM_LZ;
    options.LzLevel = LZ_LEVEL_BEST;
    Coded c = Run(data, options, nullptr, FILTERS_ALL);
    std::string name = "lz_best_" + kind;
    if (!c.Ok) printf("# %s did not come back whole\n", name.c_str());
    bench::Report((name + "_size_vs_zstd19").c_str(), c.Size / 1e6, "MB", zstd.Size / 1e6);
    bench::Report((name + "_decode_vs_zstd").c_str(), Rate(n, c.DecodeSeconds), "MB/s", Rate(n, zstd.DecodeSeconds));
  }
}

}  // namespace

void BenchPpm() {
  BenchKind("text");
  BenchKind("exec");
}
