// Extraction figures: whole extraction runs (archive file in, folder tree
// out) against `gzip -d` and `cp` started as programs, the LZ decoder alone
// against zlib's inflate, and the resident peak of one extraction against
// that of `gzip -d`.
//
// The peer of an LZ extraction is `gzip -d -c corpus.gz > out` on a .gz made
// by `gzip -6` of the corpus concatenated into one file. gzip then writes
// one file where we create one per entry (several thousand for the text
// corpus, whose file creation alone takes about as long as gzip's whole
// run), so *_lz_vs_tar puts the same extraction beside `tar -xzf` of a
// .tar.gz (gzip's default level) of the same files. The peer of a stored
// extraction is `cp` of the concatenated file. All times are the best of
// three runs into a fresh destination folder; the figures are megabytes of
// unpacked data per second.
//
// The *_one_file lines extract an archive whose only entry is that same
// concatenated file (LZ at the default level, and stored): one file in, one
// file out, as for gzip -d and cp. The per-file lines show what creating
// thousands of files adds on top.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_temp.h"
#include "bench/bench_util.h"
#include "bench/corpus.h"
#include "common/error_state.h"
#include "common/services.h"
#include "crypt/crc32.h"
#include "extract/extractor.h"
#include "pack/archive_writer.h"
#include "pack/lz_encoder.h"
#include "unpack/unpacker.h"

namespace {

namespace fs = std::filesystem;
using bench::Corpus;

constexpr int RUNS = 3;

struct SilentServices : EngineServices {};

double Rate(size_t bytes, double seconds) { return seconds > 0 ? bytes / 1e6 / seconds : 0; }

enum class Packing { LZ, LZ_SOLID, STORED };

// An archive of the corpus (one entry per file) and, for the decoder figure,
// each entry's packed bytes.
struct BuiltArchive {
  std::string Path;
  uint64_t FileSize = 0;
  std::vector<uint8_t> Packed;
  std::vector<size_t> PackedStart;  // per entry, and the end
};

// The entries are files (names '/' separated) over data.
bool BuildArchive(const std::vector<bench::CorpusFile>& files, const uint8_t* base,
                  Packing packing, const std::string& path, BuiltArchive& out) {
  out.Path = path;
  out.Packed.clear();
  out.PackedStart.clear();
  FileVolumes volumes(path.c_str(), false);
  ArchiveWriter writer(&volumes);
  WriterOptions options;
  if (packing == Packing::LZ_SOLID) options.MainFlags = MAIN_SOLID;
  if (!writer.Begin(options)) return false;
  LzEncoder encoder(LZ_LEVEL_DEFAULT);
  ByteBuffer packed;
  for (size_t i = 0; i < files.size(); i++) {
    const bench::CorpusFile& file = files[i];
    const uint8_t* data = base + file.Offset;
    std::string name = file.Name;
    for (char& c : name)
      if (c == '/') c = '\\';
    EntryInfo info;
    info.Name = name.c_str();
    info.UnpackedSize = int64_t(file.Size);
    info.DataCrc = ~Crc32(0xFFFFFFFF, data, file.Size);
    info.KeepDataCrc = true;
    bool ok;
    if (packing == Packing::STORED) {
      ok = writer.AddEntry(info, data, file.Size);
    } else {
      bool solid = packing == Packing::LZ_SOLID && i > 0;
      packed.Truncate(0);
      encoder.EncodeEntry(data, file.Size, solid, solid ? END_KEEP_TABLES : END_NEW_TABLES, packed);
      info.Method = METHOD_BEST;
      if (solid) info.Flags |= ENTRY_SOLID;
      out.PackedStart.push_back(out.Packed.size());
      out.Packed.insert(out.Packed.end(), packed.Items, packed.Items + packed.Size);
      ok = writer.AddEntry(info, packed.Items, uint64_t(packed.Size));
    }
    if (!ok) return false;
  }
  out.PackedStart.push_back(out.Packed.size());
  if (!writer.Finish()) return false;
  std::error_code ec;
  out.FileSize = fs::file_size(path, ec);
  return !ec;
}

// One extraction run of archive into dest (made by the run); true when it
// ended without an error.
bool ExtractOnce(const std::string& archive, const std::string& dest) {
  SilentServices services;
  SetEngineServices(&services);
  ErrorState::Reset();
  ExtractRequest request;
  std::string destPath = dest + "/";
  request.ArchivePath = archive.c_str();
  request.DestPath = destPath.c_str();
  RunExtraction(request);
  SetEngineServices(nullptr);
  return ErrorState::Code == EXIT_OK;
}

// Every corpus file below dest with its bytes.
bool TreeMatches(const Corpus& corpus, const std::string& dest) {
  std::vector<uint8_t> buffer;
  for (const bench::CorpusFile& file : corpus.Files) {
    std::string path = dest + "/" + file.Name;
    FILE* f = fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    buffer.resize(file.Size + 1);
    size_t got = fread(buffer.data(), 1, buffer.size(), f);
    fclose(f);
    if (got != file.Size || memcmp(buffer.data(), corpus.Data.data() + file.Offset, got) != 0)
      return false;
  }
  return true;
}

bool FileMatches(const Corpus& corpus, const std::string& path) {
  std::vector<uint8_t> buffer(corpus.Data.size() + 1);
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  size_t got = fread(buffer.data(), 1, buffer.size(), f);
  fclose(f);
  return got == corpus.Data.size() && memcmp(buffer.data(), corpus.Data.data(), got) == 0;
}

// Writes the file system's dirty data back, so that a timed run does not
// meet the write-back of an earlier one (or of its deletion).
void SyncFileSystem(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return;
  syncfs(fd);
  close(fd);
}

// Best time of RUNS runs of fn(dest), each into a fresh (absent) folder
// dest; the folder is removed between runs, outside the timing. check (on
// the first run's output) must hold, or the figure is 0.
template <typename Fn, typename Check>
double BestOfRuns(const std::string& dest, Fn&& fn, Check&& check) {
  double best = 1e100;
  std::error_code ignored;
  for (int run = 0; run < RUNS; run++) {
    fs::remove_all(dest, ignored);
    SyncFileSystem(fs::path(dest).parent_path().string());
    double t0 = bench::Seconds();
    bool ok = fn(dest);
    double t = bench::Seconds() - t0;
    if (!ok || (run == 0 && !check(dest))) {
      fs::remove_all(dest, ignored);
      return 0;
    }
    if (t < best) best = t;
  }
  fs::remove_all(dest, ignored);
  return best;
}

// The LZ decoder alone: packed bytes from memory, unpacked bytes into one
// buffer.
struct MemoryChannel : UnpackChannel {
  const uint8_t* In = nullptr;
  size_t InLeft = 0;
  uint8_t* Out = nullptr;
  size_t OutLeft = 0;
  int ReadPacked(uint8_t* buffer, int n) override {
    size_t k = size_t(n) < InLeft ? size_t(n) : InLeft;
    memcpy(buffer, In, k);
    In += k;
    InLeft -= k;
    return int(k);
  }
  void WriteUnpacked(const uint8_t* buffer, size_t n) override {
    if (n > OutLeft) n = OutLeft;
    memcpy(Out, buffer, n);
    Out += n;
    OutLeft -= n;
  }
};

bool DecodeToMemory(const Corpus& corpus, const BuiltArchive& archive, bool solid,
                    std::vector<uint8_t>& output) {
  MemoryChannel channel;
  channel.Out = output.data();
  channel.OutLeft = output.size();
  Unpacker unpacker(&channel);
  unpacker.Init();
  for (size_t i = 0; i < corpus.Files.size(); i++) {
    channel.In = archive.Packed.data() + archive.PackedStart[i];
    channel.InLeft = archive.PackedStart[i + 1] - archive.PackedStart[i];
    unpacker.SetExpectedSize(corpus.Files[i].Size);
    unpacker.Decode(29, solid && i > 0);
  }
  return channel.OutLeft == 0;
}

bool InflateToMemory(const std::vector<uint8_t>& gz, std::vector<uint8_t>& output) {
  z_stream z{};
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return false;
  z.next_in = const_cast<Bytef*>(gz.data());
  z.next_out = output.data();
  size_t inLeft = gz.size(), outLeft = output.size();
  int rc = Z_OK;
  while (rc == Z_OK) {
    // avail_in/avail_out are 32-bit: feed in pieces.
    z.avail_in = uInt(inLeft < (1u << 30) ? inLeft : (1u << 30));
    z.avail_out = uInt(outLeft < (1u << 30) ? outLeft : (1u << 30));
    uInt in0 = z.avail_in, out0 = z.avail_out;
    rc = inflate(&z, Z_NO_FLUSH);
    inLeft -= in0 - z.avail_in;
    outLeft -= out0 - z.avail_out;
    if (rc == Z_BUF_ERROR && outLeft > 0 && inLeft > 0) rc = Z_OK;
  }
  inflateEnd(&z);
  return rc == Z_STREAM_END && outLeft == 0;
}

std::vector<uint8_t> ReadWholeFile(const std::string& path) {
  std::vector<uint8_t> data;
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) return data;
  uint8_t buffer[1 << 16];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), f)) > 0) data.insert(data.end(), buffer, buffer + n);
  fclose(f);
  return data;
}

// A child forked while this process is still small, before any corpus is
// loaded: it waits for one job on a pipe and runs it, so that its resident
// peak (as the parent's wait4 reports it) is the job's own plus the small
// process it was forked from. Linux keeps the peak of the image that an exec
// replaces, so a child forked or spawned once the corpus is loaded would
// report at least the corpus. Jobs: "X\n<archive>\n<dest>" extracts in the
// child; "P\n<out>\n<program>\n<args>..." executes a program with its
// output going to <out>.
struct JobChild {
  pid_t Pid = -1;
  int Fd = -1;

  void Start() {
    int fds[2];
    if (pipe(fds) != 0) return;
    fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) {
      close(fds[0]);
      close(fds[1]);
      return;
    }
    if (pid == 0) {
      close(fds[1]);
      std::string job;
      char buffer[512];
      ssize_t n;
      // The job ends with a zero byte: the children forked after this one
      // hold the write end of its pipe too, so closing it gives no end of
      // file.
      while (job.find('\0') == std::string::npos &&
             (n = read(fds[0], buffer, sizeof(buffer))) > 0)
        job.append(buffer, size_t(n));
      close(fds[0]);
      std::vector<std::string> fields;
      size_t start = 0;
      for (size_t end; (end = job.find('\n', start)) != std::string::npos; start = end + 1)
        fields.push_back(job.substr(start, end - start));
      if (fields.size() >= 3 && fields[0] == "X") _exit(ExtractOnce(fields[1], fields[2]) ? 0 : 1);
      if (fields.size() >= 3 && fields[0] == "P") {
        int out = open(fields[1].c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || dup2(out, 1) < 0) _exit(127);
        close(out);
        std::vector<char*> argv;
        for (size_t i = 2; i < fields.size(); i++) argv.push_back(fields[i].data());
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
      }
      _exit(0);
    }
    close(fds[0]);
    Pid = pid;
    Fd = fds[1];
  }

  // Sends the job's fields and waits: the resident peak in MB, or -1 when
  // the job failed.
  double Run(const std::vector<std::string>& fields) {
    if (Pid < 0) return -1;
    std::string job;
    for (const std::string& f : fields) job += f + "\n";
    job.push_back('\0');
    bool sent = write(Fd, job.data(), job.size()) == ssize_t(job.size());
    close(Fd);
    Fd = -1;
    int status = 0;
    struct rusage usage{};
    pid_t done;
    do done = wait4(Pid, &status, 0, &usage);
    while (done < 0 && errno == EINTR);
    Pid = -1;
    if (!sent || done < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return usage.ru_maxrss / 1024.0;  // kilobytes on Linux
  }

  ~JobChild() {
    if (Fd >= 0) {  // an empty job: the child ends at once
      ssize_t ignored = write(Fd, "", 1);
      (void)ignored;
      close(Fd);
    }
    if (Pid > 0) waitpid(Pid, nullptr, 0);
  }
};

void BenchCorpus(const std::string& kind, JobChild& ourChild, JobChild& peerChild) {
  Corpus corpus = bench::LoadCorpus(kind, bench::CorpusTargetBytes());
  const size_t total = corpus.Data.size();
  printf("# %s corpus: %zu files, %.1f MB (%.1f MB generated)\n", kind.c_str(),
         corpus.Files.size(), total / 1e6, corpus.GeneratedBytes / 1e6);
  bench::TempDir dir;
  if (!dir.Ok()) {
    printf("# %s: no temporary folder\n", kind.c_str());
    return;
  }
  const std::string plain = dir.File("corpus.bin"), gz = dir.File("corpus.gz");
  const std::string dest = dir.File("out");
  if (!bench::WriteWholeFile(plain, corpus.Data.data(), total) ||
      !bench::RunProgram({"gzip", "-6", "-c", plain}, gz.c_str())) {
    printf("# %s: gzip -6 failed\n", kind.c_str());
    return;
  }
  std::error_code ec;
  uint64_t gzSize = fs::file_size(gz, ec);

  // The concatenation as the only entry, under the name gzip -d and cp write.
  const std::vector<bench::CorpusFile> oneFile = {{"corpus.bin", 0, total}};
  const uint8_t* base = corpus.Data.data();
  BuiltArchive lz, solid, stored, lzOne, storedOne;
  if (!BuildArchive(corpus.Files, base, Packing::LZ, dir.File("lz.kiv"), lz) ||
      !BuildArchive(corpus.Files, base, Packing::LZ_SOLID, dir.File("solid.kiv"), solid) ||
      !BuildArchive(corpus.Files, base, Packing::STORED, dir.File("stored.kiv"), stored) ||
      !BuildArchive(oneFile, base, Packing::LZ, dir.File("lz_one.kiv"), lzOne) ||
      !BuildArchive(oneFile, base, Packing::STORED, dir.File("stored_one.kiv"), storedOne)) {
    printf("# %s: building the archives failed\n", kind.c_str());
    return;
  }
  std::string prefix = "extract_" + kind;
  bench::Report((prefix + "_archive_size").c_str(), lz.FileSize / 1e6, "MB", gzSize / 1e6);
  bench::Report((prefix + "_solid_archive_size").c_str(), solid.FileSize / 1e6, "MB", gzSize / 1e6);
  bench::Report((prefix + "_one_file_archive_size").c_str(), lzOne.FileSize / 1e6, "MB",
                gzSize / 1e6);

  auto sameTree = [&](const std::string& d) { return TreeMatches(corpus, d); };
  auto gunzip = [&](const std::string& d) {
    fs::create_directory(d);
    return bench::RunProgram({"gzip", "-d", "-c", gz}, (d + "/corpus.bin").c_str());
  };
  auto single = [&](const std::string& d) { return FileMatches(corpus, d + "/corpus.bin"); };
  double gzipTime = BestOfRuns(dest, gunzip, single);
  double gzipRate = Rate(total, gzipTime);

  // The same files as a .tar.gz (gzip -6), unpacked by `tar -xzf`: a peer
  // that creates every file too (tar runs gzip -d as a second process).
  const std::string tree = dir.File("tree"), tgz = dir.File("corpus.tar.gz");
  double tarRate = 0;
  if (ExtractOnce(stored.Path, tree) &&
      bench::RunProgram({"tar", "--sort=name", "-czf", tgz, "-C", tree, "."})) {
    auto untar = [&](const std::string& d) {
      fs::create_directory(d);
      return bench::RunProgram({"tar", "-xzf", tgz, "-C", d});
    };
    tarRate = Rate(total, BestOfRuns(dest, untar, sameTree));
  }
  fs::remove_all(tree, ec);

  double lzTime =
      BestOfRuns(dest, [&](const std::string& d) { return ExtractOnce(lz.Path, d); }, sameTree);
  bench::Report((prefix + "_lz").c_str(), Rate(total, lzTime), "MB/s", gzipRate);
  double solidTime =
      BestOfRuns(dest, [&](const std::string& d) { return ExtractOnce(solid.Path, d); }, sameTree);
  bench::Report((prefix + "_lz_solid").c_str(), Rate(total, solidTime), "MB/s", gzipRate);
  bench::Report((prefix + "_lz_vs_tar").c_str(), Rate(total, lzTime), "MB/s", tarRate);
  double lzOneTime =
      BestOfRuns(dest, [&](const std::string& d) { return ExtractOnce(lzOne.Path, d); }, single);
  bench::Report((prefix + "_lz_one_file").c_str(), Rate(total, lzOneTime), "MB/s", gzipRate);

  // The decoders alone, memory to memory.
  {
    std::vector<uint8_t> output(total), gzBytes = ReadWholeFile(gz);
    double inflateTime = 0, decodeTime = 0, solidDecodeTime = 0;
    if (InflateToMemory(gzBytes, output) && output == corpus.Data)
      inflateTime = bench::BestTime([&] { InflateToMemory(gzBytes, output); }, 0, RUNS);
    std::fill(output.begin(), output.end(), 0);
    if (DecodeToMemory(corpus, lz, false, output) && output == corpus.Data)
      decodeTime = bench::BestTime([&] { DecodeToMemory(corpus, lz, false, output); }, 0, RUNS);
    std::fill(output.begin(), output.end(), 0);
    if (DecodeToMemory(corpus, solid, true, output) && output == corpus.Data)
      solidDecodeTime =
          bench::BestTime([&] { DecodeToMemory(corpus, solid, true, output); }, 0, RUNS);
    double inflateRate = Rate(total, inflateTime);
    bench::Report(("decode_" + kind + "_memory").c_str(), Rate(total, decodeTime), "MB/s",
                  inflateRate);
    bench::Report(("decode_" + kind + "_memory_solid").c_str(), Rate(total, solidDecodeTime),
                  "MB/s", inflateRate);
  }

  auto copy = [&](const std::string& d) {
    fs::create_directory(d);
    return bench::RunProgram({"cp", plain, d + "/corpus.bin"});
  };
  double cpTime = BestOfRuns(dest, copy, single);
  double storedTime =
      BestOfRuns(dest, [&](const std::string& d) { return ExtractOnce(stored.Path, d); }, sameTree);
  bench::Report((prefix + "_stored").c_str(), Rate(total, storedTime), "MB/s", Rate(total, cpTime));
  double storedOneTime = BestOfRuns(
      dest, [&](const std::string& d) { return ExtractOnce(storedOne.Path, d); }, single);
  bench::Report((prefix + "_stored_one_file").c_str(), Rate(total, storedOneTime), "MB/s",
                Rate(total, cpTime));

  // Resident peaks, each in a child forked before the corpus was loaded.
  double ours = ourChild.Run({"X", lz.Path, dest});
  fs::remove_all(dest, ec);
  fs::create_directory(dest, ec);
  double peer = peerChild.Run({"P", dest + "/corpus.bin", "gzip", "-d", "-c", gz});
  fs::remove_all(dest, ec);
  bench::Report((prefix + "_peak_memory").c_str(), ours, "MB", peer);
}

}  // namespace

void BenchExtract() {
  // Forked first, while this process holds no corpus.
  JobChild children[4];
  for (JobChild& c : children) c.Start();
  printf("# goals: extract_*_lz_one_file >= 1.5x gzip -d; extract_*_stored_one_file >= 1/1.3 "
         "of cp; extract_*_peak_memory <= 16 MB\n");
  BenchCorpus("text", children[0], children[1]);
  BenchCorpus("exec", children[2], children[3]);
}
