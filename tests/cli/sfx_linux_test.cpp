// The Linux module kivsfx-linux: its command line and path forms as
// functions, and packages made by kivpack (or by the writer, for names no
// file system holds) run as a user runs them, with standard input that is no
// terminal unless a test drives a pseudo-terminal. Every run has a time
// limit: a question that waited would fail it.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include "../unit/extract_test_support.h"
#include "common/password.h"
#include "pack/archive_writer.h"
#include "shell/console/console_flow.h"

using namespace extract_test;
namespace fs = std::filesystem;

namespace {

TEST(SfxArguments, CommandLines) {
  struct Case {
    std::vector<const char*> Args;
    SfxAction Action;
    bool Quiet, NoExec, Accept;
    SfxOverwrite Overwrite;
    const char* Dest;
    const char* Password;
    int Silent;
    const char* SetupParams;
  };
  setenv("KIVSFX_TEST_HOME", "/home/u", 1);
  const Case cases[] = {
      {{}, ACTION_INSTALL, false, false, false, SFX_OVERWRITE_ASK, "", "", 0, ""},
      {{"--target", "/opt/x"}, ACTION_INSTALL, false, false, false, SFX_OVERWRITE_ASK, "/opt/x", "", 0, ""},
      {{"--target=$KIVSFX_TEST_HOME/y"}, ACTION_INSTALL, false, false, false, SFX_OVERWRITE_ASK, "/home/u/y", "", 0, ""},
      {{"--list"}, ACTION_LIST, false, false, false, SFX_OVERWRITE_ASK, "", "", 0, ""},
      {{"--check", "-psecret"}, ACTION_CHECK, false, false, false, SFX_OVERWRITE_ASK, "", "secret", 0, ""},
      {{"--quiet", "--noexec", "--accept", "--overwrite"}, ACTION_INSTALL, true, true, true, SFX_OVERWRITE_ALL, "", "", 1, ""},
      {{"-q", "--skip-existing"}, ACTION_INSTALL, true, false, false, SFX_OVERWRITE_NEVER, "", "", 1, ""},
      // The Windows switches; a later one of a kind wins.
      {{"-dfirst", "-D/srv/pkg", "-s2", "-sp/quiet /norestart"}, ACTION_INSTALL, false, false, false, SFX_OVERWRITE_ASK, "/srv/pkg", "", 2, "/quiet /norestart"},
      {{"-s2", "-s"}, ACTION_INSTALL, false, false, false, SFX_OVERWRITE_ASK, "", "", 1, ""},
      {{"--list", "--help"}, ACTION_HELP, false, false, false, SFX_OVERWRITE_ASK, "", "", 0, ""},
      {{"--version"}, ACTION_VERSION, false, false, false, SFX_OVERWRITE_ASK, "", "", 0, ""},
      {{"--bogus"}, ACTION_ERROR, false, false, false, SFX_OVERWRITE_ASK, "", "", 0, ""},
      {{"-s3"}, ACTION_ERROR, false, false, false, SFX_OVERWRITE_ASK, "", "", 0, ""},
      {{"-q", "--", "--bogus", "-s2"}, ACTION_INSTALL, true, false, false, SFX_OVERWRITE_ASK, "", "", 1, ""},
      {{"stray"}, ACTION_ERROR, false, false, false, SFX_OVERWRITE_ASK, "", "", 0, ""},
      {{"--target"}, ACTION_ERROR, false, false, false, SFX_OVERWRITE_ASK, "", "", 0, ""},
      {{"--password-file", "/nonexistent/pw"}, ACTION_ERROR, false, false, false, SFX_OVERWRITE_ASK, "", "", 0, ""},
  };
  for (const Case& c : cases) {
    std::vector<char*> argv{const_cast<char*>("pkg.run")};
    std::string trace;
    for (const char* a : c.Args) {
      argv.push_back(const_cast<char*>(a));
      trace += std::string(a) + " ";
    }
    SCOPED_TRACE(trace);
    ConsoleOptions options;
    SfxSettings settings;
    ParseSfxArguments(int(argv.size()), argv.data(), options, settings);
    EXPECT_EQ(options.Action, c.Action);
    if (c.Action == ACTION_ERROR) {
      EXPECT_NE(options.Error[0], 0);
      continue;
    }
    EXPECT_EQ(options.Quiet, c.Quiet);
    EXPECT_EQ(options.NoExec, c.NoExec);
    EXPECT_EQ(options.Accept, c.Accept);
    EXPECT_EQ(options.Overwrite, c.Overwrite);
    EXPECT_STREQ(settings.DestPath, c.Dest);
    EXPECT_STREQ(settings.Password.Text(), c.Password);
    EXPECT_EQ(settings.SilentMode, c.Silent);
    EXPECT_EQ(settings.SilentFromCmdLine, c.Silent != 0);
    EXPECT_STREQ(settings.SetupParams, c.SetupParams);
  }
}

// makeself's options: what each asks of the run; the three that exist for
// makeself's own design are taken and change nothing.
TEST(SfxArguments, MakeselfOptions) {
  struct Case {
    std::vector<const char*> Args;
    SfxAction Action;
    bool Keep, Confirm, NoProgress, TargetGiven;
  };
  const Case cases[] = {
      {{"--info"}, ACTION_INFO, false, false, false, false},
      {{"--keep", "--confirm"}, ACTION_INSTALL, true, true, false, false},
      {{"--noprogress", "--target", "x"}, ACTION_INSTALL, false, false, true, true},
      {{"--nox11", "--nochown", "--nodiskspace"}, ACTION_INSTALL, false, false, false, false},
      {{"-dsomewhere"}, ACTION_INSTALL, false, false, false, true},
      {{"--target=dir", "--info"}, ACTION_INFO, false, false, false, true},
      {{"--nox12"}, ACTION_ERROR, false, false, false, false},
  };
  for (const Case& c : cases) {
    std::vector<char*> argv{const_cast<char*>("pkg.run")};
    std::string trace;
    for (const char* a : c.Args) {
      argv.push_back(const_cast<char*>(a));
      trace += std::string(a) + " ";
    }
    SCOPED_TRACE(trace);
    ConsoleOptions options;
    SfxSettings settings;
    ParseSfxArguments(int(argv.size()), argv.data(), options, settings);
    EXPECT_EQ(options.Action, c.Action);
    if (c.Action == ACTION_ERROR) continue;
    EXPECT_EQ(options.Keep, c.Keep);
    EXPECT_EQ(options.Confirm, c.Confirm);
    EXPECT_EQ(options.NoProgress, c.NoProgress);
    EXPECT_EQ(options.TargetGiven, c.TargetGiven);
    EXPECT_EQ(settings.SilentMode, 0);
  }
}

const char* FakeEnvironment(const char* name) {
  if (strcmp(name, "HOME") == 0) return "/home/ann";
  if (strcmp(name, "APP") == 0) return "tool";
  if (strcmp(name, "EMPTY") == 0) return "";
  return nullptr;
}

TEST(SfxPaths, ExpandedForms) {
  struct Case {
    const char* Text;
    const char* Expanded;
  };
  const Case cases[] = {
      {"~", "/home/ann"},
      {"~/apps/x", "/home/ann/apps/x"},
      {"~\\apps", "/home/ann\\apps"},
      {"a~/b", "a~/b"},
      {"~ann/x", "~ann/x"},
      {"$HOME/$APP", "/home/ann/tool"},
      {"${HOME}/opt/${APP}-1", "/home/ann/opt/tool-1"},
      {"%HOME%\\%APP%", "/home/ann\\tool"},
      {"x$EMPTY.y", "x.y"},
      // What is not set stays as written; so does what is no name.
      {"$NOPE/${NOPE}/%NOPE%", "$NOPE/${NOPE}/%NOPE%"},
      {"costs $5 or 100%", "costs $5 or 100%"},
      {"${unclosed", "${unclosed"},
      {"$APPx $APP.x", "$APPx tool.x"},
  };
  for (const Case& c : cases) {
    char out[NAME_BUFFER_SIZE];
    ASSERT_TRUE(ExpandPathForms(c.Text, out, sizeof(out), FakeEnvironment)) << c.Text;
    EXPECT_STREQ(out, c.Expanded) << c.Text;
  }
  char small[8];
  EXPECT_FALSE(ExpandPathForms("~/longer", small, sizeof(small), FakeEnvironment));
}

TEST(SfxPaths, ParameterSplitting) {
  struct Case {
    const char* Params;
    std::vector<std::string> Args;
  };
  const Case cases[] = {
      {"", {}},
      {"  one\ttwo  ", {"one", "two"}},
      {"\"two words\" x\"y z\"", {"two words", "xy z"}},
      {"--opt=\"a b\" \"\"", {"--opt=a b", ""}},
  };
  for (const Case& c : cases) {
    char params[256];
    snprintf(params, sizeof(params), "%s", c.Params);
    char* argv[8];
    int n = SplitParameters(params, argv, 8);
    std::vector<std::string> got(argv, argv + n);
    EXPECT_EQ(got, c.Args) << c.Params;
    EXPECT_EQ(argv[n], nullptr);
  }
}

#ifdef KIVSFX_LINUX_PATH

struct Result {
  int Code = -1;
  std::string Out;
  std::string Err;
};

class SfxLinuxTest : public testing::Test {
 protected:
  ScratchDir Dir;

  std::string Text(const std::string& path) {
    Bytes b = ReadFile(path);
    return std::string(b.begin(), b.end());
  }
  static bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
  }
  bool Exists(const std::string& name) { return fs::exists(Dir.Path / name); }
  // A shell command in the scratch folder; its standard input from
  // /dev/null unless the command says otherwise.
  Result Shell(const std::string& command) {
    std::string out = Dir.File("stdout.txt");
    std::string err = Dir.File("stderr.txt");
    std::string line = "cd '" + Dir.Path.string() + "' && ( " + command + " ) </dev/null >'" +
                       out + "' 2>'" + err + "'";
    int status = std::system(line.c_str());
    Result r;
    r.Code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.Out = Text(out);
    r.Err = Text(err);
    fs::remove(out);
    fs::remove(err);
    return r;
  }
  // Runs the package (in the scratch folder) with args.
  Result Run(const std::string& args, const std::string& package = "pkg.run") {
    return Shell("timeout 60 ./" + package + " " + args);
  }
  // Makes pkg.run with kivpack from the files of in/ and the script.
  void Make(const std::string& script, const std::string& options = "",
            const std::string& package = "pkg.run") {
    WriteFile(Dir.File("script.txt"), TextBytes(script));
    Result r = Shell("'" KIVPACK_PATH "' create -q --module '" KIVSFX_LINUX_PATH
                     "' --script script.txt " + options + " " + package + " in/*");
    ASSERT_EQ(r.Code, 0) << r.Err;
  }
  void Input(const std::string& name, const std::string& text) {
    fs::create_directories((Dir.Path / "in" / name).parent_path());
    WriteFile(Dir.File("in/" + name), TextBytes(text));
  }
  // A setup program that writes its folder, its arguments and their count
  // into setup.log.
  void SetupProgram(int exitCode = 0) {
    Input("setup.sh", "#!/bin/sh\necho \"$(pwd) [$*] $#\" > setup.log\nexit " +
                          std::to_string(exitCode) + "\n");
  }
};

TEST_F(SfxLinuxTest, PackageIsRunnableAndHelps) {
  Input("a.txt", "alpha");
  Make("");
  struct stat st;
  ASSERT_EQ(stat(Dir.File("pkg.run").c_str(), &st), 0);
  EXPECT_NE(st.st_mode & S_IXUSR, 0u);
  Result help = Run("--help");
  EXPECT_EQ(help.Code, 0);
  EXPECT_TRUE(Has(help.Out, "--target DIR")) << help.Out;
  Result bad = Run("--frobnicate");
  EXPECT_EQ(bad.Code, EXIT_FATAL);
  EXPECT_TRUE(Has(bad.Err, "--frobnicate")) << bad.Err;
  EXPECT_FALSE(Exists("a.txt"));
}

TEST_F(SfxLinuxTest, SetupRunsInTheTarget) {
  Input("a.txt", "alpha");
  Input("sub/b.txt", "beta");
  SetupProgram(7);
  Make("Title=Demo\nText=Hello <b>you</b>\nSetup=setup.sh one \"two words\"\n");
  struct Case {
    const char* Options;
    const char* Log;  // null: Setup does not run
    bool Silent;
  };
  const Case cases[] = {
      {"--target t1", "[one two words] 2", false},
      {"-dt2 -s", "[one two words] 2", true},
      {"--target t3 \"-sp--only this\"", "[--only this] 2", false},
      {"--target t4 --noexec", nullptr, false},
      // After "--" everything is the setup program's, one argument each.
      {"--target t5 -- \"--prefix=/opt x\" -q", "[one two words --prefix=/opt x -q] 4", false},
  };
  int n = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Options);
    std::string target = "t";
    target += std::to_string(n++);  // (gcc 12 misreads "t" + string)
    Result r = Run(c.Options);
    // The setup program's exit code (7 here) is the package's when it ran.
    EXPECT_EQ(r.Code, c.Log == nullptr ? EXIT_OK : 7) << r.Err;
    EXPECT_EQ(Text(Dir.File(target + "/a.txt")), "alpha");
    EXPECT_EQ(Text(Dir.File(target + "/sub/b.txt")), "beta");
    if (c.Log == nullptr) {
      EXPECT_FALSE(Exists(target + "/setup.log"));
    } else {
      std::string folder = fs::canonical(Dir.Path / target).string();
      EXPECT_EQ(Text(Dir.File(target + "/setup.log")), folder + " " + c.Log + "\n");
    }
    // Texts only when not silent; never the progress bar without a terminal.
    EXPECT_EQ(Has(r.Out, "Hello you"), !c.Silent) << r.Out;
    EXPECT_FALSE(Has(r.Err, "\r[")) << r.Err;
  }
}

// A Setup program that cannot be started is a failure of the run: the line
// says why and the package ends with the fatal code, not 0.
TEST_F(SfxLinuxTest, SetupThatCannotStartFailsTheRun) {
  Input("notes.txt", "just text, no program");
  struct Case {
    const char* Script;
    const char* Line;
  };
  const Case cases[] = {
      {"Setup=notes.txt\n", "Cannot run "},
      {"Setup=no-such-program-here --x\n", "Cannot run no-such-program-here: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Script);
    Make(c.Script);
    fs::remove_all(Dir.Path / "out");
    Result r = Run("--target out");
    EXPECT_EQ(r.Code, EXIT_FATAL) << r.Err;
    EXPECT_TRUE(Has(r.Err, c.Line)) << r.Err;
    EXPECT_TRUE(Exists("out/notes.txt"));
  }
}

TEST_F(SfxLinuxTest, ScriptPathPresetupAndDelete) {
  Input("new.txt", "new");
  Input("tools/mark.sh", "#!/bin/sh\necho \"$1\" > mark.log\n");
  // Path in the Windows form with the home folder; Presetup runs a command
  // from PATH in the destination before the extraction, Delete clears
  // matching names there first; Setup names a program below the
  // destination with '/' (no Windows switch).
  Make("Path=~\\apps\\demo\nPresetup=touch pre.flag\nDelete=old*.txt\n"
       "Setup=./tools/mark.sh a/b\n");
  fs::create_directories(Dir.Path / "home/apps/demo");
  WriteFile(Dir.File("home/apps/demo/old1.txt"), TextBytes("x"));
  WriteFile(Dir.File("home/apps/demo/keep.txt"), TextBytes("x"));
  Result r = Shell("HOME='" + Dir.File("home") + "' timeout 60 ./pkg.run");
  EXPECT_EQ(r.Code, EXIT_OK) << r.Err;
  EXPECT_TRUE(Exists("home/apps/demo/new.txt"));
  EXPECT_TRUE(Exists("home/apps/demo/pre.flag"));
  EXPECT_TRUE(Exists("home/apps/demo/keep.txt"));
  EXPECT_FALSE(Exists("home/apps/demo/old1.txt"));
  EXPECT_EQ(Text(Dir.File("home/apps/demo/mark.log")), "a/b\n");
  // --target wins over the script's Path.
  Result t = Shell("HOME='" + Dir.File("home") + "' timeout 60 ./pkg.run --noexec --target other");
  EXPECT_EQ(t.Code, EXIT_OK) << t.Err;
  EXPECT_TRUE(Exists("other/new.txt"));
  EXPECT_FALSE(Exists("other/pre.flag"));
}

// Delete deletes in the destination only: a mask that climbs out of it or is
// absolute once its variables are expanded is refused with a message, a link
// in the destination is removed as a name and never followed, and --noexec
// deletes nothing.
TEST_F(SfxLinuxTest, DeleteStaysInTheDestination) {
  Input("new.txt", "new");
  struct Case {
    const char* Script;
    const char* Options;
    int Code;
    bool Refused;
    std::vector<const char*> Left;  // what stays of out/ (besides new.txt)
  };
  const Case cases[] = {
      {"Delete=../victim/*", "", EXIT_WARNING, true, {"old.txt", "keep.txt", "tolink"}},
      {"Delete=..\\victim\\*", "", EXIT_WARNING, true, {"old.txt", "keep.txt", "tolink"}},
      {"Delete=$HOME/*", "", EXIT_WARNING, true, {"old.txt", "keep.txt", "tolink"}},
      {"Delete=~/*", "", EXIT_WARNING, true, {"old.txt", "keep.txt", "tolink"}},
      {"Delete=sub/../../victim/*", "", EXIT_WARNING, true, {"old.txt", "keep.txt", "tolink"}},
      {"Delete=tolink/*", "", EXIT_OK, false, {"old.txt", "keep.txt", "tolink"}},
      {"Delete=tolink", "", EXIT_OK, false, {"old.txt", "keep.txt"}},
      {"Delete=*", "", EXIT_OK, false, {}},
      {"Delete=old*", "", EXIT_OK, false, {"keep.txt", "tolink"}},
      {"Delete=old*", "--noexec", EXIT_OK, false, {"old.txt", "keep.txt", "tolink"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Script) + " " + c.Options);
    fs::remove_all(Dir.Path / "out");
    fs::remove_all(Dir.Path / "victim");
    fs::remove_all(Dir.Path / "home");
    for (const char* name : {"victim/v.txt", "victim/sub/w.txt", "home/h.txt", "home/hs/x.txt",
                             "out/old.txt", "out/keep.txt"}) {
      fs::create_directories((Dir.Path / name).parent_path());
      WriteFile(Dir.File(name), TextBytes("x"));
    }
    fs::create_directory_symlink("../victim", Dir.Path / "out/tolink");
    Make(std::string(c.Script) + "\n");
    Result r = Shell("HOME='" + Dir.File("home") + "' timeout 60 ./pkg.run --quiet --target out " +
                     c.Options);
    EXPECT_EQ(r.Code, c.Code) << r.Err;
    EXPECT_EQ(Has(r.Err, "Not deleted"), c.Refused) << r.Err;
    for (const char* name : {"victim/v.txt", "victim/sub/w.txt", "home/h.txt", "home/hs/x.txt"})
      EXPECT_TRUE(Exists(name)) << name;
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(Dir.Path / "out"))
      if (e.path().filename() != "new.txt") left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    std::vector<std::string> expected(c.Left.begin(), c.Left.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(left, expected);
    EXPECT_TRUE(Exists("out/new.txt"));
  }
}

// The execute bit a Setup program may lack is given only to a file in the
// destination: not through a link there to a file elsewhere.
TEST_F(SfxLinuxTest, SetupGivesNoExecuteBitThroughALink) {
  Input("new.txt", "new");
  Make("Setup=tolink/v.txt\n");
  fs::create_directories(Dir.Path / "victim");
  WriteFile(Dir.File("victim/v.txt"), TextBytes("not a program"));
  ASSERT_EQ(chmod(Dir.File("victim/v.txt").c_str(), 0644), 0);
  fs::create_directories(Dir.Path / "out");
  fs::create_directory_symlink("../victim", Dir.Path / "out/tolink");
  Run("--quiet --target out");
  struct stat st;
  ASSERT_EQ(stat(Dir.File("victim/v.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(SfxLinuxTest, ListAndCheckGoodAndDamaged) {
  Input("a.txt", std::string(2000, 'a'));
  Input("b.txt", "beta");
  // Names beyond the ANSI code page, in a folder: both listings show them
  // whole, with '/' between folders.
  Input("Ωμέγα/γ.txt", "gamma");
  SetupProgram();
  Make("Setup=setup.sh\n", "-m store");
  Result list = Run("--list");
  EXPECT_EQ(list.Code, EXIT_OK) << list.Err;
  EXPECT_TRUE(Has(list.Out, "a.txt") && Has(list.Out, "b.txt")) << list.Out;
  EXPECT_TRUE(Has(list.Out, "  Ωμέγα/γ.txt\n")) << list.Out;
  EXPECT_FALSE(Exists("a.txt"));
  Result check = Run("--check");
  EXPECT_EQ(check.Code, EXIT_OK) << check.Err;
  EXPECT_TRUE(Has(check.Err, "All OK"));
  EXPECT_TRUE(Has(check.Out, "OK     a.txt\n") && Has(check.Out, "OK     Ωμέγα/γ.txt\n"))
      << check.Out;

  // One stored byte changed: the CRC fails, and Setup must not run.
  Bytes package = ReadFile(Dir.File("pkg.run"));
  size_t at = Find(package, std::string(2000, 'a'));
  ASSERT_NE(at, std::string::npos);
  package[at + 1000] = 'b';
  WriteFile(Dir.File("pkg.run"), package);
  Result damaged = Run("--check");
  EXPECT_EQ(damaged.Code, EXIT_CRC) << damaged.Err;
  Result install = Run("--target out");
  EXPECT_EQ(install.Code, EXIT_CRC) << install.Err;
  EXPECT_TRUE(Exists("out/b.txt"));
  EXPECT_FALSE(Exists("out/setup.log"));
  // The damaged file is not left behind half written as if it were whole.
  if (Exists("out/a.txt")) {
    EXPECT_NE(Text(Dir.File("out/a.txt")), std::string(2000, 'a'));
  }
}

// A package cut short (a download that stopped) installs nothing: whatever
// the cut, after the archive's main header, the module refuses it as damaged
// data before the first file is written, and Setup does not run.
TEST_F(SfxLinuxTest, PackageCutShortInstallsNothing) {
  Input("a.txt", std::string(3000, 'a'));
  Input("b.txt", std::string(3000, 'b'));
  SetupProgram();
  Make("Setup=setup.sh\n", "-m store");
  Bytes whole = ReadFile(Dir.File("pkg.run"));
  size_t archive = Find(whole, std::string("Kiv!\x1a\x07", 6));
  ASSERT_NE(archive, std::string::npos);
  size_t b = Find(whole, std::string(3000, 'b'));
  const size_t cuts[] = {whole.size() - 1, whole.size() - 7, b + 1500, b - 10, b - 40,
                         archive + 20 + 5};
  for (size_t cut : cuts) {
    SCOPED_TRACE(cut);
    fs::remove_all(Dir.Path / "out");
    Bytes package(whole.begin(), whole.begin() + cut);
    WriteFile(Dir.File("cut.run"), package);
    fs::permissions(Dir.Path / "cut.run", fs::perms::owner_all);
    Result r = Run("--target out", "cut.run");
    EXPECT_EQ(r.Code, EXIT_CRC) << r.Err;
    EXPECT_TRUE(Has(r.Err, "Unexpected end of archive")) << r.Err;
    EXPECT_FALSE(Exists("out/a.txt"));
    EXPECT_FALSE(Exists("out/setup.log"));
  }
}

TEST_F(SfxLinuxTest, Passwords) {
  Input("secret.txt", "hidden");
  Make("", "-p right");
  WriteFile(Dir.File("good.pw"), TextBytes("right\nsecond line\n"));
  WriteFile(Dir.File("bad.pw"), TextBytes("wrong\n"));
  struct Case {
    const char* Options;
    int Code;
    bool Extracted;
  };
  const Case cases[] = {
      {"--target o1", EXIT_WARNING, false},  // no terminal: nothing to ask
      {"--target o2 -pwrong", EXIT_CRC, false},
      {"--target o3 -pright", EXIT_OK, true},
      {"--target o4 --password-file good.pw", EXIT_OK, true},
      {"--target o5 --password-file bad.pw", EXIT_CRC, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Options);
    Result r = Run(c.Options);
    EXPECT_EQ(r.Code, c.Code) << r.Err;
    std::string target = std::string(c.Options).substr(9, 2);
    bool whole = Exists(target + "/secret.txt") && Text(Dir.File(target + "/secret.txt")) == "hidden";
    EXPECT_EQ(whole, c.Extracted);
  }
  EXPECT_TRUE(Has(Run("--target o6").Err, "--password-file"));
}

// The longest password the key takes, every unit of it counting: given with
// -p or in a password file it opens the package made with it; one that
// differs in its last character does not.
TEST_F(SfxLinuxTest, LongestKeyPasswordOpensThePackage) {
  std::string password;
  for (size_t i = 0; i < PASSWORD_KEY_UNITS; i++) password += char('a' + i % 26);
  std::string other = password.substr(0, PASSWORD_KEY_UNITS - 1) + "Z";
  Input("secret.txt", "hidden");
  Make("", "--password=" + password);
  WriteFile(Dir.File("long.pw"), TextBytes(password + "\n"));
  struct Case {
    std::string Options;
    int Code;
  };
  const Case cases[] = {
      {"--target o1 -p" + password, EXIT_OK},
      {"--target o2 --password-file long.pw", EXIT_OK},
      {"--target o3 -p" + other, EXIT_CRC},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Options.substr(0, 40));
    Result r = Run(c.Options);
    EXPECT_EQ(r.Code, c.Code) << r.Err;
    std::string target = c.Options.substr(9, 2);
    EXPECT_EQ(Exists(target + "/secret.txt") && Text(Dir.File(target + "/secret.txt")) == "hidden",
              c.Code == EXIT_OK);
  }
}

// The error lines name the entry as the listing does, and the closing
// message keeps its line break.
TEST_F(SfxLinuxTest, ErrorLinesNameEntriesWhole) {
  Input("Ωμέγα/γ.txt", "gamma");
  Make("", "-p right");
  Result r = Run("--target out -pwrong");
  EXPECT_EQ(r.Code, EXIT_CRC) << r.Err;
  EXPECT_TRUE(Has(r.Err, "CRC failed in the encrypted file Ωμέγα/γ.txt (wrong password ?)\n"))
      << r.Err;
  EXPECT_TRUE(Has(r.Err, "Error: The password is probably wrong.\nNothing else is damaged\n"))
      << r.Err;
}

// The closing summary: a wrong password is not a damaged download; any
// other failure keeps its own summary, and none of them speaks of Windows.
TEST_F(SfxLinuxTest, SummaryFitsTheFailure) {
  constexpr char PASSWORD[] = "Error: The password is probably wrong.";
  constexpr char CORRUPT[] = "Error: Some installation files are corrupt.";
  constexpr char NOT_CREATED[] = "Error: Some files could not be created.\nCheck the destination";
  Input("a.txt", std::string(2000, 'a'));
  Input("sub/b.txt", std::string(2000, 'b'));
  Make("", "-m store -p right");
  Bytes encrypted = ReadFile(Dir.File("pkg.run"));
  Make("", "-m store");
  Bytes plain = ReadFile(Dir.File("pkg.run"));
  // One stored byte of sub/b.txt changed in the plain package.
  Bytes damaged = plain;
  size_t at = Find(damaged, std::string(2000, 'b'));
  ASSERT_NE(at, std::string::npos);
  damaged[at + 1000] = 'x';
  struct Case {
    const char* Name;
    const Bytes& Package;
    const char* Options;
    bool FileInTheWay;  // out/sub is a file: sub/b.txt cannot be made
    int Code;
    const char* Summary;
  };
  const Case cases[] = {
      {"wrong password", encrypted, "-pwrong", false, EXIT_CRC, PASSWORD},
      {"right password", encrypted, "-pright", false, EXIT_OK, nullptr},
      {"damaged download", damaged, "", false, EXIT_CRC, CORRUPT},
      {"file not created", plain, "", true, EXIT_CREATE, NOT_CREATED},
      {"wrong password, file not created", encrypted, "-pwrong", true, EXIT_CREATE, NOT_CREATED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    fs::remove_all(Dir.Path / "out");
    if (c.FileInTheWay) {
      fs::create_directories(Dir.Path / "out");
      WriteFile(Dir.File("out/sub"), TextBytes("in the way"));
    }
    WriteFile(Dir.File("case.run"), c.Package);
    fs::permissions(Dir.Path / "case.run", fs::perms::owner_all);
    Result r = Run(std::string("--target out ") + c.Options, "case.run");
    EXPECT_EQ(r.Code, c.Code) << r.Err;
    for (const char* summary : {PASSWORD, CORRUPT, NOT_CREATED})
      EXPECT_EQ(Has(r.Err, summary), c.Summary == summary) << r.Err;
    EXPECT_FALSE(Has(r.Err + r.Out, "Windows")) << r.Err;
  }
  // Any other failure (here a link that would leave the destination): the
  // general summary, in a terminal's words.
  fs::create_symlink("/etc/hostname", Dir.Path / "in" / "outside");
  Make("", "-m store");
  Result r = Run("--target linked");
  EXPECT_EQ(r.Code, EXIT_WARNING) << r.Err;
  EXPECT_TRUE(Has(r.Err, "Error: Errors encountered while performing the operation\n"
                         "See the lines above for more details")) << r.Err;
  EXPECT_FALSE(Has(r.Err, "information window")) << r.Err;
}

TEST_F(SfxLinuxTest, ExistingFilesWithoutATerminal) {
  Input("file.txt", "new");
  Make("Overwrite=1\n");
  fs::create_directories(Dir.Path / "out");
  struct Case {
    const char* Options;
    const char* Content;
  };
  // The script says replace; the user's option wins.
  const Case cases[] = {
      {"", "new"},
      {"--skip-existing", "old"},
      {"--overwrite", "new"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Options);
    WriteFile(Dir.File("out/file.txt"), TextBytes("old"));
    Result r = Run(std::string("--target out ") + c.Options);
    EXPECT_LE(r.Code, EXIT_WARNING) << r.Err;
    EXPECT_EQ(Text(Dir.File("out/file.txt")), c.Content);
  }
  // Without the script's answer and without a terminal: kept, and said so.
  Make("");
  WriteFile(Dir.File("out/file.txt"), TextBytes("old"));
  Result r = Run("--target out");
  EXPECT_EQ(Text(Dir.File("out/file.txt")), "old");
  EXPECT_TRUE(Has(r.Err, "--overwrite")) << r.Err;
}

TEST_F(SfxLinuxTest, Licence) {
  Input("a.txt", "alpha");
  SetupProgram();
  Make("License=Terms\n{\nYou agree to everything.\n}\nSetup=setup.sh\n");
  struct Case {
    const char* Options;
    int Code;
  };
  const Case cases[] = {
      {"", EXIT_USER_BREAK},
      {"-s", EXIT_USER_BREAK},
      {"--quiet", EXIT_USER_BREAK},
      {"--accept", EXIT_OK},
      {"-s --accept", EXIT_OK},
      {"--quiet --accept", EXIT_OK},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Options);
    std::string target = "l";
    target += std::to_string(n++);
    Result r = Run("--target " + target + " " + c.Options);
    EXPECT_EQ(r.Code, c.Code) << r.Err;
    bool extracted = c.Code == EXIT_OK;
    EXPECT_EQ(Exists(target + "/a.txt"), extracted);
    EXPECT_EQ(Exists(target + "/setup.log"), extracted);
    if (!extracted) {
      EXPECT_TRUE(Has(r.Err, "--accept")) << r.Err;
    }
  }
}

TEST_F(SfxLinuxTest, HostileNamesStayInTheTarget) {
  Bytes module = ReadFile(KIVSFX_LINUX_PATH);
  std::string outside = Dir.File("outside");
  std::string absolute = outside + "/abs.txt";
  {
    FileVolumes files(Dir.File("evil.run").c_str(), false);
    ArchiveWriter writer(&files);
    WriterOptions options;
    options.Module = module.data();
    options.ModuleSize = module.size();
    ASSERT_TRUE(writer.Begin(options));
    const char* names[] = {"..\\..\\up.txt", "../dotdot.txt", "sub\\..\\..\\mid.txt",
                           absolute.c_str(), "ok.txt"};
    Bytes data = TextBytes("x");
    for (const char* name : names) {
      EntryInfo info;
      info.Name = name;
      ASSERT_TRUE(writer.AddEntry(info, data.data(), data.size()));
    }
    ASSERT_TRUE(writer.Finish());
  }
  ASSERT_EQ(chmod(Dir.File("evil.run").c_str(), 0755), 0);
  fs::create_directories(Dir.Path / "deep/target");
  Result r = Run("--target deep/target --quiet", "evil.run");
  EXPECT_LE(r.Code, EXIT_WARNING) << r.Err;
  EXPECT_TRUE(Exists("deep/target/ok.txt"));
  for (const char* name : {"up.txt", "dotdot.txt", "mid.txt", "deep/up.txt", "deep/dotdot.txt",
                           "deep/mid.txt", "../up.txt"})
    EXPECT_FALSE(Exists(name)) << name;
  EXPECT_FALSE(fs::exists(absolute));
  // Whatever is made, is made below the target.
  for (const auto& entry : fs::recursive_directory_iterator(Dir.Path)) {
    std::string path = entry.path().string();
    if (entry.is_regular_file() && path.find("/deep/") != std::string::npos) {
      EXPECT_NE(path.find("/deep/target/"), std::string::npos) << path;
    }
  }
}

TEST_F(SfxLinuxTest, FilesFollowTheUmask) {
  Input("dir/f.txt", "f");
  Make("");
  struct Case {
    const char* Umask;
    unsigned File, Folder;
  };
  for (const Case& c : {Case{"077", 0600, 0700}, Case{"022", 0644, 0755}}) {
    SCOPED_TRACE(c.Umask);
    std::string target = std::string("u") + c.Umask;
    Result r = Shell(std::string("umask ") + c.Umask + " && ./pkg.run --quiet --target " + target);
    ASSERT_EQ(r.Code, EXIT_OK) << r.Err;
    struct stat file, folder;
    ASSERT_EQ(stat(Dir.File(target + "/dir/f.txt").c_str(), &file), 0);
    ASSERT_EQ(stat(Dir.File(target + "/dir").c_str(), &folder), 0);
    EXPECT_EQ(file.st_mode & 0777, c.File);
    EXPECT_EQ(folder.st_mode & 0777, c.Folder);
  }
}

// The programs a package carries (not only its Setup) keep their execute
// bits, and a file that had none gets none.
TEST_F(SfxLinuxTest, InstalledProgramsKeepTheirModes) {
  Input("bin/tool", "#!/bin/sh\necho tool ran \"$1\"\n");
  Input("bin/notes.txt", "not a program");
  ASSERT_EQ(chmod(Dir.File("in/bin/tool").c_str(), 0755), 0);
  ASSERT_EQ(chmod(Dir.File("in/bin/notes.txt").c_str(), 0640), 0);
  Make("");
  Result r = Shell("umask 022 && ./pkg.run --quiet --target out");
  ASSERT_EQ(r.Code, EXIT_OK) << r.Err;
  Result ran = Shell("timeout 20 out/bin/tool ok");
  EXPECT_EQ(ran.Code, 0) << ran.Err;
  EXPECT_EQ(ran.Out, "tool ran ok\n");
  struct stat st;
  ASSERT_EQ(stat(Dir.File("out/bin/notes.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(SfxLinuxTest, PackageInAReadOnlyPlace) {
  Input("a.txt", "alpha");
  Make("");
  fs::create_directories(Dir.Path / "ro");
  fs::rename(Dir.Path / "pkg.run", Dir.Path / "ro/pkg.run");
  // A read-only mount where the system lets us make one (root), else a
  // folder without write and read permission (which binds users, not root).
  bool mounted = Shell("mount --bind ro ro && mount -o remount,bind,ro ro").Code == 0;
  if (!mounted) {
    ASSERT_EQ(chmod(Dir.File("ro").c_str(), 0111), 0);
  }
  Result r = Run("--quiet --target out", "ro/pkg.run");
  EXPECT_EQ(r.Code, EXIT_OK) << r.Err;
  EXPECT_EQ(Text(Dir.File("out/a.txt")), "alpha");
  Result check = Run("--check", "ro/pkg.run");
  EXPECT_EQ(check.Code, EXIT_OK) << check.Err;
  if (mounted) Shell("umount ro");
  chmod(Dir.File("ro").c_str(), 0755);
}

TEST_F(SfxLinuxTest, TargetThatCannotBeMade) {
  Input("a.txt", "alpha");
  Make("");
  WriteFile(Dir.File("plain"), TextBytes("a file"));
  Result r = Run("--target plain/sub");
  EXPECT_EQ(r.Code, EXIT_WARNING) << r.Err;
  EXPECT_TRUE(Has(r.Err, "not accessible")) << r.Err;
}

TEST_F(SfxLinuxTest, TempModeRunsSetupInAPrivateFolderThenRemovesIt) {
  Input("a.txt", "alpha");
  Input("setup.sh", "#!/bin/sh\npwd > \"$SFX_TEST_LOG\"\nls >> \"$SFX_TEST_LOG\"\n");
  Make("TempMode\nSetup=setup.sh\n");
  fs::create_directories(Dir.Path / "tmp");
  Result r = Shell("TMPDIR='" + Dir.File("tmp") + "' SFX_TEST_LOG='" + Dir.File("log.txt") +
                   "' timeout 60 ./pkg.run -s");
  EXPECT_EQ(r.Code, EXIT_OK) << r.Err;
  std::string log = Text(Dir.File("log.txt"));
  EXPECT_EQ(log.rfind(fs::canonical(Dir.Path / "tmp").string() + "/kivsfx.", 0), 0u) << log;
  EXPECT_TRUE(Has(log, "a.txt")) << log;
  EXPECT_TRUE(fs::is_empty(Dir.Path / "tmp"));
}

// TempMode's folder is removed however the run ends: a declined question, a
// SIGTERM, SIGHUP or SIGINT while the Setup program runs (passed on to it);
// a signal ends the module as it ends a program (Ctrl-C: the cancel code).
TEST_F(SfxLinuxTest, TempModeFolderGoesOnEveryWayOut) {
  Input("a.txt", "alpha");
  Input("setup.sh", "#!/bin/sh\necho started > \"$SFX_TEST_LOG\"\nexec sleep 30\n");
  fs::create_directories(Dir.Path / "tmp");
  std::string environment = "TMPDIR='" + Dir.File("tmp") + "' SFX_TEST_LOG='" + Dir.File("log.txt") + "'";

  Make("TempMode=Install now?\nSetup=setup.sh\n");
  Result declined = Shell(environment + " timeout 60 ./pkg.run");
  EXPECT_EQ(declined.Code, EXIT_USER_BREAK) << declined.Err;
  EXPECT_TRUE(fs::is_empty(Dir.Path / "tmp"));
  EXPECT_FALSE(Exists("log.txt"));

  Make("TempMode\nSetup=setup.sh\n");
  struct Case {
    const char* Signal;
    int Status;
  };
  for (const Case& c : {Case{"TERM", 128 + SIGTERM}, Case{"HUP", 128 + SIGHUP},
                        Case{"INT", EXIT_USER_BREAK}}) {
    SCOPED_TRACE(c.Signal);
    fs::remove(Dir.File("log.txt"));
    // The module in the background; once its Setup program has started, the
    // signal. The status is the one the shell sees.
    // (A watchdog instead of timeout(1), which would take the signal.)
    Result r = Shell(environment + " ./pkg.run -s & pid=$!; (sleep 60; kill -KILL $pid) & dog=$!; "
                     "i=0; while [ ! -s log.txt ] && [ $i -lt 400 ]; do sleep 0.05; i=$((i+1)); done; "
                     "kill -" + c.Signal + " $pid; wait $pid; status=$?; kill $dog; "
                     "echo \"status $status\"");
    EXPECT_TRUE(Exists("log.txt"));
    EXPECT_TRUE(Has(r.Out, "status " + std::to_string(c.Status))) << r.Out << r.Err;
    EXPECT_TRUE(fs::is_empty(Dir.Path / "tmp"));
  }
}

// Without a folder of its own TempMode fails, with a message and an exit
// code, and extracts nothing anywhere (no fixed name under /tmp is taken).
TEST_F(SfxLinuxTest, TempModeWithoutATemporaryFolderFails) {
  Input("a.txt", "alpha");
  Make("TempMode\n");
  WriteFile(Dir.File("plain"), TextBytes("a file, no folder"));
  bool fixedBefore = fs::exists("/tmp/KivSFX0");
  for (const char* tmpdir : {"plain", "missing/folder"}) {
    SCOPED_TRACE(tmpdir);
    Result r = Shell(std::string("TMPDIR='") + Dir.File(tmpdir) + "' timeout 60 ./pkg.run -s");
    EXPECT_EQ(r.Code, EXIT_CREATE) << r.Err;
    EXPECT_TRUE(Has(r.Err, "Cannot make a temporary folder")) << r.Err;
    EXPECT_FALSE(Exists("a.txt"));
    EXPECT_EQ(fs::exists("/tmp/KivSFX0"), fixedBefore);
    EXPECT_FALSE(Exists("missing"));
  }
}

// --info tells what the package is and would do, and does none of it.
TEST_F(SfxLinuxTest, InfoShowsThePackageAndDoesNothing) {
  Input("a.txt", std::string(1000, 'a'));
  Input("sub/b.txt", "beta");
  SetupProgram();
  std::string unpacked = std::to_string(1000 + 4 + fs::file_size(Dir.Path / "in/setup.sh"));
  struct Case {
    const char* Script;
    const char* Options;
    std::vector<std::string> Shown;
  };
  const Case cases[] = {
      {"Title=Demo tool\nText=Hello <b>you</b>\nPath=/opt/demo\nSetup=setup.sh --go\n", "",
       {"Title: Demo tool\n", "Text:\n  Hello you\n", "Destination: /opt/demo\n", "Licence: none\n",
        "Size: 3 files, 1 folders, " + unpacked + " bytes unpacked", "Script:\n  Title=Demo tool\n",
        "  Setup=setup.sh --go\n"}},
      {"Title=Demo\nPath=/opt/demo\n", "--target elsewhere",
       {"Destination: elsewhere\n"}},
      {"TempMode\nLicense=Terms\n{\nAgree.\n}\nSetup=setup.sh\n", "",
       {"Title: \n", "Destination: a temporary folder, removed after the run",
        "Licence: yes", "Script:\n  TempMode\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Script);
    Make(c.Script);
    fs::create_directories(Dir.Path / "tmp");
    Result r = Shell("TMPDIR='" + Dir.File("tmp") + "' timeout 60 ./pkg.run --info " + c.Options);
    EXPECT_EQ(r.Code, EXIT_OK) << r.Err;
    for (const std::string& part : c.Shown) EXPECT_TRUE(Has(r.Out, part)) << part << "\n" << r.Out;
    EXPECT_FALSE(Exists("a.txt") || Exists("setup.log") || Exists("elsewhere"));
    EXPECT_TRUE(fs::is_empty(Dir.Path / "tmp"));
  }
}

// A TempMode package: --target DIR extracts there, runs Setup there and
// keeps it; --keep and --noexec keep the temporary folder and say where it
// is; the options of makeself's own design are taken and change nothing.
TEST_F(SfxLinuxTest, TempModeTargetKeepAndNoexec) {
  Input("a.txt", "alpha");
  SetupProgram(0);
  Make("TempMode\nSetup=setup.sh\n");
  struct Case {
    const char* Options;
    const char* Target;  // null: the temporary folder
    bool SetupRuns;
    bool Kept;
  };
  const Case cases[] = {
      {"--target t1", "t1", true, true},
      {"-dt2 --noexec", "t2", false, true},
      {"--target t3 --keep", "t3", true, true},
      {"--keep", nullptr, true, true},
      {"--noexec", nullptr, false, true},
      {"", nullptr, true, false},
      {"--nox11 --nochown --nodiskspace --noprogress", nullptr, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Options);
    fs::remove_all(Dir.Path / "tmp");
    fs::create_directories(Dir.Path / "tmp");
    Result r = Shell("TMPDIR='" + Dir.File("tmp") + "' timeout 60 ./pkg.run " + c.Options);
    EXPECT_EQ(r.Code, EXIT_OK) << r.Err;
    std::string folder;
    if (c.Target != nullptr) {
      folder = Dir.File(c.Target);
      EXPECT_TRUE(fs::is_empty(Dir.Path / "tmp"));
    } else if (c.Kept) {
      // tmp/kivsfx.XXXXXX/KivSFX0, as the run says.
      for (const auto& e : fs::directory_iterator(Dir.Path / "tmp")) folder = e.path() / "KivSFX0";
      EXPECT_TRUE(Has(r.Err, "The files are kept in " + folder)) << r.Err;
    } else {
      EXPECT_TRUE(fs::is_empty(Dir.Path / "tmp"));
      EXPECT_FALSE(Has(r.Err, "kept")) << r.Err;
      continue;
    }
    EXPECT_EQ(Text(folder + "/a.txt"), "alpha");
    EXPECT_EQ(fs::exists(folder + "/setup.log"), c.SetupRuns);
    if (c.SetupRuns) {
      EXPECT_EQ(Text(folder + "/setup.log").rfind(fs::canonical(folder).string() + " ", 0), 0u);
    }
  }
}

// --confirm without a terminal: the files are installed, the Setup program
// is not run, and the run says so (the question has no one to answer it).
TEST_F(SfxLinuxTest, ConfirmWithoutATerminalRunsNoSetup) {
  Input("a.txt", "alpha");
  SetupProgram(7);
  Make("Setup=setup.sh\n");
  Result r = Run("--target out --confirm");
  EXPECT_EQ(r.Code, EXIT_OK) << r.Err;
  EXPECT_TRUE(Exists("out/a.txt"));
  EXPECT_FALSE(Exists("out/setup.log"));
  EXPECT_TRUE(Has(r.Err, "not run: --confirm needs a terminal")) << r.Err;
}

// A package cut short (a download that stopped) at any offset: inside the
// module, at the archive's marker, inside headers, inside data. The module
// and kivpack's list and test end by themselves with a non-zero exit code
// and a message; nothing dies by a signal. A cut inside the module is seen
// by the module's first instructions (apps/kivsfx-linux/entry_check.cpp);
// cuts before them leave no program the system can start (the shell says
// so: exit 126 or 127). The one gap: a cut inside those instructions
// themselves, which nothing can run; it is left out here.
TEST_F(SfxLinuxTest, CutPackagesEndWithAMessage) {
  Input("a.txt", std::string(3000, 'a') + "tail");
  Input("b.txt", "beta");
  Make("Title=Cut\nText=hello\n");
  Bytes package = ReadFile(Dir.File("pkg.run"));
  Bytes module = ReadFile(KIVSFX_LINUX_PATH);
  ASSERT_GT(package.size(), module.size());
  // The entry check: from the entry point to the end of its message.
  uint64_t entry = 0;
  for (int i = 7; i >= 0; i--) entry = entry << 8 | module[24 + i];
  size_t checkStart = size_t(entry - 0x400000);
  std::string last = "Download a complete copy and run it again.\n";
  size_t checkEnd = Find(module, last);
  ASSERT_NE(checkEnd, std::string::npos);
  checkEnd += last.size();
  ASSERT_LT(checkStart, checkEnd);
  ASSERT_LT(checkEnd - checkStart, 512u);

  // The ends of the archive's blocks (a common header: CRC 2, type 1, flags
  // 2, size 2; file and sub-blocks, and any with flag 0x8000, have a data
  // size of 4 after it). A cut right at one leaves a whole, shorter archive:
  // the module's install walks to the end block first and refuses it, while
  // kivpack's list and test read what is there (no line, exit 0 or 1 for no
  // entries). For those two only the end by itself is asked there.
  std::set<size_t> blockEnds;
  for (size_t at = module.size(); at + 7 <= package.size();) {
    uint32_t headSize = package[at + 5] | package[at + 6] << 8;
    uint32_t flags = package[at + 3] | package[at + 4] << 8;
    uint64_t dataSize = 0;
    uint8_t type = package[at + 2];
    if (((flags & 0x8000) != 0 || type == 0x74 || type == 0x7A) && at + 11 <= package.size())
      dataSize = uint64_t(package[at + 7]) | uint64_t(package[at + 8]) << 8 |
                 uint64_t(package[at + 9]) << 16 | uint64_t(package[at + 10]) << 24;
    if (headSize < 7) break;
    // A cut inside the end block leaves every entry whole: read as whole too.
    if (type == 0x7B)
      for (size_t in = at; in < at + headSize; in++) blockEnds.insert(in);
    at += headSize + dataSize;
    blockEnds.insert(at);
  }
  ASSERT_GE(blockEnds.size(), 4u);

  // Every offset of the ELF and program headers and around the entry check,
  // a stride through the module, every offset of the archive (kivpack's list
  // and test every fourth).
  std::vector<size_t> offsets;
  // (From 1: an empty file is an empty shell script to the shell.)
  for (size_t at = 1; at < checkStart; at += at < 64 ? 1 : 5) offsets.push_back(at);
  for (size_t at = checkEnd; at < checkEnd + 64; at++) offsets.push_back(at);
  for (size_t at = checkEnd + 64; at < module.size() - 64; at += 997) offsets.push_back(at);
  for (size_t at = module.size() - 64; at < package.size(); at++) offsets.push_back(at);
  int checked = 0;
  for (size_t at : offsets) {
    SCOPED_TRACE("cut at " + std::to_string(at) + " of " + std::to_string(package.size()));
    WriteFile(Dir.File("cut.run"), Bytes(package.begin(), package.begin() + at));
    ASSERT_EQ(chmod(Dir.File("cut.run").c_str(), 0755), 0);
    std::vector<std::string> commands = {"timeout -s KILL 20 ./cut.run --quiet --target out"};
    if (at >= module.size() && at % 4 == 0) {
      commands.push_back("timeout -s KILL 20 '" KIVPACK_PATH "' list cut.run");
      commands.push_back("timeout -s KILL 20 '" KIVPACK_PATH "' test cut.run");
    }
    bool wholeBlocks = blockEnds.count(at) != 0;
    for (const std::string& command : commands) {
      Result r = Shell(command);
      EXPECT_LT(r.Code, 128) << command << "\n" << r.Err;
      EXPECT_NE(r.Code, 124) << command;
      if (!wholeBlocks || command == commands[0]) {
        EXPECT_NE(r.Code, 0) << command;
        EXPECT_FALSE(r.Err.empty()) << command << " exit " << r.Code;
      }
      checked++;
    }
    fs::remove_all(Dir.Path / "out");
    if (HasFailure()) break;
  }
  EXPECT_GT(checked, 400);
}

// Runs the package on a pseudo-terminal (python's pty module): each
// prompt text in prompts is answered with the answer at the same place.
// The screen's bytes come back in Out.
class SfxTerminalTest : public SfxLinuxTest {
 protected:
  void SetUp() override {
    if (std::system("command -v python3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "no python3";
    WriteFile(Dir.File("drive.py"), TextBytes(R"PY(
import os, pty, select, signal, sys, time
args = sys.argv[1:sys.argv.index("--")]
pairs = sys.argv[sys.argv.index("--") + 1:]
answers = [(pairs[i].encode(), pairs[i + 1].encode() + b"\n") for i in range(0, len(pairs), 2)]
pid, fd = pty.fork()
if pid == 0:
    os.execv(args[0], args)
seen = b""
position = 0
deadline = time.time() + 60
while True:
    if time.time() > deadline:
        # A question nobody answers: the run is stopped, and fails.
        os.kill(pid, signal.SIGKILL)
        break
    if not select.select([fd], [], [], 1)[0]:
        continue
    try:
        chunk = os.read(fd, 4096)
    except OSError:
        break
    if not chunk:
        break
    seen += chunk
    if answers:
        found = seen.find(answers[0][0], position)
        if found >= 0:
            position = found + len(answers[0][0])
            # The terminal's mode is set after the prompt is written.
            time.sleep(0.3)
            os.write(fd, answers[0][1])
            answers.pop(0)
_, status = os.waitpid(pid, 0)
sys.stdout.write(seen.decode("utf-8", "replace"))
sys.exit(os.WEXITSTATUS(status) if os.WIFEXITED(status) else 99)
)PY"));
  }
  Result Drive(const std::string& args, const std::string& answers,
               const std::string& environment = "") {
    return Shell(environment + " python3 drive.py ./pkg.run " + args + " -- " + answers);
  }
};

TEST_F(SfxTerminalTest, PasswordReplaceAndProgress) {
  // The bar names the entry in full: Greek is beyond the ANSI code page.
  Input("Ωμέγα.bin", std::string(300000, 'z'));
  Input("file.txt", "new");
  Make("", "-p right");
  fs::create_directories(Dir.Path / "out");
  WriteFile(Dir.File("out/file.txt"), TextBytes("old"));
  Result r = Drive("--target out", "'Install now' '' 'Password for' right '[c]ancel: ' y");
  EXPECT_EQ(r.Code, EXIT_OK) << r.Out << r.Err;
  EXPECT_TRUE(Has(r.Out, "Password for")) << r.Out;
  EXPECT_TRUE(Has(r.Out, "file.txt exists")) << r.Out;
  EXPECT_TRUE(Has(r.Out, "\r[#") && Has(r.Out, "% Ωμέγα.bin")) << r.Out;
  EXPECT_FALSE(Has(r.Out, "right")) << "the password was echoed";
  EXPECT_EQ(Text(Dir.File("out/file.txt")), "new");
  EXPECT_EQ(ReadFile(Dir.File("out/Ωμέγα.bin")).size(), 300000u);

  // Answered No.
  fs::remove(Dir.File("out/Ωμέγα.bin"));
  WriteFile(Dir.File("out/file.txt"), TextBytes("old"));
  Result no = Drive("--target out", "'Install now' '' 'Password for' right '[c]ancel: ' n");
  EXPECT_EQ(no.Code, EXIT_OK) << no.Out;
  EXPECT_EQ(Text(Dir.File("out/file.txt")), "old");
}

// The longest password the key takes, typed at the question.
TEST_F(SfxTerminalTest, LongestKeyPasswordTypedAtThePrompt) {
  std::string password;
  for (size_t i = 0; i < PASSWORD_KEY_UNITS; i++) password += char('a' + i % 26);
  Input("secret.txt", "hidden");
  Make("", "--password=" + password);
  Result r = Drive("--target out", "'Install now' '' 'Password for' " + password);
  EXPECT_EQ(r.Code, EXIT_OK) << r.Out << r.Err;
  EXPECT_EQ(Text(Dir.File("out/secret.txt")), "hidden");
}

TEST_F(SfxTerminalTest, LicenceThroughThePager) {
  Input("a.txt", "alpha");
  Make("License=Terms\n{\nYou agree to <b>everything</b>.\n}\n");
  struct Case {
    const char* Answer;
    int Code;
  };
  int n = 0;
  for (const Case& c : {Case{"n", EXIT_USER_BREAK}, Case{"", EXIT_USER_BREAK}, Case{"y", EXIT_OK}}) {
    SCOPED_TRACE(c.Answer);
    std::string target = "l";
    target += std::to_string(n++);
    Result r = Drive("--target " + target,
                     std::string("'accept the licence?' '") + c.Answer + "' 'Install now' ''",
                     "PAGER=cat");
    EXPECT_EQ(r.Code, c.Code) << r.Out;
    EXPECT_TRUE(Has(r.Out, "You agree to everything.")) << r.Out;
    EXPECT_EQ(Exists(target + "/a.txt"), c.Code == EXIT_OK);
  }
}

// The start screen: title, text and destination, then the question. Enter
// or y installs, n cancels with the cancel code, another folder typed there
// is the destination (asked about again). A silent switch shows nothing and
// asks nothing.
TEST_F(SfxTerminalTest, StartScreenAsksBeforeInstalling) {
  Input("a.txt", "alpha");
  Make("Title=Demo\nText=Hello <b>you</b>\nPath=first\nOverwrite=1\n");
  struct Case {
    const char* Options;
    const char* Answers;
    int Code;
    const char* Installed;  // the folder that gets a.txt, or null
    bool Asked;
  };
  const Case cases[] = {
      {"", "'Install now' ''", EXIT_OK, "first", true},
      {"", "'Install now' y", EXIT_OK, "first", true},
      {"", "'Install now' n", EXIT_USER_BREAK, nullptr, true},
      {"", "'Install now' second 'Destination: second' ''", EXIT_OK, "second", true},
      {"", "'Install now' '$HOME/third' 'Install now' y", EXIT_OK, "home/third", true},
      {"--target fourth", "'Install now' ''", EXIT_OK, "fourth", true},
      {"-s", "", EXIT_OK, "first", false},
      {"--quiet", "", EXIT_OK, "first", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Options) + " / " + c.Answers);
    for (const char* folder : {"first", "second", "home", "fourth"})
      fs::remove_all(Dir.Path / folder);
    fs::create_directories(Dir.Path / "home");
    Result r = Drive(c.Options, c.Answers, "HOME='" + Dir.File("home") + "'");
    EXPECT_EQ(r.Code, c.Code) << r.Out;
    EXPECT_EQ(Has(r.Out, "Install now?"), c.Asked) << r.Out;
    if (c.Asked) {
      EXPECT_TRUE(Has(r.Out, "== Demo ==") && Has(r.Out, "Hello you")) << r.Out;
      // The destination is shown before the question.
      size_t shown = r.Out.find("Destination: ");
      EXPECT_LT(shown, r.Out.find("Install now?")) << r.Out;
    }
    for (const char* folder : {"first", "second", "home/third", "fourth"})
      EXPECT_EQ(Exists(std::string(folder) + "/a.txt"),
                c.Installed != nullptr && strcmp(folder, c.Installed) == 0)
          << folder;
  }
}

// --confirm on a terminal: the Setup program runs after a yes only.
TEST_F(SfxTerminalTest, ConfirmAsksBeforeSetup) {
  Input("a.txt", "alpha");
  SetupProgram(0);
  Make("Setup=setup.sh one\n");
  int n = 0;
  for (const char* answer : {"y", "", "n"}) {
    SCOPED_TRACE(answer);
    std::string target = "c" + std::to_string(n++);
    Result r = Drive("--confirm --target " + target,
                     std::string("'Install now' '' 'setup.sh one?' '") + answer + "'");
    EXPECT_EQ(r.Code, EXIT_OK) << r.Out;
    EXPECT_TRUE(Exists(target + "/a.txt"));
    EXPECT_EQ(Exists(target + "/setup.log"), strcmp(answer, "n") != 0) << r.Out;
  }
}

// The bar counts the archive's bytes, not the module's before them: on a
// package whose archive is not much larger than the module, it starts near
// its beginning and ends at 100. --noprogress draws none.
TEST_F(SfxTerminalTest, ProgressFollowsTheArchive) {
  std::string random;
  uint32_t seed = 12345;
  for (int i = 0; i < 600000; i++) {
    seed = seed * 1103515245u + 12345u;
    random += char(seed >> 24);
  }
  Input("random.bin", random);
  Make("", "-m store");
  Result r = Drive("-s --target out", "");
  EXPECT_EQ(r.Code, EXIT_OK) << r.Out;
  std::vector<int> percents;
  for (size_t at = r.Out.find("\r["); at != std::string::npos; at = r.Out.find("\r[", at + 1)) {
    size_t close = r.Out.find("] ", at);
    if (close == std::string::npos) break;
    percents.push_back(atoi(r.Out.c_str() + close + 2));
  }
  ASSERT_GE(percents.size(), 3u) << r.Out;
  EXPECT_LT(percents.front(), 20) << r.Out;
  EXPECT_EQ(percents.back(), 100);
  EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));

  Result quiet = Drive("-s --noprogress --target out2", "");
  EXPECT_EQ(quiet.Code, EXIT_OK) << quiet.Out;
  EXPECT_FALSE(Has(quiet.Out, "\r[")) << quiet.Out;
  EXPECT_EQ(ReadFile(Dir.File("out2/random.bin")).size(), random.size());
}

#endif  // KIVSFX_LINUX_PATH

}  // namespace
