// The console front end without a terminal: what it prints, how it answers
// the engine's questions from its settings, and a cancel that ends the run.
#include <gtest/gtest.h>

#include <unistd.h>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include <cstdarg>
#include <filesystem>
#include <string>

#include "../unit/extract_test_support.h"
#include "extract/extractor.h"
#include "shell/console/console_services.h"
#include "shell/console/terminal_text.h"
#include "shell/core/messages.h"

using namespace extract_test;
namespace fs = std::filesystem;

namespace {

// Installs a console front end for the test.
struct ConsoleScope {
  ConsoleServices Services;
  explicit ConsoleScope(const ConsoleSettings& settings) : Services(settings) {
    SetEngineServices(&Services);
    ErrorState::Reset();
  }
  ~ConsoleScope() { SetEngineServices(nullptr); }
};

TEST(ConsoleServicesTest, MessagesGoToStandardErrorWithTheirTexts) {
  ConsoleScope scope{ConsoleSettings()};
  testing::internal::CaptureStderr();
  UiMessage(MSG_CRC_FAILED, "dir\\a.txt");
  UiMessage(MSG_NOT_ENOUGH_MEMORY);
  UiMessage(MSG_SUB_HEADER_CRC);  // no text: nothing, not counted
  UiLogError(0);    // counted only
  scope.Services.Cancelled = true;
  UiMessage(MSG_READ_ERROR, "quiet after a cancel");
  UiLogError(MSG_WRONG_PASSWORD, "x");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "CRC failed in dir\\a.txt\nNot enough memory\nWrong password for x\n");
  EXPECT_EQ(scope.Services.ErrorCount, 4);
}

TEST(ConsoleServicesTest, MessageTextsAreThoseOfTheTable) {
  EXPECT_STREQ(MessageText(MSG_CORRUPT_HEADER), "The file \"%s\" header is corrupt");
  EXPECT_STREQ(MessageText(MSG_WRONG_PASSWORD_CRC), "CRC failed in the encrypted file %s (wrong password ?)");
  EXPECT_STREQ(MessageText(MSG_WRITE_ERROR), "Write error in the file %s. Probably the disk is full");
  EXPECT_STREQ(MessageText(MSG_VOLUME_MISSING), "The required volume is absent");
  EXPECT_STREQ(MessageText(MSG_EXTRACTING_FROM + 1), "");  // a gap in the table
  EXPECT_STREQ(MessageText(MSG_NOTHING_EXTRACTED), "");
}

// The names of the tables below as the engine hands them over (ANSI,
// Windows-1252 here) and as the terminal must show them.
struct ShownName {
  const char* Ansi;
  const char* Shown;
};
const ShownName HOSTILE_NAMES[] = {
    {"a\x1b[2K\x1b[1Ab.txt", "a\\x1b[2K\\x1b[1Ab.txt"},
    {"tab\there", "tab\\x09here"},
    {"line\nbreak\rback", "line\\x0abreak\\x0dback"},
    {"bell\x07" "del\x7f", "bell\\x07del\\x7f"},
    // 0x81 stands for the C1 control U+0081; 0x9B is the character U+203A,
    // whose UTF-8 form carries bytes of 0x80..0x9F that are no controls.
    {"c1\x81 \x9b \x80", "c1\\x81 \xe2\x80\xba \xe2\x82\xac"},
};

// No byte of a control character reaches the terminal, except the line
// ends the output itself puts.
void ExpectNoControls(const std::string& text) {
  for (char c : text)
    EXPECT_FALSE((uint8_t(c) < 0x20 && c != '\n') || c == 0x7F) << text;
}

TEST(TerminalText, ControlCharactersAreEscaped) {
  struct Case {
    std::string Utf8;
    const char* Shown;
  } cases[] = {
      {"plain \xc3\xa9\xe6\x97\xa5 \xf0\x9f\x98\x80", "plain \xc3\xa9\xe6\x97\xa5 \xf0\x9f\x98\x80"},
      {"\x1b[2K\x1b[1A", "\\x1b[2K\\x1b[1A"},
      {std::string("nul\0tab\t", 8), "nul\\x00tab\\x09"},
      {"\x7f", "\\x7f"},
      // C1 as characters (U+009B CSI, U+0085) is escaped; the same bytes as
      // continuation bytes of other characters (U+201B, U+0100) are not.
      {"\xc2\x9b" "1m\xc2\x85", "\\x9b" "1m\\x85"},
      {"\xe2\x80\x9b\xc4\x80", "\xe2\x80\x9b\xc4\x80"},
      // Bytes of no well-formed character: a stray continuation byte, an
      // overlong ESC, an encoded surrogate, a cut sequence.
      {"\x9b[2J", "\\x9b[2J"},
      {"\xc0\x9b", "\\xc0\\x9b"},
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},
      {"end\xe2\x82", "end\\xe2\\x82"},
  };
  for (const Case& c : cases) {
    char out[256];
    EXPECT_TRUE(EscapeForTerminal(c.Utf8.data(), c.Utf8.size(), out, sizeof(out)));
    EXPECT_STREQ(out, c.Shown);
  }
  char out[64];
  EXPECT_TRUE(EscapeForTerminal("a\nb\r\n", 5, out, sizeof(out), true));
  EXPECT_STREQ(out, "a\nb\\x0d\n");
  // Cut between escapes and characters, never inside one.
  EXPECT_FALSE(EscapeForTerminal("ab\x1b", 3, out, 5));
  EXPECT_STREQ(out, "ab");
  EXPECT_FALSE(EscapeForTerminal("a\xe6\x97\xa5", 4, out, 4));
  EXPECT_STREQ(out, "a");

  for (const ShownName& n : HOSTILE_NAMES) {
    EXPECT_TRUE(AnsiForTerminal(n.Ansi, out, sizeof(out)));
    EXPECT_STREQ(out, n.Shown);
  }
  // Backslashes are the archive's separators and pass as they are.
  EXPECT_TRUE(AnsiForTerminal("dir\\caf\xe9.txt", out, sizeof(out)));
  EXPECT_STREQ(out, "dir\\caf\xc3\xa9.txt");
  const WideChar wide[] = {u'w', 0x1B, u'[', 0x9B, 0x2028, 0xD800, 0};
  EXPECT_TRUE(WideForTerminal(wide, out, sizeof(out)));
  EXPECT_STREQ(out, "w\\x1b[\\x9b\xe2\x80\xa8\xef\xbf\xbd");
}

// Every message that carries a name shows it escaped; the message's own
// line breaks stay.
TEST(ConsoleServicesTest, NamesInMessagesAreEscaped) {
  ConsoleScope scope{ConsoleSettings()};
  for (const ShownName& n : HOSTILE_NAMES) {
    SCOPED_TRACE(n.Ansi);
    testing::internal::CaptureStderr();
    UiMessage(MSG_CRC_FAILED, n.Ansi);
    UiLogError(MSG_WRONG_PASSWORD, n.Ansi);
    UiMessage(MSG_CANNOT_CREATE, n.Ansi);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, std::string("CRC failed in ") + n.Shown + "\nWrong password for " + n.Shown +
                       "\nCannot create " + n.Shown + "\n");
    ExpectNoControls(err);
  }
  char line[TerminalTextSize(FORMAT_BUFFER_SIZE)];
  auto format = [&line](const char* text, ...) {
    va_list args;
    va_start(args, text);
    FormatForTerminal(line, sizeof(line), text, args);
    va_end(args);
  };
  format("Two\nlines for %s, %d%% %-4s| %.*s %c", "\x1b]0;t\x07", -12, "x", 2, "ab\x1b", '\x1b');
  EXPECT_STREQ(line, "Two\nlines for \\x1b]0;t\\x07, -12% x   | ab \\x1b");
}

// A stand-in for the terminal: answers written into a pipe that becomes
// standard input for the scope's life.
struct TypedAnswers {
  int SavedInput;
  explicit TypedAnswers(const std::string& typed) {
    int fds[2];
#ifdef _WIN32
    EXPECT_EQ(_pipe(fds, 4096, _O_BINARY), 0);
#else
    EXPECT_EQ(pipe(fds), 0);
#endif
    EXPECT_EQ(write(fds[1], typed.data(), typed.size()), ssize_t(typed.size()));
    close(fds[1]);
    SavedInput = dup(STDIN_FILENO);
    dup2(fds[0], STDIN_FILENO);
    close(fds[0]);
  }
  ~TypedAnswers() {
    dup2(SavedInput, STDIN_FILENO);
    close(SavedInput);
  }
};

// A message about the entry in work names it as the engine's wide form has
// it: alone or at the end of a path, not where the ANSI name is only a part
// of an argument.
TEST(ConsoleServicesTest, MessagesNameTheEntryInItsWideForm) {
  struct Case {
    bool Slashes;
    int Id;
    const char* Argument;
    const char* Line;
  };
  const Case cases[] = {
      {false, MSG_CRC_FAILED, "d\\??.txt", "CRC failed in d\\\xce\xa9\xce\xbc.txt"},
      {false, MSG_CANNOT_CREATE, "out\\d\\??.txt", "Cannot create out\\d\\\xce\xa9\xce\xbc.txt"},
      {true, MSG_CANNOT_CREATE, "out\\d\\??.txt", "Cannot create out/d/\xce\xa9\xce\xbc.txt"},
      {false, MSG_CANNOT_CREATE, "xd\\??.txt", "Cannot create xd\\??.txt"},
      {false, MSG_CANNOT_CREATE, "other.txt", "Cannot create other.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Argument);
    ConsoleSettings settings;
    settings.SlashNames = c.Slashes;
    ConsoleScope scope{settings};
    UiExtracting("d\\??.txt", u"d\\\u03a9\u03bc.txt", false);
    testing::internal::CaptureStderr();
    UiMessage(c.Id, c.Argument);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string(c.Line) + "\n");
  }
  {
    // The wide name is escaped as any name is.
    ConsoleScope scope{ConsoleSettings()};
    UiExtracting("?.txt", u"\u001b[2J.txt", false);
    testing::internal::CaptureStderr();
    UiLogError(MSG_WRONG_PASSWORD, "?.txt");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Wrong password for \\x1b[2J.txt\n");
  }
  // The questions about the entry's file name it the same way.
  ConsoleSettings settings;
  settings.Interactive = true;
  ConsoleScope scope(settings);
  TypedAnswers typed("n\nn\n");
  UiExtracting("d\\??.txt", u"d\\\u03a9\u03bc.txt", false);
  testing::internal::CaptureStderr();
  char name[NAME_BUFFER_SIZE] = "out\\d\\??.txt";
  EXPECT_EQ(UiAskReplace('N', name, 5, 0), 'N');
  EXPECT_FALSE(UiAskRetryWrite(name));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("out\\d\\\xce\xa9\xce\xbc.txt exists. Replace it"), std::string::npos) << err;
  EXPECT_NE(err.find("Write error in the file out\\d\\\xce\xa9\xce\xbc.txt"), std::string::npos)
      << err;
}

// The questions show the names escaped, and so do the volume and progress
// lines.
TEST(ConsoleServicesTest, NamesInPromptsAreEscaped) {
  for (const ShownName& n : HOSTILE_NAMES) {
    SCOPED_TRACE(n.Ansi);
    ConsoleSettings settings;
    settings.Interactive = true;
    settings.ProgressBar = true;
    ConsoleScope scope(settings);
    TypedAnswers typed("n\n\nsecret\nn\n");
    testing::internal::CaptureStderr();
    char name[NAME_BUFFER_SIZE];
    snprintf(name, sizeof(name), "%s", n.Ansi);
    EXPECT_EQ(UiAskReplace('N', name, 5, 0), 'N');
    EXPECT_TRUE(UiAskNextVolume(name));
    char password[128];
    EXPECT_TRUE(UiAskPassword(PASSWORD_ENTRY, n.Ansi, password, sizeof(password)));
    EXPECT_FALSE(UiAskRetryWrite(n.Ansi));
    UiExtractingFrom(n.Ansi);
    UiExtracting(n.Ansi, nullptr, false);
    UiProgress(100, 50);
    scope.Services.EndProgressLine();
    std::string err = testing::internal::GetCapturedStderr();
    // The progress line starts with a carriage return of its own.
    size_t bar = err.rfind('\r');
    ASSERT_NE(bar, std::string::npos) << err;
    std::string shown = n.Shown;
    EXPECT_NE(err.find(shown + " exists. Replace it"), std::string::npos) << err;
    EXPECT_NE(err.find("Next volume: " + shown + "\n"), std::string::npos) << err;
    EXPECT_NE(err.find("Password for " + shown + ": "), std::string::npos) << err;
    EXPECT_NE(err.find("Write error in the file " + shown), std::string::npos) << err;
    EXPECT_NE(err.find("Extracting from " + shown + "\n"), std::string::npos) << err;
    EXPECT_NE(err.find(shown.substr(0, 8), bar), std::string::npos) << err;
    err.erase(bar, 1);
    ExpectNoControls(err);
  }
}

// Without a terminal the settings answer, or the question is declined.
TEST(ConsoleServicesTest, QuestionsWithoutATerminal) {
  char name[NAME_BUFFER_SIZE] = "file.txt";
  for (OverwriteMode mode : {OVERWRITE_ASK, OVERWRITE_ALL, OVERWRITE_NEVER}) {
    ConsoleSettings settings;
    settings.Overwrite = mode;
    ConsoleScope scope(settings);
    EXPECT_EQ(UiAskReplace('N', name, 1, 0), mode == OVERWRITE_ALL ? 'Y' : 'N');
  }
  ConsoleSettings settings;
  ConsoleScope scope(settings);
  char password[128] = "x";
  EXPECT_FALSE(UiAskPassword(PASSWORD_ENTRY, "a.txt", password, sizeof(password)));
  EXPECT_FALSE(UiAskNextVolume(name));
  EXPECT_FALSE(UiAskRetryWrite("a.txt"));
  EXPECT_FALSE(scope.Services.Cancelled);

  ConsoleSettings given;
  given.Password = "from the command line";
  ConsoleScope withPassword(given);
  EXPECT_TRUE(UiAskPassword(PASSWORD_HEADERS, "set.kiv", password, sizeof(password)));
  EXPECT_STREQ(password, "from the command line");
}

// What the console shows goes to the stream of the settings. A name from
// an archive reaches it without control characters (C0, DEL and C1, which
// could move the cursor or command the terminal; 0x9D is a C1 control in the
// ANSI code page); a message keeps its line ends, which the string table's
// texts have; the progress bar cuts a long name at a character boundary.
TEST(ConsoleServicesTest, OutputIsTerminalTextInTheStreamGiven) {
  ScratchDir dir;
  std::string file = dir.File("shown.txt");
  FILE* stream = fopen(file.c_str(), "wb");
  ASSERT_NE(stream, nullptr);
  ConsoleSettings settings;
  settings.Output = stream;
  settings.ProgressBar = true;
  std::string longName = "a";
  for (int i = 0; i < 150; i++) longName += '\xE9';  // é in the ANSI code page
  {
    ConsoleScope scope(settings);
    testing::internal::CaptureStderr();
    UiMessage(MSG_CRC_FAILED, "a\x1B[2Jb\tc\x7F\x9D" "d\re\nf");
    UiMessage(MSG_FILES_CORRUPT);
    UiExtracting(longName.c_str(), nullptr, false);
    UiProgress(100, 50);
    scope.Services.EndProgressLine();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  }
  fclose(stream);
  Bytes bytes = ReadFile(file);
  std::string shown(bytes.begin(), bytes.end());

  // The name's control characters are escaped; the table's own line ends stay.
  EXPECT_EQ(shown.substr(0, shown.find('\n') + 1),
            "CRC failed in a\\x1b[2Jb\\x09c\\x7f\\x9dd\\x0de\\x0af\n");
  std::string table = MessageText(MSG_FILES_CORRUPT);
  EXPECT_NE(table.find('\n'), std::string::npos);
  EXPECT_NE(shown.find(table + "\n"), std::string::npos) << shown;
  // The bar's label: whole characters only (each é is C3 A9 in UTF-8).
  size_t bar = shown.find("\r[");
  ASSERT_NE(bar, std::string::npos) << shown;
  std::string label = shown.substr(shown.find("% a", bar) + 3);
  label = label.substr(0, label.find_first_of(" \n"));
  ASSERT_FALSE(label.empty());
  EXPECT_EQ(label.size() % 2, 0u);
  for (size_t i = 0; i + 1 < label.size(); i += 2)
    EXPECT_EQ(label.substr(i, 2), "\xC3\xA9") << "at " << i;
}

// A cancel seen by the cancel check ends the process with 255 and removes
// the output that was being written.
TEST(ConsoleServicesTest, CancelDuringExtractionRemovesUnfinishedOutput) {
  ScratchDir scratch;
  fs::path folder = scratch.Path;
#ifdef _WIN32
  // A death test's child runs the test again from its start, in a process
  // of its own and so with a scratch folder of its own: the parent hands its
  // folder down, where the checks below look.
  const char* parent = getenv("KIV_CANCEL_TEST_FOLDER");
  if (parent != nullptr)
    folder = parent;
  else
    _putenv_s("KIV_CANCEL_TEST_FOLDER", folder.string().c_str());
#endif
  ArchiveBuilder b;
  b.Stored("big.bin", SampleData(300000));
  Bytes archive = b.Finish()[0];
  std::string path = (folder / "test.kiv").generic_string();
  WriteFile(path, archive);
  std::string dest = (folder / "out").generic_string();

  // The console front end, cancelled at the first progress report (as a
  // Ctrl-C during the copy would be).
  struct CancelOnProgress : EngineServices {
    ConsoleServices Console{ConsoleSettings()};
    bool Extracting(const char* name, const char16_t* wideName, bool skipping) override {
      return Console.Extracting(name, wideName, skipping);
    }
    void Progress(uint64_t total, uint64_t done) override { Console.Cancelled = true; }
    void CheckCancel() override { Console.CheckCancel(); }
    void Shutdown() override { Console.Shutdown(); }
  };
  EXPECT_EXIT(
      {
        CancelOnProgress services;
        SetEngineServices(&services);
        ExtractRequest request;
        request.ArchivePath = path.c_str();
        request.DestPath = dest.c_str();
        RunExtraction(request);
      },
      testing::ExitedWithCode(EXIT_USER_BREAK), "");
#ifdef _WIN32
  _putenv_s("KIV_CANCEL_TEST_FOLDER", "");
#endif
  EXPECT_TRUE(fs::exists(folder / "out"));
  EXPECT_FALSE(fs::exists(folder / "out/big.bin"));
}

}  // namespace
