#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "archive/archive_reader.h"
#include "extract/extractor.h"
#include "extract/sub_blocks.h"
#include "extract_test_support.h"
#include "platform/file_system.h"

using namespace extract_test;

namespace {

class SubBlocksTest : public EngineTest {
 protected:
  // A sub-block of the type given holding data, stored or packed.
  static void AddSub(ArchiveBuilder& b, const char* type, const Bytes& data, bool packed,
                     const Bytes& subData = {}) {
    EntryInfo info;
    info.Type = HEAD_SUB;
    info.Name = type;
    info.SubData = subData.empty() ? nullptr : subData.data();
    info.SubDataSize = subData.size();
    if (packed)
      b.Packed(info, data);
    else
      b.Stored(info, data);
  }
};

TEST_F(SubBlocksTest, SubDataIsUnpackedStoredOrPacked) {
  Bytes data = SampleData(30000, 7);
  for (bool packed : {false, true}) {
    SCOPED_TRACE(packed);
    ArchiveBuilder b;
    b.Stored("host.txt", TextBytes("host"));
    AddSub(b, "ACL", data, packed);
    ArchiveReader reader;
    ASSERT_TRUE(reader.Open(Save(b.Finish()[0]).c_str(), nullptr));
    ASSERT_TRUE(reader.Identify(false));
    ASSERT_NE(reader.FindBlock(HEAD_SUB), 0u);
    ByteBuffer out;
    ASSERT_TRUE(ExtractSubData(reader, &out, nullptr));
    EXPECT_EQ(Bytes(out.Items, out.Items + out.Size), data);
  }
}

TEST_F(SubBlocksTest, DamagedSubDataFailsWithCrcCode) {
  ArchiveBuilder b;
  b.Stored("host.txt", TextBytes("host"));
  AddSub(b, "ACL", SampleData(500), false);
  Bytes archive = b.Finish()[0];
  archive[Find(archive, "ACL") + 100] ^= 1;
  ArchiveReader reader;
  ASSERT_TRUE(reader.Open(Save(archive).c_str(), nullptr));
  ASSERT_TRUE(reader.Identify(false));
  ASSERT_NE(reader.FindBlock(HEAD_SUB), 0u);
  ByteBuffer out;
  EXPECT_FALSE(ExtractSubData(reader, &out, nullptr));
  EXPECT_EQ(out.Size, 0);
  EXPECT_EQ(ErrorState::Code, EXIT_CRC);
  EXPECT_TRUE(Ui.Has(Said(MSG_SUB_DATA_CRC, "ACL"))) << Ui.All();
}

// A size claim beyond what a descriptor can need is not allocated, also
// when only the high word of the size says so.
TEST_F(SubBlocksTest, OversizedMemoryClaimIsRefused) {
  for (int64_t claim : {int64_t(SUB_DATA_MEMORY_LIMIT) + 1, (int64_t(1) << 32) + 100}) {
    SCOPED_TRACE(claim);
    ArchiveBuilder b;
    EntryInfo info;
    info.Type = HEAD_SUB;
    info.Name = "ACL";
    info.UnpackedSize = claim;
    b.Stored(info, SampleData(100));
    ArchiveReader reader;
    ASSERT_TRUE(reader.Open(Save(b.Finish()[0]).c_str(), nullptr));
    ASSERT_TRUE(reader.Identify(false));
    ASSERT_NE(reader.FindBlock(HEAD_SUB), 0u);
    ByteBuffer out;
    EXPECT_FALSE(ExtractSubData(reader, &out, nullptr));
    EXPECT_EQ(out.Size, 0);
    EXPECT_EQ(Ui.Lines, std::vector<std::string>{Said(MSG_SUB_UNSUPPORTED)});
    EXPECT_EQ(ErrorState::Code, EXIT_OK);
    Ui.Lines.clear();
  }
}

// Data that gives fewer bytes than the header claims is damaged: its CRC
// covers only what it gives, and the rest of the buffer would be whatever
// the memory held.
TEST_F(SubBlocksTest, DataShorterThanClaimedIsDamage) {
  for (bool packed : {false, true}) {
    SCOPED_TRACE(packed);
    ArchiveBuilder b;
    b.Stored("host.txt", TextBytes("host"));
    Bytes data = SampleData(3000, 5);
    AddSub(b, "ACL", data, packed);
    Bytes archive = b.Finish()[0];
    size_t sub = Find(archive, "ACL") - ENTRY_HEADER_SIZE;
    uint32_t claim = uint32_t(data.size()) + 500;
    for (int i = 0; i < 4; i++) archive[sub + 11 + size_t(i)] = uint8_t(claim >> (8 * i));
    Reseal(archive, sub);
    ArchiveReader reader;
    ASSERT_TRUE(reader.Open(Save(archive).c_str(), nullptr));
    ASSERT_TRUE(reader.Identify(false));
    ASSERT_NE(reader.FindBlock(HEAD_SUB), 0u);
    ASSERT_EQ(reader.SubHead.FullUnpackedSize, claim);
    ByteBuffer out;
    EXPECT_FALSE(ExtractSubData(reader, &out, nullptr));
    EXPECT_EQ(out.Size, 0);
    EXPECT_EQ(Ui.Lines, std::vector<std::string>{Said(MSG_SUB_DATA_CRC, "ACL")});
    EXPECT_EQ(ErrorState::Code, EXIT_CRC);
    Ui.Lines.clear();
    ErrorState::Reset();
  }
}

// Descriptors: every part the offsets name must lie inside the bytes.
TEST(SecurityDescriptorTest, OffsetsMustStayInside) {
  // Header (20) + owner SID with one sub-authority (12) + DACL (8 + one
  // 20-byte allow entry holding a SID).
  auto make = [](size_t size) { return Bytes(size, 0); };
  auto put16 = [](Bytes& b, size_t at, uint16_t v) { b[at] = uint8_t(v); b[at + 1] = uint8_t(v >> 8); };
  auto put32 = [](Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) b[at + size_t(i)] = uint8_t(v >> (8 * i));
  };
  auto good = [&]() {
    Bytes sd = make(60);
    sd[0] = 1;
    put16(sd, 2, 0x8000 | 0x0004);
    put32(sd, 4, 20);   // owner
    put32(sd, 16, 32);  // DACL
    sd[20] = 1;
    sd[21] = 1;  // one sub-authority
    sd[32] = 2;  // ACL revision
    put16(sd, 34, 28);
    put16(sd, 36, 1);
    put16(sd, 42, 20);  // the entry's size
    return sd;
  };
  struct Case {
    const char* What;
    std::function<void(Bytes&)> Change;
    bool Sound;
  };
  const std::vector<Case> cases = {
      {"as made", [](Bytes&) {}, true},
      {"too short", [](Bytes& sd) { sd.resize(19); }, false},
      {"not self-relative", [&](Bytes& sd) { put16(sd, 2, 0x0004); }, false},
      {"owner past the end", [&](Bytes& sd) { put32(sd, 4, 56); }, false},
      {"owner sub-authorities past the end", [](Bytes& sd) { sd[21] = 15; }, false},
      {"owner inside the header", [&](Bytes& sd) { put32(sd, 4, 4); }, false},
      {"list larger than the bytes", [&](Bytes& sd) { put16(sd, 34, 40); }, false},
      {"entry beyond its list", [&](Bytes& sd) { put16(sd, 42, 24); }, false},
      {"more entries than fit", [&](Bytes& sd) { put16(sd, 36, 2); }, false},
      {"list offset without the present flag", [&](Bytes& sd) { put16(sd, 2, 0x8000); put32(sd, 16, 900); }, true},
      {"system list flagged and outside", [&](Bytes& sd) { put16(sd, 2, 0x8014); put32(sd, 12, 1000); }, false},
  };
  for (const Case& c : cases) {
    Bytes sd = good();
    c.Change(sd);
    EXPECT_EQ(IsSecurityDescriptorSound(sd.data(), sd.size()), c.Sound) << c.What;
  }
}

// ACL and STM sub-blocks after an extracted entry. Outside the NT family
// they are passed over without their data being read, so even a damaged
// one changes nothing.
TEST_F(SubBlocksTest, SubBlocksAfterAnEntry) {
  ArchiveBuilder b;
  b.Stored("a.txt", TextBytes("host"));
  const uint8_t colonNotes[] = {':', 0, 'n', 0, 'o', 0, 't', 0, 'e', 0, 's', 0};
  AddSub(b, "STM", TextBytes("stream data"), false, Bytes(colonNotes, colonNotes + 12));
  b.Stored("x", TextBytes("one letter"));
  AddSub(b, "STM", TextBytes("more"), false, Bytes(colonNotes, colonNotes + 12));
  const uint8_t noColon[] = {'b', 0, 'a', 0, 'd', 0};
  AddSub(b, "STM", TextBytes("bad"), false, Bytes(noColon, noColon + 6));
  std::string path = Save(b.Finish()[0]);
  std::string dest = Dir.File("out");
  ExtractRequest request;
  request.ArchivePath = path.c_str();
  request.DestPath = dest.c_str();
  RunExtraction(request);
  if (WindowsNtMajor() == 0) {
    EXPECT_EQ(ErrorState::Code, EXIT_OK) << Ui.All();
    EXPECT_EQ(ReadFile(Dir.File("out/a.txt")), TextBytes("host"));
    return;
  }
  // Streams go first: where the system keeps them as plain files with a
  // colon in the name (Wine), the folder clean-up cannot remove them.
  struct RemoveStreams {
    std::string A, X;
    ~RemoveStreams() {
      RemoveFile(A.c_str(), nullptr);
      RemoveFile(X.c_str(), nullptr);
    }
  } streams{Dir.File("out/a.txt") + ":notes", Dir.File("out/x") + ":notes"};
  // A stream whose name does not begin with ':' records the CRC code.
  EXPECT_EQ(ErrorState::Code, EXIT_CRC) << Ui.All();
  Bytes stream = ReadFile(streams.A);
  if (stream.empty()) GTEST_SKIP() << "this file system keeps no alternate streams";
  EXPECT_EQ(stream, TextBytes("stream data"));
  EXPECT_EQ(ReadFile(streams.X), TextBytes("more"));
  EXPECT_EQ(ReadFile(Dir.File("out/a.txt")), TextBytes("host"));
}

// A descriptor whose offsets point past its bytes is never handed to the
// system: on the NT family it counts as rejected (a silent report, code 1).
TEST_F(SubBlocksTest, UnsoundDescriptorIsNotApplied) {
  ArchiveBuilder b;
  b.Stored("a.txt", TextBytes("host"));
  Bytes descriptor(20, 0);
  descriptor[0] = 1;
  descriptor[3] = 0x80;  // self-relative
  descriptor[4] = 0xF0;  // owner at 0xF0, far past the 20 bytes
  AddSub(b, "ACL", descriptor, false);
  std::string path = Save(b.Finish()[0]);
  std::string dest = Dir.File("out");
  ExtractRequest request;
  request.ArchivePath = path.c_str();
  request.DestPath = dest.c_str();
  RunExtraction(request);
  EXPECT_EQ(ReadFile(Dir.File("out/a.txt")), TextBytes("host"));
  EXPECT_EQ(ErrorState::Code, WindowsNtMajor() == 0 ? EXIT_OK : EXIT_WARNING);
  EXPECT_EQ(Ui.Has(Said(MSG_SECURITY_FAILED, Dir.File("out") + "\\a.txt")), WindowsNtMajor() != 0) << Ui.All();
}

}  // namespace
