// The data the extraction and compression figures are measured on: two
// corpora collected deterministically at run time.
//   "text": regular files under /usr/include (headers: source text),
//   "exec": regular files under /usr/bin (programs: machine code and data).
// Folders are walked in sorted name order; symbolic links are skipped. The
// last file taken is cut so that the corpus has exactly the target size.
// When the folder is missing or holds too little, generated files of the
// same kind (text lines of words; binary records with repeats) fill up, so
// the size and the run stay the same on any machine.
//
// The target size is 90 MB unless the environment variable KIV_BENCH_MB
// gives another count of megabytes (for quick runs).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace bench {

struct CorpusFile {
  std::string Name;  // relative path, '/' separated
  size_t Offset;     // in Corpus::Data
  size_t Size;
};

struct Corpus {
  std::string Kind;            // "text" or "exec"
  std::vector<CorpusFile> Files;
  std::vector<uint8_t> Data;   // every file's bytes, one after the other
  size_t GeneratedBytes = 0;   // of Data, made up by the fallback
};

// The corpus size in bytes: KIV_BENCH_MB megabytes, 90 by default.
size_t CorpusTargetBytes();

// kind is "text" or "exec".
Corpus LoadCorpus(const std::string& kind, size_t targetBytes);

}  // namespace bench
