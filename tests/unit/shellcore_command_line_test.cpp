#include <gtest/gtest.h>

#include <string>

#include "shell/core/command_line.h"

namespace {

struct SwitchCase {
  const char* Line;
  const char* DestPath;
  const char* Password;
  const char* SetupParams;
  int SilentMode;
  bool SilentFromCmdLine;
  bool Elevated;
};

TEST(ParseCommandLine, Switches) {
  const SwitchCase cases[] = {
      // A whole quoted token, and quotes that stand inside a token.
      {"sfx.exe \"-dC:\\My Folder\" -s2", "C:\\My Folder", "", "", 2, true, false},
      {"sfx.exe -d\"C:\\My Folder\" -s2", "C:\\My Folder", "", "", 2, true, false},
      {"\"C:\\a b\\sfx.exe\" -dX", "X", "", "", 0, false, false},
      // The first token is the program's name whatever it holds.
      {"-dIgnored -pAlso", "", "Also", "", 0, false, false},
      {"sfx -el", "", "", "", 0, false, true},
      {"sfx -elx -e -EL", "", "", "", 0, false, true},
      {"sfx -elx -e", "", "", "", 0, false, false},
      {"sfx /S", "", "", "", 1, true, false},
      {"sfx -s", "", "", "", 1, true, false},
      {"sfx -s1anything", "", "", "", 1, true, false},
      {"sfx -S2", "", "", "", 2, true, false},
      {"sfx -s3 -sx", "", "", "", 0, false, false},
      {"sfx -spOne -sp", "", "", "", 0, false, false},
      {"sfx -SP/q /x", "", "", "/q", 0, false, false},
      // A later switch replaces an earlier one; -d alone empties it again.
      {"sfx -dA -dB", "B", "", "", 0, false, false},
      {"sfx -dA -d", "", "", "", 0, false, false},
      // Other installers' habit: an '=' right after the letter is no part
      // of the folder; one further on is, as is a second '='.
      {"sfx /D=C:\\path", "C:\\path", "", "", 0, false, false},
      {"sfx \"-d=C:\\My Folder\" -s", "C:\\My Folder", "", "", 1, true, false},
      {"sfx -d==x -dC:\\a=b", "C:\\a=b", "", "", 0, false, false},
      {"sfx -d==x", "=x", "", "", 0, false, false},
      {"sfx -d=", "", "", "", 0, false, false},
      {"sfx\t-pse cret\t-s2 -s1", "", "se", "", 1, true, false},
      {"sfx \"-pse cret\" plain - /", "", "se cret", "", 0, false, false},
      {"", "", "", "", 0, false, false},
  };
  for (const SwitchCase& c : cases) {
    SfxSettings settings;
    ParseCommandLine(c.Line, settings);
    SCOPED_TRACE(c.Line);
    EXPECT_STREQ(settings.DestPath, c.DestPath);
    EXPECT_STREQ(settings.Password.Text(), c.Password);
    EXPECT_STREQ(settings.SetupParams, c.SetupParams);
    EXPECT_EQ(settings.SilentMode, c.SilentMode);
    EXPECT_EQ(settings.SilentFromCmdLine, c.SilentFromCmdLine);
    EXPECT_EQ(settings.Elevated, c.Elevated);
  }
}

TEST(ParseCommandLine, DeploymentSwitches) {
  struct Case {
    const char* Line;
    bool Unattended;
    bool AcceptLicense;
    const char* LogPath;
    int SilentMode;
  } cases[] = {
      {"sfx -u", true, false, "", 1},
      {"sfx /U /ACCEPT", true, true, "", 1},
      // Unattended is the fully silent mode whatever silent switch stands
      // before or after it.
      {"sfx -s2 -u", true, false, "", 1},
      {"sfx -u -s2", true, false, "", 1},
      {"sfx -s2", false, false, "", 2},
      {"sfx -accept", false, true, "", 0},
      {"sfx \"-lC:\\my logs\\run.txt\" -u", true, false, "C:\\my logs\\run.txt", 1},
      {"sfx /Llog.txt -l", false, false, "log.txt", 0},
      // Near misses are no switches.
      {"sfx -ux -un -acceptx -accep -a", false, false, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Line);
    SfxSettings settings;
    ParseCommandLine(c.Line, settings);
    EXPECT_EQ(settings.Unattended, c.Unattended);
    EXPECT_EQ(settings.AcceptLicense, c.AcceptLicense);
    EXPECT_STREQ(settings.LogPath, c.LogPath);
    EXPECT_EQ(settings.SilentMode, c.SilentMode);
    EXPECT_EQ(settings.SilentFromCmdLine, c.SilentMode != 0);
  }
  // The shared reader (the Linux module's too) does not take them.
  for (const char* token : {"-u", "-accept", "-llog.txt"})
    EXPECT_EQ(ReadModuleSwitch(token).Kind, SWITCH_NONE) << token;
}

TEST(ParseCommandLine, LongTokensAreCutNotSplit) {
  // A 2000-character token keeps 1023 characters; its rest is no token of
  // its own (it would otherwise be the switch -s).
  std::string line = "sfx -d" + std::string(1994, 'a') + "-s";
  SfxSettings settings;
  ParseCommandLine(line.c_str(), settings);
  EXPECT_EQ(std::string(settings.DestPath), std::string(1021, 'a'));
  EXPECT_EQ(settings.SilentMode, 0);

  // A password keeps its first 128 characters.
  std::string password(200, 'p');
  password[127] = 'L';
  line = "sfx -p" + password;
  ParseCommandLine(line.c_str(), settings);
  EXPECT_EQ(std::string(settings.Password.Text()), password.substr(0, 128));
}

TEST(RelaunchParameters, QuotesEachSwitchAndParsesBack) {
  char params[RELAUNCH_PARAMS_SIZE];
  RelaunchParameters("C:\\Program Files\\Tool", "", "", params);
  EXPECT_STREQ(params, "-el -s2 \"-dC:\\Program Files\\Tool\" \"-p\" \"-sp\"");

  // The longest values all fit, and the elevated copy reads them back.
  std::string dest(1023, 'd'), password(128, 'p'), setup(1023, 's');
  RelaunchParameters(dest.c_str(), password.c_str(), setup.c_str(), params);
  std::string line = std::string("module.exe ") + params;
  SfxSettings settings;
  ParseCommandLine(line.c_str(), settings);
  EXPECT_TRUE(settings.Elevated);
  EXPECT_EQ(settings.SilentMode, 2);
  EXPECT_EQ(std::string(settings.DestPath), dest.substr(0, 1021));
  EXPECT_EQ(std::string(settings.Password.Text()), password);
  EXPECT_EQ(std::string(settings.SetupParams), setup.substr(0, 1020));
}

TEST(RelaunchParameters, ValuesWithSpacesSurviveTheRelaunch) {
  // What the first copy was given comes back the same in the elevated copy,
  // and it runs with -s2 whatever silent switch the first copy had.
  struct Case {
    const char* Line;
    const char* Params;
  } cases[] = {
      {"sfx.exe \"-dD:\\My Apps\" \"-ppass word\" \"-sp/S /D=C:\\A B\"",
       "-el -s2 \"-dD:\\My Apps\" \"-ppass word\" \"-sp/S /D=C:\\A B\""},
      {"sfx.exe -s1 -d\"C:\\Program Files\\X\" -p -sp",
       "-el -s2 \"-dC:\\Program Files\\X\" \"-p\" \"-sp\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Line);
    SfxSettings first;
    ParseCommandLine(c.Line, first);
    char params[RELAUNCH_PARAMS_SIZE];
    RelaunchParameters(first.DestPath, first.Password.Text(), first.SetupParams, params);
    EXPECT_STREQ(params, c.Params);
    SfxSettings elevated;
    ParseCommandLine((std::string("\"C:\\Temp Dir\\sfx.exe\" ") + params).c_str(), elevated);
    EXPECT_TRUE(elevated.Elevated);
    EXPECT_EQ(elevated.SilentMode, 2);
    EXPECT_STREQ(elevated.DestPath, first.DestPath);
    EXPECT_STREQ(elevated.Password.Text(), first.Password.Text());
    EXPECT_STREQ(elevated.SetupParams, first.SetupParams);
  }
}

}  // namespace
