/*
 * Tests the set-up script interpreter: the line reader, field splitter, block reader and unescaper
 * on their own, then RunScript over a full ScriptContext. ScriptRun wires SfxSettings, ShellState
 * and a FakeScriptHost into one context. Each test runs a script through one pass or through the
 * four set-up passes. It then checks the settings, the state, the recorded host calls and the
 * global ErrorState exit code. Tests that read ErrorState reset it around their runs because it is
 * shared by all of them.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "common/error_state.h"
#include "platform/memory.h"
#include "shell/core/command_line.h"
#include "shell/core/script.h"

namespace {

// The system as the script sees it, with every call recorded.
struct FakeScriptHost : ScriptHost {
  // Variables that ExpandEnvironment replaces between percent signs; a name not found here is
  // copied as written, percent signs included.
  std::map<std::string, std::string> Environment;
  // Returned by ReadProgramFilesDir; a relative Path is joined to it.
  std::string ProgramFiles = "C:\\Program Files";
  // When false, ReadProgramFilesDir fails and a relative Path is used without a base folder.
  bool HasProgramFiles = true;
  // Saved destinations keyed by the name RegistryValueName builds; one run's map can seed another
  // to model a later run.
  std::map<std::string, std::string> Saved;
  std::string Temp = "C:\\Temp";
  // Names NameExists reports as taken, which pushes the temp folder choice past them.
  std::vector<std::string> Existing;
  bool Answer = true;
  ProgramOutcome Outcome;
  // Host calls with an effect, in order; ExpandEnvironment, ReadProgramFilesDir, TempFolder and
  // NameExists are not logged.
  std::vector<std::string> Calls;

  bool ExpandEnvironment(const char* text, char* out, size_t size) override {
    std::string result;
    for (const char* p = text; *p != 0; p++) {
      // A substitution happens only when a closing percent sign follows and the name between is
      // known; otherwise the percent sign is copied and scanning resumes right after it.
      const char* end = *p == '%' ? strchr(p + 1, '%') : nullptr;
      auto found = end ? Environment.find(std::string(p + 1, end)) : Environment.end();
      if (found != Environment.end()) {
        result += found->second;
        p = end;
      } else {
        result += *p;
      }
    }
    // A result that does not fit with its terminator fails the expansion, and the reader then
    // keeps the value as written.
    if (result.size() >= size) return false;
    strcpy(out, result.c_str());
    return true;
  }
  bool ReadProgramFilesDir(char* out, size_t size) override {
    if (!HasProgramFiles) return false;
    snprintf(out, size, "%s", ProgramFiles.c_str());
    return true;
  }
  bool ReadSavedDestination(const char* name, char* out, size_t size) override {
    Calls.push_back(std::string("read ") + name);
    auto found = Saved.find(name);
    if (found == Saved.end()) return false;
    snprintf(out, size, "%s", found->second.c_str());
    return true;
  }
  void WriteSavedDestination(const char* name, const char* folder) override {
    Calls.push_back(std::string("write ") + name + "=" + folder);
    Saved[name] = folder;
  }
  bool HasTemp = true;
  bool TempFolder(char* out, size_t size) override {
    snprintf(out, size, "%s", Temp.c_str());
    // The folder text is written even when HasTemp is false, so a failing host still leaves text
    // in out.
    return HasTemp;
  }
  void ShowMessageBox(const char* text, const char* caption, unsigned flags) override {
    Calls.push_back(std::string("box ") + text);
  }
  bool NameExists(const char* name) override {
    for (const std::string& e : Existing)
      if (e == name) return true;
    return false;
  }
  void SetTitle(void* window, const char* title) override {
    Calls.push_back(std::string("title ") + title);
  }
  void ShowDestination(const char* folder) override {
    Calls.push_back(std::string("show ") + folder);
  }
  void AddDestinationChoice(const char* folder) override {
    Calls.push_back(std::string("choice ") + folder);
  }
  bool AskYesNo(void* window, const char* question, const char* title) override {
    Calls.push_back(std::string("ask ") + question + "|" + title);
    return Answer;
  }
  void EndStartDialog(int result) override { Calls.push_back("end " + std::to_string(result)); }
  void DeleteMatching(const char* mask) override { Calls.push_back(std::string("delete ") + mask); }
  // The prefix tells a Presetup run from a Setup run in the log.
  ProgramOutcome RunProgram(char* commandLine, bool isPresetup) override {
    Calls.push_back(std::string(isPresetup ? "presetup " : "setup ") + commandLine);
    return Outcome;
  }
  void CreateShortcut(const ScriptFields& fields) override {
    std::string s = "shortcut";
    // Every field, empty ones too, adds a bar, which is why the expected shortcut line ends in a
    // bar after the five given values.
    for (const auto& f : fields.Field) s += std::string("|") + f;
    Calls.push_back(s);
  }
};

// One set of settings, state and host tied into a context; they live as long as the ScriptRun, so
// the context's pointers stay valid.
struct ScriptRun {
  SfxSettings Settings;
  ShellState State;
  FakeScriptHost Host;
  ScriptContext Context;
  ScriptRun() {
    Context.Settings = &Settings;
    Context.State = &State;
    Context.Host = &Host;
  }
  void Run(const std::string& script, ScriptPhase phase) {
    RunScript(Context, nullptr, script.c_str(), phase);
  }
  // The passes of set-up, in the order the start dialog runs them.
  void RunSetUp(const std::string& script) {
    // Each command acts only in its own pass, so the same script text is run once per pass to see
    // the start dialog's commands together.
    for (ScriptPhase phase : {PHASE_EARLY, PHASE_INIT, PHASE_LICENSE, PHASE_AFTER_LICENSE})
      Run(script, phase);
  }
  // "(none)" marks a run in which no Text command set the text.
  std::string Text() const { return Context.TextContent ? Context.TextContent : "(none)"; }
};

// ReadScriptLine returns the position after each line and null at the end. A line with no equals
// sign leaves hasValue false. Only the first equals sign splits, so Path=a=b keeps a=b, and X=
// reports an empty value.
TEST(ReadScriptLine, SplitsNameValueAndLineEnds) {
  FakeScriptHost host;
  host.Environment["USERNAME"] = "Ann";
  struct Case {
    const char* Script;
    std::vector<std::string> Lines;  // name, then "=value" when the line had one
  } cases[] = {
      {"Title=Setup of %USERNAME%", {"Title", "=Setup of Ann"}},
      {"Silent\r\nPath=a=b\nX=\rY", {"Silent", "Path", "=a=b", "X", "=", "Y"}},
      // A lone CR ends a line without taking the character after it.
      {"A\rB\r\n\r\nC", {"A", "B", "", "C"}},
      {"\n", {""}},
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Script);
    std::vector<std::string> got;
    char name[SCRIPT_LINE_SIZE], value[SCRIPT_LINE_SIZE];
    bool overflow, hasValue;
    for (const char* p = c.Script;
         (p = ReadScriptLine(p, name, value, sizeof(name), overflow, hasValue, &host)) != nullptr;) {
      got.push_back(name);
      if (hasValue) got.push_back(std::string("=") + value);
      EXPECT_FALSE(overflow);
    }
    EXPECT_EQ(got, c.Lines);
  }
}

// A line longer than the buffer fills SCRIPT_LINE_SIZE - 1 characters, 4095 as this test assumes,
// and sets overflow. The rest comes back as the next line: 5000 - 4095 = 905 characters.
TEST(ReadScriptLine, LongLineOverflowsIntoTheNext) {
  std::string script = std::string(5000, 'x') + "\r\nNext";
  char name[SCRIPT_LINE_SIZE];
  bool overflow, hasValue;
  const char* p = ReadScriptLine(script.c_str(), name, nullptr, sizeof(name), overflow, hasValue);
  EXPECT_TRUE(overflow);
  EXPECT_EQ(strlen(name), SCRIPT_LINE_SIZE - 1);
  p = ReadScriptLine(p, name, nullptr, sizeof(name), overflow, hasValue);
  EXPECT_FALSE(overflow);
  EXPECT_EQ(std::string(name), std::string(5000 - 4095, 'x'));
  p = ReadScriptLine(p, name, nullptr, sizeof(name), overflow, hasValue);
  EXPECT_STREQ(name, "Next");
  // After the last line the reader returns null.
  EXPECT_EQ(ReadScriptLine(p, name, nullptr, sizeof(name), overflow, hasValue), nullptr);

  // A value that expands past its buffer is cut, never overrun.
  FakeScriptHost host;
  host.Environment["BIG"] = std::string(3000, 'b');
  char value[SCRIPT_LINE_SIZE];
  // Two 3000-character expansions make 6000, more than the buffer, so the host fails and the value
  // is kept as written.
  ReadScriptLine("V=%BIG%%BIG%", name, value, sizeof(name), overflow, hasValue, &host);
  EXPECT_STREQ(name, "V");
  EXPECT_EQ(std::string(value), "%BIG%%BIG%");  // the host could not expand it: as written
  host.Environment["BIG"] = std::string(2000, 'b');
  // Two 2000-character expansions plus x make 4001 characters, which fit, so the expanded form is
  // used.
  ReadScriptLine("V=%BIG%%BIG%x", name, value, sizeof(name), overflow, hasValue, &host);
  EXPECT_EQ(std::string(value), std::string(4000, 'b') + "x");
}

// NextField returns null once no field is left. Commas separate fields, and blanks after a comma
// are dropped. A doubled quote becomes one quote, and quotes around a field protect its commas. An
// unmatched quote is kept as text, and a trailing comma adds no empty field.
TEST(NextField, QuotesCommasAndBlanks) {
  struct Case {
    const char* Value;
    std::vector<std::string> Fields;
  } cases[] = {
      {"D,tool.exe,,My tool,Tool", {"D", "tool.exe", "", "My tool", "Tool"}},
      {"a,\t  b", {"a", "b"}},
      {"\"a,b\",c", {"a,b", "c"}},
      {"a\"\"b", {"a\"b"}},
      {"\"x\"\"y\"", {"x\"y"}},
      {"\"\",x", {"", "x"}},
      {"\"\"", {""}},
      {"say \"hi", {"say \"hi"}},
      {"a,", {"a"}},
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Value);
    std::vector<std::string> got;
    char out[SCRIPT_LINE_SIZE];
    const char* p = c.Value;
    while (p != nullptr) {
      p = NextField(p, out, sizeof(out));
      if (p == nullptr) break;
      got.push_back(out);
    }
    EXPECT_EQ(got, c.Fields);
  }
  // Small output buffers are never overrun.
  char small[4];
  // At most size - 1 characters are written: a 4-byte buffer gets abc.
  NextField("abcdefgh", small, sizeof(small));
  EXPECT_STREQ(small, "abc");
}

// ReadScriptBlock takes the lines after a { line up to a line starting with }, even one with text
// after it. It trims trailing spaces and ends every line with CRLF. A repeated { line is skipped,
// and without any brace it reads to the end of the script.
TEST(ReadScriptBlock, BracesSpacesAndEnds) {
  struct Case {
    const char* Script;
    const char* Block;
  } cases[] = {
      {"{\r\nfirst line   \r\n}\r\nafter", "first line\r\n"},
      {"{\n{\nA\n\nB  \n}", "A\r\n\r\nB\r\n"},
      {"no braces\nrun to the end", "no braces\r\nrun to the end\r\n"},
      {"A\n}B\nC", "A\r\n"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Script);
    char* block = ReadScriptBlock(c.Script);
    // Even an empty script yields an allocated block, released with Free.
    ASSERT_NE(block, nullptr);
    EXPECT_STREQ(block, c.Block);
    Free(block);
  }
}

// Each 4000-character line plus CRLF takes 4002 bytes. Sixteen lines take 64,032, and a
// seventeenth would reach 68,034, past the limit, so exactly 16 are kept.
TEST(ReadScriptBlock, StaysWithinItsSize) {
  // Lines of 4000 characters: the block takes what fits under 65,531.
  std::string line(4000, 'w'), script;
  for (int i = 0; i < 20; i++) script += line + "\r\n";
  char* block = ReadScriptBlock(script.c_str());
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(strlen(block), 16 * 4002u);
  Free(block);

  // A line cut for length is joined to its rest and keeps its spaces.
  script = std::string(4090, 'a') + "     xyz  \r\nnext";
  block = ReadScriptBlock(script.c_str());
  EXPECT_EQ(std::string(block), std::string(4090, 'a') + "     xyz\r\nnext\r\n");
  Free(block);
}

// Only \n and a double backslash are decoded; the double backslash consumes the n after it, and
// any other escape or a trailing backslash is left unchanged.
TEST(UnescapeText, BackslashesAndNewLines) {
  struct Case {
    const char* In;
    const char* Out;
  } cases[] = {{"a\\nb", "a\nb"}, {"a\\\\nb", "a\\nb"}, {"\\t\\", "\\t\\"}, {"", ""}};
  for (const Case& c : cases) {
    char buffer[32];
    strcpy(buffer, c.In);
    UnescapeText(buffer);
    EXPECT_STREQ(buffer, c.Out) << c.In;
  }
}

// Text lines are joined with <br>, and an unclosed block's lines also run as commands. Silent
// alone or with a non-number gives 2. Silent=0 does not clear a -s from the command line, while
// Silent=7 replaces -s2. Overwrite=2 sets SkipAll and a later Overwrite=3 keeps it, while a
// lowercase overwrite=0 clears Overwrite=1. A leading space, a space before the equals sign or
// extra letters make a line unknown.
TEST(RunScript, CommandsAndTheirState) {
  struct Case {
    const char* Script;
    const char* CommandLine;
    int SilentMode;
    bool OverwriteAll, SkipAll;
    const char* Text;
  } cases[] = {
      {"Text=one\nText=two", "", 0, false, false, "one<br>two"},
      {"Text\r\n{\r\nfirst line   \r\n}\r\n", "", 0, false, false, "first line\r\n"},
      // An unclosed block: its lines are commands as well.
      {"Text\nHello\nSilent=1", "", 1, false, false, "Hello\r\nSilent=1\r\n"},
      {"Silent", "", 2, false, false, "(none)"},
      {"Silent=x", "", 2, false, false, "(none)"},
      {"Silent=0", "", 0, false, false, "(none)"},
      {"Silent=0", "sfx -s", 1, false, false, "(none)"},
      {"Silent=0", "sfx -s1", 1, false, false, "(none)"},
      {"Silent=7", "sfx -s2", 7, false, false, "(none)"},
      {"Overwrite", "", 0, true, false, "(none)"},
      {"Overwrite=2", "", 0, false, true, "(none)"},
      {"Overwrite=2\nOverwrite=3", "", 0, false, true, "(none)"},
      {"Overwrite=1\noverwrite=0", "", 0, false, false, "(none)"},
      {" Silent=1\nSilent =1\nSilentx", "", 0, false, false, "(none)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Script);
    ScriptRun run;
    ParseCommandLine(c.CommandLine, run.Settings);
    run.RunSetUp(c.Script);
    EXPECT_EQ(run.Settings.SilentMode, c.SilentMode);
    EXPECT_EQ(run.Settings.OverwriteAll, c.OverwriteAll);
    EXPECT_EQ(run.Settings.SkipAll, c.SkipAll);
    EXPECT_EQ(run.Text(), c.Text);
  }
}

TEST(RunScript, PathResolution) {
  struct Case {
    const char* Script;
    bool HasProgramFiles;
    const char* ProgramFiles;
    const char* Shown;  // null: the command did nothing
  } cases[] = {
      {"path=c:\\apps", true, "", "c:\\apps"},
      {"Path = c:\\apps", true, "", nullptr},
      {"Path=Tool", true, "C:\\Program Files", "C:\\Program Files\\Tool"},
      {"Path=Tool", true, "C:\\Program Files\\", "C:\\Program Files\\Tool"},
      {"Path=Tool", false, "", "Tool"},
      {"Path=.\\Tool", true, "C:\\Program Files", "Tool"},
      {"Path=\\Tool", true, "C:\\Program Files", "\\Tool"},
      {"Path=\"C:\\My Tools\"", true, "C:\\Program Files", "C:\\My Tools"},
      {"Path=\"Tool\"", true, "C:\\PF", "C:\\PF\\Tool"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Script);
    ScriptRun run;
    run.Host.HasProgramFiles = c.HasProgramFiles;
    run.Host.ProgramFiles = c.ProgramFiles;
    run.Run(c.Script, PHASE_INIT);
    if (c.Shown == nullptr) {
      EXPECT_TRUE(run.Host.Calls.empty());
      continue;
    }
    std::vector<std::string> expected = {std::string("show ") + c.Shown,
                                         std::string("choice ") + c.Shown};
    EXPECT_EQ(run.Host.Calls, expected);
    EXPECT_STREQ(run.Settings.ScriptPath, c.Shown);
  }
}

TEST(RunScript, PathBounds) {
  // 1024 characters or more: ignored; the programs folder and the name
  // together must stay under 1023, else the programs folder alone.
  ScriptRun run;
  // C: plus 1022 characters is 1024, so the line is ignored; one fewer gives 1023 and is taken.
  run.Run("Path=C:" + std::string(1022, 'x'), PHASE_INIT);
  EXPECT_TRUE(run.Host.Calls.empty());
  run.Run("Path=C:" + std::string(1021, 'x'), PHASE_INIT);
  EXPECT_EQ(strlen(run.Settings.ScriptPath), 1023u);

  ScriptRun longBase;
  longBase.Host.ProgramFiles = std::string(1023, 'p');
  // The 1023-character folder leaves no room for \Tool, so only the folder is kept.
  longBase.Run("Path=Tool", PHASE_INIT);
  EXPECT_EQ(std::string(longBase.Settings.ScriptPath), std::string(1023, 'p'));
  longBase.Host.ProgramFiles = std::string(1017, 'p');
  longBase.Run("Path=Tool", PHASE_INIT);
  // 1017 + 5 = 1022 characters, under 1023, so the name is joined.
  EXPECT_EQ(std::string(longBase.Settings.ScriptPath), std::string(1017, 'p') + "\\Tool");
  longBase.Host.ProgramFiles = std::string(1018, 'p');
  longBase.Run("Path=Tool", PHASE_INIT);
  // 1018 + 5 = 1023, which is not under the limit, so the result is the folder with its backslash
  // but without the name.
  EXPECT_EQ(std::string(longBase.Settings.ScriptPath), std::string(1018, 'p') + "\\");
}

// Backslash, slash and colon each become a percent sign, so a drive's colon and backslash turn
// into %%.
TEST(RunScript, SavedDestination) {
  char name[NAME_BUFFER_SIZE];
  RegistryValueName("C:\\Program Files\\Tool", name);
  EXPECT_STREQ(name, "C%%Program Files%Tool");
  RegistryValueName("a/b:c", name);
  EXPECT_STREQ(name, "a%b%c");

  // The first run saves the chosen folder; the second shows it and lists
  // both.
  const std::string script = "SavePath\nPath=C:\\Tool";
  ScriptRun first;
  first.RunSetUp(script);
  // SaveDestination writes only when the script had SavePath and no destination was already given
  // in DestPath.
  SaveDestination(first.Context, "D:\\Chosen");
  ScriptRun second;
  second.Host.Saved = first.Host.Saved;
  second.RunSetUp(script);
  // The second run reads the saved name for C:\Tool and shows the saved folder instead of the
  // Path. It then offers the script path followed by the saved one.
  std::vector<std::string> expected = {"read C%%Tool", "show D:\\Chosen", "choice C:\\Tool",
                                       "choice D:\\Chosen"};
  EXPECT_EQ(second.Host.Calls, expected);

  // With -d, Path is ignored: nothing read, nothing saved.
  ScriptRun given;
  strcpy(given.Settings.DestPath, "E:\\Given");
  given.RunSetUp(script);
  SaveDestination(given.Context, "E:\\Given");
  EXPECT_TRUE(given.Host.Calls.empty());

  // Without SavePath nothing is read or written either.
  ScriptRun plain;
  plain.RunSetUp("Path=C:\\Tool");
  SaveDestination(plain.Context, "D:\\x");
  EXPECT_TRUE(plain.Host.Saved.empty());
}

// TempMode takes the first KivSFX name under Temp that NameExists reports free, shows it and
// forces silent mode 2. A value is asked as a yes-no question unless -s2 is given. The value
// splits at its first comma if it has one, else at its first @, and its escapes are decoded.
TEST(RunScript, TempMode) {
  struct Case {
    const char* Script;
    const char* CommandLine;
    std::vector<std::string> Calls;
  } cases[] = {
      {"TempMode=Install now?@My package", "",
       {"show C:\\Temp\\KivSFX1", "ask Install now?|My package"}},
      {"TempMode=Install now?,My package", "",
       {"show C:\\Temp\\KivSFX1", "ask Install now?|My package"}},
      {"TempMode=A@b,c@d", "", {"show C:\\Temp\\KivSFX1", "ask A@b|c@d"}},
      {"TempMode=Line\\nTwo\\\\@T", "", {"show C:\\Temp\\KivSFX1", "ask Line\nTwo\\|T"}},
      {"TempMode", "", {"show C:\\Temp\\KivSFX1"}},
      {"TempMode=Install now?@x", "sfx -s2", {"show C:\\Temp\\KivSFX1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Script);
    ScriptRun run;
    ParseCommandLine(c.CommandLine, run.Settings);
    run.Host.Existing = {"C:\\Temp\\KivSFX0"};
    run.RunSetUp(c.Script);
    EXPECT_EQ(run.Host.Calls, c.Calls);
    EXPECT_TRUE(run.Settings.TempMode);
    EXPECT_EQ(run.Settings.SilentMode, 2);
  }

  // Declined: the run stops and the folder is to be kept.
  ScriptRun declined;
  declined.Host.Answer = false;
  declined.Host.Temp = "C:\\Temp\\";
  declined.RunSetUp("TempMode=Go?");
  // A Temp ending in a backslash gains no second one, and with no name taken KivSFX0 is used;
  // answering no ends the start dialog with 1.
  std::vector<std::string> expected = {"show C:\\Temp\\KivSFX0", "ask Go?|", "end 1"};
  EXPECT_EQ(declined.Host.Calls, expected);
  EXPECT_TRUE(declined.Settings.TempModeDeclined);
  EXPECT_EQ(declined.State.Stop, STOP_CANCEL);

  // The question and the title are cut.
  ScriptRun cut;
  cut.RunSetUp("TempMode=" + std::string(3000, 'q') + "@" + std::string(1000, 't'));
  ASSERT_EQ(cut.Host.Calls.size(), 2u);
  // The question is cut to 2048 characters and the title to 511.
  EXPECT_EQ(cut.Host.Calls[1], "ask " + std::string(2048, 'q') + "|" + std::string(511, 't'));
}

// One script holds every command, and each pass runs it whole with only that pass's commands
// acting. Title acts in init and License in the license pass, which sets the title and LicenseText
// from the following block. Presetup, Delete before extraction, Shortcut after it and Setup each
// act in their own pass.
TEST(RunScript, EachCommandActsInItsPass) {
  const std::string script =
      "Delete=*.tmp\nSetup=\"my setup.exe\" /silent\nPresetup=pre.exe\n"
      "Shortcut=D,tool.exe,,My tool,Tool\nTitle=Hi\nLicense=Terms\n{\nAgree?\n}\n";
  struct Case {
    ScriptPhase Phase;
    std::vector<std::string> Calls;
  } cases[] = {
      {PHASE_EARLY, {}},
      {PHASE_INIT, {"title Hi"}},
      {PHASE_LICENSE, {"title Terms"}},
      {PHASE_AFTER_LICENSE, {}},
      {PHASE_PRESETUP, {"presetup pre.exe"}},
      {PHASE_BEFORE_EXTRACT, {"delete *.tmp"}},
      {PHASE_AFTER_EXTRACT, {"shortcut|D|tool.exe||My tool|Tool|"}},
      {PHASE_SETUP, {"setup \"my setup.exe\" /silent"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Phase);
    ScriptRun run;
    run.Run(script, c.Phase);
    EXPECT_EQ(run.Host.Calls, c.Calls);
    EXPECT_EQ(run.Context.LicenseText != nullptr, c.Phase == PHASE_LICENSE);
    if (run.Context.LicenseText) {
      EXPECT_STREQ(run.Context.LicenseText, "Agree?\r\n");
    }
  }
  // Each occurrence acts: two Setup lines run two programs.
  ScriptRun twice;
  twice.Run("Setup=a\nsetup=b", PHASE_SETUP);
  EXPECT_EQ(twice.Host.Calls, (std::vector<std::string>{"setup a", "setup b"}));
  // No script, no pass.
  RunScript(twice.Context, nullptr, nullptr, PHASE_SETUP);
  EXPECT_EQ(twice.Host.Calls.size(), 2u);
}

// A Delete that reaches beyond the destination (also once its variables are
// expanded) deletes nothing, and the run is not clean.
TEST(RunScript, DeleteBeyondTheDestinationIsRefused) {
  ScriptRun run;
  run.Host.Environment["HOME"] = "C:\\Users\\Ann";
  run.Host.Environment["UP"] = "..";
  // ErrorState is global, so it is reset before the code of this run is checked.
  ErrorState::Reset();
  // Only old*.txt and cache\* stay inside the destination. A parent step, a variable expanding to
  // an absolute folder or to .., and a rooted path are each refused.
  run.Run("Delete=old*.txt\nDelete=..\\victim\\*\nDelete=%HOME%\\*\nDelete=sub\\%UP%\\%UP%\\*\n"
          "Delete=/etc/*\nDelete=cache\\*\n",
          PHASE_BEFORE_EXTRACT);
  EXPECT_EQ(run.Host.Calls, (std::vector<std::string>{"delete old*.txt", "delete cache\\*"}));
  // A refused Delete records EXIT_WARNING, while a run of allowed patterns leaves EXIT_OK.
  EXPECT_EQ(ErrorState::Code, EXIT_WARNING);
  ErrorState::Reset();
  run.Host.Calls.clear();
  run.Run("Delete=old*.txt\n", PHASE_BEFORE_EXTRACT);
  EXPECT_EQ(ErrorState::Code, EXIT_OK);
}

// The Setup program's outcome is the run's: a start that failed is fatal, a
// waited program's non-zero code becomes the exit code, and a program left to
// run on its own (or a Presetup) changes nothing.
TEST(RunScript, SetupOutcomeBecomesTheExitCode) {
  struct Case {
    const char* Script;
    ScriptPhase Phase;
    bool Failed, Waited;
    uint32_t ExitCode;
    int Before, After;
  } cases[] = {
      {"Setup=s", PHASE_SETUP, false, true, 0, EXIT_OK, EXIT_OK},
      {"Setup=s", PHASE_SETUP, false, true, 7, EXIT_OK, 7},
      {"Setup=s", PHASE_SETUP, false, true, 3010, EXIT_WARNING, 3010},
      {"Setup=s", PHASE_SETUP, false, false, 0, EXIT_OK, EXIT_OK},
      {"Setup=s", PHASE_SETUP, true, false, 0, EXIT_OK, EXIT_FATAL},
      {"Setup=s", PHASE_SETUP, true, false, 0, EXIT_CRC, EXIT_CRC},
      {"Presetup=p", PHASE_PRESETUP, false, true, 7, EXIT_OK, EXIT_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Script << " failed " << c.Failed << " code " << c.ExitCode);
    ScriptRun run;
    run.Host.Outcome.Failed = c.Failed;
    run.Host.Outcome.Waited = c.Waited;
    run.Host.Outcome.ExitCode = c.ExitCode;
    ErrorState::Reset();
    // The earlier code is recorded first: a waited 3010 replaces an earlier warning, and a failed
    // start leaves an earlier EXIT_CRC rather than EXIT_FATAL.
    ErrorState::Record(c.Before);
    run.Run(c.Script, c.Phase);
    EXPECT_EQ(ErrorState::Code, c.After);
  }
  // Resets the global code so nothing recorded here carries into later tests.
  ErrorState::Reset();
}

}  // namespace
