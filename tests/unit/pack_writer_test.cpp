/*
 * Builds archives in memory with the writer, saves them to a scratch directory and reads them back
 * through the archive reader and decryptor. The fixture's services scope records every message the
 * reader shows, and each test clears or checks those lines. Every read-back starts with Open and
 * Identify before ReadBlock walks the headers. ReadEntries gathers an entry's packed bytes across
 * volumes by seeking back from the next block's start. The key cache test counts derivations
 * through the process-wide counter, so it clears the cache first.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/archive_reader.h"
#include "archive/volumes.h"
#include "archive_test_support.h"
#include "crypt/decryptor.h"

using namespace archive_test;

namespace {

// Deterministic filler: the seed shifts the whole sequence, and XOR with i >> 7 changes the
// pattern every 128 bytes, so it does not repeat every 256 bytes. For example, seed 1 gives 17 at
// i = 0 and 148 at i = 1; size 0 gives an empty vector.
Bytes Pattern(size_t size, unsigned seed) {
  Bytes data(size);
  for (size_t i = 0; i < size; i++) data[i] = uint8_t((i * 131 + seed * 17) ^ (i >> 7));
  return data;
}

class WriterTest : public testing::Test {
 protected:
  ServicesScope Scope;
  ScratchDir Dir;
  // A reference into Scope; it is valid because Scope is declared, and so built, before it.
  RecordingServices& Ui = Scope.Services;

  // Saves the volumes under the names the reader looks for; the first name.
  std::string SaveSet(const std::vector<Bytes>& volumes, const std::string& first, bool newNaming) {
    // The first volume keeps the given name; each later name comes from advancing the previous one
    // in place, in the old or new naming scheme.
    char name[NAME_BUFFER_SIZE];
    snprintf(name, sizeof(name), "%s", Dir.File(first).c_str());
    for (size_t i = 0; i < volumes.size(); i++) {
      if (i > 0) AdvanceVolumeName(name, !newNaming);
      WriteFile(name, volumes[i]);
    }
    return Dir.File(first);
  }
};

// Reads every file entry of a set, following split entries across volumes;
// name -> packed data.
std::vector<std::pair<std::string, Bytes>> ReadEntries(ArchiveReader& reader) {
  std::vector<std::pair<std::string, Bytes>> entries;
  // A zero from ReadBlock means no further header, which ends the walk even without an end block.
  while (reader.ReadBlock() != 0) {
    if (reader.LastHeadType == HEAD_END) {
      // An end block without the next-volume flag closes the set; with it, the walk moves on to
      // the next volume and rereads from BlockStart there.
      if ((reader.EndHead.HeadFlags & END_NEXT_VOLUME) == 0) break;
      if (!reader.NextVolume(nullptr)) break;
      reader.Seek(reader.BlockStart, SEEK_FROM_START);
      continue;
    }
    if (reader.LastHeadType != HEAD_FILE) {
      reader.SkipToNext();
      continue;
    }
    // The packed data lies just before NextBlockStart, so the reader seeks back by the full packed
    // size to its start.
    std::pair<std::string, Bytes> entry{reader.FileHead.Name, {}};
    VolumeChannel channel;
    channel.PackedLeft = reader.FileHead.FullPackedSize;
    channel.ContinuesNext = (reader.FileHead.HeadFlags & ENTRY_CONTINUES_NEXT) != 0;
    reader.Seek(reader.NextBlockStart - int64_t(channel.PackedLeft), SEEK_FROM_START);
    // The loop relies on NextVolume refreshing PackedLeft and ContinuesNext for the next part, and
    // the packed CRC is gathered only over the parts of a split entry.
    for (;;) {
      Bytes part(size_t(channel.PackedLeft));
      // Skipping Read for a zero-length part keeps the empty first file from issuing a zero-byte
      // read.
      if (!part.empty()) {
        EXPECT_EQ(reader.Read(part.data(), part.size()), int32_t(part.size()));
      }
      if (channel.ContinuesNext) channel.PackedCrc = Crc32(channel.PackedCrc, part.data(), part.size());
      entry.second.insert(entry.second.end(), part.begin(), part.end());
      if (!channel.ContinuesNext) break;
      EXPECT_TRUE(reader.NextVolume(&channel));
    }
    entries.push_back(entry);
    reader.SkipToNext();
  }
  return entries;
}

// Volumes of many sizes, with and without encrypted headers and a module:
// no volume is larger than asked, every entry comes back whole, no part's
// packed CRC fails.
TEST_F(WriterTest, VolumesKeepTheirSizeAndEntriesSurvive) {
  // The sizes add up to 3234 bytes and cover an empty entry, a one-byte entry and entries larger
  // than the smallest volumes.
  const std::vector<Bytes> files = {Pattern(0, 1), Pattern(1, 2), Pattern(700, 3), Pattern(2500, 4),
                                    Pattern(33, 5)};
  Bytes module = Pattern(3000, 9);
  struct Case {
    uint64_t VolumeSize;
    bool EncryptHeaders;
    bool Module;
    bool NewNaming;
  } cases[] = {
      {200, false, false, false}, {333, false, true, true}, {1024, false, false, true},
      {1u << 20, false, false, false}, {250, true, false, false}, {600, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "size " << c.VolumeSize << " encrypted " << c.EncryptHeaders
                                    << " module " << c.Module);
    WriterOptions options;
    options.VolumeSize = c.VolumeSize;
    options.NewNaming = c.NewNaming;
    options.HeaderPassword = c.EncryptHeaders ? "pw" : nullptr;
    options.OneHeaderSalt = true;
    options.EndFlags = END_VOLUME_NUMBER | END_DATA_CRC;
    if (c.Module) {
      options.Module = module.data();
      options.ModuleSize = module.size();
    }
    ArchiveBuilder b(options);
    for (size_t i = 0; i < files.size(); i++) {
      std::string name = "file" + std::to_string(i);
      b.Stored(name.c_str(), files[i]);
    }
    std::vector<Bytes> volumes = b.Finish();
    for (size_t i = 0; i < volumes.size(); i++) {
      // Only the first volume carries the module, so only its limit grows. With 333-byte volumes
      // and the 3000-byte module, that limit is 3333.
      size_t limit = c.VolumeSize + (i == 0 && c.Module ? module.size() : 0);
      EXPECT_LE(volumes[i].size(), limit) << "volume " << i;
    }
    // Below 3000 bytes per volume the 3234 bytes of data cannot fit in two volumes; the 1 MB case
    // may stay in one.
    if (c.VolumeSize < 3000) {
      EXPECT_GT(volumes.size(), 2u);
    }
    std::string first = SaveSet(volumes, c.NewNaming ? "w.part1.exe" : "w.exe", c.NewNaming);

    ReaderOptions readerOptions;
    // The password is set in every case, including those without encrypted headers.
    readerOptions.Password.Set("pw");
    ArchiveReader reader(&readerOptions);
    ASSERT_TRUE(reader.Open(first.c_str(), nullptr));
    ASSERT_TRUE(reader.Identify(false));
    // The module's bytes come before the archive, so the archive starts at the module's size.
    EXPECT_EQ(reader.SfxOffset, c.Module ? module.size() : 0u);
    std::vector<std::pair<std::string, Bytes>> entries = ReadEntries(reader);
    ASSERT_EQ(entries.size(), files.size());
    for (size_t i = 0; i < files.size(); i++) {
      EXPECT_EQ(entries[i].first, "file" + std::to_string(i));
      EXPECT_EQ(entries[i].second, files[i]) << i;
    }
    EXPECT_EQ(reader.EndHead.VolumeNumber, volumes.size() - 1);
    EXPECT_EQ(reader.EndHead.HeadFlags & END_NEXT_VOLUME, 0);
    // One message for each change of volume, each starting with the extracting-from text (rfind at
    // position 0 is a prefix test). The lines are cleared because Ui lives across all cases.
    EXPECT_TRUE(Ui.Lines.size() == volumes.size() - 1) << Ui.Lines.size();
    for (const std::string& line : Ui.Lines) EXPECT_EQ(line.rfind(Said(MSG_EXTRACTING_FROM, ""), 0), 0u) << line;
    Ui.Lines.clear();
    EXPECT_EQ(ErrorState::Code, 0);
  }
}

// Encrypted entry data: padded to whole cipher blocks, salted or not, keyed
// by the entry's version; the reader's decryptor gets the data back.
TEST_F(WriterTest, EncryptedData) {
  const char* longPassword = "thirty-three or more characters for the older key";
  struct Case {
    const char* Password;
    uint8_t Version;
    bool Salt;
    size_t Size;
  } cases[] = {
      {"short", 29, true, 100}, {longPassword, 29, true, 16},  {longPassword, 36, true, 1},
      {"short", 36, false, 0},  {longPassword, 29, false, 47},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Password << " v" << int(c.Version) << " salt " << c.Salt
                                    << " size " << c.Size);
    Bytes plain = Pattern(c.Size, 7);
    ArchiveBuilder b;
    EntryInfo info;
    info.Name = "locked";
    info.Password = c.Password;
    info.Version = c.Version;
    info.UseSalt = c.Salt;
    b.Stored(info, plain);
    std::string path = Dir.File("enc.kiv");
    WriteFile(path, b.Finish()[0]);

    ArchiveReader reader;
    ASSERT_TRUE(reader.Open(path.c_str(), nullptr));
    ASSERT_TRUE(reader.Identify(false));
    ASSERT_NE(reader.ReadBlock(), 0u);
    const EntryHeader& f = reader.FileHead;
    EXPECT_NE(f.HeadFlags & ENTRY_ENCRYPTED, 0);
    EXPECT_EQ((f.HeadFlags & ENTRY_SALT) != 0, c.Salt);
    // Data is padded to whole 16-byte blocks: 47 becomes 48, 1 becomes 16, 100 becomes 112, and 0
    // stays 0.
    EXPECT_EQ(f.FullPackedSize, (c.Size + 15) / 16 * 16);
    EXPECT_EQ(f.FullUnpackedSize, c.Size);
    EXPECT_EQ(f.DataCrc, ~Crc32(0xFFFFFFFF, plain.data(), plain.size()));
    reader.Seek(reader.NextBlockStart - int64_t(f.FullPackedSize), SEEK_FROM_START);
    Bytes packed(size_t(f.FullPackedSize));
    if (!packed.empty()) reader.Read(packed.data(), packed.size());
    // Any non-empty input must come out changed, so the data really was encrypted.
    if (c.Size > 0) {
      EXPECT_NE(Bytes(packed.begin(), packed.begin() + long(c.Size)), plain);
    }
    Decryptor decryptor;
    // The salt is passed only when the case used one, and the version flag is true for version 36
    // entries.
    decryptor.SetKey(c.Password, c.Salt ? f.Salt : nullptr, f.Version >= 36, false);
    decryptor.DecryptInPlace(packed.data(), int(packed.size()));
    // Decryption leaves the padding at the end, so the data is cut back to its plain size before
    // the comparison.
    packed.resize(c.Size);
    EXPECT_EQ(packed, plain);
  }
}

// The writer takes its keys from the process-wide cache that the reader
// uses: encrypted headers under one salt and entries under two salts that
// alternate cost one derivation per key while writing, and reading the
// archive back (headers and entry data) costs none.
TEST_F(WriterTest, KeysComeFromTheSharedCache) {
  const uint8_t saltA[SALT_SIZE] = {1, 1, 1, 1, 1, 1, 1, 1};
  const uint8_t saltB[SALT_SIZE] = {2, 2, 2, 2, 2, 2, 2, 2};
  // Clearing the cache lets the counter see every derivation this test causes.
  ClearKeyCache();
  uint32_t before = KeyDerivationCount;
  WriterOptions options;
  options.HeaderPassword = "pw";
  options.OneHeaderSalt = true;
  ArchiveBuilder b(options);
  std::vector<Bytes> plain;
  for (int i = 0; i < 6; i++) {
    plain.push_back(Pattern(40 + size_t(i), unsigned(i)));
    EntryInfo info;
    std::string name = "e" + std::to_string(i);
    info.Name = name.c_str();
    info.Password = "pw";
    // Entries alternate between saltA and saltB, so any caching that holds only the last key would
    // derive again for each entry.
    info.Salt = i % 2 == 0 ? saltA : saltB;
    b.Stored(info, plain.back());
  }
  std::string path = Dir.File("keys.kiv");
  WriteFile(path, b.Finish()[0]);
  // Three keys: the header key, saltA and saltB.
  EXPECT_EQ(KeyDerivationCount - before, 3u);

  ReaderOptions readerOptions;
  readerOptions.Password.Set("pw");
  ArchiveReader reader(&readerOptions);
  ASSERT_TRUE(reader.Open(path.c_str(), nullptr));
  ASSERT_TRUE(reader.Identify(false));
  for (size_t i = 0; i < plain.size(); i++) {
    ASSERT_NE(reader.ReadBlock(), 0u);
    const EntryHeader& f = reader.FileHead;
    reader.Seek(reader.NextBlockStart - int64_t(f.FullPackedSize), SEEK_FROM_START);
    Bytes packed(size_t(f.FullPackedSize));
    reader.Read(packed.data(), packed.size());
    Decryptor decryptor;
    decryptor.SetKey("pw", f.Salt, f.Version >= 36, false);
    decryptor.DecryptInPlace(packed.data(), int(packed.size()));
    packed.resize(plain[i].size());
    EXPECT_EQ(packed, plain[i]) << i;
    reader.SkipToNext();
  }
  // Reading back finds all three keys in the cache, so the count is unchanged.
  EXPECT_EQ(KeyDerivationCount - before, 3u);
  EXPECT_EQ(ErrorState::Code, 0);
}

// Main header forms: an inline comment kept out of the check, and what the
// flags say.
TEST_F(WriterTest, MainHeaderForms) {
  WriterOptions options;
  const uint8_t comment[] = "old inline comment";
  options.InlineComment = comment;
  // sizeof counts the terminating zero, so the header grows by 19 bytes, not 18.
  options.InlineCommentSize = sizeof(comment);
  options.MainFlags = MAIN_RECOVERY | MAIN_LOCKED;
  options.VolumeSize = 1 << 20;
  options.NewNaming = true;
  ArchiveBuilder b(options);
  b.Stored("x", TextBytes("x"));
  std::string path = Dir.File("main.kiv");
  WriteFile(path, b.Finish()[0]);
  ArchiveReader reader;
  ASSERT_TRUE(reader.Open(path.c_str(), nullptr));
  ASSERT_TRUE(reader.Identify(false));
  EXPECT_TRUE(reader.HasComment);
  // Besides the flags set in the options, the reader sees the comment flag and the volume flags
  // that the volume size and new naming add.
  EXPECT_EQ(reader.MainHead.HeadFlags, MAIN_COMMENT | MAIN_RECOVERY | MAIN_LOCKED | MAIN_VOLUME |
                                           MAIN_FIRST_VOLUME | MAIN_NEW_NAMING);
  EXPECT_EQ(reader.MainHead.HeadSize, MAIN_HEADER_SIZE + sizeof(comment));
  ASSERT_NE(reader.ReadBlock(), 0u);
  EXPECT_STREQ(reader.FileHead.Name, "x");
  EXPECT_TRUE(Ui.Lines.empty());
}

// A header that would not fit its 16-bit size is refused.
TEST_F(WriterTest, RefusesOversizedHeaders) {
  MemoryVolumes volumes;
  ArchiveWriter writer(&volumes);
  ASSERT_TRUE(writer.Begin(WriterOptions()));
  EntryInfo sub;
  sub.Type = HEAD_SUB;
  sub.Name = "STM";
  // 70000 bytes of sub data cannot fit a header size held in 16 bits, whose limit is 65535.
  Bytes big(70000);
  sub.SubData = big.data();
  sub.SubDataSize = big.size();
  EXPECT_FALSE(writer.AddEntry(sub, nullptr, 0));
  EXPECT_FALSE(writer.AddBlock(0x7E, 0, big.data(), big.size()));
  // Refused entries and blocks leave the writer able to finish the archive.
  EXPECT_TRUE(writer.Finish());
}

}  // namespace
