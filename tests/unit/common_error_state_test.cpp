#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/error_state.h"
#include "common/services.h"
#include "tests/unit/test_messages.h"

namespace {

using test_files::Said;

// Records what the engine tells the user.
struct RecordingServices : EngineServices {
  std::vector<std::string> Lines;
  bool ShutdownCalled = false;
  void Message(int id, va_list args) override { Lines.push_back(Format(id, args)); }
  void LogError(int id, va_list args) override { Lines.push_back(Format(id, args)); }
  void Shutdown() override {
    ShutdownCalled = true;
    fprintf(stderr, "shutdown\n");
  }
  static std::string Format(int id, va_list args) {
    std::string s = std::to_string(id);
    if (id == MSG_READ_ERROR || id == MSG_WRITE_ERROR || id == MSG_CANNOT_OPEN ||
        id == MSG_CANNOT_CREATE) {
      s += ":";
      s += va_arg(args, const char*);
    }
    return s;
  }
};

struct ServicesScope {
  RecordingServices Services;
  ServicesScope() { SetEngineServices(&Services); }
  ~ServicesScope() { SetEngineServices(nullptr); }
};

TEST(ErrorState, PrecedenceOfRecordedCodes) {
  struct Case {
    std::vector<int> Codes;
    int Expected;
  } cases[] = {
      {{}, 0},
      {{1, 3, 1}, 3},
      {{9, 3}, 3},
      {{3, 9}, 9},
      {{3, 2}, 3},
      {{1, 2}, 2},
      {{2, 1}, 2},
      {{1, 255}, 1},
      {{255}, 255},
      {{255, 1}, 255},
      {{255, 2}, 255},  // a cancel is not replaced by a fatal error...
      {{255, 8}, 8},    // ...but the specific codes always win
      {{2, 2}, 2},
      {{5, 6, 8}, 8},
      {{2, 5}, 5},
  };
  for (const Case& c : cases) {
    ErrorState::Reset();
    std::string trace;
    for (int code : c.Codes) {
      ErrorState::Record(code);
      trace += std::to_string(code) + " ";
    }
    EXPECT_EQ(ErrorState::Code, c.Expected) << "recorded: " << trace;
  }
  ErrorState::Reset();
  EXPECT_EQ(ErrorState::Code, 0);
}

TEST(ErrorState, NonFatalReportsShowMessageAndRecordNothing) {
  ServicesScope scope;
  ErrorState::Reset();
  ErrorState::ReportOpenFailure("a.txt");
  ErrorState::ReportCreateFailure("b.txt");
  EXPECT_EQ(ErrorState::Code, 0);
  EXPECT_EQ(scope.Services.Lines, (std::vector<std::string>{Said(MSG_CANNOT_OPEN, "a.txt"), Said(MSG_CANNOT_CREATE, "b.txt")}));
}

int CloseAllCalls = 0;
void CountingCloseAll() {
  CloseAllCalls++;
  fprintf(stderr, "closed files\n");
}

// The fatal reports close files, let the front end shut down and end the
// process with their own code, whatever was recorded before.
TEST(ErrorStateDeathTest, FatalReportsEndTheProcessWithTheirCode) {
  struct Case {
    const char* Name;
    void (*Report)();
    int Expected;
  } cases[] = {
      {"read", [] { ErrorState::ReportReadFailure("x"); }, 2},
      {"write", [] { ErrorState::ReportWriteFailure("x"); }, 5},
      {"close", [] { ErrorState::ReportCloseFailure(); }, 2},
      {"seek", [] { ErrorState::ReportSeekFailure("x"); }, 2},
      {"memory", [] { ErrorState::ReportMemoryFailure(); }, 8},
      {"fail255", [] { ErrorState::Fail(255); }, 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EXIT(
        {
          ServicesScope scope;
          ErrorState::CloseAllHook = CountingCloseAll;
          ErrorState::Reset();
          ErrorState::Record(3);  // an earlier CRC error does not change the exit status
          c.Report();
        },
        testing::ExitedWithCode(c.Expected), "closed files\nshutdown");
  }
}

// A fatal stop that returned to its caller (a fuzzer's shutdown) must not
// leave the next run's stop without its clean-up.
TEST(ErrorStateDeathTest, ANewRunCleansUpAgainAfterAnEndedStop) {
  EXPECT_EXIT(
      {
        ServicesScope scope;
        ErrorState::CloseAllHook = CountingCloseAll;
        ErrorState::Ending = true;  // as a stop that ended in the previous run leaves it
        ErrorState::Reset();
        ErrorState::Fail(EXIT_FATAL);
      },
      testing::ExitedWithCode(EXIT_FATAL), "closed files\nshutdown");
}

TEST(Services, PercentOf) {
  struct Case {
    uint64_t Done, Total;
    int Expected;
  } cases[] = {
      {50, 0, 0},
      {7, 5, 100},
      {1, 3, 33},
      {2000000, 4000000, 49},  // both shifted by 8 bits: 7812 of 15625
      {1000000, 2000000, 50},
      {3ull << 30, 6ull << 30, 50},
      {~0ull, ~0ull, 100},
      {(1ull << 40) + 1, 1ull << 41, 50},
      {0, 0, 0},
      {999999, 1000000, 99},
      {1000000, ~0ull, 0},
      {(1ull << 40) - 1, 1ull << 40, 99},
      {~0ull >> 1, ~0ull, 49},
      {5000000000ull, 5000000001ull, 100},  // scaled: equal
      {3, 7, 42},
  };
  for (const Case& c : cases)
    EXPECT_EQ(PercentOf(c.Done, c.Total), c.Expected) << c.Done << "/" << c.Total;
}

TEST(Services, DefaultServicesDeclineEveryQuestion) {
  char name[1024] = "a.txt";
  char password[128] = "";
  EXPECT_EQ(UiAskReplace('Y', name, 1, 0), 'Y');
  EXPECT_FALSE(UiAskNextVolume(name));
  EXPECT_FALSE(UiAskPassword(PASSWORD_ENTRY, "a", password, sizeof password));
  EXPECT_TRUE(UiExtracting("a", nullptr, false));
  UiMessage(MSG_READ_ERROR, "x");  // goes nowhere, must not crash
}

}  // namespace
