// Fuzzes a whole install as the Linux module runs it: the input is a package
// (an archive with its script as the comment, maybe module bytes in front),
// handed to the console front end (RunConsoleSfx) with a fake terminal whose
// answers come from a file on standard input. Each input gets a fresh
// destination folder in a temporary parent, and after the run:
//  - nothing was written outside the destination: the sentinel trees beside
//    it (a folder next to the destination, the home folder) are unchanged,
//    TMPDIR is empty again (TempMode's folder was removed), the folder the
//    run started in holds nothing, and nothing else appeared;
//  - the destination root has its mode;
//  - the run ended within a time bound (the libFuzzer build; libFuzzer's own
//    -timeout stops a run that never ends).
// No program of the package is ever started (the seam's launcher only
// checks what it is given), and HOME and TMPDIR name folders of the scratch
// tree, so a script's $HOME or ~ reaches the sentinel, never the real home.
//
// The first byte chooses the circumstances (bit 0 a fake terminal, else
// --quiet; bit 1 its answers are "y", else "n"; bit 2 --noexec; bit 3 -s2;
// bit 4 a link to the sentinel planted in the destination; bit 5
// --overwrite; bit 6 an old file in the destination; bit 7 the password
// "fuzz"); the rest is the package.
//
// Seeds: make_seeds writes packages with scripts into its third folder.
#include "fuzz/memory_check.h"

#if defined(KIV_FUZZ_ASAN)
#include <sanitizer/lsan_interface.h>
#endif
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "common/services.h"
#include "fuzz/fuzz_heap.h"
#include "platform/disk_file.h"
#include "shell/console/console_flow.h"
#include "shell/core/localizer.h"

namespace fs = std::filesystem;

namespace {

// A run in the libFuzzer build takes far less; a run beyond this is work
// without a bound.
constexpr double TIME_BOUND_SECONDS = 60;

// <scratch>/parent/dest        the destination, new for every input
// <scratch>/parent/sentinel/   a tree beside it, never to change
// <scratch>/parent/cwd/        where the run starts, to stay empty
// <scratch>/home/              HOME, another tree never to change
// <scratch>/tmp/               TMPDIR, empty after every run
// <scratch>/in/                the package and the terminal's answers
fs::path Scratch, Parent, Dest, Sentinel, Cwd, Home, Tmp, In, Package, Answers;
std::string DestName;
FILE* Output = nullptr;

// What a tree held: each name below it with its kind, mode and contents.
std::map<std::string, std::string> Snapshot(const fs::path& root) {
  std::map<std::string, std::string> seen;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(root, error);
       it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (error) break;
    struct stat st;
    std::string path = it->path().string();
    if (lstat(path.c_str(), &st) != 0) continue;
    std::string state = std::to_string(st.st_mode) + ":" + std::to_string(st.st_size) + ":";
    if (S_ISREG(st.st_mode)) {
      FILE* f = fopen(path.c_str(), "rb");
      char buffer[256];
      size_t n = f != nullptr ? fread(buffer, 1, sizeof(buffer), f) : 0;
      if (f != nullptr) fclose(f);
      state.append(buffer, n);
    } else if (S_ISLNK(st.st_mode)) {
      state += fs::read_symlink(it->path(), error).string();
    }
    seen[path] = state;
  }
  return seen;
}
std::map<std::string, std::string> SentinelBefore, HomeBefore;

void Write(const fs::path& path, const char* text) {
  fs::create_directories(path.parent_path());
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) abort();
  fputs(text, f);
  fclose(f);
}

[[noreturn]] void Finding(const char* what, const std::string& detail) {
  fprintf(stderr, "install_fuzz: %s: %s\n", what, detail.c_str());
  abort();
}

void MakeScratch() {
  std::error_code error;
  fs::path base = "/dev/shm";
  if (!fs::is_directory(base, error) || access(base.c_str(), W_OK) != 0)
    base = fs::temp_directory_path(error);
  Scratch = base / ("kivinstall-" + std::to_string(getpid()));
  fs::remove_all(Scratch, error);
  Parent = Scratch / "parent";
  Dest = Parent / "dest";
  DestName = Dest.string();
  Sentinel = Parent / "sentinel";
  Cwd = Parent / "cwd";
  Home = Scratch / "home";
  Tmp = Scratch / "tmp";
  In = Scratch / "in";
  Package = In / "package.run";
  Answers = In / "answers";
  for (const fs::path& p : {Cwd, Tmp, In}) fs::create_directories(p, error);
  Write(Sentinel / "keep.txt", "sentinel");
  Write(Sentinel / "sub" / "deep.txt", "sentinel below");
  Write(Sentinel / "old.txt", "an old file beside the destination");
  Write(Home / ".profile", "home");
  Write(Home / "docs" / "letter.txt", "home below");
  if (error) Finding("cannot make the scratch folder", Scratch.string());
  SentinelBefore = Snapshot(Sentinel);
  HomeBefore = Snapshot(Home);
}

void AtExit() {
  std::error_code error;
  fs::remove_all(Scratch, error);
}

// The package's programs: looked at, never started.
int FakeRun(const char* file, char* const* argv) {
  RequireDefined(file, strlen(file) + 1, "a program's name");
  for (char* const* a = argv; *a != nullptr; a++) RequireDefined(*a, strlen(*a) + 1, "an argument");
  return 0;
}

jmp_buf FatalReturn;
[[noreturn]] void ReturnFromFatalStop() { longjmp(FatalReturn, 1); }

void CheckAfterRun(mode_t destMode) {
  struct stat st;
  if (lstat(DestName.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    Finding("the destination root is gone", DestName);
  if ((st.st_mode & 07777) != destMode)
    Finding("the destination root's mode changed", std::to_string(st.st_mode & 07777));
  if (Snapshot(Sentinel) != SentinelBefore) Finding("the tree beside the destination changed", Sentinel.string());
  if (Snapshot(Home) != HomeBefore) Finding("the home folder changed", Home.string());
  std::error_code error;
  if (!fs::is_empty(Tmp, error)) Finding("a temporary folder was left", fs::directory_iterator(Tmp)->path().string());
  if (!fs::is_empty(Cwd, error)) Finding("the starting folder was written", Cwd.string());
  for (const auto& e : fs::directory_iterator(Scratch, error))
    if (e.path() != Parent && e.path() != Home && e.path() != Tmp && e.path() != In)
      Finding("written outside the destination", e.path().string());
  for (const auto& e : fs::directory_iterator(Parent, error))
    if (e.path() != Dest && e.path() != Sentinel && e.path() != Cwd)
      Finding("written outside the destination", e.path().string());
  for (const auto& e : fs::directory_iterator(In, error))
    if (e.path() != Package && e.path() != Answers)
      Finding("written outside the destination", e.path().string());
}

// Removes the destination (links in it are removed, not followed; modes
// from the archive must not keep anything).
void RemoveDest() {
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(Dest, error);
       it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (error) break;
    if (!it->is_symlink(error)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, error);
  }
  fs::remove_all(Dest, error);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  MakeScratch();
  atexit(AtExit);
  setenv("HOME", Home.c_str(), 1);
  setenv("TMPDIR", Tmp.c_str(), 1);
  // The package texts the front end prints on standard output go nowhere.
  Output = fopen("/dev/null", "w");
  if (Output == nullptr) abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  uint8_t flags = data[0];
  {
    FILE* f = fopen(Package.c_str(), "wb");
    if (f == nullptr) abort();
    if (size > 1 && fwrite(data + 1, 1, size - 1, f) != size - 1) abort();
    fclose(f);
  }
  Write(Answers, (flags & 0x02) != 0 ? "y\ny\ny\ny\ny\ny\ny\ny\n" : "n\nn\nn\nn\nn\nn\nn\nn\n");
  RemoveDest();
  std::error_code error;
  fs::create_directories(Dest, error);
  chmod(DestName.c_str(), 0750);
  if ((flags & 0x10) != 0) fs::create_directory_symlink("../sentinel", Dest / "zlink", error);
  if ((flags & 0x40) != 0) Write(Dest / "old.txt", "old");
  struct stat st;
  if (lstat(DestName.c_str(), &st) != 0) abort();
  mode_t destMode = st.st_mode & 07777;

  std::vector<std::string> args = {"pkg.run", "--target", DestName};
  args.push_back((flags & 0x01) != 0 ? "--accept" : "--quiet");
  if ((flags & 0x04) != 0) args.push_back("--noexec");
  if ((flags & 0x08) != 0) args.push_back("-s2");
  if ((flags & 0x20) != 0) args.push_back("--overwrite");
  if ((flags & 0x80) != 0) args.push_back("-pfuzz");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  ConsoleSeams seams;
  seams.PackagePath = Package.c_str();
  seams.RunProgram = FakeRun;
  seams.Interactive = (flags & 0x01) != 0;
  seams.AfterFatalStop = ReturnFromFatalStop;
  seams.KeepSignals = true;
  seams.Output = Output;

  // The fake terminal: its answers on standard input, the package's texts
  // on a standard output that goes nowhere.
  fflush(stdout);
  int savedIn = dup(0), savedOut = dup(1);
  int answers = open(Answers.c_str(), O_RDONLY);
  int null = open("/dev/null", O_WRONLY);
  if (savedIn < 0 || savedOut < 0 || answers < 0 || null < 0) abort();
  dup2(answers, 0);
  dup2(null, 1);
  close(answers);
  close(null);
  // The run enters its destination (and leaves it for "/" after TempMode):
  // the fuzzer's own folder is taken back afterwards.
  int savedCwd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (savedCwd < 0 || chdir(Cwd.c_str()) != 0) abort();

  auto start = std::chrono::steady_clock::now();
#if defined(KIV_FUZZ_ASAN)
  // A fatal stop leaves the run's frames behind (the process would end
  // there): what the run allocated is not looked at for leaks.
  __lsan_disable();
#endif
  bool completed = false;
  if (setjmp(FatalReturn) == 0) {
    RunConsoleSfx(int(args.size()), argv.data(), &seams);
    completed = true;
  }
#if defined(KIV_FUZZ_ASAN)
  __lsan_enable();
#endif
  SetEngineServices(nullptr);
  // After a fatal stop the abandoned frames' large blocks are taken back and
  // the translation released (the run's own end does both otherwise).
  int kept = ReclaimLargeBlocks();
  if (completed && kept != 0) Finding("large blocks not freed after a run", std::to_string(kept));
  if (!completed) ModuleLocalizer().Release();
  if (DiskFile::OpenFileCount() != 0)
    Finding("files left open after a run", std::to_string(DiskFile::OpenFileCount()));
  double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  fflush(stdout);
  dup2(savedIn, 0);
  dup2(savedOut, 1);
  close(savedIn);
  close(savedOut);
  if (fchdir(savedCwd) != 0) abort();
  close(savedCwd);
#if defined(KIV_FUZZ_ASAN)
  if (seconds > TIME_BOUND_SECONDS) Finding("a run without a time bound", std::to_string(seconds) + " s");
#else
  (void)seconds;
#endif
  CheckAfterRun(destMode);
  return 0;
}
