// The package builder end to end: trees of files packed with every method,
// solid or not, encrypted (data, or data and headers), in volumes or not,
// then extracted by the engine and compared byte for byte, with names,
// attributes and times.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "archive/archive_reader.h"
#include "extract/comment.h"
#include "extract/extractor.h"
#include "extract_test_support.h"
#include "pack/lz_encoder.h"
#include "pack/package_builder.h"
#include "pack/stream_encoder.h"
#include "platform/file_system.h"

namespace {

namespace fs = std::filesystem;
using extract_test::Bytes;
using extract_test::SampleData;
using extract_test::ServicesScope;
using test_files::TextBytes;

struct ScratchDir : test_files::ScratchDir {
  ScratchDir() : test_files::ScratchDir("kivbuild_") {}
};

fs::path Utf8Path(const std::string& utf8) {
  return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string Utf8Of(const fs::path& path) {
  std::u8string s = path.generic_u8string();
  return std::string(s.begin(), s.end());
}

void Put(const fs::path& path, const Bytes& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

Bytes Get(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes Random(size_t size, uint32_t seed) {
  Bytes data(size);
  uint32_t x = seed * 2654435761u + 1;
  for (uint8_t& b : data) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = uint8_t(x >> 24);
  }
  return data;
}

// A block of random bytes repeated at the given distance: the encoder must
// reach back that far to find it.
Bytes RepeatAt(size_t distance, size_t blockSize, uint32_t seed) {
  Bytes block = Random(blockSize, seed);
  Bytes data = block;
  Bytes filler = SampleData(distance - blockSize, seed + 1);
  data.insert(data.end(), filler.begin(), filler.end());
  data.insert(data.end(), block.begin(), block.end());
  return data;
}

// The corpus: what a package carries, and the awkward cases.
std::map<std::string, Bytes> SmallCorpus() {
  std::map<std::string, Bytes> files;
  files["empty.txt"] = {};
  files["one.txt"] = {'x'};
  files["tiny/a.cfg"] = extract_test::TextBytes("key=value\r\n");
  files["text/readme.txt"] = SampleData(70000, 3);
  files["noise.bin"] = Random(40000, 4);
  files["runs.bin"] = Bytes(50000, 0xAA);
  files["near8k.bin"] = RepeatAt(8190, 300, 5);
  files["\xC3\xBCn\xC3\xAF" "code/\xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB.txt"] = SampleData(3000, 6);
  files["\xC3\xBCn\xC3\xAF" "code/\xE6\x97\xA5\xE6\x9C\xAC.dat"] = Random(100, 7);
  return files;
}

std::map<std::string, Bytes> LargeCorpus() {
  std::map<std::string, Bytes> files;
  files["near256k.bin"] = RepeatAt((1u << 18) - 2, 500, 8);
  // Repeats close to the window's 4 MB reach, in a file above 4 MB.
  Bytes big = RepeatAt((4u << 20) - 1000, 600, 9);
  Bytes tail = SampleData(300000, 10);
  big.insert(big.end(), tail.begin(), tail.end());
  files["big/large.bin"] = big;
  return files;
}

struct Tree {
  ScratchDir Scratch;
  fs::path Input;
  std::map<std::string, Bytes> Files;
  std::vector<std::string> Folders;

  explicit Tree(std::map<std::string, Bytes> files) : Files(std::move(files)) {
    Input = Scratch.Path / "in" / "pkg";
    for (const auto& [name, bytes] : Files) Put(Input / Utf8Path(name), bytes);
    fs::create_directories(Input / "emptydir");
    Folders = {"emptydir"};
  }
};

struct Case {
  PackMethod Method;
  bool Solid;
  int Crypt;  // 0 none, 1 data, 2 data and headers
  bool Volumes;
  NameForm Names;
  int KeyVersion;
};

std::string Describe(const Case& c) {
  int level = LzLevelOf(c.Method);
  return std::string(level == 0 ? "store" : LzLevelAt(level).Name) + (c.Solid ? " solid" : "") +
         (c.Crypt == 1 ? " encrypted" : c.Crypt == 2 ? " encrypted-headers" : "") +
         (c.Volumes ? " volumes" : "") + (c.Names == NAMES_UTF8 ? " utf8-names" : "") + " key" +
         std::to_string(c.KeyVersion);
}

uint64_t ModTicks(const fs::path& path);

// Packs the tree, extracts it into a fresh folder and compares.
void RoundTrip(Tree& tree, const Case& c, uint64_t volumeSize) {
  SCOPED_TRACE(Describe(c));
  std::string output = Utf8Of(tree.Scratch.Path / "out.kiv");
  std::string input = Utf8Of(tree.Input);
  const char* inputs[] = {input.c_str()};
  BuildOptions options;
  options.Output = output.c_str();
  options.Inputs = inputs;
  options.InputCount = 1;
  options.Method = c.Method;
  options.Solid = c.Solid;
  options.Names = c.Names;
  options.KeyVersion = c.KeyVersion;
  options.SaltSeed = 77;
  if (c.Crypt > 0) options.Password = "s3cret pass";
  options.EncryptHeaders = c.Crypt == 2;
  if (c.Volumes) options.VolumeSize = volumeSize;
  BuildReport report = BuildPackage(options);
  ASSERT_EQ(report.Result, BUILD_OK) << report.Message;
  if (c.Volumes) {
    EXPECT_GE(report.Volumes, 2);
  }

  fs::path dest = tree.Scratch.Path / "x";
  fs::remove_all(dest);
  fs::create_directories(dest);
  std::string destText = Utf8Of(dest);
  std::string first = report.FirstOutput;
  {
    ServicesScope scope;
    ExtractRequest request;
    request.ArchivePath = first.c_str();
    request.DestPath = destText.c_str();
    request.Password = c.Crypt > 0 ? "s3cret pass" : nullptr;
    RunExtraction(request);
    ASSERT_EQ(ErrorState::Code, EXIT_OK) << scope.Services.All();
  }
  for (const auto& [name, bytes] : tree.Files) {
    fs::path path = dest / "pkg" / Utf8Path(name);
    if (!fs::exists(path)) {
      std::string found;
      for (auto& e : fs::recursive_directory_iterator(dest)) found += Utf8Of(e.path()) + "\n";
      FAIL() << name << " missing; extracted:\n" << found;
    }
    EXPECT_TRUE(Get(path) == bytes) << name;
    // DOS times: the same to within their two seconds.
    uint64_t in = ModTicks(tree.Input / Utf8Path(name)), out = ModTicks(path);
    EXPECT_LE(out, in) << name;
    EXPECT_LT(in - out, 20000000u) << name;
  }
  for (const std::string& folder : tree.Folders)
    EXPECT_TRUE(fs::is_directory(dest / "pkg" / folder)) << folder;
  size_t count = 0;
  for (auto& e : fs::recursive_directory_iterator(dest / "pkg"))
    if (e.is_regular_file()) count++;
  EXPECT_EQ(count, tree.Files.size());
}

TEST(PackageBuilder, EveryMethodSolidCryptAndVolumeCombinationRoundTrips) {
  Tree tree(SmallCorpus());
  int n = 0;
  for (PackMethod method :
       {PACK_STORE, PACK_FASTEST, PACK_FAST, PACK_NORMAL, PACK_GOOD, PACK_BEST, PACK_PPM, PACK_ULTRA})
    for (bool solid : {false, true})
      for (int crypt : {0, 1, 2})
        for (bool volumes : {false, true}) {
          // Both name forms and both key modes, alternating over the matrix.
          NameForm names = n % 2 == 0 ? NAMES_COMPACT : NAMES_UTF8;
          int key = (n / 2) % 2 == 0 ? 36 : 29;
          n++;
          RoundTrip(tree, {method, solid, crypt, volumes, names, key}, 20000);
          if (HasFatalFailure()) return;
        }
}

TEST(PackageBuilder, LargeFilesAndFarRepeatsRoundTrip) {
  Tree tree(LargeCorpus());
  RoundTrip(tree, {PACK_STORE, false, 1, true, NAMES_COMPACT, 36}, 300000);
  RoundTrip(tree, {PACK_FASTEST, true, 0, false, NAMES_COMPACT, 36}, 0);
  RoundTrip(tree, {PACK_FAST, false, 0, false, NAMES_COMPACT, 36}, 0);
  RoundTrip(tree, {PACK_NORMAL, false, 2, true, NAMES_UTF8, 36}, 300000);
  RoundTrip(tree, {PACK_BEST, true, 1, false, NAMES_COMPACT, 29}, 0);
  RoundTrip(tree, {PACK_PPM, true, 0, false, NAMES_COMPACT, 36}, 0);
  RoundTrip(tree, {PACK_PPM, false, 1, true, NAMES_UTF8, 36}, 300000);
  RoundTrip(tree, {PACK_ULTRA, true, 0, true, NAMES_COMPACT, 36}, 300000);
}

// Builds one archive of tree with options and extracts it: the report and
// the folder it went to.
struct Built {
  BuildReport Report;
  fs::path Dest;
};

Built BuildAndExtract(Tree& tree, BuildOptions& options) {
  Built built;
  std::string output = Utf8Of(tree.Scratch.Path / "out.kiv");
  std::string input = Utf8Of(tree.Input);
  const char* inputs[] = {input.c_str()};
  options.Output = output.c_str();
  options.Inputs = inputs;
  options.InputCount = 1;
  built.Report = BuildPackage(options);
  options.Inputs = nullptr;
  options.Output = nullptr;
  if (built.Report.Result != BUILD_OK) return built;
  built.Dest = tree.Scratch.Path / "x";
  fs::remove_all(built.Dest);
  fs::create_directories(built.Dest);
  std::string destText = Utf8Of(built.Dest);
  std::string first = built.Report.FirstOutput;
  ServicesScope scope;
  ExtractRequest request;
  request.ArchivePath = first.c_str();
  request.DestPath = destText.c_str();
  RunExtraction(request);
  EXPECT_EQ(ErrorState::Code, EXIT_OK) << scope.Services.All();
  return built;
}

// Modification times as the platform reads them (100-ns ticks).
uint64_t ModTicks(const fs::path& path) {
  std::string utf8 = Utf8Of(path);
  WideChar wide[NAME_BUFFER_SIZE];
  Utf8ToWide(utf8.c_str(), wide, NAME_BUFFER_SIZE);
  DirEntry entry;
  EXPECT_TRUE(DirScan::FindOne("x", wide, &entry)) << utf8;
  return entry.RawTimes[RAW_MODIFIED];
}

void SetModTime(const fs::path& path, int64_t secondsAgo, int64_t extraNs) {
  auto when = fs::file_time_type::clock::now() - std::chrono::seconds(secondsAgo);
  when = std::chrono::time_point_cast<std::chrono::seconds>(when) +
         std::chrono::duration_cast<fs::file_time_type::duration>(std::chrono::nanoseconds(extraNs));
  fs::last_write_time(path, when);
}

// The method byte and the packed size of each entry, by name, as a list
// run tells them.
struct HeaderLister : EntryLister {
  std::map<std::string, std::pair<uint8_t, uint64_t>> Entries;
  void Entry(const char* name, const EntryHeader& entry) override {
    Entries[name] = {entry.Method, entry.FullPackedSize};
  }
};

TEST(PackageBuilder, EveryLevelOfTheEncoderIsAMethod) {
  // Each method packs with its level of the encoder's table (the entry holds
  // the bytes that level gives alone; best weighs PPM against it at its
  // link speed, ultra at none, ppm codes with the context model only),
  // records its own method byte, and comes back; together the LZ methods
  // reach every level, and normal is the encoder's default.
  struct MethodCase {
    PackMethod Method;
    int Level;
    uint8_t Byte;
    StreamMode Mode;
    double Link = 0;
  };
  const MethodCase cases[] = {
      {PACK_STORE, 0, 0x30, STREAM_LZ},
      {PACK_FASTEST, LZ_LEVEL_FASTEST, 0x31, STREAM_LZ},
      {PACK_FAST, LZ_LEVEL_FAST, 0x32, STREAM_LZ},
      {PACK_NORMAL, LZ_LEVEL_NORMAL, 0x33, STREAM_LZ},
      {PACK_GOOD, LZ_LEVEL_GOOD, 0x34, STREAM_LZ},
      {PACK_BEST, LZ_LEVEL_BEST, 0x35, STREAM_AUTO, BEST_LINK_BYTES_PER_SECOND},
      {PACK_PPM, LZ_LEVEL_BEST, 0x35, STREAM_PPM},
      {PACK_ULTRA, LZ_LEVEL_BEST, 0x35, STREAM_AUTO},
  };
  for (int level = LZ_LEVEL_MIN; level <= LZ_LEVEL_MAX; level++) {
    int methods = 0;
    for (const MethodCase& c : cases) methods += c.Method <= PACK_BEST && LzLevelOf(c.Method) == level;
    EXPECT_EQ(methods, 1) << "level " << level << " (" << LzLevelAt(level).Name << ")";
  }
  EXPECT_EQ(LzLevelOf(PACK_NORMAL), LZ_LEVEL_DEFAULT);
  EXPECT_EQ(BuildOptions().Method, PACK_NORMAL);

  // Text with repeats near and far: every level packs it differently.
  Bytes text = SampleData(150000, 21);
  Bytes noise = Random(20000, 22);
  text.insert(text.end(), noise.begin(), noise.end());
  text.insert(text.end(), text.begin() + 1000, text.begin() + 60000);
  Tree tree({{"data.txt", text}});
  std::map<uint64_t, int> sizes;  // packed size -> level
  for (const MethodCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "method " << int(c.Method));
    EXPECT_EQ(LzLevelOf(c.Method), c.Level);
    BuildOptions options;
    options.Method = c.Method;
    Built built = BuildAndExtract(tree, options);
    ASSERT_EQ(built.Report.Result, BUILD_OK) << built.Report.Message;
    EXPECT_TRUE(Get(built.Dest / "pkg" / "data.txt") == text);

    HeaderLister lister;
    {
      ServicesScope scope;
      ExtractRequest request;
      std::string first = built.Report.FirstOutput;
      request.ArchivePath = first.c_str();
      request.Command = COMMAND_LIST;
      request.Lister = &lister;
      RunExtraction(request);
      ASSERT_EQ(ErrorState::Code, EXIT_OK) << scope.Services.All();
    }
    ASSERT_EQ(lister.Entries.count("pkg\\data.txt"), 1u);
    auto [method, packedSize] = lister.Entries["pkg\\data.txt"];
    EXPECT_EQ(method, c.Byte);
    if (c.Level == 0) {
      EXPECT_EQ(packedSize, text.size());
      continue;
    }
    StreamOptions stream;
    stream.Mode = c.Mode;
    stream.LzLevel = c.Level;
    stream.LinkBytesPerSecond = c.Link;
    StreamEncoder encoder(stream);
    ByteBuffer alone;
    encoder.EncodeEntry(text.data(), text.size(), false, END_KEEP_TABLES, alone);
    EXPECT_EQ(packedSize, uint64_t(alone.Size));
    // (ultra may code this text as PPM does, or as best: the same bytes)
    if (c.Method <= PACK_BEST) {
      EXPECT_TRUE(sizes.emplace(packedSize, c.Level).second) << "the same size as level " << sizes[packedSize];
    }
  }
}

TEST(PackageBuilder, TimesKeepTwoSecondsOrFullPrecisionWithAllTimes) {
  Tree tree({{"a.txt", extract_test::TextBytes("a")}, {"b.txt", extract_test::TextBytes("b")}});
  SetModTime(tree.Input / "a.txt", 86400 * 3 + 1, 123456700);  // odd second, sub-second part
  SetModTime(tree.Input / "b.txt", 86400 * 40, 0);
  // b keeps an even second, which a DOS time holds exactly.
  if ((ModTicks(tree.Input / "b.txt") / 10000000) % 2 != 0) SetModTime(tree.Input / "b.txt", 86400 * 40 + 1, 0);
  uint64_t a = ModTicks(tree.Input / "a.txt");
  uint64_t b = ModTicks(tree.Input / "b.txt");
  for (bool allTimes : {false, true}) {
    SCOPED_TRACE(allTimes ? "all times" : "DOS time");
    BuildOptions options;
    options.AllTimes = allTimes;
    options.Method = PACK_FASTEST;
    Built built = BuildAndExtract(tree, options);
    ASSERT_EQ(built.Report.Result, BUILD_OK) << built.Report.Message;
    uint64_t gotA = ModTicks(built.Dest / "pkg" / "a.txt");
    uint64_t gotB = ModTicks(built.Dest / "pkg" / "b.txt");
    if (allTimes) {
      EXPECT_EQ(gotA, a);
    } else {
      // DOS times keep even seconds: the odd second and the fraction go.
      EXPECT_LE(gotA, a);
      EXPECT_LT(a - gotA, 20000000u);
      EXPECT_EQ(gotA % 20000000u, 0u);
      if (a % 20000000u != 0) {
        EXPECT_NE(gotA, a);
      }
    }
    EXPECT_EQ(gotB, b);
  }
}

TEST(PackageBuilder, AttributesReadOnlyAndHiddenSurvive) {
  Tree tree({{"ro.txt", extract_test::TextBytes("locked")},
             {"hidden.txt", extract_test::TextBytes("h")},
             {"plain.txt", extract_test::TextBytes("p")}});
  auto attrs = [](const fs::path& p) {
    WideChar wide[NAME_BUFFER_SIZE];
    Utf8ToWide(Utf8Of(p).c_str(), wide, NAME_BUFFER_SIZE);
    return ReadAttributes("x", wide);
  };
  auto set = [](const fs::path& p, uint32_t a) {
    WideChar wide[NAME_BUFFER_SIZE];
    Utf8ToWide(Utf8Of(p).c_str(), wide, NAME_BUFFER_SIZE);
    WriteAttributes("x", wide, a);
  };
  set(tree.Input / "ro.txt", FILE_ATTR_READONLY);
  set(tree.Input / "hidden.txt", FILE_ATTR_HIDDEN);
  uint32_t hiddenIn = attrs(tree.Input / "hidden.txt") & FILE_ATTR_HIDDEN;
  // On POSIX the mode is stored unless Windows attributes are asked for;
  // read-only comes back either way.
  for (bool windowsForm : {false, true}) {
    SCOPED_TRACE(windowsForm);
    BuildOptions options;
    options.WindowsAttributes = windowsForm;
    Built built = BuildAndExtract(tree, options);
    ASSERT_EQ(built.Report.Result, BUILD_OK) << built.Report.Message;
    EXPECT_NE(attrs(built.Dest / "pkg" / "ro.txt") & FILE_ATTR_READONLY, 0u);
    EXPECT_EQ(attrs(built.Dest / "pkg" / "plain.txt") & FILE_ATTR_READONLY, 0u);
    // Hidden exists only where the system keeps it (Windows).
    EXPECT_EQ(attrs(built.Dest / "pkg" / "hidden.txt") & FILE_ATTR_HIDDEN, hiddenIn);
    set(built.Dest / "pkg" / "ro.txt", 0);
  }
  set(tree.Input / "ro.txt", 0);
}

TEST(PackageBuilder, SameInputsGiveSameBytesAndRandomSaltsDiffer) {
  Tree tree(SmallCorpus());
  std::string output = Utf8Of(tree.Scratch.Path / "same.kiv");
  std::string input = Utf8Of(tree.Input);
  const char* inputs[] = {input.c_str()};
  auto build = [&](uint32_t seed) {
    BuildOptions options;
    options.Output = output.c_str();
    options.Inputs = inputs;
    options.InputCount = 1;
    options.Password = "pw";
    options.Solid = true;
    options.SaltSeed = seed;
    EXPECT_EQ(BuildPackage(options).Result, BUILD_OK);
    return Get(tree.Scratch.Path / "same.kiv");
  };
  EXPECT_TRUE(build(5) == build(5));
  EXPECT_FALSE(build(0) == build(0));
}

TEST(PackageBuilder, ExcludesLeaveOutNamesAndWholeFolders) {
  Tree tree(SmallCorpus());
  const char* excludes[] = {"*.bin", "pkg/\xC3\xBCn\xC3\xAF" "code"};
  BuildOptions options;
  options.Excludes = excludes;
  options.ExcludeCount = 2;
  Built built = BuildAndExtract(tree, options);
  ASSERT_EQ(built.Report.Result, BUILD_OK) << built.Report.Message;
  EXPECT_TRUE(fs::exists(built.Dest / "pkg" / "text" / "readme.txt"));
  EXPECT_FALSE(fs::exists(built.Dest / "pkg" / "noise.bin"));
  EXPECT_FALSE(fs::exists(built.Dest / "pkg" / Utf8Path("\xC3\xBCn\xC3\xAF" "code")));
}

TEST(PackageBuilder, FailuresLeaveNothingBehind) {
  Tree tree({{"a.txt", SampleData(5000, 1)}});
  std::string output = Utf8Of(tree.Scratch.Path / "fail.kiv");
  std::string input = Utf8Of(tree.Input);
  std::string missing = Utf8Of(tree.Scratch.Path / "missing");
  struct Bad {
    const char* What;
    BuildResult Expected;
    std::function<void(BuildOptions&)> Set;
  };
  const char* withMissing[] = {input.c_str(), missing.c_str()};
  static const uint8_t badTranslation[] = "no marker here";
  static const uint8_t module[] = "MZ module bytes";
  std::vector<Bad> cases = {
      {"missing input", BUILD_NO_INPUT,
       [&](BuildOptions& o) {
         o.Inputs = withMissing;
         o.InputCount = 2;
       }},
      {"volume too small", BUILD_VOLUME_TOO_SMALL, [](BuildOptions& o) { o.VolumeSize = 200; }},
      {"translation without marker", BUILD_BAD_OPTIONS,
       [](BuildOptions& o) {
         o.Module = module;
         o.ModuleSize = sizeof(module);
         o.Translation = badTranslation;
         o.TranslationSize = sizeof(badTranslation) - 1;
       }},
      {"headers encrypted without password", BUILD_BAD_OPTIONS,
       [](BuildOptions& o) { o.EncryptHeaders = true; }},
      {"cancelled", BUILD_CANCELLED, [](BuildOptions& o) {
         struct Cancel : BuildProgress {
           bool Cancelled() override { return true; }
         };
         static Cancel cancel;
         o.Progress = &cancel;
       }}};
  for (const Bad& c : cases) {
    SCOPED_TRACE(c.What);
    const char* inputs[] = {input.c_str()};
    BuildOptions options;
    options.Output = output.c_str();
    options.Inputs = inputs;
    options.InputCount = 1;
    c.Set(options);
    BuildReport report = BuildPackage(options);
    EXPECT_EQ(report.Result, c.Expected) << report.Message;
    EXPECT_NE(report.Message[0], 0);
    // Only the input folder is left in the scratch folder.
    for (auto& e : fs::directory_iterator(tree.Scratch.Path))
      EXPECT_EQ(e.path().filename(), "in") << Utf8Of(e.path());
  }
}

TEST(PackageBuilder, PackageCarriesModuleTranslationAndScript) {
  Tree tree({{"setup.exe", SampleData(2000, 2)}});
  std::string output = Utf8Of(tree.Scratch.Path / "package.exe");
  std::string input = Utf8Of(tree.Input) + "/";  // the folder's contents only
  const char* inputs[] = {input.c_str()};
  Bytes module = Random(100000, 11);
  std::string translation = "***messages**\r\n28968711=\"Fermer\"\r\n";
  std::string script = "\xEF\xBB\xBFTitle=Caf\xC3\xA9\r\nSetup=setup.exe\r\n";
  BuildOptions options;
  options.Output = output.c_str();
  options.Inputs = inputs;
  options.InputCount = 1;
  options.Module = module.data();
  options.ModuleSize = module.size();
  options.Translation = reinterpret_cast<const uint8_t*>(translation.data());
  options.TranslationSize = translation.size();
  options.Script = reinterpret_cast<const uint8_t*>(script.data());
  options.ScriptSize = script.size();
  BuildReport report = BuildPackage(options);
  ASSERT_EQ(report.Result, BUILD_OK) << report.Message;

  Bytes package = Get(tree.Scratch.Path / "package.exe");
  ASSERT_GT(package.size(), module.size() + translation.size());
  EXPECT_TRUE(std::equal(module.begin(), module.end(), package.begin()));
  EXPECT_EQ(std::string(package.begin() + long(module.size()),
                        package.begin() + long(module.size() + translation.size())),
            translation);
  EXPECT_EQ(package[module.size() + translation.size()], 'K');  // the archive's marker

  ServicesScope scope;
  ArchiveReader reader;
  ASSERT_TRUE(reader.OpenChecked(output.c_str(), nullptr));
  ByteBuffer comment;
  ASSERT_TRUE(FetchComment(reader, comment));
  // The script in the ANSI code page, without the byte order mark.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(comment.Items), size_t(comment.Size)),
            "Title=Caf\xE9\r\nSetup=setup.exe\r\n");
}

}  // namespace

namespace {

// A real entry above 4 GiB: a sparse input with marks around the 32-bit
// boundary, stored (the builder streams it), extracted and checked. It needs
// about 9 GB of disk and runs where KIV_LARGE_FILES is set (the native
// suite of the test script); under emulators it would take too long.
TEST(PackageBuilder, EntryAboveFourGibibytesRoundTrips) {
  const char* wanted = getenv("KIV_LARGE_FILES");
  if (wanted == nullptr || wanted[0] != '1') GTEST_SKIP() << "KIV_LARGE_FILES is not set";
  ScratchDir scratch;
  std::error_code error;
  fs::space_info space = fs::space(scratch.Path, error);
  const uint64_t size = (uint64_t(1) << 32) + 3 * 65536 + 123;
  if (error || space.available < 2 * size + (1u << 30))
    GTEST_SKIP() << "not enough free disk space";
  fs::create_directories(scratch.Path / "in");
  fs::path input = scratch.Path / "in" / "huge.bin";
  const uint64_t marks[] = {0, (uint64_t(1) << 32) - 1, uint64_t(1) << 32, size - 1};
  {
    std::ofstream out(input, std::ios::binary);
    for (uint64_t at : marks) {
      out.seekp(std::streamoff(at));
      out.put(char(0x5A ^ uint8_t(at >> 24)));
    }
  }
  ASSERT_EQ(fs::file_size(input), size);

  std::string output = Utf8Of(scratch.Path / "huge.kiv");
  std::string in = Utf8Of(scratch.Path / "in");
  const char* inputs[] = {in.c_str()};
  BuildOptions options;
  options.Output = output.c_str();
  options.Inputs = inputs;
  options.InputCount = 1;
  options.Method = PACK_STORE;
  BuildReport report = BuildPackage(options);
  ASSERT_EQ(report.Result, BUILD_OK) << report.Message;
  fs::remove(input);

  std::string dest = Utf8Of(scratch.Path / "x");
  fs::create_directories(scratch.Path / "x");
  ServicesScope scope;
  ExtractRequest request;
  request.ArchivePath = output.c_str();
  request.DestPath = dest.c_str();
  RunExtraction(request);
  ASSERT_EQ(ErrorState::Code, EXIT_OK) << scope.Services.All();
  fs::remove(output);
  fs::path extracted = scratch.Path / "x" / "in" / "huge.bin";
  ASSERT_EQ(fs::file_size(extracted), size);
  std::ifstream back(extracted, std::ios::binary);
  for (uint64_t at : marks) {
    back.seekg(std::streamoff(at));
    EXPECT_EQ(uint8_t(back.get()), uint8_t(0x5A ^ uint8_t(at >> 24))) << at;
  }
  // Progress (archive bytes) went past the 32-bit boundary, with
  // percentages that stay in 0..100 and end near the whole.
  const auto& calls = scope.Services.ProgressCalls;
  ASSERT_FALSE(calls.empty());
  EXPECT_GT(calls.back().second, uint64_t(1) << 32);
  int last = -1;
  for (const auto& [total, done] : calls) {
    int percent = PercentOf(done, total);
    EXPECT_GE(percent, last);
    EXPECT_LE(percent, 100);
    last = percent;
  }
  EXPECT_GE(last, 99);
}

}  // namespace

namespace {

// x86-like code behind an MZ/PE header: calls and jumps to a few hundred
// functions, whose relative offsets differ at every call site.
Bytes ExecutableLike(size_t size, uint32_t seed) {
  Bytes b = Random(size, seed);
  uint32_t state = seed;
  auto next = [&] { return state = state * 1103515245u + 12345u; };
  for (size_t i = 0x200; i + 5 <= size; i += 4 + next() % 24) {
    uint32_t target = (next() >> 8) % 300 * 997 % uint32_t(size);
    uint32_t rel = target - uint32_t(i + 5);
    b[i] = 0xE8;
    for (int k = 0; k < 4; k++) b[i + 1 + size_t(k)] = uint8_t(rel >> (8 * k));
    for (size_t k = 5; k < 4 + 8 && i + k < size; k++) b[i + k] = uint8_t(0x80 + (b[i + k] & 3));
  }
  memset(b.data(), 0, 0x200);
  b[0] = 'M';
  b[1] = 'Z';
  b[0x3C] = 0x80;
  memcpy(&b[0x80], "PE\0\0\x4C\x01", 6);
  return b;
}

}  // namespace

TEST(PackageBuilder, FiltersFollowTheOptionAndTheMethod) {
  for (int level = LZ_LEVEL_MIN; level <= LZ_LEVEL_MAX; level++)
    EXPECT_EQ(FiltersOf(PackMethod(level), FILTERS_BY_METHOD), FILTERS_ALL) << level;
  EXPECT_EQ(FiltersOf(PACK_STORE, FILTERS_BY_METHOD), FILTERS_NONE);
  EXPECT_EQ(FiltersOf(PACK_STORE, FILTERS_ALL), FILTERS_NONE);
  EXPECT_EQ(FiltersOf(PACK_FAST, FilterBit(FILTER_DELTA)), FilterBit(FILTER_DELTA));

  Bytes program = ExecutableLike(400000, 31);
  Tree tree({{"setup.exe", program}});
  struct FilterCase {
    uint32_t Filters;
    bool Filtered;
  };
  const FilterCase cases[] = {
      {FILTERS_BY_METHOD, true}, {FILTERS_NONE, false}, {FilterBit(FILTER_E8E9), true}, {FilterBit(FILTER_DELTA), false}};
  std::map<bool, uint64_t> sizes;
  for (const FilterCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "filters " << std::hex << c.Filters);
    BuildOptions options;
    options.Method = PACK_FAST;
    options.Filters = c.Filters;
    Built built = BuildAndExtract(tree, options);
    ASSERT_EQ(built.Report.Result, BUILD_OK) << built.Report.Message;
    EXPECT_TRUE(Get(built.Dest / "pkg" / "setup.exe") == program);
    uint64_t size = built.Report.ArchiveBytes;
    if (sizes.count(c.Filtered)) {
      EXPECT_EQ(size, sizes[c.Filtered]);
    }
    sizes[c.Filtered] = size;
  }
  EXPECT_LT(sizes[true], sizes[false]);
}

#ifndef _WIN32
namespace {

// Lists the scratch folder's names other than the input folder (sorted).
std::vector<std::string> LeftBeside(const fs::path& folder) {
  std::vector<std::string> names;
  for (auto& e : fs::directory_iterator(folder))
    if (e.path().filename() != "in") names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

// A link planted at the name of a temporary file (the output's, or the one
// taking packed data too large for memory) must neither be written through
// nor removed: the build takes another name, and the target stays as it was.
TEST(PackageBuilder, LinksPlantedAtTemporaryNamesAreNeverFollowed) {
  struct Planted {
    const char* What;
    int Volumes;   // 0: one file
    bool Encrypt;  // stored data is encrypted into the spill
  } cases[] = {{"one file", 0, false}, {"volumes", 3, false}, {"encrypted spill", 0, true}};
  for (const Planted& c : cases) {
    SCOPED_TRACE(c.What);
    Tree tree({{"noise.bin", Random(200000, 31)}, {"text.txt", SampleData(30000, 32)}});
    fs::path victim = tree.Scratch.Path / "victim.txt";
    Bytes original = extract_test::TextBytes("keep me\n");
    Put(victim, original);
    fs::path out = tree.Scratch.Path / "out.kiv";
    std::vector<std::string> links = {"out.kiv.kivtmp", "out.kiv.kivtmp-data"};
    if (c.Volumes > 0) links = {"out.part1.kiv.kivtmp", "out.part2.kiv.kivtmp",
                                "out.part1.kiv.kivtmp-data"};
    for (const std::string& link : links) fs::create_symlink(victim, tree.Scratch.Path / link);
    // A dangling link as well: O_CREAT alone would make its target.
    fs::path nowhere = tree.Scratch.Path / "made-through-link";
    fs::create_symlink(nowhere, tree.Scratch.Path / "out.kiv.kivtmp.1");

    BuildOptions options;
    options.Method = PACK_FAST;
    options.SpillMemory = 1000;  // every entry goes through the spill file
    if (c.Encrypt) {
      options.Method = PACK_STORE;
      options.Password = "pw";
    }
    if (c.Volumes > 0) options.VolumeSize = 90000;
    options.SaltSeed = 5;
    Built built;
    {
      std::string output = Utf8Of(out);
      std::string input = Utf8Of(tree.Input);
      const char* inputs[] = {input.c_str()};
      options.Output = output.c_str();
      options.Inputs = inputs;
      options.InputCount = 1;
      built.Report = BuildPackage(options);
    }
    ASSERT_EQ(built.Report.Result, BUILD_OK) << built.Report.Message;
    EXPECT_TRUE(Get(victim) == original);
    EXPECT_FALSE(fs::exists(nowhere));
    for (const std::string& link : links) EXPECT_TRUE(fs::is_symlink(tree.Scratch.Path / link));
    // Nothing but the outputs, the links and the victim stays.
    std::vector<std::string> expected = {"out.kiv.kivtmp.1", "victim.txt"};
    expected.insert(expected.end(), links.begin(), links.end());
    if (c.Volumes > 0) {
      EXPECT_GE(built.Report.Volumes, 2);
      for (int i = 1; i <= built.Report.Volumes; i++)
        expected.push_back("out.part" + std::to_string(i) + ".kiv");
    } else {
      expected.push_back("out.kiv");
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(LeftBeside(tree.Scratch.Path), expected);

    fs::path dest = tree.Scratch.Path / "x";
    fs::create_directories(dest);
    std::string destText = Utf8Of(dest);
    std::string first = built.Report.FirstOutput;
    ServicesScope scope;
    ExtractRequest request;
    request.ArchivePath = first.c_str();
    request.DestPath = destText.c_str();
    request.Password = options.Password;
    RunExtraction(request);
    EXPECT_EQ(ErrorState::Code, EXIT_OK) << scope.Services.All();
    for (const auto& [name, bytes] : tree.Files) EXPECT_TRUE(Get(dest / "pkg" / name) == bytes) << name;
  }
}
#endif

#ifndef _WIN32
// (On Windows inputs are opened without write sharing: no other program can
// change one while it is read.)
// A stored file is read twice: once for its CRC (which goes into the header
// before the data), once as it is written. A file that changes in between
// must fail the build, never give an archive that fails its own CRC. The
// progress report after the first read's last piece is the seam: it changes
// the file there, as another program writing it would.
TEST(PackageBuilder, StoredFileChangedBetweenItsTwoReadsFailsTheBuild) {
  struct Change {
    const char* What;
    size_t NewSize;  // of the file after the change
    uint64_t VolumeSize;
  } cases[] = {{"same size, other bytes", 30000, 0},
               {"shorter", 12000, 0},
               {"longer", 40000, 0},
               {"other bytes in a part of a volume set", 30000, 5000}};
  for (const Change& c : cases) {
    SCOPED_TRACE(c.What);
    Tree tree({{"data.bin", Random(30000, 41)}});
    fs::path file = tree.Input / "data.bin";
    struct Rewrite : BuildProgress {
      fs::path File;
      size_t NewSize = 0;
      bool Done = false;
      void Advance(uint64_t doneBytes) override {
        if (Done) return;
        Done = true;
        Bytes other = Random(NewSize, 42);
        std::fstream out(File, std::ios::binary | std::ios::in | std::ios::out);
        out.write(reinterpret_cast<const char*>(other.data()), std::streamsize(other.size()));
        out.close();
        if (NewSize < 30000) fs::resize_file(File, NewSize);
      }
    } rewrite;
    rewrite.File = file;
    rewrite.NewSize = c.NewSize;
    BuildOptions options;
    options.Method = PACK_STORE;
    options.VolumeSize = c.VolumeSize;
    options.Progress = &rewrite;
    std::string output = Utf8Of(tree.Scratch.Path / "out.kiv");
    std::string input = Utf8Of(tree.Input);
    const char* inputs[] = {input.c_str()};
    options.Output = output.c_str();
    options.Inputs = inputs;
    options.InputCount = 1;
    BuildReport report = BuildPackage(options);
    EXPECT_TRUE(rewrite.Done);
    // A longer file too: its first 30000 bytes are no longer those the CRC
    // was made of.
    EXPECT_EQ(report.Result, BUILD_READ_FAILED) << report.Message;
    EXPECT_NE(std::string(report.Message).find("changed while it was read"), std::string::npos)
        << report.Message;
    EXPECT_EQ(LeftBeside(tree.Scratch.Path), std::vector<std::string>{});
  }
}
#endif

#ifndef _WIN32
// POSIX names are bytes: one that is not UTF-8 (Latin-1 here) or holds a
// backslash is stored so that extraction on the same system gives the same
// bytes back, in both name forms, also in a folder so named; none is left
// out.
TEST(PackageBuilder, PosixNamesOfAnyBytesComeBack) {
  std::vector<std::string> names = {"caf\xE9.txt", "a\\b.txt", "d\xFF/x\xC3y", "d\xFF/\\",
                                    "\xE6\x97\xA5.txt", "\xED\xB3\xA9"};
  for (NameForm form : {NAMES_COMPACT, NAMES_UTF8}) {
    SCOPED_TRACE(form == NAMES_UTF8 ? "utf8" : "compact");
    ScratchDir scratch;
    fs::path input = scratch.Path / "in" / "pkg";
    for (size_t i = 0; i < names.size(); i++)
      Put(input / names[i], Random(100 + i, uint32_t(50 + i)));
    std::string output = (scratch.Path / "out.kiv").string();
    std::string inputText = input.string();
    const char* inputs[] = {inputText.c_str()};
    BuildOptions options;
    options.Output = output.c_str();
    options.Inputs = inputs;
    options.InputCount = 1;
    options.Names = form;
    BuildReport report = BuildPackage(options);
    ASSERT_EQ(report.Result, BUILD_OK) << report.Message;
    // pkg, the folder d\xFF and the six files.
    EXPECT_EQ(report.Entries, 8);

    fs::path dest = scratch.Path / "x";
    fs::create_directories(dest);
    std::string destText = dest.string();
    ServicesScope scope;
    ExtractRequest request;
    request.ArchivePath = output.c_str();
    request.DestPath = destText.c_str();
    RunExtraction(request);
    EXPECT_EQ(ErrorState::Code, EXIT_OK) << scope.Services.All();
    for (size_t i = 0; i < names.size(); i++)
      EXPECT_TRUE(Get(dest / "pkg" / names[i]) == Random(100 + i, uint32_t(50 + i))) << names[i];
    size_t count = 0;
    for (auto& e : fs::recursive_directory_iterator(dest))
      if (e.is_regular_file()) count++;
    EXPECT_EQ(count, names.size());
  }
}
#endif

#ifndef _WIN32
// Symbolic links among the inputs are stored as link entries holding their
// targets, never what they point to (an absolute link would pull the
// building machine's own files into the package), and a link to a folder
// is not walked. Following them (Dereference, or an archive with Windows
// attributes, which have no link type) packs what they point to instead.
TEST(PackageBuilder, LinksAreStoredAsLinksUnlessFollowed) {
  struct LinkCase {
    const char* Label;
    bool Dereference;
    bool WindowsAttributes;
    bool Solid;
    const char* Password;
    bool Links;  // stored as links
  };
  const LinkCase cases[] = {
      {"links", false, false, false, nullptr, true},
      {"links, solid and encrypted", false, false, true, "pw", true},
      {"dereferenced", true, false, false, nullptr, false},
      {"windows attributes", false, true, true, nullptr, false},
  };
  for (const LinkCase& c : cases) {
    SCOPED_TRACE(c.Label);
    ScratchDir scratch;
    fs::path outside = scratch.Path / "outside.txt";
    Put(outside, TextBytes("the build machine's"));
    fs::path input = scratch.Path / "in" / "pkg";
    Put(input / "a.txt", Random(3000, 1));
    Put(input / "sub" / "g.txt", Random(2000, 2));
    Put(input / "z.txt", Random(3000, 3));
    fs::create_symlink(outside, input / "abs");
    fs::create_symlink("a.txt", input / "rel");
    fs::create_symlink("sub", input / "dirlink");

    std::string output = (scratch.Path / "out.kiv").string();
    std::string inputText = input.string();
    const char* inputs[] = {inputText.c_str()};
    BuildOptions options;
    options.Output = output.c_str();
    options.Inputs = inputs;
    options.InputCount = 1;
    options.Dereference = c.Dereference;
    options.WindowsAttributes = c.WindowsAttributes;
    options.Solid = c.Solid;
    options.Password = c.Password;
    BuildReport report = BuildPackage(options);
    ASSERT_EQ(report.Result, BUILD_OK) << report.Message;

    struct ModeLister : EntryLister {
      std::map<std::string, uint32_t> Modes;
      void Entry(const char* name, const EntryHeader& entry) override {
        Modes[name] = entry.UnixMode & UNIX_TYPE_MASK;
      }
    } lister;
    {
      ServicesScope scope;
      ExtractRequest request;
      request.ArchivePath = output.c_str();
      request.Command = COMMAND_LIST;
      request.Lister = &lister;
      request.Password = c.Password;
      RunExtraction(request);
    }
    uint32_t linkType = c.WindowsAttributes ? 0 : c.Links ? UNIX_TYPE_LINK : UNIX_TYPE_FILE;
    EXPECT_EQ(lister.Modes["pkg\\abs"], linkType);
    EXPECT_EQ(lister.Modes["pkg\\rel"], linkType);
    // A link to a folder is not walked; followed, it is the folder.
    EXPECT_EQ(lister.Modes.count("pkg\\dirlink\\g.txt"), c.Links ? 0u : 1u);

    fs::path dest = scratch.Path / "x";
    fs::create_directories(dest);
    std::string destText = dest.string();
    ServicesScope scope;
    ExtractRequest request;
    request.ArchivePath = output.c_str();
    request.DestPath = destText.c_str();
    request.Password = c.Password;
    RunExtraction(request);
    // The absolute link is not made: a warning.
    EXPECT_EQ(ErrorState::Code, c.Links ? EXIT_WARNING : EXIT_OK) << scope.Services.All();
    fs::path pkg = dest / "pkg";
    EXPECT_TRUE(Get(pkg / "a.txt") == Random(3000, 1));
    EXPECT_TRUE(Get(pkg / "z.txt") == Random(3000, 3));
    EXPECT_TRUE(Get(pkg / "sub" / "g.txt") == Random(2000, 2));
    if (c.Links) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(pkg / "abs")));
      EXPECT_EQ(fs::read_symlink(pkg / "rel").string(), "a.txt");
      EXPECT_EQ(fs::read_symlink(pkg / "dirlink").string(), "sub");
    } else {
      EXPECT_TRUE(Get(pkg / "abs") == TextBytes("the build machine's"));
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(pkg / "rel")));
      EXPECT_TRUE(Get(pkg / "dirlink" / "g.txt") == Random(2000, 2));
    }
  }
}
#endif
