// Shared pieces of the extraction tests: a front end that records what the
// engine said and answers its questions from scripted replies, a scratch
// folder, and archives made by the writer (with the LZ encoder for packed
// entries) and saved as files.
#pragma once
#include "test_files.h"
#include "test_messages.h"
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "common/error_state.h"
#include "common/error_state.h"
#include "common/services.h"
#include "common/services.h"
#include "crypt/crc32.h"
#include "crypt/decryptor.h"
#include "pack/archive_writer.h"
#include "pack/lz_encoder.h"
#include "writer_test_support.h"

namespace extract_test {

using test_files::Bytes;
using test_files::FirstBlock;
using test_files::ReadFile;
using test_files::Reseal;
using test_files::Said;
using test_files::TextBytes;
using test_files::WriteFile;
using test_archive::DataCrc;
using writer_test::ArchiveBuilder;
using writer_test::WriteVolumeSet;

// A scratch folder of this test program's own.
struct ScratchDir : test_files::ScratchDir {
  ScratchDir() : test_files::ScratchDir("kivext_") {}
};

// Messages whose text has one %s: the argument is recorded with the id.
inline bool TakesName(int id) {
  switch (id) {
    case MSG_EXTRACTING: case MSG_SKIPPING: case MSG_CORRUPT_HEADER: case MSG_UNKNOWN_METHOD:
    case MSG_CANNOT_OPEN: case MSG_CANNOT_CREATE: case MSG_CANNOT_CREATE_FOLDER:
    case MSG_WRONG_PASSWORD_CRC: case MSG_CRC_FAILED: case MSG_PACKED_CRC_FAILED:
    case MSG_WRONG_PASSWORD: case MSG_WRITE_ERROR: case MSG_READ_ERROR: case MSG_DELETE_REFUSED:
    case MSG_SEEK_ERROR: case MSG_SECURITY_FAILED: case MSG_SUB_DATA_CRC:
      return true;
    default:
      return false;
  }
}

// What the engine told and asked: messages as "id" or "id:argument".
struct RecordingServices : EngineServices {
  std::vector<std::string> Lines;
  std::vector<std::string> Extracted;  // "+name" extracting, "-name" skipping
  int ErrorCount = 0;
  bool Cancelled = false;  // Extracting answers false once set
  std::string Password;    // empty: the question is declined
  int PasswordQuestions = 0;
  std::string ReplaceAnswers;  // one letter per question; none left: 'N'
  std::vector<std::string> ReplaceNames;  // the names asked about
  std::vector<std::string> RenameTo;      // names given with 'R', in order
  std::vector<std::string> VolumeAnswers;
  int VolumeQuestions = 0;
  std::vector<std::pair<uint64_t, uint64_t>> ProgressCalls;
  // The number of key derivations run (KeyDerivationCount) at each cancel
  // check.
  std::vector<uint32_t> CancelChecks;

  void Message(int id, va_list args) override {
    if (Cancelled) return;
    Lines.push_back(Format(id, args));
    ErrorCount++;
  }
  void LogError(int id, va_list args) override {
    ErrorCount++;
    if (id != 0) Lines.push_back(Format(id, args));
  }
  bool Extracting(const char* name, const char16_t*, bool skipping) override {
    Extracted.push_back(std::string(skipping ? "-" : "+") + name);
    return !Cancelled;
  }
  void Progress(uint64_t total, uint64_t done) override { ProgressCalls.emplace_back(total, done); }
  char AskReplace(char answer, char* name, uint64_t, uint32_t) override {
    ReplaceNames.push_back(name);
    if (ReplaceAnswers.empty()) return 'N';
    char letter = ReplaceAnswers[0];
    ReplaceAnswers.erase(0, 1);
    if (letter == 'R' && !RenameTo.empty()) {
      snprintf(name, NAME_BUFFER_SIZE, "%s", RenameTo.front().c_str());
      RenameTo.erase(RenameTo.begin());
    }
    return letter;
  }
  bool AskNextVolume(char* volumeName) override {
    VolumeQuestions++;
    if (VolumeAnswers.empty()) return false;
    snprintf(volumeName, NAME_BUFFER_SIZE, "%s", VolumeAnswers.front().c_str());
    VolumeAnswers.erase(VolumeAnswers.begin());
    return true;
  }
  bool AskPassword(int kind, const char* name, char* output, size_t size) override {
    PasswordQuestions++;
    if (Password.empty()) return false;
    snprintf(output, size, "%s", Password.c_str());
    return true;
  }
  void ExtractingFrom(const char* volumeName) override {
    Lines.push_back(Said(MSG_EXTRACTING_FROM, volumeName));
  }
  void CheckCancel() override { CancelChecks.push_back(KeyDerivationCount); }

  bool Has(const std::string& line) const {
    for (const std::string& l : Lines)
      if (l == line) return true;
    return false;
  }
  // The lines joined, for failure output.
  std::string All() const {
    std::string s;
    for (const std::string& l : Lines) s += l + "\n";
    return s;
  }

  static std::string Format(int id, va_list args) {
    std::string s = std::to_string(id);
    if (TakesName(id)) {
      s += ":";
      s += va_arg(args, const char*);
    }
    return s;
  }
};

// Installs the recording front end and starts with a clean error state.
struct ServicesScope {
  RecordingServices Services;
  ServicesScope() {
    SetEngineServices(&Services);
    ErrorState::Reset();
  }
  ~ServicesScope() { SetEngineServices(nullptr); }
};

// A test with the recording front end installed and a scratch folder to
// save archives in.
class EngineTest : public testing::Test {
 protected:
  ServicesScope Scope;
  ScratchDir Dir;
  RecordingServices& Ui = Scope.Services;

  std::string Save(const Bytes& bytes, const std::string& name = "test.kiv") {
    std::string path = Dir.File(name);
    WriteFile(path, bytes);
    return path;
  }
};

// Deterministic data that compresses somewhat: words from a small set.
inline Bytes SampleData(size_t size, uint32_t seed = 1) {
  static const char* words[] = {"alpha ", "beta ", "gamma ", "delta\n", "kiv ", "0123456789 "};
  Bytes data;
  uint32_t x = seed;
  while (data.size() < size) {
    x = x * 1103515245 + 12345;
    const char* w = words[(x >> 16) % 6];
    data.insert(data.end(), w, w + strlen(w));
    if ((x >> 8) % 7 == 0) data.push_back(uint8_t(x >> 24));
  }
  data.resize(size);
  return data;
}

// The offset of the first occurrence of text in bytes (npos when absent).
inline size_t Find(const Bytes& bytes, const std::string& text) {
  auto it = std::search(bytes.begin(), bytes.end(), text.begin(), text.end());
  return it == bytes.end() ? std::string::npos : size_t(it - bytes.begin());
}

}  // namespace extract_test
