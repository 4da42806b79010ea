// The main of the fuzz targets in the plain build (no libFuzzer, no
// sanitizers), which scripts/memcheck.sh runs under valgrind's memcheck.
// Each argument is an input file or a folder of them (its files in name
// order); all inputs go through the target one after the other in one
// process, as libFuzzer replays a corpus. Each input is read into a block of
// exactly its size, so a read past its end is seen too.
//
// Under valgrind an input after which memcheck counted new errors is named
// on standard error ("replay: errors after <file>") and the run exits with 1
// (valgrind's --error-exitcode catches errors outside the inputs as well).
// With -max_total_time=N no input is begun after N seconds (the rest are
// counted as not replayed).
//
// usage: <target> [-max_total_time=N] FILE|FOLDER...
#include <dirent.h>
#include <sys/stat.h>
#include <valgrind/memcheck.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// Optional, as with libFuzzer.
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

// Files of a folder, in name order; a file stands for itself.
void Collect(const std::string& path, std::vector<std::string>& inputs) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) {
    fprintf(stderr, "replay: cannot find %s\n", path.c_str());
    exit(2);
  }
  if (!S_ISDIR(info.st_mode)) {
    inputs.push_back(path);
    return;
  }
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) {
    fprintf(stderr, "replay: cannot read %s\n", path.c_str());
    exit(2);
  }
  std::vector<std::string> names;
  while (dirent* e = readdir(dir)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    std::string full = path + "/" + name;
    if (stat(full.c_str(), &info) == 0 && S_ISREG(info.st_mode)) names.push_back(full);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  inputs.insert(inputs.end(), names.begin(), names.end());
}

bool ReadWhole(const std::string& path, std::vector<uint8_t>& bytes) {
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  bytes.clear();
  uint8_t chunk[65536];
  size_t n;
  while ((n = fread(chunk, 1, sizeof(chunk), f)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
  bool ok = ferror(f) == 0;
  fclose(f);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> inputs;
  long seconds = -1;
  bool usable = true;
  for (int i = 1; i < argc; i++) {
    std::string arg = argv[i];
    if (arg.rfind("-max_total_time=", 0) == 0)
      seconds = strtol(arg.c_str() + strlen("-max_total_time="), nullptr, 10);
    else if (arg[0] == '-')
      usable = false;
    else
      Collect(arg, inputs);
  }
  if (!usable || inputs.empty()) {
    fprintf(stderr, "usage: %s [-max_total_time=N] FILE|FOLDER...\n", argv[0]);
    return 2;
  }
  if (LLVMFuzzerInitialize != nullptr) LLVMFuzzerInitialize(&argc, &argv);

  std::vector<uint8_t> bytes;
  int failed = 0;
  size_t done = 0;
  unsigned errors = VALGRIND_COUNT_ERRORS;
  auto start = std::chrono::steady_clock::now();
  for (const std::string& path : inputs) {
    if (seconds >= 0 && std::chrono::steady_clock::now() - start >= std::chrono::seconds(seconds))
      break;
    done++;
    if (!ReadWhole(path, bytes)) {
      fprintf(stderr, "replay: cannot read %s\n", path.c_str());
      return 2;
    }
    // A block of the input's own size (an empty input still gets a block).
    uint8_t* data = static_cast<uint8_t*>(malloc(bytes.empty() ? 1 : bytes.size()));
    if (data == nullptr) abort();
    std::copy(bytes.begin(), bytes.end(), data);
    LLVMFuzzerTestOneInput(data, bytes.size());
    free(data);
    unsigned now = VALGRIND_COUNT_ERRORS;
    if (now != errors) {
      fprintf(stderr, "replay: errors after %s\n", path.c_str());
      failed++;
      errors = now;
    }
  }
  fprintf(stderr, "replay: %zu input(s), %d with errors", done, failed);
  if (done < inputs.size()) fprintf(stderr, ", %zu not replayed (time)", inputs.size() - done);
  fputc('\n', stderr);
  return failed != 0 ? 1 : 0;
}
