/*
 * Builds a benchmark corpus of exactly targetBytes bytes. A Collector walks a system folder in
 * sorted name order and appends each regular file's bytes to Corpus::Data, recording its name,
 * offset and length, until the target is reached. Whatever room is left is filled with generated
 * files of text lines or binary records from a xorshift generator with a fixed seed per kind, so
 * the result depends only on the folder's contents and the target. Each CorpusFile's offset is the
 * size of Data just before its bytes are appended.
 */
#include "bench/corpus.h"

#include <cstring>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace bench {
namespace fs = std::filesystem;

namespace {

// Each generated file is 262144 bytes; the last one is cut to whatever room remains.
constexpr size_t GENERATED_FILE_SIZE = 256 * 1024;

struct Collector {
  Corpus& Out;
  size_t Target;

  bool Full() const { return Out.Data.size() >= Target; }

  // Appends up to the remaining room of the file at path; false when it
  // cannot be read.
  bool AddFile(const fs::path& path, const std::string& name, uintmax_t size) {
    // Walk checks Full before each file, so room is positive here and Data never grows past
    // Target.
    size_t room = Target - Out.Data.size();
    size_t want = size < room ? size_t(size) : room;
    FILE* f = fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    size_t offset = Out.Data.size();
    Out.Data.resize(offset + want);
    size_t got = want == 0 ? 0 : fread(Out.Data.data() + offset, 1, want, f);
    fclose(f);
    // A short read shrinks Data back, and the entry records only the bytes actually read; an empty
    // file still gets an entry.
    Out.Data.resize(offset + got);
    Out.Files.push_back({name, offset, got});
    return true;
  }

  // Regular files below dir in sorted order; links are not followed.
  void Walk(const fs::path& dir, const std::string& prefix) {
    std::error_code ec;
    std::vector<fs::directory_entry> entries;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
      entries.push_back(*it);
    // Sorting by file name makes the order, and so the corpus, independent of the order in which
    // the directory lists its entries.
    std::sort(entries.begin(), entries.end(),
              [](const fs::directory_entry& a, const fs::directory_entry& b) {
                return a.path().filename().string() < b.path().filename().string();
              });
    for (const fs::directory_entry& e : entries) {
      if (Full()) return;
      std::error_code sec;
      // symlink_status classifies a link as a link, so it is neither a directory nor a regular
      // file and is skipped.
      fs::file_status st = e.symlink_status(sec);
      if (sec) continue;
      std::string name = prefix + e.path().filename().string();
      if (fs::is_directory(st)) {
        Walk(e.path(), name + "/");
      } else if (fs::is_regular_file(st)) {
        uintmax_t size = e.file_size(sec);
        if (!sec) AddFile(e.path(), name, size);
      }
    }
  }
};

// Xorshift step with shifts 13, 7, 17 on the 64-bit state; it returns bits 16 to 47.
uint32_t Next(uint64_t& x) {
  x ^= x << 13;
  x ^= x >> 7;
  x ^= x << 17;
  return uint32_t(x >> 16);
}

// Lines of words from a vocabulary with a skewed choice, indentation and
// punctuation: roughly the statistics of source text.
void GenerateText(std::vector<uint8_t>& out, size_t n, uint64_t& x) {
  static const char* words[] = {
      "int",      "const",   "return", "struct", "static",  "void",   "unsigned", "char",
      "size_t",   "define",  "if",     "else",   "while",   "for",    "typedef",  "extern",
      "buffer",   "length",  "value",  "count",  "result",  "index",  "pointer",  "state",
      "#include", "error",   "flags",  "offset", "handle",  "node",   "table",    "entry",
      "inline",   "uint32_t", "data",  "name",   "options", "begin",  "end",      "next"};
  const size_t wordCount = sizeof(words) / sizeof(words[0]);
  size_t start = out.size();
  while (out.size() - start < n) {
    int indent = int(Next(x) % 4) * 2;
    out.insert(out.end(), size_t(indent), ' ');
    int count = 2 + int(Next(x) % 9);
    for (int i = 0; i < count; i++) {
      uint32_t r = Next(x);
      // Squaring a uniform value favours the first words, as in real text.
      size_t k = size_t((uint64_t(r % 1000) * (r % 1000)) * wordCount / 1000000);
      const char* w = words[k];
      out.insert(out.end(), w, w + strlen(w));
      // About one word in 11 gets a suffix from "_0" to "_299".
      if (Next(x) % 11 == 0) {
        char number[16];
        int len = snprintf(number, sizeof(number), "_%u", Next(x) % 300);
        out.insert(out.end(), number, number + len);
      }
      out.push_back(i + 1 < count ? ' ' : ';');
    }
    out.push_back('\n');
  }
  // Whole lines are appended, so the loop can overshoot; cutting back makes the file exactly n
  // bytes.
  out.resize(start + n);
}

// Records like code and tables of a program: instruction-like byte groups
// from a small set with varying operands, runs of zeros, little-endian
// addresses that grow, and copies of earlier pieces.
void GenerateBinary(std::vector<uint8_t>& out, size_t n, uint64_t& x) {
  static const uint8_t opcodes[][3] = {{0x48, 0x89, 0xC7}, {0x48, 0x8B, 0x45}, {0xE8, 0, 0},
                                       {0x0F, 0xB6, 0x04}, {0x31, 0xC0, 0},    {0xC3, 0, 0},
                                       {0x48, 0x83, 0xEC}, {0x41, 0x57, 0},    {0x74, 0, 0}};
  size_t start = out.size();
  uint32_t address = 0x401000;
  while (out.size() - start < n) {
    // Out of 16 kinds: 9 emit an instruction-like group, 2 an address record, 1 a run of zeros, 2
    // a copy (once more than 4096 bytes are generated), and the rest 4 random bytes.
    uint32_t kind = Next(x) % 16;
    if (kind < 9) {
      const uint8_t* op = opcodes[kind];
      int len = op[2] != 0 || kind == 2 ? 3 : 2;
      out.insert(out.end(), op, op + len);
      if (Next(x) % 2) out.push_back(uint8_t(Next(x) % 64 * 8));
    } else if (kind < 11) {
      // Addresses only grow, by 0 to 255 per record, and each is written as four little-endian
      // bytes followed by four zero bytes.
      address += Next(x) % 256;
      for (int i = 0; i < 4; i++) out.push_back(uint8_t(address >> (8 * i)));
      out.insert(out.end(), 4, 0);
    } else if (kind < 12) {
      out.insert(out.end(), size_t(Next(x) % 48), 0);
    } else if (kind < 14 && out.size() - start > 4096) {
      size_t len = 8 + Next(x) % 120;
      // The copied piece ends at least one byte before the current end and is read back by index.
      size_t from = out.size() - 1 - Next(x) % 4000 - len;
      for (size_t i = 0; i < len; i++) out.push_back(out[from + i]);
    } else {
      uint32_t r = Next(x);
      for (int i = 0; i < 4; i++) out.push_back(uint8_t(r >> (8 * i)));
    }
  }
  out.resize(start + n);
}

}  // namespace

size_t CorpusTargetBytes() {
  const char* value = getenv("KIV_BENCH_MB");
  double mb = value != nullptr ? atof(value) : 0;
  // A missing, unparsable or non-positive value falls back to 90; fractions count, e.g. 0.5 gives
  // 500000 bytes.
  if (mb <= 0) mb = 90;
  return size_t(mb * 1000 * 1000);
}

Corpus LoadCorpus(const std::string& kind, size_t targetBytes) {
  Corpus corpus;
  corpus.Kind = kind;
  corpus.Data.reserve(targetBytes);
  bool text = kind == "text";
  Collector collector{corpus, targetBytes};
  collector.Walk(text ? "/usr/include" : "/usr/bin", "");

  // The state carries over from one generated file to the next, so the files differ from one
  // another but are the same on every run.
  uint64_t x = text ? 0x1234567ull : 0x7654321ull;
  // When the walk has already filled the corpus, no file is generated.
  for (int number = 0; !collector.Full(); number++) {
    size_t room = targetBytes - corpus.Data.size();
    size_t n = room < GENERATED_FILE_SIZE ? room : GENERATED_FILE_SIZE;
    size_t offset = corpus.Data.size();
    if (text)
      GenerateText(corpus.Data, n, x);
    else
      GenerateBinary(corpus.Data, n, x);
    char name[64];
    snprintf(name, sizeof(name), "generated/%05d.%s", number, text ? "h" : "bin");
    corpus.Files.push_back({name, offset, n});
    corpus.GeneratedBytes += n;
  }
  return corpus;
}

}  // namespace bench
