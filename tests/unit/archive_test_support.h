// Shared pieces of the archive tests: a recording front end, a scratch
// folder, archives made by the writer and written to files, and byte patches
// for damage the writer cannot express.
#pragma once
#include "test_files.h"
#include "test_messages.h"
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "archive/archive_reader.h"
#include "common/error_state.h"
#include "common/error_state.h"
#include "common/services.h"
#include "common/services.h"
#include "crypt/crc32.h"
#include "crypt/decryptor.h"
#include "pack/archive_writer.h"
#include "writer_test_support.h"

namespace archive_test {

using test_files::Bytes;
using test_files::FirstBlock;
using test_files::ReadFile;
using test_files::Reseal;
using test_files::Said;
using test_files::TextBytes;
using test_files::WriteFile;
using writer_test::ArchiveBuilder;
using writer_test::WriteVolumeSet;

// A scratch folder of this test program's own.
struct ScratchDir : test_files::ScratchDir {
  ScratchDir() : test_files::ScratchDir("kivarc_") {}
};

// What the engine told and asked, as "id" or "id:argument".
struct RecordingServices : EngineServices {
  std::vector<std::string> Lines;
  // Answers to the password question (empty: declined).
  std::string Password;
  int PasswordQuestions = 0;
  int LastPasswordKind = 0;
  std::string LastPasswordName;
  // Answers to the next-volume question, one per question; none left:
  // declined.
  std::vector<std::string> VolumeAnswers;
  std::vector<std::string> VolumeQuestions;

  // Also writes each line to stderr, where a death test can see it.
  bool Echo = false;

  // The number of key derivations run (KeyDerivationCount) at each cancel
  // check. The check numbered StopAtCheck (from 1) cancels: it says how many
  // derivations had run and ends the process as a cancel does (code 255).
  std::vector<uint32_t> CancelChecks;
  int StopAtCheck = 0;

  void Message(int id, va_list args) override {
    Lines.push_back(Format(id, args));
    if (Echo) fprintf(stderr, "%s\n", Lines.back().c_str());
  }
  void LogError(int id, va_list args) override { Lines.push_back(Format(id, args)); }
  void ExtractingFrom(const char* volumeName) override {
    Lines.push_back(Said(MSG_EXTRACTING_FROM, volumeName));
  }
  bool AskPassword(int kind, const char* name, char* output, size_t size) override {
    PasswordQuestions++;
    LastPasswordKind = kind;
    LastPasswordName = name;
    if (Password.empty()) return false;
    snprintf(output, size, "%s", Password.c_str());
    return true;
  }
  bool AskNextVolume(char* volumeName) override {
    VolumeQuestions.push_back(volumeName);
    if (VolumeAnswers.empty()) return false;
    snprintf(volumeName, NAME_BUFFER_SIZE, "%s", VolumeAnswers.front().c_str());
    VolumeAnswers.erase(VolumeAnswers.begin());
    return true;
  }
  void CheckCancel() override {
    CancelChecks.push_back(KeyDerivationCount);
    if (int(CancelChecks.size()) != StopAtCheck) return;
    fprintf(stderr, "cancelled at check %d after %u derivations\n", StopAtCheck,
            unsigned(KeyDerivationCount));
    ErrorState::Fail(EXIT_USER_BREAK);
  }
  void Shutdown() override { fprintf(stderr, "shutdown\n"); }

  static std::string Format(int id, va_list args) {
    std::string s = std::to_string(id);
    switch (id) {
      case MSG_CORRUPT_HEADER:
      case MSG_WRONG_PASSWORD_CRC:
      case MSG_PACKED_CRC_FAILED:
      case MSG_CANNOT_OPEN:
      case MSG_READ_ERROR:
        s += ":";
        s += va_arg(args, const char*);
        break;
      default:
        break;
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

inline Bytes ToBytes(const ByteBuffer& buffer) {
  return Bytes(buffer.Items, buffer.Items + buffer.Size);
}

inline void Put32At(Bytes& archive, size_t offset, uint32_t value) {
  for (int i = 0; i < 4; i++) archive[offset + i] = uint8_t(value >> (8 * i));
}

// Sub-blocks before the first file, each encrypted under a header salt of
// its own (OneHeaderSalt false) or all under one, then a file and the end.
inline Bytes ManySubBlocks(int count, bool oneSalt, const char* password) {
  WriterOptions options;
  options.HeaderPassword = password;
  options.OneHeaderSalt = oneSalt;
  ArchiveBuilder b(options);
  for (int i = 0; i < count; i++) {
    EntryInfo sub;
    sub.Type = HEAD_SUB;
    sub.Name = i == count - 1 ? "CMT" : "XYZ";
    b.Stored(sub, TextBytes("sub-block " + std::to_string(i)));
  }
  b.Stored("file.txt", TextBytes("data"));
  return b.Finish()[0];
}

// The derivations, of those numbered from first + 1 to last (as counted by
// KeyDerivationCount), after which no cancel check ran before the next one.
// Empty when the user could cancel between every two.
inline std::vector<uint32_t> UncheckedDerivations(const std::vector<uint32_t>& checks,
                                                  uint32_t first, uint32_t last) {
  std::vector<uint32_t> unchecked;
  for (uint32_t k = first + 1; k < last; k++) {
    bool checked = false;
    for (uint32_t at : checks) checked = checked || at == k;
    if (!checked) unchecked.push_back(k);
  }
  return unchecked;
}

// Changes an encrypted header in place: the header whose salt starts at
// offset is decrypted, change edits its plain bytes (their number stays),
// and it is resealed and encrypted again under the same salt and key.
inline void PatchEncryptedHeader(Bytes& archive, size_t offset, const char* password,
                                 bool newerKey, const std::function<void(Bytes&)>& change) {
  uint8_t key[16], vector[16];
  DeriveKey(password, archive.data() + offset, newerKey, key, vector);
  uint8_t* cipher = archive.data() + offset + SALT_SIZE;
  uint8_t first[16];
  memcpy(first, cipher, 16);
  Decryptor peek;
  peek.Init(key, vector);
  peek.DecryptInPlace(first, 16);
  size_t size = first[5] | first[6] << 8;
  size_t padded = (size + 15) & ~size_t(15);
  Bytes plain(cipher, cipher + padded);
  Decryptor decryptor;
  decryptor.Init(key, vector);
  decryptor.DecryptInPlace(plain.data(), int(padded));
  Bytes header(plain.begin(), plain.begin() + long(size));
  change(header);
  ASSERT_EQ(header.size(), size);
  uint32_t crc = ~Crc32(0xFFFFFFFF, header.data() + 2, size - 2);
  header[0] = uint8_t(crc);
  header[1] = uint8_t(crc >> 8);
  std::copy(header.begin(), header.end(), plain.begin());
  Encryptor encryptor;
  encryptor.Init(key, vector);
  encryptor.EncryptInPlace(plain.data(), int(padded));
  std::copy(plain.begin(), plain.end(), archive.begin() + long(offset + SALT_SIZE));
}

}  // namespace archive_test
