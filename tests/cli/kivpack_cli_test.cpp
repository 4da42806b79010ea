// kivpack as a user runs it: archives made by the writer, the program started
// with standard input that is no terminal, and its exit code and output
// checked. Every run has a time limit: a question that waited would fail it.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../unit/extract_test_support.h"
#include "common/password.h"
#include "pack/lz_encoder.h"
#include "pack/package_builder.h"
#include "pack/stream_encoder.h"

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
  // Runs kivpack with args (UTF-8, quoted as for a POSIX shell where
  // needed) in the scratch folder, standard input from the null device.
  Result Run(const std::string& args) {
    std::string out = Dir.File("stdout.txt");
    std::string err = Dir.File("stderr.txt");
    Result r;
#ifdef _WIN32
    r.Code = RunWindows(args, out, err);
    // Text output ends its lines with CR LF there.
    for (const char* file : {out.c_str(), err.c_str()}) {
      std::string text = Text(file);
      for (size_t at; (at = text.find("\r\n")) != std::string::npos;) text.erase(at, 1);
      WriteFile(file, TextBytes(text));
    }
#else
    std::string command = "cd '" + Dir.Path.string() + "' && timeout 60 '" KIVPACK_PATH "' " +
                          args + " </dev/null >'" + out + "' 2>'" + err + "'";
    int status = std::system(command.c_str());
    r.Code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
    r.Out = Text(out);
    r.Err = Text(err);
    fs::remove(out);
    fs::remove(err);
    return r;
  }
#ifdef _WIN32
  // The words of args as a POSIX shell splits them: blanks separate, '...'
  // keeps everything, "..." keeps everything but \" and \\.
  static std::vector<std::string> Words(const std::string& args) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    for (size_t i = 0; i < args.size(); i++) {
      char c = args[i];
      if (c == ' ' || c == '\t') {
        if (inWord) words.push_back(word);
        word.clear();
        inWord = false;
        continue;
      }
      inWord = true;
      if (c == '\'') {
        size_t end = args.find('\'', i + 1);
        word += args.substr(i + 1, end - i - 1);
        i = end;
      } else if (c == '"') {
        for (i++; i < args.size() && args[i] != '"'; i++) {
          bool escape = args[i] == '\\' && i + 1 < args.size() &&
                        (args[i + 1] == '"' || args[i + 1] == '\\');
          if (escape) i++;
          word += args[i];
        }
      } else {
        word += c;
      }
    }
    if (inWord) words.push_back(word);
    return words;
  }
  static std::wstring Wide(const std::string& utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end())).wstring();
  }
  // One argument as the C runtime's parser (CommandLineToArgvW) reads it
  // back: quoted, backslashes before a quote doubled.
  static std::wstring Quoted(const std::wstring& word) {
    std::wstring quoted = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : word) {
      if (c == L'\\') {
        backslashes++;
      } else {
        if (c == L'"') quoted.append(backslashes + 1, L'\\');
        backslashes = 0;
      }
      quoted += c;
    }
    quoted.append(backslashes, L'\\');
    return quoted + L"\"";
  }
  // kivpack.exe started in the scratch folder with its output in two files;
  // the exit code, or -1 when it did not start or ran out of time.
  int RunWindows(const std::string& args, const std::string& out, const std::string& err) {
    // kivpack.exe beside this program (in the build folder, or wherever the
    // two were copied together); else where the build made it, which under
    // Wine is on the drive of the root folder.
    wchar_t self[MAX_PATH];
    DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
    fs::path beside = fs::path(std::wstring(self, length)).parent_path() / L"kivpack.exe";
    std::wstring program = fs::path(KIVPACK_PATH).make_preferred().wstring();
    if (!program.empty() && program[0] == L'\\') program = L"Z:" + program;
    if (length > 0 && length < MAX_PATH && fs::exists(beside)) program = beside.wstring();
    std::wstring command = Quoted(program);
    for (const std::string& word : Words(args)) command += L" " + Quoted(Wide(word));
    SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
    auto open = [&](const wchar_t* name, bool write) {
      return CreateFileW(name, write ? GENERIC_WRITE : GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                         write ? CREATE_ALWAYS : OPEN_EXISTING, 0, nullptr);
    };
    STARTUPINFOW start = {};
    start.cb = sizeof(start);
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdInput = open(L"NUL", false);
    start.hStdOutput = open(fs::path(out).wstring().c_str(), true);
    start.hStdError = open(fs::path(err).wstring().c_str(), true);
    PROCESS_INFORMATION process;
    std::wstring folder = Dir.Path.wstring();
    bool started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                  folder.c_str(), &start, &process) != 0;
    for (HANDLE h : {start.hStdInput, start.hStdOutput, start.hStdError}) CloseHandle(h);
    if (!started) return -1;
    DWORD code = DWORD(-1);
    if (WaitForSingleObject(process.hProcess, 60000) != WAIT_OBJECT_0) {
      TerminateProcess(process.hProcess, 1);
      WaitForSingleObject(process.hProcess, INFINITE);
    } else {
      GetExitCodeProcess(process.hProcess, &code);
    }
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    return int(code);
  }
#endif
  static bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
  }
  // An archived name ('\\' separated) as kivpack shows it: with '/' on
  // POSIX hosts, where '\\' is the archive's separator and not the user's.
  static std::string Shown(std::string name) {
#ifndef _WIN32
    for (char& c : name)
      if (c == '\\') c = '/';
#endif
    return name;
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
  EXPECT_TRUE(Has(list.Out, Shown("docs\\packed.txt"))) << list.Out;
  EXPECT_TRUE(Has(list.Out, "40000")) << list.Out;
  EXPECT_TRUE(Has(list.Out, "plain.txt")) << list.Out;
  EXPECT_FALSE(fs::exists(Dir.Path / "docs"));

  Result test = Run("test test.kiv");
  EXPECT_EQ(test.Code, EXIT_OK) << test.Err;
  // Each entry's outcome, in archive order.
  EXPECT_EQ(test.Out, Shown("OK     docs\nOK     docs\\packed.txt\nOK     plain.txt\n"));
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

// No byte of a control character in what kivpack prints, but line ends.
void ExpectNoControls(const std::string& text) {
  for (char c : text) EXPECT_FALSE((uint8_t(c) < 0x20 && c != '\n') || c == 0x7F) << text;
}

// Names that would rewrite the terminal are listed and reported escaped.
TEST_F(KivpackTest, NamesWithControlCharactersAreShownEscaped) {
  ArchiveBuilder b;
  b.Stored("a\x1b[2K\x1b[1Ab.txt", TextBytes("1"));
  b.Stored("tab\tline\nret\r.txt", TextBytes("2"));
  const WideChar wide[] = {u'w', 0x9B, u'2', u'J', 0x7F, u'\u00e9', 0};
  EntryInfo info;
  info.NameW = wide;
  info.WideForm = WIDE_NAME_UTF8;
  b.Stored(info, TextBytes("3"));
  EntryInfo damaged;
  damaged.Name = "bad\x1b]0;title\x07.txt";
  b.Packed(damaged, SampleData(9000));
  Bytes archive = b.Finish()[0];
  archive[Find(archive, "title") + 300] ^= 0x10;
  Save(archive);

  Result list = Run("list test.kiv");
  EXPECT_EQ(list.Code, EXIT_OK) << list.Err;
  for (const char* shown : {"a\\x1b[2K\\x1b[1Ab.txt", "tab\\x09line\\x0aret\\x0d.txt",
                            "w\\x9b" "2J\\x7f\xc3\xa9", "bad\\x1b]0;title\\x07.txt"})
    EXPECT_TRUE(Has(list.Out, shown)) << shown << "\n" << list.Out;
  ExpectNoControls(list.Out);
  ExpectNoControls(list.Err);

  Result test = Run("test test.kiv");
  EXPECT_EQ(test.Code, EXIT_CRC);
  EXPECT_TRUE(Has(test.Err, "CRC failed in bad\\x1b]0;title\\x07.txt\n")) << test.Err;
  ExpectNoControls(test.Out);
  ExpectNoControls(test.Err);
}

// The paths create reports (its summary, its errors) are shown escaped too.
TEST_F(KivpackTest, CreateShowsPathsEscaped) {
  fs::create_directories(Dir.Path / "src");
  WriteFile(Dir.File("src/f.txt"), TextBytes("f"));
  Result made = Run("create 'out\x1b[2K.kiv' src");
#ifdef _WIN32
  // Windows file names cannot hold control characters: the name shows in
  // the error.
  EXPECT_EQ(made.Code, EXIT_WRITE) << made.Err;
  EXPECT_TRUE(Has(made.Err, "out\\x1b[2K.kiv")) << made.Err;
#else
  EXPECT_EQ(made.Code, EXIT_OK) << made.Err;
  EXPECT_TRUE(Has(made.Err, "out\\x1b[2K.kiv: 2 entries")) << made.Err;
#endif
  ExpectNoControls(made.Err);
  Result missing = Run("create out.kiv 'gone\x1b[1A'");
  EXPECT_EQ(missing.Code, EXIT_OPEN);
  EXPECT_TRUE(Has(missing.Err, "gone\\x1b[1A")) << missing.Err;
  ExpectNoControls(missing.Err);
}

// A path from UTF-8 (a narrow path means the ANSI code page on Windows).
fs::path Utf8Path(const std::string& utf8) {
  return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

Bytes ReadPath(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Names that no ANSI code page holds whole (Greek, CJK, an emoji beyond
// 16 bits) as inputs, archive, destination and entries: create, list, test
// and extract take them from the command line, and the files come back
// byte for byte under the same names.
TEST_F(KivpackTest, NamesBeyondTheCodePageRoundTrip) {
  const std::string files[] = {"Αθήνα.txt", "東京/データ.bin", "😀 emoji.txt", "ascii.txt"};
  for (size_t i = 0; i < std::size(files); i++) {
    fs::path path = Dir.Path / Utf8Path("πηγή/" + files[i]);
    fs::create_directories(path.parent_path());
    Bytes data = SampleData(3000 + 1000 * i, uint32_t(i + 1));
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()),
                                                std::streamsize(data.size()));
  }
  struct Case {
    const char* Options;
    const char* First;  // the archive, or its first volume
  } cases[] = {
      {"", "αρχείο 😀.kiv"},
      {" --name-encoding utf8", "αρχείο 😀.kiv"},
      {" --method store --volume-size 5k", "αρχείο 😀.part1.kiv"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Options);
    Result made = Run(std::string("create 'αρχείο 😀.kiv' πηγή/") + c.Options);
    ASSERT_EQ(made.Code, EXIT_OK) << made.Err;
    EXPECT_TRUE(Has(made.Err, std::string(c.First) + ": 5 entries")) << made.Err;
    std::string archive = std::string(" '") + c.First + "'";

    Result list = Run("list" + archive);
    EXPECT_EQ(list.Code, EXIT_OK) << list.Err;
    for (const char* shown : {"  Αθήνα.txt", "  東京\n", "  東京\\データ.bin", "  😀 emoji.txt",
                              "  ascii.txt"})
      EXPECT_TRUE(Has(list.Out, Shown(shown))) << shown << "\n" << list.Out;
    Result test = Run("test" + archive);
    EXPECT_EQ(test.Code, EXIT_OK) << test.Err;
    for (const char* shown : {"OK     Αθήνα.txt\n", "OK     東京\\データ.bin\n",
                              "OK     😀 emoji.txt\n"})
      EXPECT_TRUE(Has(test.Out, Shown(shown))) << shown << "\n" << test.Out;

    fs::remove_all(Dir.Path / Utf8Path("目的地"));
    Result extract = Run("extract" + archive + " -d 目的地");
    EXPECT_EQ(extract.Code, EXIT_OK) << extract.Err;
    for (const std::string& file : files)
      EXPECT_EQ(ReadPath(Dir.Path / Utf8Path("目的地/" + file)),
                ReadPath(Dir.Path / Utf8Path("πηγή/" + file)))
          << file;
    size_t count = 0;
    for (auto& e : fs::recursive_directory_iterator(Dir.Path / Utf8Path("目的地"))) {
      count++;
      (void)e;
    }
    EXPECT_EQ(count, 5u);
    for (auto& e : fs::directory_iterator(Dir.Path))
      if (e.path().filename().u8string().rfind(u8"αρχείο", 0) == 0) fs::remove(e.path());
  }
}

// list shows the archive's comment, the script a package runs, before the
// entries; its line breaks stay and every other control character is
// escaped.
TEST_F(KivpackTest, ListShowsTheCommentBeforeTheEntries) {
  fs::create_directories(Dir.Path / "src");
  WriteFile(Dir.File("src/f.txt"), TextBytes("f"));
  WriteFile(Dir.File("script.txt"),
            TextBytes("Title=Demo\r\nSetup=a\x1b[2K\x1b[1A.exe\n\tText\rover\n"));
  for (const char* option : {"", " --utf16-script"}) {
    SCOPED_TRACE(option);
    ASSERT_EQ(Run(std::string("create out.kiv src/ -q --script script.txt") + option).Code,
              EXIT_OK);
    Result list = Run("list out.kiv");
    EXPECT_EQ(list.Code, EXIT_OK) << list.Err;
    std::string comment =
        "Comment:\nTitle=Demo\nSetup=a\\x1b[2K\\x1b[1A.exe\n\\x09Text\\x0dover\n\n";
    EXPECT_EQ(list.Out.substr(0, comment.size()), comment) << list.Out;
    size_t entry = list.Out.find("f.txt");
    EXPECT_NE(entry, std::string::npos) << list.Out;
    EXPECT_GT(entry, comment.size());
    ExpectNoControls(list.Out);
  }
  // No comment, no comment lines.
  ASSERT_EQ(Run("create plain.kiv src/ -q").Code, EXIT_OK);
  EXPECT_FALSE(Has(Run("list plain.kiv").Out, "Comment"));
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
  EXPECT_TRUE(Has(test.Out, "FAILED bad.txt\n")) << test.Out;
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

// Every failure ends non-zero and test never says "All OK" after one: a
// damaged main header, encrypted entries without a password, an entry whose
// data is shorter than its header says (its CRC made to match), an archive
// cut short (extract then writes nothing at all).
TEST_F(KivpackTest, FailuresAreNeverAllOk) {
  Bytes mainDamaged;
  {
    ArchiveBuilder b;
    b.Stored("file.txt", TextBytes("text"));
    mainDamaged = b.Finish()[0];
    mainDamaged[MARKER_SIZE + 9] ^= 0x40;  // AuthPos: only the check value covers it
  }
  Bytes encrypted;
  {
    ArchiveBuilder b;
    b.Folder("dir");
    b.Stored("plain.txt", TextBytes("plain"));
    for (const char* name : {"dir\\a.txt", "dir\\b.txt"}) {
      EntryInfo info;
      info.Name = name;
      info.Password = "secret";
      info.Version = 36;
      b.Packed(info, SampleData(3000));
    }
    encrypted = b.Finish()[0];
  }
  Bytes shortEntry;
  {
    ArchiveBuilder b;
    Bytes data = SampleData(300);
    b.Stored("short.bin", data);
    shortEntry = b.Finish()[0];
    size_t header = Find(shortEntry, "short.bin") - 32;
    uint32_t claimed = 300 * 2047;  // the data ends after 1/2047 of it
    for (int i = 0; i < 4; i++) shortEntry[header + 11 + i] = uint8_t(claimed >> (8 * i));
    Reseal(shortEntry, header);
  }
  Bytes cut;
  {
    ArchiveBuilder b;
    b.Stored("first.txt", TextBytes("first"));
    b.Packed("second.bin", SampleData(9000));
    cut = b.Finish()[0];
    cut.resize(cut.size() - 100);
  }
  struct Case {
    const char* Label;
    const Bytes* Archive;
    const char* Command;
    int Code;
    const char* Said;  // on standard error
  };
  const Case cases[] = {
      {"main header", &mainDamaged, "list", EXIT_CRC, "The archive header is corrupt"},
      {"main header", &mainDamaged, "test", EXIT_CRC, "The archive header is corrupt"},
      {"main header", &mainDamaged, "extract", EXIT_CRC, "The archive header is corrupt"},
      {"no password", &encrypted, "test", EXIT_WARNING, "Wrong password for dir\\a.txt"},
      {"no password", &encrypted, "extract", EXIT_WARNING, "Wrong password for dir\\a.txt"},
      {"short entry", &shortEntry, "test", EXIT_CRC, "CRC failed in short.bin"},
      {"short entry", &shortEntry, "extract", EXIT_CRC, "CRC failed in short.bin"},
      {"cut short", &cut, "test", EXIT_CRC, "Unexpected end of archive"},
      {"cut short", &cut, "extract", EXIT_CRC, "Unexpected end of archive"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Label) + ", " + c.Command);
    fs::remove_all(Dir.Path / "out");
    Save(*c.Archive);
    Result r = Run(std::string(c.Command) + " test.kiv" +
                   (strcmp(c.Command, "extract") == 0 ? " -d out" : ""));
    EXPECT_EQ(r.Code, c.Code) << r.Err;
    EXPECT_TRUE(Has(r.Err, Shown(c.Said))) << r.Err;
    EXPECT_FALSE(Has(r.Err + r.Out, "All OK")) << r.Err;
  }
  // What extract left: the file of a damaged main header (its data is
  // sound); nothing of the others, not even the folder.
  for (const Case& c : cases) {
    if (strcmp(c.Command, "extract") != 0) continue;
    SCOPED_TRACE(c.Label);
    fs::remove_all(Dir.Path / "out");
    Save(*c.Archive);
    Run("extract test.kiv -d out");
    std::vector<std::string> left;
    if (fs::exists(Dir.Path / "out"))
      for (auto& e : fs::recursive_directory_iterator(Dir.Path / "out"))
        left.push_back(fs::relative(e.path(), Dir.Path / "out").generic_string());
    EXPECT_EQ(left, c.Archive == &mainDamaged ? std::vector<std::string>{"file.txt"}
                                              : std::vector<std::string>{});
  }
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

// Without a terminal an existing file is kept without a question: each one
// is told on a line and the run ends with the warning code, also when other
// files were extracted; --overwrite has one-letter forms for all and never.
TEST_F(KivpackTest, KeptFilesAreToldAndWarn) {
  ArchiveBuilder b;
  b.Stored("dir\\old.txt", TextBytes("new"));
  b.Stored("fresh.txt", TextBytes("fresh"));
  Save(b.Finish()[0]);
  struct Case {
    const char* Option;
    const char* Content;  // of dir/old.txt afterwards
    int Code;
    bool Told;  // a line names the kept file
  };
  const Case cases[] = {
      {"", "old", EXIT_WARNING, true},
      {"--overwrite ask", "old", EXIT_WARNING, true},
      {"--overwrite never", "old", EXIT_WARNING, true},
      {"-o n", "old", EXIT_WARNING, true},
      {"--overwrite all", "new", EXIT_OK, false},
      {"-o y", "new", EXIT_OK, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Option);
    fs::remove_all(Dir.Path / "out");
    fs::create_directories(Dir.Path / "out" / "dir");
    WriteFile(Dir.File("out/dir/old.txt"), TextBytes("old"));
    Result r = Run(std::string("extract test.kiv -d out ") + c.Option);
    EXPECT_EQ(r.Code, c.Code) << r.Err;
    EXPECT_EQ(Text(Dir.File("out/dir/old.txt")), c.Content);
    EXPECT_EQ(Text(Dir.File("out/fresh.txt")), "fresh");
    EXPECT_EQ(Has(r.Err, "Skipping " + Shown("out\\dir\\old.txt") + ": it exists"), c.Told)
        << r.Err;
  }
  Result help = Run("extract --help");
  EXPECT_TRUE(Has(help.Out, "all or y")) << help.Out;
  EXPECT_TRUE(Has(help.Out, "never or n")) << help.Out;
  EXPECT_EQ(Run("extract test.kiv -d out -o a").Code, EXIT_FATAL);
}

// --version, and --password-file for list, test and extract with the rules
// create has: the file's first line, not beside --password, not empty.
TEST_F(KivpackTest, VersionAndPasswordFileForEveryCommand) {
  Result version = Run("--version");
  EXPECT_EQ(version.Code, EXIT_OK) << version.Err;
  EXPECT_EQ(version.Out.rfind("kivpack ", 0), 0u) << version.Out;
  EXPECT_GT(version.Out.size(), std::string("kivpack \n").size()) << version.Out;

  WriterOptions options;
  options.HeaderPassword = "open sesame";
  ArchiveBuilder b(options);
  EntryInfo info;
  info.Name = "secret.txt";
  info.Password = "open sesame";
  b.Stored(info, TextBytes("treasure"));
  Save(b.Finish()[0]);
  WriteFile(Dir.File("pw.txt"), TextBytes("open sesame\r\nnot this line\n"));
  WriteFile(Dir.File("empty.txt"), TextBytes("\nopen sesame\n"));
  struct Case {
    const char* Args;
    int Code;
    const char* Err;  // a part of what is printed, or ""
  };
  const Case cases[] = {
      {"list test.kiv --password-file pw.txt", EXIT_OK, ""},
      {"test test.kiv --password-file pw.txt", EXIT_OK, "All OK"},
      {"extract test.kiv -d out --password-file pw.txt", EXIT_OK, ""},
      {"test test.kiv --password-file pw.txt -p x", EXIT_FATAL, "not both"},
      {"list test.kiv --password-file missing.txt", EXIT_OPEN, "cannot read missing.txt"},
      {"extract test.kiv -d out2 --password-file empty.txt", EXIT_FATAL, "first line is empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Args);
    Result r = Run(c.Args);
    EXPECT_EQ(r.Code, c.Code) << r.Err;
    EXPECT_TRUE(Has(r.Err, c.Err)) << r.Err;
  }
  EXPECT_EQ(Text(Dir.File("out/secret.txt")), "treasure");
  EXPECT_FALSE(fs::exists(Dir.Path / "out2"));
}

// Names and masks after the archive take only those entries; a folder's
// name takes what is below it; a name that matches nothing is said and is
// no success.
TEST_F(KivpackTest, SelectedEntries) {
  ArchiveBuilder b;
  b.Folder("docs");
  b.Stored("docs\\a.txt", TextBytes("a"));
  b.Stored("docs\\b.bin", TextBytes("b"));
  b.Stored("docs2.txt", TextBytes("d2"));
  b.Stored("other\\x.txt", TextBytes("x"));
  b.Stored("plain.txt", TextBytes("plain"));
  Save(b.Finish()[0]);
  struct Case {
    const char* Names;
    int Code;
    std::vector<std::string> Files;  // what extract makes, '/' separated
    const char* Err;                 // a part of what extract prints, or ""
  };
  const Case cases[] = {
      {"docs", EXIT_OK, {"docs/a.txt", "docs/b.bin"}, ""},
      {"docs/a.txt", EXIT_OK, {"docs/a.txt"}, ""},
      {"docs/b.bin plain.txt", EXIT_OK, {"docs/b.bin", "plain.txt"}, ""},
      {"'*.txt'", EXIT_OK, {"docs/a.txt", "docs2.txt", "other/x.txt", "plain.txt"}, ""},
      {"'other/*'", EXIT_OK, {"other/x.txt"}, ""},
      {"PLAIN.TXT", EXIT_OK, {"plain.txt"}, ""},
      {"plain.txt missing.txt", EXIT_WARNING, {"plain.txt"}, "no entry matches missing.txt"},
      {"'*.doc'", EXIT_WARNING, {}, "no entry matches *.doc"},
  };
  const std::vector<std::string> all = {"docs/a.txt", "docs/b.bin", "docs2.txt", "other/x.txt",
                                        "plain.txt"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Names);
    fs::remove_all(Dir.Path / "out");
    Result r = Run(std::string("extract test.kiv -d out ") + c.Names);
    EXPECT_EQ(r.Code, c.Code) << r.Err;
    EXPECT_TRUE(Has(r.Err, c.Err)) << r.Err;
    for (const std::string& file : all) {
      bool wanted = std::find(c.Files.begin(), c.Files.end(), file) != c.Files.end();
      EXPECT_EQ(fs::exists(Dir.Path / "out" / file), wanted) << file;
    }
    // test takes the same entries.
    Result t = Run(std::string("test test.kiv ") + c.Names);
    EXPECT_EQ(t.Code, c.Code) << t.Err;
    size_t lines = size_t(std::count(t.Out.begin(), t.Out.end(), '\n'));
    bool folder = std::string(c.Names) == "docs";
    EXPECT_EQ(lines, c.Files.size() + (folder ? 1 : 0)) << t.Out;
  }
}

TEST_F(KivpackTest, VolumesAndAMissingOne) {
  Bytes data = SampleData(3000);
  WriterOptions options;
  options.VolumeSize = 1200;
  options.NewNaming = true;
  ASSERT_GE(WriteVolumeSet(Dir.File("set.part1.kiv"), options, true, {{"split.bin", data}}).size(), 3u);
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

namespace {

// kivpack create: the package author's command, then the archive checked by
// kivpack itself.
class KivpackCreateTest : public KivpackTest {
 protected:
  void SetUp() override {
    fs::create_directories(Dir.Path / "src" / "sub");
    WriteFile(Dir.File("src/a.txt"), SampleData(30000, 1));
    WriteFile(Dir.File("src/sub/b.bin"), SampleData(5000, 2));
    WriteFile(Dir.File("script.txt"), TextBytes("Title=Demo\nSetup=a.txt\n"));
    WriteFile(Dir.File("pw.txt"), TextBytes("file secret\n"));
  }
  bool SameTree(const std::string& extracted) {
    for (const char* name : {"a.txt", "sub/b.bin"})
      if (ReadFile(Dir.File("src/" + std::string(name))) !=
          ReadFile(Dir.File(extracted + "/" + name)))
        return false;
    return true;
  }
};

TEST_F(KivpackCreateTest, CreatedArchivesExtractWithEveryOptionFamily) {
  struct Case {
    const char* Create;
    const char* First;
    const char* Extract;
  } cases[] = {
      {"create out.kiv src/ --script script.txt -q", "out.kiv", ""},
      {"create out.kiv src/ --method store -q", "out.kiv", ""},
      {"create out.kiv src/ --method fast --filters e8e9,delta,rgb -q", "out.kiv", ""},
      {"create out.kiv src/ --filters none -q", "out.kiv", ""},
      {"create out.kiv src/ --solid --method best --times -q", "out.kiv", ""},
      {"create out.kiv src/ --solid --method ppm --ppm-order 16 --ppm-memory 1 -q", "out.kiv", ""},
      {"create out.kiv src/ --method ppm --password=inline -q", "out.kiv", "--password inline"},
      {"create out.kiv src/ --solid --method ultra --ppm-order 8 --ppm-memory 2 -q", "out.kiv", ""},
      {"create out.kiv src/ --password-file pw.txt --encrypt-headers -q", "out.kiv",
       "--password 'file secret'"},
      {"create out.kiv src/ --password=inline --key-mode 29 -q", "out.kiv", "--password inline"},
      {"create out.kiv src/ --volume-size 10k -q", "out.part1.kiv", ""},
      {"create out.kiv src/ --volume-size 10k --old-naming -q", "out.kiv", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Create);
    Result made = Run(c.Create);
    ASSERT_EQ(made.Code, EXIT_OK) << made.Err;
    Result test = Run(std::string("test ") + c.First + " " + c.Extract);
    EXPECT_EQ(test.Code, EXIT_OK) << test.Err;
    fs::remove_all(Dir.Path / "x");
    Result extract = Run(std::string("extract ") + c.First + " --dest x " + c.Extract);
    EXPECT_EQ(extract.Code, EXIT_OK) << extract.Err;
    EXPECT_TRUE(SameTree("x"));
    for (auto& e : fs::directory_iterator(Dir.Path))
      if (e.path().filename().string().rfind("out", 0) == 0) fs::remove(e.path());
  }
}

// The longest password the key takes (every unit of it counts) opens what
// it made, for entries and for headers; one that differs in its last
// character does not.
TEST_F(KivpackCreateTest, LongestKeyPasswordOpensWhatItMade) {
  std::string password;
  for (size_t i = 0; i < PASSWORD_KEY_UNITS; i++) password += char('a' + i % 26);
  std::string other = password.substr(0, PASSWORD_KEY_UNITS - 1) + "Z";
  for (const char* headers : {"", " --encrypt-headers"}) {
    SCOPED_TRACE(headers);
    fs::remove(Dir.Path / "out.kiv");
    Result made = Run("create out.kiv src/ -q --password=" + password + headers);
    ASSERT_EQ(made.Code, EXIT_OK) << made.Err;
    fs::remove_all(Dir.Path / "x");
    Result right = Run("extract out.kiv --dest x --password " + password);
    EXPECT_EQ(right.Code, EXIT_OK) << right.Err;
    EXPECT_TRUE(SameTree("x"));
    Result wrong = Run("test out.kiv --password " + other);
    EXPECT_NE(wrong.Code, EXIT_OK);
  }
}

#ifndef _WIN32
// Made on a POSIX host, files and folders come back with their permission
// bits less the extracting user's umask, never set-uid, set-gid or sticky; a
// folder keeps its owner's rwx so that its files can still be made.
TEST_F(KivpackCreateTest, PosixModesComeBackUnderTheUmask) {
  struct Entry {
    const char* Name;
    mode_t Mode;
    mode_t Kept;  // before the umask
  } entries[] = {
      {"m/run.sh", 0755, 0755}, {"m/data.txt", 0644, 0644}, {"m/secret", 0600, 0600},
      {"m/suid", 04755, 0755},  {"m/ro.txt", 0444, 0444},   {"m/locked/in.txt", 0640, 0640},
      {"m/private", 0700, 0700}, {"m/sticky", 01777, 0777}, {"m/locked", 0555, 0755},
  };
  fs::create_directories(Dir.Path / "m" / "private");
  fs::create_directories(Dir.Path / "m" / "sticky");
  fs::create_directories(Dir.Path / "m" / "locked");
  for (const Entry& e : entries)
    if (!fs::is_directory(Dir.Path / e.Name)) WriteFile(Dir.File(e.Name), TextBytes(e.Name));
  for (const Entry& e : entries) ASSERT_EQ(chmod(Dir.File(e.Name).c_str(), e.Mode), 0) << e.Name;
  Result made = Run("create m.kiv m -q");
  ASSERT_EQ(made.Code, EXIT_OK) << made.Err;
  for (mode_t mask : {mode_t(022), mode_t(077)}) {
    SCOPED_TRACE(mask);
    std::string dest = "x";
    dest += std::to_string(mask);
    mode_t old = umask(mask);
    Result extract = Run("extract m.kiv --dest " + dest);
    umask(old);
    ASSERT_EQ(extract.Code, EXIT_OK) << extract.Err;
    for (const Entry& e : entries) {
      struct stat st;
      ASSERT_EQ(stat(Dir.File(dest + "/" + e.Name).c_str(), &st), 0) << e.Name;
      EXPECT_EQ(st.st_mode & 07777, e.Kept & ~mask) << e.Name;
    }
    EXPECT_EQ(Text(Dir.File(dest + "/m/locked/in.txt")), "m/locked/in.txt");
  }
  // The Windows form keeps only read-only: a program comes out as new files
  // do. A package with a Windows module (MZ header) is made so by itself.
  WriteFile(Dir.File("win-module.exe"), TextBytes("MZ and the rest of a Windows program"));
  for (const char* option : {"--windows-attributes", "--module win-module.exe"}) {
    SCOPED_TRACE(option);
    Result windows = Run(std::string("create w.kiv m -q ") + option);
    ASSERT_EQ(windows.Code, EXIT_OK) << windows.Err;
    mode_t old = umask(022);
    fs::remove_all(Dir.Path / "w");
    Result extract = Run("extract w.kiv --dest w");
    umask(old);
    ASSERT_EQ(extract.Code, EXIT_OK) << extract.Err;
    struct Form {
      const char* Name;
      mode_t Mode;
    } forms[] = {{"m/run.sh", 0644}, {"m/ro.txt", 0444}, {"m/private", 0755}};
    for (const Form& f : forms) {
      struct stat st;
      ASSERT_EQ(stat(Dir.File(std::string("w/") + f.Name).c_str(), &st), 0) << f.Name;
      EXPECT_EQ(st.st_mode & 07777, f.Mode) << f.Name;
    }
  }
  chmod(Dir.File("m/locked").c_str(), 0755);
}
#endif

TEST_F(KivpackCreateTest, EveryMethodNamePacksWithItsLevel) {
  // The packed size that list shows is the size the method's encoder gives
  // the file alone (its LZ level; best weighs PPM against it at its link
  // speed, ultra at none, with the context model of the order and memory
  // given; ppm codes everything with the model); no --method is normal.
  struct Case {
    const char* Option;
    int Level;  // 0: stored
    StreamMode Mode;
    double Link;
    int Order;
    uint32_t MemoryMb;
    const char* Shown;  // the method column of list
  } cases[] = {
      {"--method store", 0, STREAM_LZ, 0, 0, 0, "store"},
      {"--method fastest", LZ_LEVEL_FASTEST, STREAM_LZ, 0, 0, 0, "fastest"},
      {"--method fast", LZ_LEVEL_FAST, STREAM_LZ, 0, 0, 0, "fast"},
      {"", LZ_LEVEL_NORMAL, STREAM_LZ, 0, 0, 0, "normal"},
      {"--method normal", LZ_LEVEL_NORMAL, STREAM_LZ, 0, 0, 0, "normal"},
      {"--method good", LZ_LEVEL_GOOD, STREAM_LZ, 0, 0, 0, "good"},
      {"--method best", LZ_LEVEL_BEST, STREAM_AUTO, BEST_LINK_BYTES_PER_SECOND, PPM_ORDER_DEFAULT,
       PPM_MEMORY_DEFAULT_MB, "best"},
      {"--method ultra", LZ_LEVEL_BEST, STREAM_AUTO, 0, PPM_ORDER_DEFAULT, PPM_MEMORY_DEFAULT_MB, "best"},
      {"--method ppm", LZ_LEVEL_BEST, STREAM_PPM, 0, PPM_ORDER_DEFAULT, PPM_MEMORY_DEFAULT_MB, "best"},
      {"--method ultra --ppm-order 3 --ppm-memory 2", LZ_LEVEL_BEST, STREAM_AUTO, 0, 3, 2, "best"},
      {"--method ppm --ppm-order 40", LZ_LEVEL_BEST, STREAM_PPM, 0, 40, PPM_MEMORY_DEFAULT_MB, "best"},
  };
  Bytes data = ReadFile(Dir.File("src/a.txt"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Option);
    Result made = Run(std::string("create out.kiv src/ -q ") + c.Option);
    ASSERT_EQ(made.Code, EXIT_OK) << made.Err;
    Result list = Run("list out.kiv");
    ASSERT_EQ(list.Code, EXIT_OK) << list.Err;
    uint64_t expected = data.size();
    if (c.Level != 0) {
      StreamOptions options;
      options.Mode = c.Mode;
      options.LzLevel = c.Level;
      options.LinkBytesPerSecond = c.Link;
      if (c.Order != 0) options.PpmOrder = c.Order;
      if (c.MemoryMb != 0) options.PpmMemoryMb = c.MemoryMb;
      StreamEncoder encoder(options);
      ByteBuffer packed;
      encoder.EncodeEntry(data.data(), data.size(), false, END_KEEP_TABLES, packed);
      expected = uint64_t(packed.Size);
    }
    // "      size     packed  date time  name"
    char line[64];
    snprintf(line, sizeof(line), "%14zu %14llu  %-7s  ", data.size(),
             static_cast<unsigned long long>(expected), c.Shown);
    size_t at = list.Out.find(line);
    EXPECT_NE(at, std::string::npos) << "no line starting " << line << " in\n" << list.Out;
    if (at != std::string::npos) {
      EXPECT_NE(list.Out.find("a.txt", at), std::string::npos) << list.Out;
    }
    fs::remove(Dir.File("out.kiv"));
  }
}

TEST_F(KivpackCreateTest, ErrorsHaveTheirExitCodesAndLeaveNothing) {
  struct Case {
    const char* Args;
    int Code;
  } cases[] = {
      {"create out.kiv missing", EXIT_OPEN},
      {"create no-such-folder/out.kiv src", EXIT_WRITE},
      {"create out.kiv src --volume-size 100", EXIT_FATAL},
      {"create out.kiv src --volume-size 12q", EXIT_FATAL},
      {"create out.kiv src --encrypt-headers", EXIT_FATAL},
      {"create out.kiv src --method smallest", EXIT_FATAL},
      {"create out.kiv src --filters e8,zip", EXIT_FATAL},
      {"create out.kiv src --method ppm --ppm-order 1", EXIT_FATAL},
      {"create out.kiv src --method ppm --ppm-memory 257", EXIT_FATAL},
      {"create out.kiv src --translation script.txt --module script.txt", EXIT_FATAL},
      // No terminal to ask on: a password without a value cannot be read.
      {"create out.kiv src --password", EXIT_FATAL},
      {"create out.kiv src --password-file missing.txt", EXIT_OPEN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Args);
    Result r = Run(c.Args);
    EXPECT_EQ(r.Code, c.Code) << r.Err;
    EXPECT_TRUE(Has(r.Err, "kivpack: ") || c.Code == EXIT_FATAL) << r.Err;
    for (auto& e : fs::directory_iterator(Dir.Path))
      EXPECT_NE(e.path().filename().string().rfind("out", 0), 0u) << e.path();
  }
  Result help = Run("create --help");
  EXPECT_EQ(help.Code, 0);
  EXPECT_TRUE(Has(help.Out, "--volume-size")) << help.Out;
}

// A translation written as text: made into the block by translation make or
// by create --translation itself, with the same bytes either way; its
// errors name the file and line and leave nothing behind.
TEST_F(KivpackCreateTest, TranslationTextFiles) {
  WriteFile(Dir.File("module.bin"), SampleData(5000, 3));
  WriteFile(Dir.File("de.txt"), TextBytes("# German\ncodepage = 1252\nClose = Schlie\xC3\x9F" "en\n"
                                          "Cancel = Abbrechen\nSTARTDLG size = 120*110\n"));
  Result made = Run("translation make de.txt -o de.block");
  ASSERT_EQ(made.Code, EXIT_OK) << made.Err;
  std::string block = Text(Dir.File("de.block"));
  EXPECT_EQ(block.rfind("***messages**\r\n", 0), 0u) << block;
  EXPECT_TRUE(Has(block, "28968711=\"Schlie\xDF" "en\"\r\n")) << block;
  EXPECT_TRUE(Has(made.Err, "warning: de.txt leaves")) << made.Err;
  EXPECT_TRUE(Has(made.Err, "'Error' (message 126)")) << made.Err;
  EXPECT_FALSE(Has(made.Err, "(message 125)")) << made.Err;
  Result quiet = Run("translation make de.txt -o de2.block -q");
  EXPECT_EQ(quiet.Code, EXIT_OK);
  EXPECT_EQ(quiet.Err, "");

  for (const char* translation : {"de.txt", "de.block"}) {
    SCOPED_TRACE(translation);
    std::string output = std::string("pkg-") + translation + ".run";
    Result r = Run("create " + output + " src --module module.bin -q --translation " + translation);
    ASSERT_EQ(r.Code, EXIT_OK) << r.Err;
    Bytes package = ReadFile(Dir.File(output));
    ASSERT_GT(package.size(), 5000 + block.size());
    EXPECT_EQ(std::string(package.begin() + 5000, package.begin() + 5000 + long(block.size())), block);
  }
  EXPECT_EQ(ReadFile(Dir.File("pkg-de.txt.run")), ReadFile(Dir.File("pkg-de.block.run")));

  WriteFile(Dir.File("bad.txt"), TextBytes("Close = Zu\nShut = Zu\nExtracting %s = Entpacke\n"));
  struct Case {
    const char* Args;
    int Code;
    const char* Says;
    const char* Output;  // must not exist afterwards
  } cases[] = {
      {"translation make bad.txt -o bad.block", EXIT_FATAL, "bad.txt:2: unknown English text 'Shut'",
       "bad.block"},
      {"translation make bad.txt -o bad.block", EXIT_FATAL, "bad.txt:3: the translation's conversions",
       "bad.block"},
      {"create bad.run src --module module.bin --translation bad.txt", EXIT_FATAL, "bad.txt:2:",
       "bad.run"},
      {"translation make missing.txt -o missing.block", EXIT_OPEN, "cannot read missing.txt",
       "missing.block"},
      {"translation make de.txt -o no-such-folder/de.block", EXIT_WRITE, "cannot write", ""},
      {"translation make de.txt", EXIT_FATAL, "--output", ""},
      {"translation", EXIT_FATAL, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Args);
    Result r = Run(c.Args);
    EXPECT_EQ(r.Code, c.Code) << r.Err;
    EXPECT_TRUE(Has(r.Err, c.Says)) << r.Err;
    if (*c.Output != 0) {
      EXPECT_FALSE(fs::exists(Dir.Path / c.Output));
    }
  }
}

// The example translations shipped with kivpack translate every text.
TEST_F(KivpackCreateTest, SampleTranslationsAreComplete) {
  fs::path samples = fs::path(__FILE__).parent_path().parent_path().parent_path() / "samples" /
                     "translations";
  // The emulated 32-bit guest runs the test programs without the source tree.
  if (!fs::exists(samples)) GTEST_SKIP() << "no source tree here: " << samples.string();
  for (const char* name : {"de.txt", "he.txt"}) {
    SCOPED_TRACE(name);
    fs::copy_file(samples / name, Dir.Path / name);
    Result r = Run(std::string("translation make ") + name + " -o out.block");
    EXPECT_EQ(r.Code, EXIT_OK) << r.Err;
    EXPECT_EQ(r.Err, "");
  }
}

#ifndef _WIN32
// A link planted where create puts its temporary output: the victim keeps
// its bytes, the link stays, and the archive is made under another name.
TEST_F(KivpackCreateTest, LinkAtTheTemporaryNameIsNotWrittenThrough) {
  WriteFile(Dir.File("victim.txt"), TextBytes("keep me\n"));
  fs::create_symlink(Dir.File("victim.txt"), Dir.File("out.kiv.kivtmp"));
  Result made = Run("create out.kiv src");
  ASSERT_EQ(made.Code, EXIT_OK) << made.Err;
  EXPECT_EQ(Text(Dir.File("victim.txt")), "keep me\n");
  EXPECT_TRUE(fs::is_symlink(Dir.File("out.kiv.kivtmp")));
  Result extracted = Run("extract out.kiv --dest x");
  ASSERT_EQ(extracted.Code, EXIT_OK) << extracted.Err;
  EXPECT_TRUE(SameTree("x/src"));
  for (auto& e : fs::directory_iterator(Dir.Path)) {
    std::string name = e.path().filename().string();
    EXPECT_TRUE(name == "out.kiv.kivtmp" || name.find("kivtmp") == std::string::npos) << name;
  }
}
#endif

#ifndef _WIN32
// A named pipe waits for a writer and a device of zeros never ends: create
// leaves them out with a warning line each and exit code 1, packs the rest,
// and ends (the run's time limit would stop a create that waits).
TEST_F(KivpackCreateTest, PipesAndDevicesAreLeftOutWithAWarning) {
  ASSERT_EQ(mkfifo(Dir.File("src/pipe").c_str(), 0644), 0);
  // Links followed (--dereference), a link to a device is a device; that
  // needs no rights. A device node of its own needs them: made where allowed.
  fs::create_symlink("/dev/zero", Dir.File("src/sub/zeros"));
  bool node = mknod(Dir.File("src/null-node").c_str(), S_IFCHR | 0644, makedev(1, 3)) == 0;
  for (const char* method : {"store", "fast"}) {
    SCOPED_TRACE(method);
    Result made = Run(std::string("create out.kiv src --dereference --method ") + method);
    EXPECT_EQ(made.Code, EXIT_WARNING) << made.Err;
    EXPECT_TRUE(Has(made.Err, "warning: ")) << made.Err;
    EXPECT_TRUE(Has(made.Err, "src/pipe left out")) << made.Err;
    EXPECT_TRUE(Has(made.Err, "src/sub/zeros left out")) << made.Err;
    EXPECT_EQ(Has(made.Err, "src/null-node left out"), node) << made.Err;
    Result listed = Run("list out.kiv");
    EXPECT_EQ(listed.Code, EXIT_OK) << listed.Err;
    EXPECT_FALSE(Has(listed.Out, "pipe") || Has(listed.Out, "zeros") || Has(listed.Out, "node"))
        << listed.Out;
    fs::remove_all(Dir.File("x"));
    Result extracted = Run("extract out.kiv --dest x");
    ASSERT_EQ(extracted.Code, EXIT_OK) << extracted.Err;
    EXPECT_TRUE(SameTree("x/src"));
    fs::remove(Dir.File("out.kiv"));
  }
  // Nothing but such inputs: nothing to pack.
  Result only = Run("create out.kiv src/pipe");
  EXPECT_EQ(only.Code, EXIT_OPEN) << only.Err;
  EXPECT_TRUE(Has(only.Err, "left out")) << only.Err;
  EXPECT_FALSE(fs::exists(Dir.File("out.kiv")));
}
#endif

// The summary's ratio is the archive's: a package's module is not counted
// as packed data, its size is told beside.
TEST_F(KivpackCreateTest, SummaryCountsTheArchiveNotTheModule) {
  WriteFile(Dir.File("module.bin"), SampleData(100000, 3));
  WriteFile(Dir.File("small.txt"), TextBytes("hello world"));
  Result plain = Run("create plain.kiv small.txt");
  ASSERT_EQ(plain.Code, EXIT_OK) << plain.Err;
  uint64_t archive = fs::file_size(Dir.Path / "plain.kiv");
  Result made = Run("create pkg.run small.txt --module module.bin");
  ASSERT_EQ(made.Code, EXIT_OK) << made.Err;
  uint64_t package = fs::file_size(Dir.Path / "pkg.run");
  ASSERT_EQ(package, archive + 100000);
  for (const Result* r : {&plain, &made})
    EXPECT_TRUE(Has(r->Err, "1 entries, 11 bytes in " + std::to_string(archive) + " bytes (")) << r->Err;
  EXPECT_TRUE(Has(made.Err, "package " + std::to_string(package) + " bytes")) << made.Err;
  EXPECT_FALSE(Has(plain.Err, "package")) << plain.Err;
}

// SOURCE_DATE_EPOCH: file times later than it are stored as it, so the same
// files touched a day later pack to the same bytes; an older time is kept;
// a value that is no number of seconds is refused.
TEST_F(KivpackCreateTest, SourceDateEpochClampsLaterTimes) {
  struct Epoch {
    explicit Epoch(const char* value) {
#ifdef _WIN32
      _putenv_s("SOURCE_DATE_EPOCH", value);
#else
      setenv("SOURCE_DATE_EPOCH", value, 1);
#endif
    }
    ~Epoch() {
#ifdef _WIN32
      _putenv_s("SOURCE_DATE_EPOCH", "");
#else
      unsetenv("SOURCE_DATE_EPOCH");
#endif
    }
  };
  using namespace std::chrono;
  const int64_t epoch = 1700000000;  // 2023-11-14, before the files' own times
  auto fileTime = [](int64_t seconds) {
    return file_clock::from_sys(sys_seconds(std::chrono::seconds(seconds)));
  };
  auto unixTime = [](const fs::path& p) {
    return duration_cast<std::chrono::seconds>(file_clock::to_sys(fs::last_write_time(p)).time_since_epoch()).count();
  };
  const int64_t old = 1000000000;  // 2001: stays as it is
  fs::last_write_time(Dir.Path / "src/sub/b.bin", fileTime(old));
  std::vector<Bytes> made;
  for (int day = 0; day < 2; day++) {
    Epoch set("1700000000");
    fs::last_write_time(Dir.Path / "src/a.txt", fs::file_time_type::clock::now() + hours(24 * day));
    std::string name = "day" + std::to_string(day) + ".kiv";
    for (const char* times : {"", " --times"}) {
      Result r = Run("create " + name + " src" + times);
      ASSERT_EQ(r.Code, EXIT_OK) << r.Err;
      made.push_back(ReadFile(Dir.File(name)));
    }
  }
  EXPECT_EQ(made[0], made[2]);
  EXPECT_EQ(made[1], made[3]);
  Result out = Run("extract day1.kiv -d out");
  ASSERT_EQ(out.Code, EXIT_OK) << out.Err;
  // DOS times keep even seconds.
  EXPECT_NEAR(double(unixTime(Dir.Path / "out/src/a.txt")), double(epoch), 2.0);
  EXPECT_NEAR(double(unixTime(Dir.Path / "out/src/sub/b.bin")), double(old), 2.0);
  for (const char* bad : {"soon", "-5", "17e8", "99999999999999999999999"}) {
    Epoch set(bad);
    Result r = Run("create bad.kiv src");
    EXPECT_EQ(r.Code, EXIT_FATAL) << bad;
    EXPECT_TRUE(Has(r.Err, "SOURCE_DATE_EPOCH")) << r.Err;
    EXPECT_FALSE(fs::exists(Dir.Path / "bad.kiv"));
  }
}

#ifndef _WIN32
// A symbolic link is packed as a link, not as what it points to: a file of
// the build machine outside the inputs never enters the package. Extracted,
// a link that stays inside is made, an absolute one is skipped with a
// warning; --dereference packs the files the links point to.
TEST_F(KivpackCreateTest, LinksArePackedAsLinks) {
  WriteFile(Dir.File("outside.txt"), TextBytes("the build machine's own"));
  fs::create_symlink(Dir.Path / "outside.txt", Dir.File("src/abs"));
  fs::create_symlink("a.txt", Dir.File("src/rel"));
  fs::create_symlink("sub", Dir.File("src/dirlink"));

  Result made = Run("create out.kiv src -q");
  ASSERT_EQ(made.Code, EXIT_OK) << made.Err;
  Bytes archive = ReadFile(Dir.File("out.kiv"));
  EXPECT_EQ(Find(archive, "the build machine's own"), std::string::npos);
  Result listed = Run("list out.kiv");
  EXPECT_EQ(listed.Code, EXIT_OK) << listed.Err;
  for (const char* name : {"abs", "rel", "dirlink"})
    EXPECT_TRUE(Has(listed.Out, std::string("<link>")) && Has(listed.Out, name)) << listed.Out;
  EXPECT_FALSE(Has(listed.Out, "dirlink\\b.bin")) << listed.Out;
  Result tested = Run("test out.kiv");
  EXPECT_EQ(tested.Code, EXIT_OK) << tested.Err;

  Result extracted = Run("extract out.kiv -d x");
  EXPECT_EQ(extracted.Code, EXIT_WARNING) << extracted.Err;
  EXPECT_TRUE(Has(extracted.Err, "abs -> " + (Dir.Path / "outside.txt").string()))
      << extracted.Err;
  EXPECT_FALSE(fs::exists(fs::symlink_status(Dir.Path / "x/src/abs")));
  EXPECT_EQ(fs::read_symlink(Dir.Path / "x/src/rel").string(), "a.txt");
  EXPECT_EQ(fs::read_symlink(Dir.Path / "x/src/dirlink").string(), "sub");
  EXPECT_TRUE(SameTree("x/src"));

  Result followed = Run("create deref.kiv src -q --dereference");
  ASSERT_EQ(followed.Code, EXIT_OK) << followed.Err;
  Result all = Run("extract deref.kiv -d y");
  EXPECT_EQ(all.Code, EXIT_OK) << all.Err;
  EXPECT_EQ(Text(Dir.File("y/src/abs")), "the build machine's own");
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(Dir.Path / "y/src/rel")));
  EXPECT_EQ(ReadFile(Dir.File("y/src/dirlink/b.bin")), SampleData(5000, 2));
}
#endif

#ifndef _WIN32
// Names on POSIX are the system's bytes: a Latin-1 name and one with a
// backslash are packed (not left out, not "cannot find"), and come back
// byte for byte; a destination with a backslash is one folder of that name.
TEST_F(KivpackCreateTest, PosixNamesKeepTheirBytesAndBackslashes) {
  const std::string names[] = {"caf\xE9.txt", "a\\b.txt", "sub/\xFFx"};
  for (const std::string& name : names) WriteFile(Dir.File("src/" + name), TextBytes(name));
  Result made = Run("create out.kiv src");
  ASSERT_EQ(made.Code, EXIT_OK) << made.Err;
  // src, sub, a.txt, sub/b.bin and the three.
  EXPECT_TRUE(Has(made.Err, "7 entries")) << made.Err;
  Result extracted = Run("extract out.kiv --dest 'd\\e'");
  ASSERT_EQ(extracted.Code, EXIT_OK) << extracted.Err;
  EXPECT_TRUE(fs::is_directory(Dir.File("d\\e/src")));
  EXPECT_FALSE(fs::exists(Dir.File("d")));
  EXPECT_TRUE(SameTree("d\\e/src"));
  for (const std::string& name : names)
    EXPECT_EQ(Text(Dir.File("d\\e/src/" + name)), name) << name;
  // An input named with a backslash is found as it is.
  Result single = Run("create one.kiv 'src/a\\b.txt'");
  EXPECT_EQ(single.Code, EXIT_OK) << single.Err;
}
#endif

TEST_F(KivpackCreateTest, PasswordIsNeverPrinted) {
  Result made = Run("create out.kiv src --password=Sup3rS3cret");
  ASSERT_EQ(made.Code, EXIT_OK) << made.Err;
  EXPECT_FALSE(Has(made.Out + made.Err, "Sup3rS3cret"));
  Bytes archive = ReadFile(Dir.File("out.kiv"));
  std::string bytes(archive.begin(), archive.end());
  EXPECT_FALSE(Has(bytes, "Sup3rS3cret"));
}

}  // namespace
