// File and byte helpers shared by the archive and extraction tests: a scratch
// folder per test, whole-file reads and writes, and header patches for damage
// the writer cannot express.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>
#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

#include "archive/headers.h"
#include "crypt/crc32.h"

namespace test_files {

inline long ProcessId() {
#ifdef _WIN32
  return long(_getpid());
#else
  return long(getpid());
#endif
}

using Bytes = std::vector<uint8_t>;

// A folder of its own for each test (named after prefix, the suite and the
// test), removed afterwards.
class ScratchDir {
 public:
  explicit ScratchDir(const char* prefix) {
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    // The process id keeps two runs of the same test (two builds tested at
    // once on one machine) out of each other's folder.
    std::string leaf = std::string(prefix) + info->test_suite_name() + "_" + info->name() + "_" +
                       std::to_string(ProcessId());
    for (char& c : leaf)
      if (c == '/') c = '_';
    std::error_code ignored;
    Path = std::filesystem::temp_directory_path(ignored) / leaf;
    // A death-test child on Windows runs the test again from the start and
    // makes the same folder afresh.
    Clean();
    std::filesystem::create_directories(Path, ignored);
  }
  ~ScratchDir() { Clean(); }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  // A path in the folder, '/' separated (the engine takes it on every target).
  std::string File(const std::string& name) const { return (Path / name).generic_string(); }

  std::filesystem::path Path;

 private:
  void Clean() {
    std::error_code ignored;
    // Read-only files left by a test must not stop the clean-up.
    if (std::filesystem::exists(Path, ignored))
      for (auto& e : std::filesystem::recursive_directory_iterator(Path, ignored))
        std::filesystem::permissions(e.path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(Path, ignored);
  }
};

inline void WriteFile(const std::string& path, const Bytes& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  if (!bytes.empty()) fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
}

inline Bytes ReadFile(const std::string& path) {
  Bytes bytes;
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) return bytes;
  uint8_t chunk[65536];
  size_t got;
  while ((got = fread(chunk, 1, sizeof(chunk), f)) > 0) bytes.insert(bytes.end(), chunk, chunk + got);
  fclose(f);
  return bytes;
}

inline Bytes TextBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Offset of the first block after the marker and the main header.
inline size_t FirstBlock(const Bytes& archive, size_t sfxOffset = 0) {
  size_t main = sfxOffset + MARKER_SIZE;
  return main + (archive[main + 5] | archive[main + 6] << 8);
}

// Recomputes the check value of a plain (unencrypted) header at offset.
inline void Reseal(Bytes& archive, size_t offset) {
  size_t size = archive[offset + 5] | archive[offset + 6] << 8;
  uint32_t crc = ~Crc32(0xFFFFFFFF, archive.data() + offset + 2, size - 2);
  archive[offset] = uint8_t(crc);
  archive[offset + 1] = uint8_t(crc >> 8);
}

}  // namespace test_files
