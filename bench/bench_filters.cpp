// Standard filter figures: each filter natively over 1 MB of data in blocks
// as the scheduler hands them over (copied into machine memory, then
// filtered), beside the copy alone. In-place filters (E8, E8E9, ITANIUM)
// take blocks of 240,000 bytes; the filters that write behind their block
// take blocks of 120,000 bytes, below their limit of 0x1E000.
//
// The lines without a suffix keep their parameters from the first figures:
// RGB with rows of 640 pixels of 3 bytes, AUDIO with 2 channels. Beside
// them RGB with rows of 640 pixels of 4 bytes (a row length that is not a
// multiple of 3, so the three colour chains cross pixel boundaries) and
// AUDIO with 1 and 4 channels.
#include <cstring>
#include <vector>

#include "bench/bench_util.h"
#include "unpack/filter_vm.h"
#include "unpack/standard_filters.h"

namespace {

constexpr size_t DATA_SIZE = 1 << 20;

// Code-like bytes: mostly random, with E8 and E9 opcodes about every 40
// bytes followed by small operands; text-like bytes with escapes for
// UPCASE.
std::vector<uint8_t> Data(StandardFilter type) {
  std::vector<uint8_t> d = bench::RandomBytes(DATA_SIZE, 7);
  if (type == FILTER_UPCASE) {
    for (size_t i = 0; i < d.size(); i++) d[i] = d[i] % 23 == 0 ? 2 : uint8_t('a' + d[i] % 26);
    return d;
  }
  for (size_t i = 0; i + 5 < d.size(); i += 40) {
    d[i] = (i / 40) % 3 == 0 ? 0xE9 : 0xE8;
    d[i + 3] = 0;
    d[i + 4] = 0;
  }
  return d;
}

}  // namespace

void BenchFilters() {
  struct Filter {
    const char* Name;
    StandardFilter Type;
    size_t Block;
    uint32_t R0;
  } filters[] = {
      {"filter_e8", FILTER_E8, 240000, 0},         {"filter_e8e9", FILTER_E8E9, 240000, 0},
      {"filter_itanium", FILTER_ITANIUM, 240000, 0}, {"filter_delta", FILTER_DELTA, 120000, 4},
      {"filter_rgb", FILTER_RGB, 120000, 3 * 640 + 3}, {"filter_audio", FILTER_AUDIO, 120000, 2},
      {"filter_upcase", FILTER_UPCASE, 120000, 0},   {"filter_rgb_32bit", FILTER_RGB, 120000, 4 * 640 + 3},
      {"filter_audio_1ch", FILTER_AUDIO, 120000, 1}, {"filter_audio_4ch", FILTER_AUDIO, 120000, 4},
  };
  FilterVm vm;
  vm.AllocateMemory();
  for (const Filter& f : filters) {
    const std::vector<uint8_t> data = Data(f.Type);
    auto pass = [&](bool filter) {
      for (size_t at = 0; at < data.size(); at += f.Block) {
        size_t n = data.size() - at < f.Block ? data.size() - at : f.Block;
        vm.WriteMemory(0, data.data() + at, uint32_t(n));
        if (!filter) continue;
        uint32_t regs[8] = {f.R0, 0, 0, VM_GLOBAL_BASE, uint32_t(n), 0, uint32_t(at), VM_MEMORY_SIZE};
        RunStandardFilter(f.Type, vm.Memory, regs);
      }
    };
    double filtered = bench::BestTime([&] { pass(true); });
    double copied = bench::BestTime([&] { pass(false); });
    bench::Report(f.Name, data.size() / 1e6 / filtered, "MB/s", data.size() / 1e6 / copied);
  }
}
