// The shared archive builder (tests/support/archive_builder.h) in the unit
// tests: every step the writer refuses fails the test.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/archive_builder.h"

namespace writer_test {

inline void WriterRefused(const char* what) { ADD_FAILURE() << "the writer refused: " << what; }

// An archive assembled in memory.
struct ArchiveBuilder : test_archive::ArchiveBuilder {
  explicit ArchiveBuilder(const WriterOptions& options = WriterOptions())
      : test_archive::ArchiveBuilder(options, WriterRefused) {}
};

// A volume set as files; the path of every volume, in order.
inline std::vector<std::string> WriteVolumeSet(const std::string& first, const WriterOptions& options,
                                               bool newNamingFiles,
                                               const std::vector<test_archive::SetEntry>& entries) {
  return test_archive::WriteVolumeSet(first, options, newNamingFiles, entries, WriterRefused);
}

}  // namespace writer_test
