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
