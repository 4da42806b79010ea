// Compression with filters on programs: the best level over files of the exec corpus, as
// one solid stream, with the filters chosen by content and without, beside
// `xz -6` and `zstd -19` run on the same bytes (spawned; a peer that cannot
// run shows 0).
//
// Files are taken whole, so that their headers are seen: every k-th file of
// the corpus until 16 MB (KIV_BENCH_FILTERS_MB to change it).
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_temp.h"
#include "bench/bench_util.h"
#include "bench/corpus.h"
#include "pack/filter_planner.h"
#include "pack/lz_encoder.h"

namespace {

struct Piece {
  size_t Offset, Size;
};

size_t PackedSize(const std::vector<uint8_t>& data, const std::vector<Piece>& files, uint32_t filters,
                  double* seconds, uint64_t* filterCount) {
  LzEncoder encoder(LZ_LEVEL_BEST);
  FilterPlanner<LzEncoder> planner(encoder, filters);
  ByteBuffer out;
  size_t total = 0;
  double t0 = bench::Seconds();
  for (size_t i = 0; i < files.size(); i++) {
    planner.BeginEntry(i > 0, files[i].Size);
    planner.Feed(data.data() + files[i].Offset, files[i].Size, out);
    planner.FinishEntry(END_KEEP_TABLES, out);
    total += size_t(out.Size);
    out.Truncate(0);
  }
  *seconds = bench::Seconds() - t0;
  *filterCount = planner.FilterCount;
  return total;
}

// Size of what the program writes for the file (0 when it fails).
size_t PeerSize(const bench::TempDir& dir, const std::string& program, const std::string& level, const std::string& input) {
  std::string out = dir.File(program + ".out");
  if (!bench::RunProgram({program, level, "-c", input}, out.c_str())) return 0;
  struct stat st;
  return stat(out.c_str(), &st) == 0 ? size_t(st.st_size) : 0;
}

}  // namespace

void BenchCompressFilters() {
  const char* value = getenv("KIV_BENCH_FILTERS_MB");
  double mb = value != nullptr ? atof(value) : 0;
  if (mb <= 0) mb = 16;
  size_t want = size_t(mb * 1000 * 1000);
  bench::Corpus corpus = bench::LoadCorpus("exec", bench::CorpusTargetBytes());
  size_t step = corpus.Data.size() / want;
  if (step < 1) step = 1;
  std::vector<uint8_t> data;
  std::vector<Piece> files;
  for (size_t i = 0; i < corpus.Files.size() && data.size() < want; i += step) {
    const bench::CorpusFile& f = corpus.Files[i];
    files.push_back({data.size(), f.Size});
    data.insert(data.end(), corpus.Data.begin() + long(f.Offset), corpus.Data.begin() + long(f.Offset + f.Size));
  }
  printf("# compress_filters: %zu files of the exec corpus, %.1f MB, level best as one solid stream\n", files.size(),
         data.size() / 1e6);

  bench::TempDir dir;
  size_t xz = 0, zstd = 0;
  if (dir.Ok()) {
    std::string input = dir.File("sample");
    if (bench::WriteWholeFile(input, data.data(), data.size())) {
      xz = PeerSize(dir, "xz", "-6", input);
      zstd = PeerSize(dir, "zstd", "-19", input);
    }
  }
  printf("# peers: xz -6 %.2f MB, zstd -19 %.2f MB\n", xz / 1e6, zstd / 1e6);

  double plainTime, filteredTime;
  uint64_t none, count;
  size_t plain = PackedSize(data, files, FILTERS_NONE, &plainTime, &none);
  size_t filtered = PackedSize(data, files, FILTERS_ALL, &filteredTime, &count);
  printf("# %llu blocks filtered; %.1f s without filters, %.1f s with\n", static_cast<unsigned long long>(count),
         plainTime, filteredTime);
  bench::Report("compress_filters_exec_best_none_size", plain / 1e6, "MB", xz / 1e6);
  bench::Report("compress_filters_exec_best_auto_size", filtered / 1e6, "MB", xz / 1e6);
  bench::Report("compress_filters_exec_best_auto_size_vs_zstd19", filtered / 1e6, "MB", zstd / 1e6);
  bench::Report("compress_filters_exec_best_auto_vs_none", filtered / 1e6, "MB", plain / 1e6);
}
