// libFuzzer target over archive reading and extraction: the input is taken as
// an archive file (or a package: module bytes before the marker) and goes
// through the whole engine as a front end would drive it: the comment fetch
// (and the security descriptors taken into memory, as on Windows), then a
// list, a test and an extraction run over every entry, with a fixed password
// so that encrypted headers and entries are decoded too.
//
// An input holding the marker more than once is a volume set: each later
// marker starts the next volume, saved under the names the reader looks for
// (both numberings), so that entries continue across volumes.
//
// The list and the test run go through the console front end, its output
// captured in memory (ConsoleSettings::Output) and checked; the comment
// fetch and the extraction through a silent front end that formats every
// text and drops it. Every question is declined or skipped. A fatal stop
// (which in the product ends the process) returns here through the front
// end's Shutdown; what the abandoned run still held is then excused from the
// leak check, and its large blocks are taken back (fuzz/fuzz_heap.h).
//
// Besides the sanitizers, each input is held to what a hostile archive must
// never achieve: a write outside the destination, files from the list and
// test runs, a file left open after a run, or console output that is not
// well-formed text or holds a control character (which would reach the
// user's terminal). In the plain build run under memcheck
// (fuzz/memory_check.h), what the engine hands out (comment, descriptors,
// names, the console's output) must also be wholly initialised.
#include "fuzz/memory_check.h"

#if defined(KIV_FUZZ_ASAN)
#include <sanitizer/allocator_interface.h>
#include <sanitizer/lsan_interface.h>
#endif
#include <unistd.h>

#include <csetjmp>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "archive/archive_reader.h"
#include "archive/volumes.h"
#include "common/error_state.h"
#include "common/services.h"
#include "extract/comment.h"
#include "extract/extractor.h"
#include "extract/sub_blocks.h"
#include "fuzz/fuzz_heap.h"
#include "platform/charset.h"
#include "platform/disk_file.h"
#include "platform/memory.h"
#include "platform/strings.h"
#include "shell/console/console_services.h"
#include "shell/console/terminal_text.h"
#include "shell/core/messages.h"

namespace fs = std::filesystem;

namespace {

// The password of the encrypted seeds (fuzz/make_seeds.cpp).
constexpr char FUZZ_PASSWORD[] = "fuzz";

// --- heap blocks of the current run, for the fatal stop -------------------

// A fatal stop leaves the run's frames without their destructors: the blocks
// they owned are still live. The allocator's hooks record the blocks made
// during a run (this thread only) so that those can be excused. The plain
// build has no leak check to excuse them from (memcheck runs without one).
#if defined(KIV_FUZZ_ASAN)
constexpr size_t LIVE_SLOTS = 1 << 16;
const void* LiveBlocks[LIVE_SLOTS];
size_t LiveCount = 0;
bool LiveOverflow = false;
thread_local bool Tracking = false;

void OnMalloc(const volatile void* p, size_t) {
  if (!Tracking) return;
  if (LiveCount < LIVE_SLOTS)
    LiveBlocks[LiveCount++] = const_cast<const void*>(p);
  else
    LiveOverflow = true;
}

void OnFree(const volatile void* p) {
  if (!Tracking) return;
  // Most blocks are freed soon after they were made: search from the end.
  for (size_t i = LiveCount; i-- > 0;) {
    if (LiveBlocks[i] == const_cast<const void*>(p)) {
      LiveBlocks[i] = LiveBlocks[--LiveCount];
      return;
    }
  }
}
#endif

// --- the front ends ----------------------------------------------------------

jmp_buf FatalReturn;
bool InRun = false;
// Fatal stops so far, and the bytes their runs left behind.
uint64_t FatalStops = 0;
#if defined(KIV_FUZZ_ASAN)
uint64_t AbandonedBytes = 0;
#endif

// The engine's files are closed by now; the process would end after this.
[[noreturn]] void ReturnFromFatalStop() {
  if (!InRun) abort();
  longjmp(FatalReturn, 1);
}

struct SilentServices : EngineServices {
  // The texts are formatted as a front end would (their arguments must be
  // what the string table's text takes), then dropped.
  void Message(int id, va_list args) override { Format(id, args); }
  void LogError(int id, va_list args) override {
    if (id != 0) Format(id, args);
  }
  void Log(const char* text) override { Touch(text); }
  bool Extracting(const char* name, const char16_t* wideName, bool skipping) override {
    Touch(name);
    TouchWide(wideName);
    return true;
  }
  char AskReplace(char answer, char* name, uint64_t, uint32_t) override {
    Touch(name);
    return 'N';
  }
  bool AskNextVolume(char* volumeName) override {
    Touch(volumeName);
    return false;
  }
  bool AskPassword(int, const char* name, char*, size_t) override {
    Touch(name);
    return false;
  }
  void ExtractingFrom(const char* volumeName) override { Touch(volumeName); }
  bool AskRetryWrite(const char* name) override {
    Touch(name);
    return false;
  }
  void Shutdown() override { ReturnFromFatalStop(); }

  static void Format(int id, va_list args) {
    char line[2048];
    vsnprintf(line, sizeof(line), MessageText(id), args);
  }
  // Reads a text to its end, so that a missing terminator shows.
  static void Touch(const char* text) {
    if (text != nullptr) (void)strlen(text);
  }
  static void TouchWide(const char16_t* text) {
    if (text != nullptr) (void)std::char_traits<char16_t>::length(text);
  }
};

SilentServices Services;

// The console front end as kivpack sets it up without a terminal (questions
// declined, the password given), drawing its progress bar into the stream
// given; a fatal stop returns to the fuzzer after the front end's part.
struct CapturedConsole : ConsoleServices {
  explicit CapturedConsole(const ConsoleSettings& settings) : ConsoleServices(settings) {}
  void Shutdown() override {
    ConsoleServices::Shutdown();
    ReturnFromFatalStop();
  }
};

// Lists each entry as a line of the console's output, its name as kivpack
// shows it: the wide name when there is one, as terminal text.
struct ConsoleLister : EntryLister {
  FILE* Output = nullptr;
  void Entry(const char* name, const EntryHeader& entry) override {
    RequireDefined(name, strlen(name) + 1, "a listed entry's name");
    RequireDefined(entry.NameW, (LengthW(entry.NameW) + 1) * sizeof(WideChar),
                   "a listed entry's wide name");
    WideChar wide[NAME_BUFFER_SIZE];
    if (entry.NameW[0] != 0)
      CopyTruncatedW(wide, entry.NameW, NAME_BUFFER_SIZE);
    else
      AnsiToWide(name, wide, NAME_BUFFER_SIZE);
    char utf8[TerminalTextSize(NAME_BUFFER_SIZE * 3)];
    WideForTerminal(wide, utf8, sizeof(utf8));
    fprintf(Output, "%llu %llu %s\n", static_cast<unsigned long long>(entry.FullUnpackedSize),
            static_cast<unsigned long long>(entry.FullPackedSize), utf8);
  }
};

// --- the scratch folder -----------------------------------------------------

// <scratch>/a/b/in.part1.kiv is the archive (its further volumes beside it),
// <scratch>/a/b/out/ the destination: a name that climbs out of the
// destination lands in the scratch folder, where it is seen.
fs::path Scratch, ArchiveDir, OutDir, ArchivePath;
std::string ArchiveName, OutName;

// A set has at most this many volumes; the last one takes the rest.
constexpr int MAX_VOLUMES = 4;

void MakeScratch() {
  std::error_code error;
  fs::path base = "/dev/shm";
  if (!fs::is_directory(base, error) || access(base.c_str(), W_OK) != 0)
    base = fs::temp_directory_path(error);
  Scratch = base / ("kivfuzz-" + std::to_string(getpid()));
  ArchiveDir = Scratch / "a" / "b";
  OutDir = ArchiveDir / "out";
  ArchivePath = ArchiveDir / "in.part1.kiv";
  ArchiveName = ArchivePath.string();
  OutName = OutDir.string() + "/";
  fs::remove_all(Scratch, error);
  fs::create_directories(OutDir, error);
  if (error) {
    fprintf(stderr, "archive_fuzz: cannot make %s: %s\n", OutDir.c_str(), error.message().c_str());
    abort();
  }
}

void AtExit() {
#if defined(KIV_FUZZ_ASAN)
  if (FatalStops != 0)
    fprintf(stderr, "archive_fuzz: %llu fatal stop(s), %llu bytes left behind by them\n",
            static_cast<unsigned long long>(FatalStops),
            static_cast<unsigned long long>(AbandonedBytes));
#else
  if (FatalStops != 0)
    fprintf(stderr, "archive_fuzz: %llu fatal stop(s)\n", static_cast<unsigned long long>(FatalStops));
#endif
  std::error_code error;
  // Read-only attributes from the archive must not keep anything behind.
  if (fs::exists(Scratch, error))
    for (auto& e : fs::recursive_directory_iterator(Scratch, error))
      fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, error);
  fs::remove_all(Scratch, error);
}

// Empties the destination; anything outside it but the archive is a write
// outside the destination.
void CheckAndClean(const char* stage, bool outputAllowed) {
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(Scratch, error);
       it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (error) break;
    const fs::path& p = it->path();
    if (p == Scratch / "a" || p == ArchiveDir || p == OutDir) continue;
    if (p.parent_path() == ArchiveDir && p.filename().string().rfind("in.", 0) == 0 &&
        it->is_regular_file(error))
      continue;  // a volume
    auto [outEnd, pEnd] = std::mismatch(OutDir.begin(), OutDir.end(), p.begin(), p.end());
    bool inside = outEnd == OutDir.end();
    if (!inside) {
      fprintf(stderr, "archive_fuzz: %s wrote outside the destination: %s\n", stage, p.c_str());
      abort();
    }
    if (!outputAllowed) {
      fprintf(stderr, "archive_fuzz: %s wrote %s\n", stage, p.c_str());
      abort();
    }
  }
  for (auto& e : fs::recursive_directory_iterator(OutDir, error))
    fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, error);
  for (auto& e : fs::directory_iterator(OutDir, error)) fs::remove_all(e.path(), error);
}

// --- the runs ----------------------------------------------------------------

// Runs body; false when it ended in a fatal stop. The longjmp leaves the
// run's frames behind: their files were closed by the stop, their blocks are
// excused from the leak check.
template <typename Body>
bool Guarded(Body body) {
  ErrorState::Reset();
  InRun = true;
#if defined(KIV_FUZZ_ASAN)
  LiveCount = 0;
  LiveOverflow = false;
  Tracking = true;
#endif
  bool completed;
  if (setjmp(FatalReturn) == 0) {
    body();
    completed = true;
  } else {
    completed = false;
    FatalStops++;
#if defined(KIV_FUZZ_ASAN)
    Tracking = false;
    for (size_t i = 0; i < LiveCount; i++) {
      AbandonedBytes += __sanitizer_get_allocated_size(LiveBlocks[i]);
      __lsan_ignore_object(LiveBlocks[i]);
    }
#endif
  }
#if defined(KIV_FUZZ_ASAN)
  Tracking = false;
#endif
  InRun = false;
  // After a fatal stop the abandoned frames' blocks are taken back.
  int kept = ReclaimLargeBlocks();
  if (completed && kept != 0) {
    fprintf(stderr, "archive_fuzz: %d large block(s) not freed after a run\n", kept);
    abort();
  }
  if (DiskFile::OpenFileCount() != 0) {
    fprintf(stderr, "archive_fuzz: %d file(s) left open after a run\n", DiskFile::OpenFileCount());
    abort();
  }
  return completed;
}

void Run(char command, EntryLister* lister) {
  ExtractRequest request;
  request.ArchivePath = ArchiveName.c_str();
  request.DestPath = OutName.c_str();
  request.Password = FUZZ_PASSWORD;
  request.Command = command;
  request.Lister = lister;
  RunExtraction(request);
}

// The extraction, through the silent front end.
void Extract() {
  Guarded([] { Run(COMMAND_EXTRACT, nullptr); });
}

// Where the console's output is not text a terminal can take: a control
// character (C0, DEL, C1) other than the line end and the carriage return of
// the progress bar, which could move the cursor or command the terminal, or
// a byte sequence that is not UTF-8. Null when sound.
const char* TextFault(const uint8_t* text, size_t size) {
  for (size_t i = 0; i < size;) {
    uint8_t c = text[i];
    if (c < 0x80) {
      if (c < 0x20 && c != '\n' && c != '\r') return "a control character";
      if (c == 0x7F) return "a control character";
      i++;
      continue;
    }
    if (c == 0xC2 && i + 1 < size && text[i + 1] < 0xA0) return "a control character";
    size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
    if (length == 0 || c > 0xF4 || size - i < length) return "a byte that is not UTF-8";
    uint32_t unit = c & (0x3F >> (length - 1));
    for (size_t k = 1; k < length; k++) {
      if ((text[i + k] & 0xC0) != 0x80) return "a byte that is not UTF-8";
      unit = unit << 6 | (text[i + k] & 0x3F);
    }
    static const uint32_t smallest[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (unit < smallest[length] || unit > 0x10FFFF || (unit >= 0xD800 && unit < 0xE000))
      return "a byte that is not UTF-8";
    i += length;
  }
  return nullptr;
}

// Shows what the console printed (its first 4 KB) with its control
// characters and bytes above 0x7E as \xNN.
void ShowOutput(const char* text, size_t size) {
  for (size_t i = 0; i < size && i < 4096; i++) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\n' || (c >= 0x20 && c < 0x7F))
      fputc(c, stderr);
    else
      fprintf(stderr, "\\x%02X", c);
  }
  fputc('\n', stderr);
}

// A list or test run through the console front end. Its output must be
// initialised, well-formed text that cannot command a terminal. (That a run
// which ends with success printed no error line is not asked: a damaged main
// header is reported and the archive read all the same, exit code 0.)
void RunOnConsole(char command, const char* stage) {
  char* text = nullptr;
  size_t size = 0;
  FILE* output = open_memstream(&text, &size);
  if (output == nullptr) abort();
  ConsoleSettings settings;
  settings.Password = FUZZ_PASSWORD;
  settings.ProgressBar = command != COMMAND_LIST;
  settings.Output = output;
  CapturedConsole console(settings);
  ConsoleLister lister;
  lister.Output = output;
  SetEngineServices(&console);
  Guarded([command, &lister] { Run(command, &lister); });
  console.EndProgressLine();
  SetEngineServices(&Services);
  fclose(output);

  RequireDefined(text, size, "the console's output");
  const char* fault = TextFault(reinterpret_cast<const uint8_t*>(text), size);
  if (fault != nullptr) {
    fprintf(stderr, "archive_fuzz: the console's output of %s holds %s:\n", stage, fault);
    ShowOutput(text, size);
    abort();
  }
  free(text);
}

// What a front end takes into memory: the comment and, as the extraction
// does on Windows, the security descriptors ("ACL" sub-blocks).
void FetchIntoMemory() {
  Guarded([] {
    ReaderOptions options;
    options.Password.Set(FUZZ_PASSWORD);
    ArchiveReader reader(&options);
    if (!reader.Open(ArchiveName.c_str(), nullptr)) return;
    if (!reader.Identify(true) || !reader.IsOpen()) return;
    ByteBuffer text;
    if (FetchComment(reader, text))
      RequireDefined(text.Items, size_t(text.Size), "the comment");
    while (reader.FindSubBlock("ACL") != 0) {
      ByteBuffer descriptor;
      if (ExtractSubData(reader, &descriptor, nullptr)) {
        RequireDefined(descriptor.Items, size_t(descriptor.Size), "a security descriptor");
        (void)IsSecurityDescriptorSound(descriptor.Items, size_t(descriptor.Size));
      }
      reader.SkipToNext();
    }
  });
}

}  // namespace

namespace {

void SaveFile(const char* name, const uint8_t* data, size_t size) {
  FILE* f = fopen(name, "wb");
  if (f == nullptr) abort();
  if (size != 0 && fwrite(data, 1, size, f) != size) abort();
  fclose(f);
}

// Saves the input as the first volume and, where it holds further markers,
// the rest as the volumes that follow, each under its name in both
// numberings. The volumes of the previous input are removed first.
void SaveVolumes(const uint8_t* data, size_t size) {
  std::error_code error;
  for (auto& e : fs::directory_iterator(ArchiveDir, error))
    if (e.path() != OutDir) fs::remove(e.path(), error);

  std::vector<size_t> starts{0};
  uint8_t marker[MARKER_SIZE];
  WriteArchiveMarker(marker);
  const uint8_t* first = static_cast<const uint8_t*>(memmem(data, size, marker, MARKER_SIZE));
  if (first != nullptr) {
    size_t from = size_t(first - data) + MARKER_SIZE;
    while (starts.size() < MAX_VOLUMES) {
      const void* next = memmem(data + from, size - from, marker, MARKER_SIZE);
      if (next == nullptr) break;
      size_t at = size_t(static_cast<const uint8_t*>(next) - data);
      starts.push_back(at);
      from = at + MARKER_SIZE;
    }
  }
  starts.push_back(size);

  char oldName[NAME_BUFFER_SIZE], newName[NAME_BUFFER_SIZE];
  CopyTruncated(oldName, ArchiveName.c_str(), NAME_BUFFER_SIZE);
  CopyTruncated(newName, ArchiveName.c_str(), NAME_BUFFER_SIZE);
  for (size_t i = 0; i + 1 < starts.size(); i++) {
    const uint8_t* part = data + starts[i];
    size_t partSize = starts[i + 1] - starts[i];
    if (i == 0) {
      SaveFile(ArchiveName.c_str(), part, partSize);
      continue;
    }
    AdvanceVolumeName(oldName, true);
    AdvanceVolumeName(newName, false);
    SaveFile(oldName, part, partSize);
    SaveFile(newName, part, partSize);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
#if defined(KIV_FUZZ_ASAN)
  __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree);
#endif
  SetEngineServices(&Services);
  MakeScratch();
  atexit(AtExit);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  SaveVolumes(data, size);
  FetchIntoMemory();
  CheckAndClean("the fetch into memory", false);
  RunOnConsole(COMMAND_LIST, "the list run");
  CheckAndClean("the list run", false);
  RunOnConsole(COMMAND_TEST, "the test run");
  CheckAndClean("the test run", false);
  Extract();
  CheckAndClean("the extraction", true);
  return 0;
}
