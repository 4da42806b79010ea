// The start dialog's procedure without the window: set-up (script passes,
// default text, licence, auto-start), the Install sequence (destination
// check, elevated relaunch, passes around the extraction, the summary),
// Cancel, and the end of the run. A front end forwards the dialog's
// messages to InstallFlow and implements FlowHost; everything here happens
// on the dialog's thread, re-entered from the engine's message pumping.
#pragma once
#include <cstddef>
#include <cstdint>

#include "extract/extractor.h"
#include "shell/core/script.h"
#include "shell/core/sfx_settings.h"

// The probe file of the destination check ("%u": the millisecond tick).
inline constexpr char PROBE_FILE_FORMAT[] = "__tmp_kiv_sfx_access_check_%u";
// The unattended run's log lines about a licence.
inline constexpr char UNATTENDED_LICENSE_DECLINED[] =
    "The licence was declined: the unattended mode accepts it only with -accept";
inline constexpr char UNATTENDED_LICENSE_ACCEPTED[] = "The licence was accepted with -accept";
// Flags of the error message boxes: exclamation icon, OK.
constexpr unsigned ERROR_BOX_FLAGS = 0x30;

// System error codes the destination check tells apart.
constexpr uint32_t SYSTEM_PATH_NOT_FOUND = 3;
constexpr uint32_t SYSTEM_ACCESS_DENIED = 5;

class FlowHost : public ScriptHost {
 public:
  // The archive comment (null and 0 without one); the flow owns the copy
  // (from Alloc) afterwards.
  virtual char* ReadComment(size_t& length) = 0;
  virtual void CurrentFolder(char* out, size_t size) = 0;
  // The start dialog's text viewer shows text over the info pane.
  virtual void ShowText(const char* text) = 0;
  // The licence dialog (it runs the licence pass through the flow): 1
  // accepted or no licence, 0 declined.
  virtual int RunLicenseDialog() = 0;
  virtual void EnableDestination(bool enable) = 0;
  virtual void EnableBrowse(bool enable) = 0;
  virtual void EnableInstall(bool enable) = 0;
  // Starts the Install sequence: sent at once (synchronous), or posted so
  // that the dialog is shown first.
  virtual void StartInstall(bool synchronous) = 0;
  virtual void ReadDestination(char* out, size_t size) = 0;
  // Empties the info pane and gives it the focus.
  virtual void ClearPane() = 0;
  virtual void FocusPane() = 0;
  // 0 on success, else the system error code.
  virtual uint32_t CreateFolderPath(const char* folder) = 0;
  // The destination check enters the destination: the probe is made there,
  // and the programs the script starts (Presetup, Setup) and its Delete
  // masks take it as their folder. The engine is given the destination by
  // name and does not depend on it.
  virtual uint32_t SetCurrentFolder(const char* folder) = 0;
  // Creates the probe file in the current folder and removes it again.
  virtual uint32_t CreateProbe(const char* name) = 0;
  // The NT family's major version, 0 on other systems.
  virtual int WindowsNtMajor() = 0;
  virtual uint32_t TickCount() = 0;
  // Starts the module again with "runas" and params; true when it started
  // (the front end keeps the process to wait for at the end).
  virtual bool RelaunchElevated(const char* params) = 0;
  // Runs the engine over the request the flow built (the module's archive,
  // the checked destination in both forms, the settings' password) and
  // returns its exit code; the outcome is also in the error state, the
  // error count and StopState. A host whose folder names are not ANSI text
  // gives the engine its own forms of the destination.
  virtual int RunExtraction(ExtractRequest& request) = 0;
  virtual void SetInstallLabel(const char* text) = 0;
  virtual void RemoveTempFolder() = 0;
  // Waits for the elevated copy and returns its exit code (-1 when it
  // cannot be read).
  virtual int WaitForChild() = 0;
  // A line of the unattended run's log (the pane's place when nobody is at
  // the screen); nothing where there is no log.
  virtual void LogLine(const char* text) {}
};

class InstallFlow {
 public:
  InstallFlow(SfxSettings& settings, ShellState& state, FlowHost& host);
  InstallFlow(const InstallFlow&) = delete;
  InstallFlow& operator=(const InstallFlow&) = delete;
  ~InstallFlow();

  // WM_INITDIALOG of the start dialog (window is handed back to the host).
  void SetUp(void* window);
  // The licence dialog's pass; the licence text it leaves (null without
  // one) is the script's, released by ReleaseLicense after it was shown.
  const char* RunLicensePass(void* licenseWindow);
  void ReleaseLicense() { Script.ReleaseLicense(); }
  // IDOK: Install, or Close once the run is over.
  void Install();
  // IDCANCEL, Escape and the close box.
  void Cancel();
  // After the dialog: the temporary folder, the typed password, a cancel's
  // exit code, the wait for the elevated copy. Returns the exit code.
  int Finish();

  size_t CommentLength() const { return Length; }

 private:
  // The licence pass and its answer: the licence dialog's, or in the
  // unattended mode the command line's; true without a licence.
  bool LicenseAccepted();
  // Whether the destination can be written; may relaunch elevated.
  bool CheckDestination(const char* destination);
  // The extraction into the checked destination; returns the count of
  // encrypted entries that failed their CRC.
  int RunEngine();

  SfxSettings& Settings;
  ShellState& State;
  FlowHost& Host;
  ScriptContext Script;
  void* Window = nullptr;
  char* Comment = nullptr;
  size_t Length = 0;
};
