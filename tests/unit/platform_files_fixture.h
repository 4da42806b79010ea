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

inline void WriteWholeFile(const fs::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
}

inline std::string ReadWholeFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace files_test
