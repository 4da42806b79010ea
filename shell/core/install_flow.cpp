#include "shell/core/install_flow.h"

#include <cstring>

#include "common/error_state.h"
#include "common/message_ids.h"
#include "common/wipe.h"
#include "platform/charset.h"
#include "platform/memory.h"
#include "platform/strings.h"
#include "shell/core/command_line.h"
#include "shell/core/localizer.h"

namespace {

// The default instructions: messages 150..155, each after a space.
constexpr int FIRST_INSTRUCTION = 150;
constexpr int LAST_INSTRUCTION = 155;

}  // namespace

InstallFlow::InstallFlow(SfxSettings& settings, ShellState& state, FlowHost& host)
    : Settings(settings), State(state), Host(host) {
  Script.Settings = &settings;
  Script.State = &state;
  Script.Host = &host;
}

InstallFlow::~InstallFlow() { Free(Comment); }

void InstallFlow::SetUp(void* window) {
  Window = window;
  char folder[NAME_BUFFER_SIZE];
  if (Settings.DestPath[0] != 0) {
    Host.ShowDestination(Settings.DestPath);
  } else {
    Host.CurrentFolder(folder, sizeof(folder));
    folder[sizeof(folder) - 1] = 0;
    Host.ShowDestination(folder);
  }

  State.PaneHasLog = false;
  Free(Comment);
  Comment = Host.ReadComment(Length);
  // The passes run only over a comment that is there and not empty.
  const char* script = Length != 0 ? Comment : nullptr;
  RunScript(Script, Window, script, PHASE_EARLY);

  if (!State.PaneHasLog) {
    // Six lines of under 256 bytes each, with their spaces.
    char instructions[(LAST_INSTRUCTION - FIRST_INSTRUCTION + 1) * 256 + 1];
    size_t length = 0;
    for (int id = FIRST_INSTRUCTION; id <= LAST_INSTRUCTION; id++) {
      const char* text = LoadMessage(id);
      instructions[length++] = ' ';
      size_t n = strlen(text);
      memcpy(instructions + length, text, n);
      length += n;
    }
    instructions[length] = 0;
    if (Settings.SilentMode == 0) Host.ShowText(instructions);
  }

  if (script != nullptr) {
    RunScript(Script, Window, script, PHASE_INIT);
    if (Script.TextContent != nullptr && Settings.SilentMode == 0) {
      Host.ShowText(Script.TextContent);
      Script.ReleaseText();
    }
    if (!LicenseAccepted()) {
      State.Stop = STOP_CANCEL;
      Host.EndStartDialog(1);
      return;
    }
    RunScript(Script, Window, script, PHASE_AFTER_LICENSE);
  }

  if (Settings.SilentMode == 2) Host.EnableDestination(false);
  if (Settings.TempMode) {
    Host.EnableBrowse(false);
    Host.EnableDestination(false);
  }
  if (Settings.SilentMode != 0 && State.Stop == STOP_NONE)
    Host.StartInstall(Settings.SilentMode == 1);
}

bool InstallFlow::LicenseAccepted() {
  if (Settings.Unattended) {
    // Nobody can read it: a licence is declined unless -accept stands.
    if (RunLicensePass(nullptr) == nullptr) return true;
    Script.ReleaseLicense();
    Host.LogLine(Settings.AcceptLicense ? UNATTENDED_LICENSE_ACCEPTED : UNATTENDED_LICENSE_DECLINED);
    return Settings.AcceptLicense;
  }
  return Settings.SilentMode == 1 || Host.RunLicenseDialog() != 0;
}

const char* InstallFlow::RunLicensePass(void* licenseWindow) {
  Script.ReleaseLicense();
  RunScript(Script, licenseWindow, Length != 0 ? Comment : nullptr, PHASE_LICENSE);
  return Script.LicenseText;
}

bool InstallFlow::CheckDestination(const char* destination) {
  bool denied = false;
  uint32_t error = Host.CreateFolderPath(destination);
  if (error == SYSTEM_ACCESS_DENIED || error == SYSTEM_PATH_NOT_FOUND) denied = true;
  error = Host.SetCurrentFolder(destination);
  bool usable = error == 0;
  if (error == SYSTEM_ACCESS_DENIED) denied = true;
  if (Host.WindowsNtMajor() != 0 && !Settings.Elevated && usable) {
    char probe[FORMAT_BUFFER_SIZE];
    FormatString(probe, PROBE_FILE_FORMAT, unsigned(Host.TickCount()));
    error = Host.CreateProbe(probe);
    usable = error == 0;
    if (error == SYSTEM_ACCESS_DENIED) denied = true;
  }
  if (usable) return true;

  // An elevated copy never relaunches itself; nor does an unattended run
  // (the system would ask a person to allow it).
  if (Settings.Elevated || Settings.Unattended) denied = false;
  bool relaunched = false;
  if (denied) {
    char params[RELAUNCH_PARAMS_SIZE];
    RelaunchParameters(destination, Settings.Password.Text(), Settings.SetupParams, params);
    relaunched = Host.RelaunchElevated(params);
    if (relaunched) State.ChildProcess = true;
  }
  if (!relaunched) {
    ErrorState::Record(EXIT_WARNING);
    char text[FORMAT_BUFFER_SIZE];
    FormatString(text, "\"%s\"\n%s", destination, LoadMessage(MSG_FOLDER_NOT_ACCESSIBLE));
    Host.ShowMessageBox(text, LoadMessage(MSG_ERROR), ERROR_BOX_FLAGS);
    State.ErrorCount++;
  }
  // The dialog does not stay open for another try.
  Host.EndStartDialog(0);
  return false;
}

void InstallFlow::Install() {
  char destination[NAME_BUFFER_SIZE];
  Host.ReadDestination(destination, sizeof(destination));
  destination[sizeof(destination) - 1] = 0;
  if (State.CloseOnly) {
    if (State.FatalStop) State.Stop = STOP_CLOSE;
    Host.EndStartDialog(1);
    return;
  }
  if (State.ErrorCount == 0) Host.ClearPane();
  Host.FocusPane();
  if (!CheckDestination(destination)) return;

  SaveDestination(Script, destination);
  State.Extracting = true;
  Host.EnableBrowse(false);
  Host.EnableDestination(false);
  Host.EnableInstall(false);
  const char* script = Length != 0 ? Comment : nullptr;
  RunScript(Script, Window, script, PHASE_PRESETUP);
  RunScript(Script, Window, script, PHASE_BEFORE_EXTRACT);
  int passwordFailures = RunEngine();
  // The extraction starts the error state afresh: a command refused before
  // it is recorded again.
  if (Script.Refused != 0) ErrorState::Record(EXIT_WARNING);
  // Shortcuts also after a cancel or errors.
  RunScript(Script, Window, script, PHASE_AFTER_EXTRACT);
  if (State.Stop == STOP_NONE && State.ErrorCount == 0 && !State.ChildProcess)
    RunScript(Script, nullptr, script, PHASE_SETUP);
  Host.EnableInstall(true);
  State.Extracting = false;

  if (State.ErrorCount > 0 && State.Stop == STOP_NONE) {
    State.CloseOnly = true;
    Host.SetInstallLabel(LoadMessage(MSG_CLOSE));
    // Encrypted entries failing their CRC, and nothing else: the password
    // is wrong, the download is whole.
    bool onlyPassword = ErrorState::Code == EXIT_CRC && passwordFailures == State.ErrorCount;
    int summary = ErrorState::Code == EXIT_CREATE ? MSG_FILES_NOT_CREATED
                  : onlyPassword                  ? MSG_PASSWORD_PROBABLY_WRONG
                  : ErrorState::Code == EXIT_CRC  ? MSG_FILES_CORRUPT
                                                  : MSG_ERRORS_SUMMARY;
    Host.ShowMessageBox(LoadMessage(summary), LoadMessage(MSG_ERROR), ERROR_BOX_FLAGS);
    return;
  }
  Host.EndStartDialog(1);
}

int InstallFlow::RunEngine() {
  // The destination as checked: the folder the check entered, whole, so
  // that a relative name typed by the user is not taken relative to itself.
  char destination[NAME_BUFFER_SIZE];
  Host.CurrentFolder(destination, sizeof(destination));
  destination[sizeof(destination) - 1] = 0;
  WideChar destinationW[NAME_BUFFER_SIZE];
  if (!AnsiToWide(destination, destinationW, NAME_BUFFER_SIZE)) destinationW[0] = 0;
  ExtractRequest request;
  request.ArchivePath = Settings.ModulePath;
  if (destination[0] != 0) {
    request.DestPath = destination;
    request.DestPathW = destinationW[0] != 0 ? destinationW : nullptr;
  }
  // Without one the engine asks when the first encrypted entry needs it.
  if (!Settings.Password.Empty()) request.Password = Settings.Password.Text();
  Host.RunExtraction(request);
  return request.EncryptedCrcFailures;
}

void InstallFlow::Cancel() {
  if (State.Extracting) State.Stop = STOP_CANCEL;
  if (!State.Extracting || State.ErrorCount == 0) {
    State.Stop = STOP_CLOSE;
    Host.EndStartDialog(0);
  }
}

int InstallFlow::Finish() {
  if (Settings.TempMode) Host.RemoveTempFolder();
  State.TypedPassword.Clear();
  Free(Comment);
  Comment = nullptr;
  Length = 0;
  if (ErrorState::Code == EXIT_OK && State.Stop != STOP_NONE)
    ErrorState::Record(EXIT_USER_BREAK);
  State.Stop = STOP_CLOSE;
  // The elevated copy did the install: its outcome is the run's, so a
  // caller waiting on this process does not read success for a failed run.
  if (State.ChildProcess) {
    int childCode = Host.WaitForChild();
    if (childCode >= 0 && childCode <= 255) ErrorState::Code = childCode;
  }
  return ErrorState::Code;
}
