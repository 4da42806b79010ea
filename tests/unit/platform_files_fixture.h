// A folder of its own for each file test, removed with everything in it.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <system_error>

#include "platform/charset.h"
#include "platform/disk_file.h"
#include "platform/file_system.h"

namespace files_test {

namespace fs = std::filesystem;

struct TempFolder {
  fs::path Path;

  TempFolder() {
    std::random_device random;
    auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    Path = fs::temp_directory_path() /
           ("kivfiles-" + std::to_string(now) + "-" + std::to_string(random()));
    fs::create_directories(Path);
  }
  // A folder that a death test's child finds again: on Windows the child is
  // the program started anew, which would otherwise pick a folder of its own.
  // The working folder (the build's) keeps parallel builds apart.
  explicit TempFolder(const std::string& tag) {
    size_t where = std::hash<std::string>()(fs::current_path().string());
    Path = fs::temp_directory_path() / ("kivfiles-" + tag + "-" + std::to_string(where));
    std::error_code error;
    fs::remove_all(Path, error);
    fs::create_directories(Path);
  }
  ~TempFolder() {
    std::error_code error;
    // Read-only files and folders must not keep the folder alive.
    for (auto it = fs::recursive_directory_iterator(Path, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, error);
    fs::remove_all(Path, error);
  }

  // The engine's ANSI name of leaf inside the folder (leaf may hold '\').
  std::string Name(const std::string& leaf) const { return Path.string() + "\\" + leaf; }
  // The wide name of leaf inside the folder.
  std::u16string NameW(const std::u16string& leaf) const {
    return Path.u16string() + u"\\" + leaf;
  }
  // The same leaf as a path for the standard library, to check results by
  // other means than the code under test.
  fs::path Native(std::string leaf) const {
    for (char& c : leaf)
      if (c == '\\') c = '/';
    return Path / fs::path(leaf);
  }
};

// Whether the system stores names beyond ASCII: Wine cannot when the host
// has no UTF-8 locale for it.
inline bool StoresUnicodeNames(const TempFolder& folder) {
  fs::path probe = folder.Path / fs::path(u"\u00e9\u0416\u65e5");
  std::error_code error;
  fs::create_directory(probe, error);
  bool stored = !error && fs::is_directory(probe, error);
  fs::remove(probe, error);
  return stored;
}

inline void WriteWholeFile(const fs::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
}

inline std::string ReadWholeFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace files_test
