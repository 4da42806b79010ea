#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/archive_reader.h"
#include "extract/data_io.h"
#include "extract_test_support.h"
#include "platform/disk_file.h"

using namespace extract_test;

namespace {

class DataIOTest : public testing::Test {
 protected:
  ServicesScope Scope;
  ScratchDir Dir;
  RecordingServices& Ui = Scope.Services;
  ArchiveReader Reader;
  DataIO IO;

  std::string Save(const Bytes& bytes, const std::string& name = "test.kiv") {
    std::string path = Dir.File(name);
    WriteFile(path, bytes);
    return path;
  }
  // first and the volumes after it (of at most 1200 bytes): one stored
  // entry, split.bin, split over them. The paths of the volumes.
  std::vector<std::string> SplitSet(const std::string& first, const Bytes& data) {
    WriterOptions options;
    options.VolumeSize = 1200;
    return WriteVolumeSet(first, options, false, {{"split.bin", data}});
  }
  // Opens the archive and primes the channel for its first file entry, as
  // the extraction of one entry does.
  void OpenFirstEntry(const std::string& path, const char* password = "") {
    ASSERT_TRUE(Reader.Open(path.c_str(), nullptr));
    ASSERT_TRUE(Reader.Identify(false));
    ASSERT_NE(Reader.FindBlock(HEAD_FILE), 0u);
    const EntryHeader& h = Reader.FileHead;
    Reader.Seek(Reader.NextBlockStart - int64_t(h.FullPackedSize), SEEK_FROM_START);
    IO.Reset();
    IO.VolumeSize = uint64_t(Reader.Length());
    IO.ContinuesNext = (h.HeadFlags & ENTRY_CONTINUES_NEXT) != 0;
    IO.EnableDecryption((h.HeadFlags & ENTRY_ENCRYPTED) != 0 ? h.Version : 0, password,
                        (h.HeadFlags & ENTRY_SALT) != 0 ? h.Salt : nullptr, h.Version >= 36);
    IO.PackedLeft = h.FullPackedSize;
    IO.SetFiles(&Reader, nullptr);
  }
  // Copies the current entry into memory.
  Bytes CopyToMemory(uint64_t room) {
    Bytes out(size_t(room) + 1, 0xEE);
    IO.SetMemoryOutput(out.data(), size_t(room));
    CopyStored(IO, Reader.FileHead.FullUnpackedSize);
    out.resize(size_t(room - IO.MemoryLeft));
    return out;
  }
};

// Packed data longer than the unpacked size: every packed byte is read,
// only the unpacked size is written, and progress goes through the volume.
TEST_F(DataIOTest, StoredCopyReadsAllPackedBytesAndWritesTheUnpackedSize) {
  Bytes data = SampleData(200000);
  ArchiveBuilder b;
  EntryInfo info;
  info.Name = "big.bin";
  info.UnpackedSize = 150000;
  info.DataCrc = DataCrc(Bytes(data.begin(), data.begin() + 150000));
  info.KeepDataCrc = true;
  b.Stored(info, data);
  OpenFirstEntry(Save(b.Finish()[0]));

  Bytes out = CopyToMemory(200000);
  EXPECT_EQ(out, Bytes(data.begin(), data.begin() + 150000));
  EXPECT_EQ(IO.VolumeRead, 200000u);
  EXPECT_EQ(IO.PackedLeft, 0u);
  EXPECT_EQ(IO.UnpackedWritten, 150000u);
  EXPECT_EQ(IO.UnpackedCrc, ~Reader.FileHead.DataCrc);
  ASSERT_FALSE(Ui.ProgressCalls.empty());
  EXPECT_EQ(Ui.ProgressCalls.back().first, uint64_t(Reader.Length()));
  EXPECT_EQ(Ui.ProgressCalls.back().second,
            uint64_t(Reader.BlockStart) + 200000u);
}

TEST_F(DataIOTest, ShortReadAtTheEndThenZero) {
  ArchiveBuilder b;
  b.Stored("small", SampleData(100));
  OpenFirstEntry(Save(b.Finish()[0]));
  std::vector<uint8_t> buffer(32768);
  EXPECT_EQ(IO.ReadPacked(buffer.data(), 32768), 100);
  EXPECT_EQ(IO.ReadPacked(buffer.data(), 32768), 0);
}

TEST_F(DataIOTest, ClosedSourceReadsMinusOne) {
  ArchiveBuilder b;
  b.Stored("small", SampleData(100));
  OpenFirstEntry(Save(b.Finish()[0]));
  Reader.Close();
  uint8_t buffer[16];
  EXPECT_EQ(IO.ReadPacked(buffer, 16), -1);
}

TEST_F(DataIOTest, MemoryOutputDropsAWriteThatDoesNotFit) {
  uint8_t out[10] = {};
  IO.SetMemoryOutput(out, sizeof(out));
  uint8_t big[16];
  memset(big, 'x', sizeof(big));
  IO.WriteUnpacked(big, sizeof(big));
  EXPECT_EQ(out[0], 0);
  const uint8_t small[10] = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'};
  IO.WriteUnpacked(small, sizeof(small));
  EXPECT_EQ(memcmp(out, small, sizeof(small)), 0);
  EXPECT_EQ(IO.MemoryLeft, 0u);
  EXPECT_EQ(IO.UnpackedWritten, 26u);
}

// Test mode counts and hashes without writing; SkipCrc leaves the CRC alone.
TEST_F(DataIOTest, TestModeAndSkipCrc) {
  std::string path = Dir.File("out.bin");
  DiskFile out;
  ASSERT_TRUE(out.Create(path.c_str(), nullptr));
  IO.SetFiles(nullptr, &out);
  Bytes data = SampleData(1000);

  IO.TestMode = true;
  IO.WriteUnpacked(data.data(), data.size());
  EXPECT_EQ(IO.UnpackedWritten, 1000u);
  EXPECT_EQ(~IO.UnpackedCrc, DataCrc(data));

  IO.TestMode = false;
  IO.SkipCrc = true;
  IO.UnpackedCrc = 0xFFFFFFFF;
  IO.WriteUnpacked(data.data(), 10);
  EXPECT_EQ(IO.UnpackedCrc, 0xFFFFFFFFu);
  ASSERT_TRUE(out.Close());
  EXPECT_EQ(ReadFile(path), Bytes(data.begin(), data.begin() + 10));
}

// Encrypted data: the right password gives the data back (the padding to
// whole cipher blocks is read but not written), a wrong one fails the CRC.
TEST_F(DataIOTest, DecryptsWithTheEntryPassword) {
  for (uint8_t version : {29, 36}) {
    for (const char* password : {"secret", "wrong"}) {
      SCOPED_TRACE(std::to_string(version) + password);
      Bytes data = SampleData(1000 + version);
      ArchiveBuilder b;
      EntryInfo info;
      info.Name = "locked.txt";
      info.Version = version;
      info.Password = "secret";
      b.Stored(info, data);
      Reader.Close();
      OpenFirstEntry(Save(b.Finish()[0]), password);
      EXPECT_EQ(Reader.FileHead.FullPackedSize % 16, 0u);
      Bytes out = CopyToMemory(data.size());
      bool right = strcmp(password, "secret") == 0;
      EXPECT_EQ(out == data, right);
      EXPECT_EQ(IO.UnpackedCrc == ~Reader.FileHead.DataCrc, right);
    }
  }
}

// Packed data that ends inside a cipher block (a truncated entry): the
// partial block decrypts the same whatever the buffer held behind the data.
TEST_F(DataIOTest, CutCipherBlockDoesNotDependOnTheBufferContents) {
  ArchiveBuilder b;
  EntryInfo info;
  info.Name = "locked.txt";
  info.Version = 36;
  info.Password = "secret";
  b.Stored(info, SampleData(100));
  std::string path = Save(b.Finish()[0]);
  std::vector<Bytes> results;
  for (uint8_t fill : {0x00, 0xAA, 0x55}) {
    Reader.Close();
    OpenFirstEntry(path, "secret");
    IO.PackedLeft -= 5;
    Bytes buffer(4096, fill);
    int got = IO.ReadPacked(buffer.data(), int(buffer.size()));
    ASSERT_EQ(got, int(Reader.FileHead.FullPackedSize) - 5);
    results.emplace_back(buffer.begin(), buffer.begin() + ((got + 15) & ~15));
  }
  EXPECT_EQ(results[1], results[0]);
  EXPECT_EQ(results[2], results[0]);
}

// An entry split over three volumes is read through two switches within one
// copy; each finished part's packed CRC is checked at its switch.
TEST_F(DataIOTest, FollowsAnEntryThroughThreeVolumes) {
  Bytes data = SampleData(3000);
  std::string first = Dir.File("set.kiv");
  ASSERT_GE(SplitSet(first, data).size(), 3u);
  OpenFirstEntry(first);
  ASSERT_TRUE(IO.ContinuesNext);
  Bytes out = CopyToMemory(data.size());
  EXPECT_EQ(out, data);
  EXPECT_FALSE(IO.VolumeMissing);
  EXPECT_FALSE(Ui.Has(Said(MSG_PACKED_CRC_FAILED, "split.bin"))) << Ui.All();
  EXPECT_TRUE(Ui.Has(Said(MSG_EXTRACTING_FROM, Dir.File("set.k00")))) << Ui.All();
  EXPECT_TRUE(Ui.Has(Said(MSG_EXTRACTING_FROM, Dir.File("set.k01")))) << Ui.All();
}

TEST_F(DataIOTest, DamagedMiddlePartFailsItsPackedCrc) {
  Bytes data = SampleData(3000);
  std::string first = Dir.File("set.kiv");
  SplitSet(first, data);
  std::string middle = Dir.File("set.k00");
  Bytes bytes = ReadFile(middle);
  size_t at = Find(bytes, "split.bin");
  ASSERT_NE(at, std::string::npos);
  bytes[at + 40] ^= 0x55;  // inside the part's data, past its header
  WriteFile(middle, bytes);

  OpenFirstEntry(first);
  Bytes out = CopyToMemory(data.size());
  EXPECT_TRUE(Ui.Has(Said(MSG_PACKED_CRC_FAILED, "split.bin"))) << Ui.All();
  EXPECT_NE(IO.UnpackedCrc, ~DataCrc(data));
}

TEST_F(DataIOTest, MissingVolumeEndsTheReadWithMinusOne) {
  Bytes data = SampleData(3000);
  std::string first = Dir.File("set.kiv");
  SplitSet(first, data);
  std::filesystem::remove(Dir.File("set.k00"));
  OpenFirstEntry(first);
  std::vector<uint8_t> buffer(65536);
  int got = IO.ReadPacked(buffer.data(), 65536);
  EXPECT_EQ(got, -1);
  EXPECT_TRUE(IO.VolumeMissing);
  EXPECT_TRUE(Ui.Has(Said(MSG_VOLUME_MISSING))) << Ui.All();
  EXPECT_EQ(Ui.VolumeQuestions, 1);
}

}  // namespace
