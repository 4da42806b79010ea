// The benchmark program: prints each figure beside the same figure of a peer
// library measured in the same run on the same data.
#include <cstring>

#include "bench/bench_util.h"

int main(int argc, char** argv) {
  struct Group {
    const char* name;
    void (*run)();
  } groups[] = {
      {"crc32", BenchCrc32},
      {"aes", BenchAes},
      {"sha1", BenchSha1},
      {"kdf", BenchKeyDerivation},
      {"extract", BenchExtract},
      {"compress", BenchCompress},
      {"filters", BenchFilters},
      {"compress_filters", BenchCompressFilters},
      {"ppm", BenchPpm},
      {"ppm_decode", BenchPpmDecode},
  };
  printf("# name value unit peer-value ratio\n");
  for (const Group& g : groups) {
    bool wanted = argc < 2;
    for (int i = 1; i < argc; i++) wanted |= strcmp(argv[i], g.name) == 0;
    if (wanted) g.run();
  }
  return 0;
}
