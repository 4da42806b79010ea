// The package's script: the archive comment read as lines of commands, run
// once per pass (ScriptPhase). The script is untrusted input: every name,
// value and field is bounded by SCRIPT_LINE_SIZE, blocks by SCRIPT_BLOCK_SIZE
// and folders by NAME_BUFFER_SIZE, and every buffer is always terminated.
// What touches the system goes through ScriptHost.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/strings.h"
#include "shell/core/sfx_settings.h"

// Names, values and fields: 4095 characters and the terminator.
constexpr size_t SCRIPT_LINE_SIZE = 4096;
// A Text or License block with its terminator.
constexpr size_t SCRIPT_BLOCK_SIZE = 65536;
constexpr int SCRIPT_FIELDS = 6;
// The TempMode question and title are cut at these many characters.
constexpr size_t TEMP_QUESTION_LIMIT = 2048;
constexpr size_t TEMP_TITLE_LIMIT = 511;

// The registry places the script reads and writes (the host opens them).
inline constexpr char SAVED_DESTINATIONS_KEY[] = "Software\\Ombrel SFX";
inline constexpr char PROGRAM_FILES_KEY[] = "Software\\Microsoft\\Windows\\CurrentVersion";
inline constexpr char PROGRAM_FILES_VALUE[] = "ProgramFilesDir";
// Temporary folders are this name followed by a number.
inline constexpr char TEMP_FOLDER_PREFIX[] = "KivSFX";

// The six comma-separated fields of a command's value (missing ones empty).
struct ScriptFields {
  char Field[SCRIPT_FIELDS][SCRIPT_LINE_SIZE];
};

// What starting a program of the script came to. A program that was not
// waited for (or that the rules did not start) counts as a success.
struct ProgramOutcome {
  bool Failed = false;     // it was to be started and could not be
  bool Waited = false;     // it ran to its end: ExitCode is its own
  uint32_t ExitCode = 0;
};

// The system behind the script. The window a call names is the one the pass
// was run for (the start dialog, or the licence dialog in PHASE_LICENSE);
// the core never looks into it.
class ScriptHost {
 public:
  virtual ~ScriptHost() = default;
  // Expands %NAME% variables of text into out (size bytes); false when it
  // cannot, and the text is then used as it is.
  virtual bool ExpandEnvironment(const char* text, char* out, size_t size) = 0;
  // The programs folder (ProgramFilesDir of PROGRAM_FILES_KEY under the local
  // machine); false when it cannot be read.
  virtual bool ReadProgramFilesDir(char* out, size_t size) = 0;
  // The value valueName of SAVED_DESTINATIONS_KEY under the current user.
  virtual bool ReadSavedDestination(const char* valueName, char* out, size_t size) = 0;
  // Creates or sets it (a string value); failures are silent.
  virtual void WriteSavedDestination(const char* valueName, const char* folder) = 0;
  // The folder that TempMode's folder is made in (with or without its final
  // '\'). False when there is none: TempMode then fails (the host has said
  // why; out names the place it looked at, or is empty).
  virtual bool TempFolder(char* out, size_t size) = 0;
  // Whether anything of that name exists.
  virtual bool NameExists(const char* name) = 0;
  virtual void SetTitle(void* window, const char* title) = 0;
  // The destination box shows folder.
  virtual void ShowDestination(const char* folder) = 0;
  // Adds folder to the destination box's drop-down list.
  virtual void AddDestinationChoice(const char* folder) = 0;
  // A Yes/No question with the question icon, owned by window; true = Yes.
  virtual bool AskYesNo(void* window, const char* question, const char* title) = 0;
  // Ends the start dialog with result.
  virtual void EndStartDialog(int result) = 0;
  // A message box owned by the start dialog (an error of the run).
  virtual void ShowMessageBox(const char* text, const char* caption, unsigned flags) = 0;
  // The commands that act on the machine (launch_rules.h decides their
  // details). commandLine may be changed in place (SCRIPT_LINE_SIZE bytes).
  virtual void DeleteMatching(const char* mask) = 0;
  virtual ProgramOutcome RunProgram(char* commandLine, bool isPresetup) = 0;
  virtual void CreateShortcut(const ScriptFields& fields) = 0;
};

// What a run of the script works on. TextContent and LicenseText are owned
// here (released by the destructor or by whoever shows them first, through
// ReleaseText / ReleaseLicense).
struct ScriptContext {
  SfxSettings* Settings = nullptr;
  ShellState* State = nullptr;
  ScriptHost* Host = nullptr;
  // The accumulated Text (PHASE_INIT), or null.
  char* TextContent = nullptr;
  // The licence block (PHASE_LICENSE), or null.
  char* LicenseText = nullptr;
  // Commands refused so far (a Delete beyond the destination): the run is
  // not clean, whatever the extraction after them reports.
  int Refused = 0;

  ScriptContext() = default;
  ScriptContext(const ScriptContext&) = delete;
  ScriptContext& operator=(const ScriptContext&) = delete;
  ~ScriptContext();
  void ReleaseText();
  void ReleaseLicense();
};

// Reads one line at position into name (size bytes). With value non-null the
// first '=' splits it: name keeps what stands before, value (size bytes) gets
// what follows with environment variables expanded through host (host may
// be null: no expansion), and hasValue is set. A line longer than size - 1
// characters sets overflow; its rest is read as the next line. CR LF, CR or
// LF end a line. Returns the position of the next line, or null at the end.
const char* ReadScriptLine(const char* position, char* name, char* value, size_t size,
                           bool& overflow, bool& hasValue, ScriptHost* host = nullptr);

// One comma-separated field into out (size bytes): double quotes group
// (a closing one must follow), "" inside is one quote, spaces and tabs after
// the comma are skipped. Returns where the next field starts, or null when
// there is none.
const char* NextField(const char* position, char* out, size_t size);

// The block of text lines from position on: leading "{" lines dropped, a
// line starting with '}' or the end of the script ends it; each line has its
// trailing spaces cut and CR LF appended (a line cut for length is joined to
// its rest). At most SCRIPT_BLOCK_SIZE bytes with the terminator. Returns a
// block from Alloc (the caller Frees it), or null when out of memory.
char* ReadScriptBlock(const char* position);

// In place: "\\\\" becomes one backslash and "\\n" a line feed.
void UnescapeText(char* text);

// Runs every line of script (null: nothing) for one pass. window is the
// dialog the pass belongs to, handed to the host as it is.
void RunScript(ScriptContext& context, void* window, const char* script, ScriptPhase phase);

// path with every ':', '\' and '/' replaced by '%' into out (NAME_BUFFER_SIZE
// bytes).
void RegistryValueName(const char* path, char* out);
// With SavePath set: path (NAME_BUFFER_SIZE bytes) becomes the folder saved
// for it, when there is one.
void LoadSavedDestination(ScriptContext& context, char* path);
// With SavePath set and a ScriptPath: remembers destination for ScriptPath.
void SaveDestination(ScriptContext& context, const char* destination);
