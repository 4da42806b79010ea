// kivpack as a user runs it: archives made by the writer, the program started
// with standard input that is no terminal, and its exit code and output
// checked. Every run has a time limit: a question that waited would fail it.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "../unit/extract_test_support.h"

using namespace extract_test;
namespace fs = std::filesystem;

namespace {

struct Result {
  int Code = -1;
  std::string Out;
  std::string Err;
};

class KivpackTest : public testing::Test {
 protected:
  ScratchDir Dir;

  std::string Save(const Bytes& bytes, const std::string& name = "test.kiv") {
    std::string path = Dir.File(name);
    WriteFile(path, bytes);
    return path;
  }
  std::string Text(const std::string& path) {
    Bytes b = ReadFile(path);
    return std::string(b.begin(), b.end());
  }
  // Runs kivpack with args (already quoted where needed) in the scratch
  // folder, standard input from /dev/null.
  Result Run(const std::string& args) {
    std::string out = Dir.File("stdout.txt");
    std::string err = Dir.File("stderr.txt");
    std::string command = "cd '" + Dir.Path.string() + "' && timeout 60 '" KIVPACK_PATH "' " +
                          args + " </dev/null >'" + out + "' 2>'" + err + "'";
    int status = std::system(command.c_str());
    Result r;
    r.Code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.Out = Text(out);
    r.Err = Text(err);
    fs::remove(out);
    fs::remove(err);
    return r;
  }
  static bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
  }
};

TEST_F(KivpackTest, HelpAndBadCommandLines) {
  Result help = Run("--help");
  EXPECT_EQ(help.Code, 0);
  EXPECT_TRUE(Has(help.Out, "Exit codes")) << help.Out;
  EXPECT_TRUE(Has(help.Out, "extract")) << help.Out;
  EXPECT_EQ(Run("extract --help").Code, 0);
  EXPECT_EQ(Run("").Code, EXIT_FATAL);
  EXPECT_EQ(Run("unpack x.kiv").Code, EXIT_FATAL);
  EXPECT_EQ(Run("extract").Code, EXIT_FATAL);
  EXPECT_EQ(Run("extract x.kiv --overwrite sometimes").Code, EXIT_FATAL);
}

TEST_F(KivpackTest, ExtractListAndTest) {
  Bytes packed = SampleData(40000);
  ArchiveBuilder b;
  b.Folder("docs");
  b.Packed("docs\\packed.txt", packed);
  b.Stored("plain.txt", TextBytes("plain"));
  std::string archive = Save(b.Finish()[0]);

  Result list = Run("list test.kiv");
  EXPECT_EQ(list.Code, EXIT_OK) << list.Err;
  EXPECT_TRUE(Has(list.Out, "docs\\packed.txt")) << list.Out;
  EXPECT_TRUE(Has(list.Out, "40000")) << list.Out;
  EXPECT_TRUE(Has(list.Out, "plain.txt")) << list.Out;
  EXPECT_FALSE(fs::exists(Dir.Path / "docs"));

  Result test = Run("test test.kiv");
  EXPECT_EQ(test.Code, EXIT_OK) << test.Err;
  EXPECT_FALSE(fs::exists(Dir.Path / "docs"));

  Result extract = Run("extract test.kiv --dest 'out dir'");
  EXPECT_EQ(extract.Code, EXIT_OK) << extract.Err;
  EXPECT_EQ(ReadFile(Dir.File("out dir/docs/packed.txt")), packed);
  EXPECT_EQ(Text(Dir.File("out dir/plain.txt")), "plain");
  // Quiet without a terminal.
  EXPECT_EQ(extract.Err, "");

  // Into the current folder by default.
  EXPECT_EQ(Run("extract test.kiv").Code, EXIT_OK);
  EXPECT_EQ(Text(Dir.File("plain.txt")), "plain");
}

TEST_F(KivpackTest, DamageAndOpenFailures) {
  ArchiveBuilder b;
  b.Packed("bad.txt", SampleData(9000));
  Bytes archive = b.Finish()[0];
  archive[Find(archive, "bad.txt") + 300] ^= 0x10;
  Save(archive);
  Result test = Run("test test.kiv");
  EXPECT_EQ(test.Code, EXIT_CRC);
  EXPECT_TRUE(Has(test.Err, "CRC failed in bad.txt")) << test.Err;
  Result extract = Run("extract test.kiv -d out");
  EXPECT_EQ(extract.Code, EXIT_CRC);
  EXPECT_FALSE(fs::exists(Dir.Path / "out/bad.txt"));

  Result missing = Run("extract absent.kiv");
  EXPECT_EQ(missing.Code, EXIT_OPEN);
  EXPECT_TRUE(Has(missing.Err, "Cannot open absent.kiv")) << missing.Err;

  Save(TextBytes("no archive here"), "notes.txt");
  Result foreign = Run("list notes.txt");
  EXPECT_EQ(foreign.Code, EXIT_WARNING);
  EXPECT_TRUE(Has(foreign.Err, "The archive is either in unknown format or damaged")) << foreign.Err;

  archive.resize(archive.size() / 2);
  Save(archive, "cut.kiv");
  Result cut = Run("list cut.kiv");
  EXPECT_EQ(cut.Code, EXIT_WARNING);
  EXPECT_TRUE(Has(cut.Err, "Unexpected end of archive")) << cut.Err;
}

// No terminal: the password question is declined at once, --password
// answers it.
TEST_F(KivpackTest, PasswordsWithoutATerminal) {
  ArchiveBuilder b;
  EntryInfo info;
  info.Name = "secret.txt";
  info.Password = "open sesame";
  b.Stored(info, TextBytes("treasure"));
  Save(b.Finish()[0]);

  Result declined = Run("extract test.kiv -d out");
  EXPECT_EQ(declined.Code, EXIT_WARNING);
  EXPECT_TRUE(Has(declined.Err, "Wrong password for secret.txt")) << declined.Err;
  EXPECT_FALSE(fs::exists(Dir.Path / "out/secret.txt"));

  Result wrong = Run("extract test.kiv -d out --password nope");
  EXPECT_EQ(wrong.Code, EXIT_CRC);
  EXPECT_TRUE(Has(wrong.Err, "CRC failed in the encrypted file secret.txt (wrong password ?)"))
      << wrong.Err;

  Result right = Run("extract test.kiv -d out --password 'open sesame'");
  EXPECT_EQ(right.Code, EXIT_OK) << right.Err;
  EXPECT_EQ(Text(Dir.File("out/secret.txt")), "treasure");
}

TEST_F(KivpackTest, OverwriteModes) {
  ArchiveBuilder b;
  b.Stored("file.txt", TextBytes("new"));
  Save(b.Finish()[0]);
  fs::create_directories(Dir.Path / "out");
  struct Case {
    const char* Option;
    const char* Content;
    int Code;
  };
  // Keeping the only file leaves nothing extracted: a warning.
  const Case cases[] = {
      {"", "old", EXIT_WARNING},
      {"--overwrite ask", "old", EXIT_WARNING},
      {"--overwrite never", "old", EXIT_WARNING},
      {"--overwrite all", "new", EXIT_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Option);
    WriteFile(Dir.File("out/file.txt"), TextBytes("old"));
    Result r = Run(std::string("extract test.kiv -d out ") + c.Option);
    EXPECT_EQ(r.Code, c.Code) << r.Err;
    EXPECT_EQ(Text(Dir.File("out/file.txt")), c.Content);
  }
}

TEST_F(KivpackTest, VolumesAndAMissingOne) {
  Bytes data = SampleData(3000);
  std::string first = Dir.File("set.part1.kiv");
  {
    FileVolumes files(first.c_str(), true);
    ArchiveWriter writer(&files);
    WriterOptions options;
    options.VolumeSize = 1200;
    options.NewNaming = true;
    ASSERT_TRUE(writer.Begin(options));
    EntryInfo info;
    info.Name = "split.bin";
    ASSERT_TRUE(writer.AddEntry(info, data.data(), data.size()));
    ASSERT_TRUE(writer.Finish());
    ASSERT_GE(writer.VolumeCount(), 3);
  }
  Result whole = Run("extract set.part1.kiv -d out");
  EXPECT_EQ(whole.Code, EXIT_OK) << whole.Err;
  EXPECT_EQ(ReadFile(Dir.File("out/split.bin")), data);

  fs::remove(Dir.File("set.part3.kiv"));
  Result missing = Run("extract set.part1.kiv -d out2");
  EXPECT_TRUE(Has(missing.Err, "The required volume is absent")) << missing.Err;
  EXPECT_EQ(missing.Code, EXIT_CRC);
  EXPECT_FALSE(fs::exists(Dir.Path / "out2/split.bin"));
}

}  // namespace
