// The console front end without a terminal: what it prints, how it answers
// the engine's questions from its settings, and a cancel that ends the run.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "../unit/extract_test_support.h"
#include "extract/extractor.h"
#include "shell/console/console_services.h"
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
  UiMessage(1135);  // no text: nothing, not counted
  UiLogError(0);    // counted only
  scope.Services.Cancelled = true;
  UiMessage(MSG_READ_ERROR, "quiet after a cancel");
  UiLogError(MSG_WRONG_PASSWORD, "x");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "CRC failed in dir\\a.txt\nNot enough memory\nWrong password for x\n");
  EXPECT_EQ(scope.Services.ErrorCount, 4);
}

TEST(ConsoleServicesTest, MessageTextsAreThoseOfTheTable) {
  EXPECT_STREQ(MessageText(104), "The file \"%s\" header is corrupt");
  EXPECT_STREQ(MessageText(112), "CRC failed in the encrypted file %s (wrong password ?)");
  EXPECT_STREQ(MessageText(116), "Write error in the file %s. Probably the disk is full");
  EXPECT_STREQ(MessageText(119), "The required volume is absent");
  EXPECT_STREQ(MessageText(122), "");
  EXPECT_STREQ(MessageText(835), "");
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
  char* text = nullptr;
  size_t size = 0;
  FILE* stream = open_memstream(&text, &size);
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
    UiMessage(132);
    UiExtracting(longName.c_str(), false);
    UiProgress(100, 50);
    scope.Services.EndProgressLine();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  }
  fclose(stream);
  std::string shown(text, size);
  free(text);

  // A message line keeps its line ends, those of the name among them.
  EXPECT_EQ(shown.substr(0, 30), "CRC failed in a?[2Jb?c??d?e\nf\n");
  std::string table = MessageText(132);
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
  ScratchDir dir;
  ArchiveBuilder b;
  b.Stored("big.bin", SampleData(300000));
  Bytes archive = b.Finish()[0];
  std::string path = dir.File("test.kiv");
  WriteFile(path, archive);
  std::string dest = dir.File("out");

  // The console front end, cancelled at the first progress report (as a
  // Ctrl-C during the copy would be).
  struct CancelOnProgress : EngineServices {
    ConsoleServices Console{ConsoleSettings()};
    bool Extracting(const char* name, bool skipping) override {
      return Console.Extracting(name, skipping);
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
  EXPECT_TRUE(fs::exists(dir.Path / "out"));
  EXPECT_FALSE(fs::exists(dir.Path / "out/big.bin"));
}

}  // namespace
