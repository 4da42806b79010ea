#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/error_state.h"
#include "platform/memory.h"
#include "shell/core/command_line.h"
#include "shell/core/install_flow.h"
#include "shell/core/shell_services.h"

namespace {

// The start dialog, the system and the prompts, recording what the core
// asks of them. Dialog messages sent back (IDOK from set-up or shutdown)
// go straight into the flow, as SendMessage would.
struct FakeShell : FlowHost, PaneHost {
  std::vector<std::string> Events;
  InstallFlow* Flow = nullptr;
  std::string Comment;
  std::string Destination;
  std::string Current = "C:\\Start";
  bool LicenseAccepted = true;
  bool AnswerYes = true;
  uint32_t CreateError = 0, CurrentError = 0, ProbeError = 0;
  int ChildCode = 0;  // the exit code of the elevated copy
  int NtMajor = 6;
  bool RelaunchStarts = true;
  std::function<void()> Extraction;
  // What the engine reports as encrypted entries that failed their CRC.
  int EncryptedCrcFailures = 0;
  uint32_t Tick = 1000;
  bool Window = true;
  bool Visible = true;
  std::vector<int> ReplaceChoices;
  std::vector<bool> RenameResults;
  bool PasswordOk = true;
  std::string Typed;
  uint32_t SystemError = 0;
  std::function<void()> Pump;
  int Waits = 0;

  void Add(const std::string& event) { Events.push_back(event); }
  bool Has(const std::string& event) const {
    for (const std::string& e : Events)
      if (e == event) return true;
    return false;
  }

  // ScriptHost
  bool ExpandEnvironment(const char*, char*, size_t) override { return false; }
  bool ReadProgramFilesDir(char*, size_t) override { return false; }
  bool ReadSavedDestination(const char*, char*, size_t) override { return false; }
  void WriteSavedDestination(const char* name, const char* folder) override {
    Add(std::string("save ") + folder);
  }
  // TempMode's folder: none at all, or every name taken.
  bool NoTempFolder = false;
  bool EveryNameTaken = false;
  bool TempFolder(char* out, size_t size) override {
    snprintf(out, size, "C:\\Temp\\");
    return !NoTempFolder;
  }
  bool NameExists(const char*) override { return EveryNameTaken; }
  void SetTitle(void* window, const char* title) override {
    Add(std::string("title ") + (window == this ? "" : "licence ") + title);
  }
  void ShowDestination(const char* folder) override {
    Destination = folder;
    Add(std::string("destination ") + folder);
  }
  void AddDestinationChoice(const char*) override {}
  bool AskYesNo(void*, const char* question, const char*) override {
    Add(std::string("ask ") + question);
    return AnswerYes;
  }
  void EndStartDialog(int result) override { Add("end " + std::to_string(result)); }
  void DeleteMatching(const char* mask) override { Add(std::string("delete ") + mask); }
  ProgramOutcome RunProgram(char* line, bool presetup) override {
    Add(std::string(presetup ? "presetup " : "setup ") + line);
    return ProgramOutcome();
  }
  void CreateShortcut(const ScriptFields& fields) override {
    Add(std::string("shortcut ") + fields.Field[1]);
  }

  // FlowHost
  char* ReadComment(size_t& length) override {
    length = Comment.size();
    if (Comment.empty()) return nullptr;
    char* copy = static_cast<char*>(Alloc(length + 1));
    memcpy(copy, Comment.c_str(), length + 1);
    return copy;
  }
  void CurrentFolder(char* out, size_t size) override { snprintf(out, size, "%s", Current.c_str()); }
  void ShowText(const char* text) override { Add(std::string("text ") + text); }
  int RunLicenseDialog() override {
    const char* licence = Flow->RunLicensePass(nullptr);
    if (licence == nullptr) return 1;
    Add(std::string("licence ") + licence);
    Flow->ReleaseLicense();
    return LicenseAccepted ? 1 : 0;
  }
  void EnableDestination(bool on) override { Add(on ? "destination on" : "destination off"); }
  void EnableBrowse(bool on) override { Add(on ? "browse on" : "browse off"); }
  void EnableInstall(bool on) override { Add(on ? "install on" : "install off"); }
  void StartInstall(bool synchronous) override {
    Add(synchronous ? "install sent" : "install posted");
    if (synchronous) Flow->Install();
  }
  void ReadDestination(char* out, size_t size) override {
    snprintf(out, size, "%s", Destination.c_str());
  }
  void ClearPane() override { Add("clear pane"); }
  void FocusPane() override {}
  uint32_t CreateFolderPath(const char*) override { return CreateError; }
  // Entering a folder makes it the current one; a relative name is taken
  // below the folder current before.
  uint32_t SetCurrentFolder(const char* folder) override {
    if (CurrentError != 0) return CurrentError;
    Add(std::string("enter ") + folder);
    bool absolute = folder[0] == '\\' || (folder[0] != 0 && folder[1] == ':');
    Current = absolute ? std::string(folder) : Current + "\\" + folder;
    return 0;
  }
  uint32_t CreateProbe(const char* name) override {
    Add(std::string("probe ") + name);
    return ProbeError;
  }
  int WindowsNtMajor() override { return NtMajor; }
  uint32_t TickCount() override { return Tick; }
  bool RelaunchElevated(const char* params) override {
    Add(std::string("runas ") + params);
    return RelaunchStarts;
  }
  void ShowMessageBox(const char* text, const char* caption, unsigned flags) override {
    Add(std::string("box ") + caption + ": " + text);
  }
  void LogLine(const char* text) override { Add(std::string("log ") + text); }
  // What the flow handed the engine (wide destination as ASCII).
  struct Handed {
    std::string Archive, Dest, DestW, Password;
    bool HasPassword = false;
  } Request;
  int RunExtraction(ExtractRequest& request) override {
    Add("extract");
    Request.Archive = request.ArchivePath != nullptr ? request.ArchivePath : "";
    Request.Dest = request.DestPath != nullptr ? request.DestPath : "";
    Request.DestW.clear();
    for (const WideChar* w = request.DestPathW; w != nullptr && *w != 0; w++)
      Request.DestW += char(*w);
    Request.HasPassword = request.Password != nullptr;
    Request.Password = Request.HasPassword ? request.Password : "";
    if (Extraction) Extraction();
    request.EncryptedCrcFailures = EncryptedCrcFailures;
    return ErrorState::Code;
  }
  void SetInstallLabel(const char* text) override { Add(std::string("label ") + text); }
  void RemoveTempFolder() override { Add("remove temp"); }
  int WaitForChild() override {
    Add("wait child");
    return ChildCode;
  }

  // PaneHost
  bool HasWindow() override { return Window; }
  void BeginLog() override { Add("log begins"); }
  void AppendLine(bool isError, const char* text) override {
    Add(std::string(isError ? "error " : "line ") + text);
  }
  void SetProgress(int percent) override { Add("progress " + std::to_string(percent)); }
  void PumpMessages() override {
    if (Pump) Pump();
  }
  void WaitForMessages() override { Waits++; }
  uint32_t LastError() override { return SystemError; }
  void SetLastError(uint32_t code) override { SystemError = code; }
  int RunReplaceDialog(const char* name, uint64_t, uint32_t) override {
    Add(std::string("replace? ") + name);
    int choice = ReplaceChoices.front();
    ReplaceChoices.erase(ReplaceChoices.begin());
    return choice;
  }
  bool RunRenameDialog(char* name) override {
    bool ok = RenameResults.front();
    RenameResults.erase(RenameResults.begin());
    if (ok) strcpy(name, "renamed.txt");
    return ok;
  }
  bool RunNextVolumeDialog(char*) override { return false; }
  bool RunPasswordDialog(bool owned, const char* name, char* typed) override {
    Add(std::string(owned ? "password? " : "password (no owner)? ") + name);
    snprintf(typed, PasswordText::SIZE, "%s", Typed.c_str());
    return PasswordOk;
  }
  bool MainWindowVisible() override { return Visible; }
  void ClearAttributes(const char* name) override { Add(std::string("attributes ") + name); }
  bool AskRetryWrite(const char*) override { return false; }
  void ShowMainWindow() override { Add("show window"); }
  void PressInstall() override {
    Add("install pressed");
    Flow->Install();
  }
};

// One run of the module: settings from a command line, the flow and the
// engine services over one fake.
struct ModuleRun {
  SfxSettings Settings;
  ShellState State;
  FakeShell Shell;
  InstallFlow Flow{Settings, State, Shell};
  ShellServices Services{Settings, State, Shell};

  explicit ModuleRun(const char* commandLine = "sfx.exe", const std::string& comment = "") {
    ErrorState::Reset();
    ParseCommandLine(commandLine, Settings);
    Shell.Comment = comment;
    Shell.Flow = &Flow;
    SetEngineServices(&Services);
  }
  ~ModuleRun() { SetEngineServices(nullptr); }
  void SetUp() {
    Flow.SetUp(&Shell);
    Services.CommentLength = Flow.CommentLength();
  }
  // The events from the first one that starts with prefix on.
  std::vector<std::string> From(const std::string& prefix) const {
    std::vector<std::string> events;
    bool on = false;
    for (const std::string& e : Shell.Events) {
      on = on || e.rfind(prefix, 0) == 0;
      if (on) events.push_back(e);
    }
    return events;
  }
};

const std::string DEFAULT_TEXT_START = "text  <ul><li>Press <b>Install</b>";

TEST(InstallFlow, PassesInTheirOrder) {
  ModuleRun run("sfx.exe",
          "Setup=setup.exe\nShortcut=D,tool.exe\nDelete=*.old\nPresetup=pre.exe\n"
          "Title=Tool\nText=Hello\nLicense=Terms\n{\nAgree\n}\nPath=C:\\Tool\n");
  run.SetUp();
  std::vector<std::string> setUp = {
      "destination C:\\Start", "text  <ul><li>Press <b>Install</b> button to start extraction."
                               "</li><br><br> <li>Use <b>Browse</b> button to select the "
                               "destination folder from the folders tree. It can be also entered "
                               "manually.</lI><br><br> <lI>If the destination folder does not "
                               "exist, it will be created automatically before extraction.</lI></ul>",
      "title Tool", "destination C:\\Tool", "text Hello", "title licence Terms",
      "licence Agree\r\n"};
  EXPECT_EQ(run.Shell.Events, setUp);
  run.Shell.Events.clear();
  run.Flow.Install();
  std::vector<std::string> install = {"clear pane",
                                      "enter C:\\Tool",
                                      "probe __tmp_kiv_sfx_access_check_1000",
                                      "browse off",
                                      "destination off",
                                      "install off",
                                      "presetup pre.exe",
                                      "delete *.old",
                                      "extract",
                                      "shortcut tool.exe",
                                      "setup setup.exe",
                                      "install on",
                                      "end 1"};
  EXPECT_EQ(run.Shell.Events, install);
  EXPECT_EQ(run.Flow.Finish(), 0);
}

// The engine is handed the destination the check entered, whole (a relative
// one taken where the module started), in both forms, and the password of
// the command line; without -p it gets none and asks when it needs one.
TEST(InstallFlow, HandsTheEngineTheCheckedDestinationAndPassword) {
  struct Case {
    const char* CommandLine;
    const char* Dest;
    const char* Password;  // null: none handed
  };
  const Case cases[] = {
      {"sfx.exe -dC:\\Apps\\Tool -pSecret", "C:\\Apps\\Tool", "Secret"},
      {"sfx.exe -dsub", "C:\\Start\\sub", nullptr},
      {"sfx.exe", "C:\\Start", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.CommandLine);
    ModuleRun run(c.CommandLine);
    run.SetUp();
    run.Flow.Install();
    ASSERT_TRUE(run.Shell.Has("extract"));
    EXPECT_EQ(run.Shell.Request.Archive, run.Settings.ModulePath);
    EXPECT_EQ(run.Shell.Request.Dest, c.Dest);
    EXPECT_EQ(run.Shell.Request.DestW, c.Dest);
    EXPECT_EQ(run.Shell.Request.HasPassword, c.Password != nullptr);
    EXPECT_EQ(run.Shell.Request.Password, c.Password != nullptr ? c.Password : "");
    run.Flow.Finish();
  }
}

TEST(InstallFlow, NoComment) {
  ModuleRun run;
  run.SetUp();
  ASSERT_EQ(run.Shell.Events.size(), 2u);
  EXPECT_EQ(run.Shell.Events[1].rfind(DEFAULT_TEXT_START, 0), 0u);
  run.Flow.Install();
  EXPECT_EQ(run.From("extract"), (std::vector<std::string>{"extract", "install on", "end 1"}));
  EXPECT_EQ(run.Flow.Finish(), 0);
}

TEST(InstallFlow, DeclinedLicence) {
  ModuleRun run("sfx.exe", "License\n{\nTerms\n}\nSilent=2\nSetup=x.exe");
  run.Shell.LicenseAccepted = false;
  run.SetUp();
  EXPECT_EQ(run.From("licence"), (std::vector<std::string>{"licence Terms\r\n", "end 1"}));
  EXPECT_EQ(run.State.Stop, STOP_CANCEL);
  EXPECT_EQ(run.Flow.Finish(), 255);
}

// Unattended, nothing waits for a person: the licence is answered by the
// command line (declined without -accept, never shown), the install starts
// at once, and a denied destination is no reason to ask for elevation.
TEST(InstallFlow, Unattended) {
  struct Case {
    const char* CommandLine;
    const char* Script;
    uint32_t ProbeError;
    bool Extracts;
    const char* LogLine;  // null: none
    int Code;
  } cases[] = {
      {"sfx.exe -u", "License\n{\nTerms\n}\nSetup=x.exe", 0, false,
       UNATTENDED_LICENSE_DECLINED, 255},
      {"sfx.exe -s2 -u -accept", "License\n{\nTerms\n}\nSilent=2", 0, true,
       UNATTENDED_LICENSE_ACCEPTED, 0},
      {"sfx.exe -u", "Text=Hi\nSilent=2", 0, true, nullptr, 0},
      {"sfx.exe -u -accept", "", 0, true, nullptr, 0},
      {"sfx.exe -u", "Setup=x.exe", SYSTEM_ACCESS_DENIED, false, nullptr, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.CommandLine) + " / " + c.Script);
    ModuleRun run(c.CommandLine, c.Script);
    run.Shell.LicenseAccepted = true;  // the dialog would accept: it is never asked
    run.Shell.ProbeError = c.ProbeError;
    run.SetUp();
    EXPECT_FALSE(run.Shell.Has("licence Terms\r\n"));
    EXPECT_FALSE(run.Shell.Has("text Hi"));
    EXPECT_FALSE(run.Shell.Has("install posted"));
    EXPECT_EQ(run.Shell.Has("install sent"), c.Extracts || c.ProbeError != 0);
    EXPECT_EQ(run.Shell.Has("extract"), c.Extracts);
    EXPECT_EQ(run.Shell.Has(std::string("log ") + (c.LogLine != nullptr ? c.LogLine : "")),
              c.LogLine != nullptr);
    EXPECT_EQ(run.From("runas").size(), 0u);
    EXPECT_EQ(run.Flow.Finish(), c.Code);
  }
}

TEST(InstallFlow, SilentModes) {
  const std::string script = "License\n{\nTerms\n}\nText=Hi\n";
  // -s: no text, no licence; the whole run happens inside set-up.
  ModuleRun one("sfx.exe -s", script);
  one.SetUp();
  EXPECT_FALSE(one.Shell.Has("licence Terms\r\n"));
  EXPECT_FALSE(one.Shell.Has("text Hi"));
  EXPECT_EQ(one.From("install sent").back(), "end 1");
  EXPECT_TRUE(one.Shell.Has("extract"));
  // -s2: the licence is shown, the destination fixed, Install posted.
  ModuleRun two("sfx.exe -s2", script);
  two.SetUp();
  EXPECT_TRUE(two.Shell.Has("licence Terms\r\n"));
  EXPECT_FALSE(two.Shell.Has("text Hi"));
  EXPECT_EQ(two.From("destination off"),
            (std::vector<std::string>{"destination off", "install posted"}));
  // Silent=3 from the script acts like 2 but keeps the destination box.
  ModuleRun three("sfx.exe", "Silent=3");
  three.SetUp();
  EXPECT_FALSE(three.Shell.Has("destination off"));
  EXPECT_TRUE(three.Shell.Has("install posted"));
  // TempMode: the temporary folder, no Browse, starts by itself.
  ModuleRun temp("sfx.exe", "TempMode");
  temp.SetUp();
  EXPECT_EQ(temp.From("destination C:\\Temp"),
            (std::vector<std::string>{"destination C:\\Temp\\KivSFX0", "destination off",
                                      "browse off", "destination off", "install posted"}));
  temp.Flow.Install();
  EXPECT_EQ(temp.Flow.Finish(), 0);
  EXPECT_TRUE(temp.Shell.Has("remove temp"));
}

TEST(InstallFlow, ElevatedRelaunch) {
  // The probe is refused: the module starts itself elevated and waits.
  ModuleRun run("sfx.exe \"-dC:\\Program Files\\Tool\"", "Setup=x.exe");
  run.Shell.ProbeError = SYSTEM_ACCESS_DENIED;
  run.SetUp();
  run.Flow.Install();
  EXPECT_EQ(run.From("probe").size(), 3u);
  EXPECT_EQ(run.From("runas"),
            (std::vector<std::string>{"runas -el -s2 \"-dC:\\Program Files\\Tool\" \"-p\" \"-sp\"",
                                      "end 0"}));
  EXPECT_FALSE(run.Shell.Has("extract"));
  EXPECT_EQ(run.Flow.Finish(), 0);
  EXPECT_EQ(run.Shell.Events.back(), "wait child");

  // The run ends with the elevated copy's code: a copy that failed (here a
  // folder even it cannot create) does not leave its caller reading success.
  for (int childCode : {1, 3, 255}) {
    ModuleRun failed("sfx.exe \"-dC:\\Program Files\\Tool\"");
    failed.Shell.ProbeError = SYSTEM_ACCESS_DENIED;
    failed.Shell.ChildCode = childCode;
    failed.SetUp();
    failed.Flow.Install();
    EXPECT_EQ(failed.Flow.Finish(), childCode);
  }

  // The elevated copy probes nothing and never relaunches.
  ModuleRun elevated("sfx.exe -el -s2 \"-dC:\\Program Files\\Tool\" \"-p\" \"-sp\"");
  elevated.Shell.CurrentError = SYSTEM_ACCESS_DENIED;
  elevated.SetUp();
  elevated.Flow.Install();
  EXPECT_EQ(elevated.From("box"),
            (std::vector<std::string>{"box Error: \"C:\\Program Files\\Tool\"\nfolder is not accessible",
                                      "end 0"}));
  EXPECT_EQ(elevated.Flow.Finish(), 1);

  // A relaunch that does not start (elevation refused) ends the same way.
  ModuleRun refused("sfx.exe -dD:\\x -pSecret");
  refused.Shell.CreateError = SYSTEM_ACCESS_DENIED;
  refused.Shell.CurrentError = SYSTEM_PATH_NOT_FOUND;
  refused.Shell.RelaunchStarts = false;
  refused.SetUp();
  refused.Flow.Install();
  EXPECT_EQ(refused.From("runas"),
            (std::vector<std::string>{"runas -el -s2 \"-dD:\\x\" \"-pSecret\" \"-sp\"",
                                      "box Error: \"D:\\x\"\nfolder is not accessible", "end 0"}));
  EXPECT_EQ(refused.Flow.Finish(), 1);

  // Not NT: no probe; a folder that cannot be entered for another reason
  // is no case for elevation.
  ModuleRun old("sfx.exe");
  old.Shell.NtMajor = 0;
  old.Shell.CurrentError = 123;
  old.SetUp();
  old.Flow.Install();
  EXPECT_FALSE(old.Shell.Has("runas -el -s2 \"-dC:\\Start\" \"-p\" \"-sp\""));
  EXPECT_EQ(old.Flow.Finish(), 1);
}

TEST(InstallFlow, WhichDestinationResultsRelaunch) {
  // What the destination check makes of the three system results: access
  // denied (5) anywhere, or a path not found (3) while creating it, asks
  // for elevation; other failures are only reported; the probe is made on
  // NT only and never in the elevated copy; only a started copy is waited
  // for, and its exit code is not taken over.
  enum Outcome { EXTRACTS, RELAUNCHES, REPORTS };
  struct Case {
    const char* Line;
    int NtMajor;
    uint32_t Create, Enter, Probe;
    bool Starts;
    bool Probed;
    Outcome Result;
  } cases[] = {
      {"sfx.exe", 6, 0, 0, 0, true, true, EXTRACTS},
      {"sfx.exe", 6, 0, 0, SYSTEM_ACCESS_DENIED, true, true, RELAUNCHES},
      {"sfx.exe", 5, 0, 0, 32, true, true, REPORTS},  // a sharing violation
      // Creating was refused, but the folder exists and takes the probe.
      {"sfx.exe", 6, SYSTEM_ACCESS_DENIED, 0, 0, true, true, EXTRACTS},
      {"sfx.exe", 6, SYSTEM_PATH_NOT_FOUND, SYSTEM_PATH_NOT_FOUND, 0, true, false, RELAUNCHES},
      {"sfx.exe", 6, 0, SYSTEM_ACCESS_DENIED, 0, true, false, RELAUNCHES},
      {"sfx.exe", 6, 0, SYSTEM_PATH_NOT_FOUND, 0, true, false, REPORTS},
      {"sfx.exe", 6, 0, 0, SYSTEM_ACCESS_DENIED, false, true, REPORTS},  // elevation refused
      {"sfx.exe -el", 6, 0, 0, SYSTEM_ACCESS_DENIED, true, false, EXTRACTS},
      {"sfx.exe -el", 6, 0, SYSTEM_ACCESS_DENIED, 0, true, false, REPORTS},
      {"sfx.exe", 0, 0, 0, SYSTEM_ACCESS_DENIED, true, false, EXTRACTS},  // the 95 family
      {"sfx.exe", 0, 0, SYSTEM_ACCESS_DENIED, 0, true, false, RELAUNCHES},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Line << " NT " << c.NtMajor << " create " << c.Create
                                    << " enter " << c.Enter << " probe " << c.Probe);
    ModuleRun run(c.Line);
    run.Shell.NtMajor = c.NtMajor;
    run.Shell.CreateError = c.Create;
    run.Shell.CurrentError = c.Enter;
    run.Shell.ProbeError = c.Probe;
    run.Shell.RelaunchStarts = c.Starts;
    run.SetUp();
    run.Shell.Destination = "C:\\Dest";  // typed into the box
    run.Flow.Install();
    int code = run.Flow.Finish();
    EXPECT_EQ(run.Shell.Has("probe __tmp_kiv_sfx_access_check_1000"), c.Probed);
    bool asked = !run.From("runas -el -s2 \"-dC:\\Dest\" \"-p\" \"-sp\"").empty();
    EXPECT_EQ(asked, c.Result == RELAUNCHES || !c.Starts);
    EXPECT_EQ(run.Shell.Has("extract"), c.Result == EXTRACTS);
    EXPECT_EQ(run.Shell.Has("wait child"), c.Result == RELAUNCHES);
    EXPECT_EQ(run.Shell.Has("box Error: \"C:\\Dest\"\nfolder is not accessible"), c.Result == REPORTS);
    EXPECT_EQ(code, c.Result == REPORTS ? EXIT_WARNING : EXIT_OK);
  }
}

TEST(InstallFlow, CloseStateAfterErrors) {
  struct Case {
    int Code;
    const char* Box;
  } cases[] = {
      {EXIT_CREATE, "box Error: Some files could not be created.\nPlease close all applications, "
                    "reboot Windows and restart this installation"},
      {EXIT_CRC, "box Error: Some installation files are corrupt.\nPlease download a fresh copy "
                 "and retry the installation"},
      {EXIT_WRITE, "box Error: Errors encountered while performing the operation\nLook at the "
                   "information window for more details"},
  };
  for (const Case& c : cases) {
    ModuleRun run("sfx.exe", "Setup=x.exe\nShortcut=D,a.exe");
    run.Shell.Extraction = [&] {
      UiMessage(MSG_CRC_FAILED, "a.txt");
      ErrorState::Record(c.Code);
    };
    run.SetUp();
    run.Flow.Install();
    EXPECT_EQ(run.From("extract"),
              (std::vector<std::string>{"extract", "log begins", "error CRC failed in a.txt",
                                        "shortcut a.exe", "install on", "label Close", c.Box}));
    EXPECT_TRUE(run.State.CloseOnly);
    // The next Install closes; errors keep the pane.
    run.Shell.Events.clear();
    run.Flow.Install();
    EXPECT_EQ(run.Shell.Events, (std::vector<std::string>{"end 1"}));
    EXPECT_EQ(run.Flow.Finish(), c.Code);
  }
}

// A run whose every failure is an encrypted entry failing its CRC ends with
// the wrong password's summary; any other failure beside them keeps the
// summary of its code.
TEST(InstallFlow, WrongPasswordSummary) {
  constexpr char PASSWORD[] = "box Error: The password is probably wrong.\nNothing else is damaged";
  constexpr char CORRUPT[] = "box Error: Some installation files are corrupt.\nPlease download a "
                             "fresh copy and retry the installation";
  struct Case {
    const char* Name;
    std::vector<int> Messages;  // reported in this order, each for one entry
    int EncryptedFailures;      // of them, encrypted entries failing the CRC
    int Code;
    const char* Box;
  } cases[] = {
      {"one entry", {MSG_WRONG_PASSWORD_CRC}, 1, EXIT_CRC, PASSWORD},
      {"every entry", {MSG_WRONG_PASSWORD_CRC, MSG_WRONG_PASSWORD_CRC}, 2, EXIT_CRC, PASSWORD},
      {"and a plain entry damaged", {MSG_WRONG_PASSWORD_CRC, MSG_CRC_FAILED}, 1, EXIT_CRC, CORRUPT},
      {"and a damaged header", {MSG_CORRUPT_HEADER, MSG_WRONG_PASSWORD_CRC}, 1, EXIT_CRC, CORRUPT},
      {"and a write error", {MSG_WRONG_PASSWORD_CRC, MSG_WRITE_ERROR}, 1, EXIT_WRITE,
       "box Error: Errors encountered while performing the operation\nLook at the information "
       "window for more details"},
      {"and a file not created", {MSG_WRONG_PASSWORD_CRC, MSG_CANNOT_CREATE}, 1, EXIT_CREATE,
       "box Error: Some files could not be created.\nPlease close all applications, reboot "
       "Windows and restart this installation"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ModuleRun run("sfx.exe", "Setup=x.exe");
    run.Shell.EncryptedCrcFailures = c.EncryptedFailures;
    run.Shell.Extraction = [&] {
      for (int id : c.Messages) UiMessage(id, "a.txt");
      ErrorState::Record(EXIT_CRC);
      ErrorState::Record(c.Code);
    };
    run.SetUp();
    run.Flow.Install();
    EXPECT_EQ(run.Shell.Events.back(), c.Box);
    EXPECT_FALSE(run.Shell.Has("setup x.exe"));
    EXPECT_EQ(run.Flow.Finish(), c.Code);
  }
  // A refused Delete before the extraction is a failure of its own.
  ModuleRun refused("sfx.exe", "Delete=..\\*");
  refused.Shell.EncryptedCrcFailures = 1;
  refused.Shell.Extraction = [&] {
    UiMessage(MSG_WRONG_PASSWORD_CRC, "a.txt");
    ErrorState::Record(EXIT_CRC);
  };
  refused.SetUp();
  refused.Flow.Install();
  EXPECT_EQ(refused.Shell.Events.back(), CORRUPT);
}

TEST(InstallFlow, Cancel) {
  // While waiting.
  ModuleRun waiting;
  waiting.SetUp();
  waiting.Flow.Cancel();
  EXPECT_EQ(waiting.Shell.Events.back(), "end 0");
  EXPECT_EQ(waiting.Flow.Finish(), 255);

  // While extracting, before any error: the dialog ends at once, the
  // shortcuts still come, the setup does not.
  ModuleRun clean("sfx.exe", "Setup=x.exe\nShortcut=D,a.exe");
  clean.Shell.Extraction = [&] {
    clean.Flow.Cancel();
    EXPECT_FALSE(UiExtracting("a.txt", nullptr, false));
    UiMessage(MSG_CRC_FAILED, "a.txt");  // quiet after a cancel
  };
  clean.SetUp();
  clean.Flow.Install();
  EXPECT_EQ(clean.From("extract"),
            (std::vector<std::string>{"extract", "end 0", "log begins", "line Extracting a.txt",
                                      "shortcut a.exe", "install on", "end 1"}));
  EXPECT_EQ(clean.State.ErrorCount, 0);
  EXPECT_EQ(clean.Flow.Finish(), 255);

  // After an error the dialog is left to the end of the sequence.
  ModuleRun failed("sfx.exe", "Setup=x.exe");
  failed.Shell.Extraction = [&] {
    UiMessage(MSG_CRC_FAILED, "a.txt");
    ErrorState::Record(EXIT_CRC);
    failed.Flow.Cancel();
  };
  failed.SetUp();
  failed.Flow.Install();
  EXPECT_EQ(failed.From("extract"), (std::vector<std::string>{"extract", "log begins",
                                                              "error CRC failed in a.txt",
                                                              "install on", "end 1"}));
  EXPECT_EQ(failed.State.Stop, STOP_CANCEL);
  EXPECT_EQ(failed.Flow.Finish(), EXIT_CRC);
}

TEST(InstallFlow, TempModeQuestion) {
  // Yes: the run starts by itself in the temporary folder.
  ModuleRun yes("sfx.exe", "TempMode=Go on?");
  yes.SetUp();
  EXPECT_EQ(yes.From("ask"),
            (std::vector<std::string>{"ask Go on?", "destination off", "browse off",
                                      "destination off", "install posted"}));
  // No: the dialog ends, nothing starts, and the folder is kept.
  ModuleRun no("sfx.exe", "TempMode=Go on?");
  no.Shell.AnswerYes = false;
  no.SetUp();
  EXPECT_EQ(no.From("ask"), (std::vector<std::string>{"ask Go on?", "end 1", "destination off",
                                                       "browse off", "destination off"}));
  EXPECT_EQ(no.Flow.Finish(), 255);
  EXPECT_TRUE(no.Shell.Has("remove temp"));  // the front end's removal checks TempModeDeclined
}

// Without a folder of its own (none to be had, or every name taken by a
// folder that is someone else's) TempMode fails: said, exit code 9, and
// nothing is installed.
TEST(InstallFlow, TempModeWithoutAFolder) {
  for (bool noFolder : {true, false}) {
    SCOPED_TRACE(noFolder);
    ModuleRun run("sfx.exe", "TempMode\nSetup=setup.exe\n");
    run.Shell.NoTempFolder = noFolder;
    run.Shell.EveryNameTaken = !noFolder;
    run.SetUp();
    EXPECT_TRUE(run.Shell.Has("box Error: \"C:\\Temp\\\"\nfolder is not accessible"));
    EXPECT_TRUE(run.Shell.Has("end 1"));
    EXPECT_FALSE(run.Shell.Has("install posted"));
    EXPECT_EQ(run.Flow.Finish(), EXIT_CREATE);
  }
}

// A refused Delete is reported, and the run is not clean however the
// extraction after it ends (it starts the error state afresh): no Setup,
// exit code 1.
TEST(InstallFlow, RefusedDeleteIsNoCleanRun) {
  ModuleRun run("sfx.exe -s", "Delete=..\\up\\*\nDelete=*.old\nSetup=setup.exe\n");
  run.Shell.Extraction = [] { ErrorState::Reset(); };
  run.SetUp();
  run.Flow.Install();
  EXPECT_TRUE(run.Shell.Has("error Not deleted: ..\\up\\* is not inside the destination folder"));
  EXPECT_TRUE(run.Shell.Has("delete *.old"));
  EXPECT_FALSE(run.Shell.Has("delete ..\\up\\*"));
  EXPECT_FALSE(run.Shell.Has("setup setup.exe"));
  EXPECT_EQ(run.Flow.Finish(), EXIT_WARNING);
}

TEST(ShellServices, MessagesAndCounting) {
  ModuleRun run;
  run.Shell.SystemError = 32;
  UiMessage(MSG_CANNOT_OPEN, "a%s.txt");
  UiMessage(MSG_SEEK_ERROR, "no text");
  UiLogError(0);
  UiLog("100% done");
  UiExtractingFrom("C:\\dir\\vol%d.part2.kiv");
  EXPECT_EQ(run.Shell.Events,
            (std::vector<std::string>{"log begins", "error Cannot open a%s.txt", "line 100% done",
                                      "line Extracting from vol%d.part2.kiv"}));
  EXPECT_EQ(run.State.ErrorCount, 2);
  EXPECT_EQ(run.Shell.SystemError, 32u);

  // After a cancel only LogError still reports.
  run.State.Stop = STOP_CANCEL;
  UiMessage(MSG_CANNOT_OPEN, "b");
  UiLogError(MSG_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(run.Shell.Events.back(), "error Not enough memory");
  EXPECT_EQ(run.State.ErrorCount, 3);

  // A line is cut at 1023 characters.
  run.State.Stop = STOP_NONE;
  std::string name(2000, 'n');
  UiMessage(MSG_CANNOT_OPEN, name.c_str());
  EXPECT_EQ(run.Shell.Events.back().size(), strlen("error ") + 1023);

  // Without a window nothing is shown, but it still counts.
  ModuleRun hidden;
  hidden.Shell.Window = false;
  UiMessage(MSG_CANNOT_OPEN, "a");
  UiProgress(6ull << 30, 3ull << 30);
  EXPECT_TRUE(hidden.Shell.Events.empty());
  EXPECT_EQ(hidden.State.ErrorCount, 1);
  EXPECT_TRUE(hidden.State.PaneHasLog);

  ModuleRun shown;
  UiProgress(6ull << 30, 3ull << 30);
  EXPECT_EQ(shown.Shell.Events, (std::vector<std::string>{"progress 50"}));
}

TEST(ShellServices, ReplacePolicy) {
  struct Case {
    std::vector<int> Choices;
    std::vector<bool> Renames;
    std::string Answers;  // of three questions
    int Dialogs;
    bool Cancelled;
  } cases[] = {
      {{REPLACE_YES_TO_ALL}, {}, "YYY", 1, false},
      {{REPLACE_NO_TO_ALL}, {}, "NNN", 1, false},
      {{REPLACE_YES, REPLACE_NO, REPLACE_NOT_SHOWN}, {}, "YNx", 3, false},
      {{REPLACE_RENAME, REPLACE_RENAME, REPLACE_YES, REPLACE_NO}, {false, true}, "RYN", 4, false},
      {{REPLACE_CANCEL, REPLACE_NO, REPLACE_NO}, {}, "CNN", 3, true},
  };
  for (const Case& c : cases) {
    ModuleRun run;
    run.Shell.ReplaceChoices = c.Choices;
    run.Shell.RenameResults = c.Renames;
    std::string answers;
    for (int i = 0; i < 3; i++) {
      char name[NAME_BUFFER_SIZE] = "a.txt";
      answers += UiAskReplace('x', name, 10, 0);
      if (answers.back() == 'R') {
        EXPECT_STREQ(name, "renamed.txt");
      }
    }
    EXPECT_EQ(answers, c.Answers);
    int dialogs = 0;
    for (const std::string& e : run.Shell.Events) dialogs += e.rfind("replace?", 0) == 0;
    EXPECT_EQ(dialogs, c.Dialogs);
    EXPECT_EQ(run.State.Stop == STOP_CANCEL, c.Cancelled);
  }
  // The script's Overwrite answers without asking; Yes clears attributes.
  ModuleRun script("sfx.exe", "Overwrite");
  script.SetUp();
  script.Shell.Events.clear();
  char name[NAME_BUFFER_SIZE] = "ro.txt";
  EXPECT_EQ(UiAskReplace('x', name, 1, 0), 'Y');
  EXPECT_EQ(script.Shell.Events, (std::vector<std::string>{"attributes ro.txt"}));
}

TEST(ShellServices, Passwords) {
  char out[64];
  // -p answers every question.
  ModuleRun given("sfx.exe -pGiven");
  EXPECT_TRUE(UiAskPassword(PASSWORD_ENTRY, "a", out, sizeof(out)));
  EXPECT_STREQ(out, "Given");
  EXPECT_TRUE(given.Shell.Events.empty());

  // A typed password is kept for the next questions.
  ModuleRun typed;
  typed.Shell.Typed = "typed";
  EXPECT_TRUE(UiAskPassword(PASSWORD_ENTRY, "a", out, sizeof(out)));
  EXPECT_TRUE(UiAskPassword(PASSWORD_ENTRY, "b", out, sizeof(out)));
  EXPECT_STREQ(out, "typed");
  EXPECT_STREQ(typed.Settings.Password.Text(), "typed");
  EXPECT_EQ(typed.Shell.Events, (std::vector<std::string>{"password? a"}));

  // Empty: declined, asked again later; cancelled: the run stops.
  ModuleRun empty;
  EXPECT_FALSE(UiAskPassword(PASSWORD_ENTRY, "a", out, sizeof(out)));
  EXPECT_EQ(empty.State.Stop, STOP_NONE);
  empty.Shell.Visible = false;
  empty.Shell.PasswordOk = false;
  EXPECT_FALSE(UiAskPassword(PASSWORD_HEADERS, "arc", out, sizeof(out)));
  EXPECT_STREQ(out, "");
  EXPECT_EQ(empty.State.Stop, STOP_CANCEL);
  EXPECT_EQ(empty.Shell.Events.back(), "password (no owner)? arc");
}

TEST(ShellServices, CancelCheckWaitsItsFirst100Ms) {
  ModuleRun run;
  int pumped = 0;
  run.Shell.Pump = [&] { pumped++; };
  run.State.Stop = STOP_CANCEL;
  run.Shell.Tick = 5000;
  CheckCancel();
  run.Shell.Tick = 5100;
  CheckCancel();
  EXPECT_EQ(pumped, 0);
  run.State.Stop = STOP_NONE;
  run.Shell.Tick = 5101;
  CheckCancel();
  EXPECT_EQ(pumped, 1);
  run.State.Stop = STOP_CANCEL;
  EXPECT_EXIT(CheckCancel(), testing::ExitedWithCode(255), "");
}

// The engine calls Progress, Extracting and CheckCancel many times per file:
// the bar moves only when its percentage changes and the dialog's messages
// are pumped on the clock, not per call; a Cancel pumped in is still seen.
TEST(ShellServices, ProgressAndPumpingFollowTheClock) {
  ModuleRun run;
  int pumped = 0;
  run.Shell.Pump = [&] { pumped++; };
  run.Shell.Tick = 7000;
  for (uint64_t done = 0; done < 10; done++) UiProgress(1000, done);
  UiExtracting("a.txt", nullptr, false);
  UiProgress(1000, 500);
  UiProgress(1000, 504);
  auto moves = [&] {
    std::vector<std::string> found;
    for (const std::string& e : run.Shell.Events)
      if (e.rfind("progress", 0) == 0) found.push_back(e);
    return found;
  };
  EXPECT_EQ(moves(), (std::vector<std::string>{"progress 0", "progress 50"}));
  EXPECT_EQ(pumped, 1);  // the first call pumps
  run.Shell.Tick += PUMP_INTERVAL_MS - 1;
  UiProgress(1000, 600);
  UiExtracting("b.txt", nullptr, false);
  CheckCancel();
  EXPECT_EQ(pumped, 1);
  run.Shell.Tick += 1;
  UiExtracting("c.txt", nullptr, false);
  CheckCancel();
  EXPECT_EQ(pumped, 2);
  // Without a window the bar is not moved, and no later change is lost.
  run.Shell.Window = false;
  UiProgress(1000, 700);
  run.Shell.Window = true;
  UiProgress(1000, 700);
  EXPECT_EQ(moves().back(), "progress 70");

  // A Cancel dispatched by a pump past the check's first 100 ms ends the
  // run at the next check.
  ModuleRun cancelled;
  cancelled.Shell.Tick = 9000;
  CheckCancel();
  cancelled.Shell.Tick += 101;
  cancelled.Shell.Pump = [&] { cancelled.State.Stop = STOP_CANCEL; };
  UiProgress(10, 1);
  EXPECT_EXIT(CheckCancel(), testing::ExitedWithCode(255), "");
}

TEST(ShellServices, ShutdownShowsTheDialogUntilClosed) {
  // Nothing to read: closes at once.
  ModuleRun quiet("sfx.exe -s");
  quiet.Settings.TempMode = true;
  quiet.Services.Shutdown();
  EXPECT_EQ(quiet.Shell.Events,
            (std::vector<std::string>{"label Close", "install on", "show window", "install pressed",
                                      "end 1", "remove temp"}));
  EXPECT_EQ(quiet.State.Stop, STOP_CLOSE);

  // With lines to read it waits until the user closes.
  ModuleRun logged;
  UiMessage(MSG_CANNOT_OPEN, "a");
  int pumps = 0;
  logged.Shell.Pump = [&] {
    if (++pumps == 3) logged.Flow.Cancel();
  };
  logged.Services.Shutdown();
  EXPECT_EQ(pumps, 3);
  // Between pumps it waits for messages rather than spinning.
  EXPECT_EQ(logged.Shell.Waits, 2);
  // The extraction had disabled Install; the user closes with it.
  EXPECT_EQ(logged.From("label"),
            (std::vector<std::string>{"label Close", "install on", "show window", "end 0"}));
  EXPECT_TRUE(logged.State.FatalStop);
  EXPECT_EQ(logged.State.Stop, STOP_CLOSE);
}

}  // namespace
