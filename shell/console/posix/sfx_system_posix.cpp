/*
 * POSIX versions of the system work the console install needs: locating the running program,
 * environment, folders, a private temporary folder, deleting by mask, searching PATH, running a
 * program or a pager, and ending as a signal would. Deletion and permission changes below the
 * current folder go through descriptors opened with O_NOFOLLOW, so symbolic links are never
 * followed there. Children report a failed exec through a close-on-exec pipe, which separates
 * "could not start" from the child's own exit code. System errors reach callers as the SYSTEM_
 * codes via SystemError.
 */
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/paths.h"
#include "platform/strings.h"
#include "shell/console/sfx_system.h"
#include "shell/console/terminal.h"
#include "shell/core/install_flow.h"
#include "shell/core/launch_rules.h"

namespace {

// EACCES, EPERM and EROFS read as access denied, and a missing component as path not found. Any
// other errno passes through as its own number, and 0 becomes access denied so that a failure
// never reads as success.
unsigned SystemError(int error) {
  if (error == EACCES || error == EPERM || error == EROFS) return SYSTEM_ACCESS_DENIED;
  if (error == ENOENT || error == ENOTDIR) return SYSTEM_PATH_NOT_FOUND;
  return error != 0 ? unsigned(error) : SYSTEM_ACCESS_DENIED;
}

// Removes name in the folder of dir and everything below it. A symbolic
// link is removed itself, never followed: a folder is entered only by a
// descriptor opened with O_NOFOLLOW, and each name below it is looked at
// with AT_SYMLINK_NOFOLLOW.
void RemoveTreeAt(int dir, const char* name) {
  struct stat st;
  if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (!S_ISDIR(st.st_mode)) {
    unlinkat(dir, name, 0);
    return;
  }
  int fd = openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    if (DIR* folder = fdopendir(fd)) {
      while (dirent* found = readdir(folder)) {
        if (strcmp(found->d_name, ".") == 0 || strcmp(found->d_name, "..") == 0) continue;
        RemoveTreeAt(fd, found->d_name);
      }
      closedir(folder);
    } else {
      close(fd);
    }
  }
  unlinkat(dir, name, AT_REMOVEDIR);
}

// Opens the folder part of a Delete mask below the current folder, one
// component at a time and never through a symbolic link. -1 when a
// component is missing, no folder, or a link.
int OpenFolderBelow(const char* folder) {
  int fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  char part[NAME_BUFFER_SIZE];
  // Each component is opened relative to the previous descriptor, which is then closed. Empty
  // components and "." are skipped, so "a//./b" opens a, then b. An empty folder returns the
  // current folder itself.
  for (const char* p = folder; fd >= 0 && *p != 0;) {
    const char* end = strchr(p, '/');
    size_t length = end != nullptr ? size_t(end - p) : strlen(p);
    if (length >= sizeof(part)) {
      close(fd);
      return -1;
    }
    memcpy(part, p, length);
    part[length] = 0;
    p += length;
    while (*p == '/') p++;
    if (length == 0 || strcmp(part, ".") == 0) continue;
    int next = openat(fd, part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    close(fd);
    fd = next;
  }
  return fd;
}

}  // namespace

// Prefers /proc/self/exe when it can be opened, since it names the running file whatever argv0
// says; otherwise it uses argv0, or an empty string.
void SelfPath(const char* argv0, char* out, size_t size) {
  int fd = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    close(fd);
    CopyTruncated(out, "/proc/self/exe", size);
    return;
  }
  CopyTruncated(out, argv0 != nullptr ? argv0 : "", size);
}

bool SelfRealPath(char* out, size_t size) {
  // readlink does not terminate its result, so one byte is kept back for the terminator.
  ssize_t n = readlink("/proc/self/exe", out, size - 1);
  if (n <= 0) return false;
  out[n] = 0;
  return true;
}

void SetEnvironment(const char* name, const char* value) { setenv(name, value, 1); }

const char* EnvironmentValue(const char* name) { return getenv(name); }

bool CurrentFolderPath(char* out, size_t size) {
  if (getcwd(out, size) != nullptr) return true;
  if (size > 0) out[0] = 0;
  return false;
}

unsigned MakeFolderPathNative(const char* folder) {
  char path[NAME_BUFFER_SIZE];
  CopyTruncated(path, folder, sizeof(path));
  size_t length = strlen(path);
  if (length == 0) return SYSTEM_PATH_NOT_FOUND;
  // Every parent first, then the folder itself.
  for (size_t i = 1; i <= length; i++) {
    if (path[i] != '/' && path[i] != 0) continue;
    char kept = path[i];
    path[i] = 0;
    if (mkdir(path, 0777) != 0 && errno != EEXIST) {
      int error = errno;
      if (kept == 0) return SystemError(error);
    }
    path[i] = kept;
  }
  struct stat st;
  if (stat(path, &st) != 0) return SystemError(errno);
  return S_ISDIR(st.st_mode) ? 0 : SYSTEM_PATH_NOT_FOUND;
}

unsigned EnterFolder(const char* folder) { return chdir(folder) == 0 ? 0 : SystemError(errno); }

bool CurrentFolderWritable() { return access(".", W_OK | X_OK) == 0; }

bool NativeNameExists(const char* name) {
  struct stat st;
  return lstat(name, &st) == 0;
}

// On failure out holds the base folder; on success it holds the new folder, and the result is
// false if that did not fit in size.
bool MakePrivateTempFolder(char* out, size_t size) {
  const char* base = getenv("TMPDIR");
  if (base == nullptr || base[0] == 0) base = "/tmp";
  CopyTruncated(out, base, size);
  char pattern[NAME_BUFFER_SIZE];
  if (size_t(snprintf(pattern, sizeof(pattern), "%s/kivsfx.XXXXXX", base)) >= sizeof(pattern)) {
    errno = ENAMETOOLONG;
    return false;
  }
  // mkdtemp fills in the XXXXXX and creates the folder with mode 0700, so only this user can enter
  // it.
  if (mkdtemp(pattern) == nullptr) return false;
  CopyTruncated(out, pattern, size);
  return strlen(pattern) < size;
}

void RemoveTree(const char* path) { RemoveTreeAt(AT_FDCWD, path); }

void DeleteMatchingNative(const char* mask) {
  char folder[NAME_BUFFER_SIZE];
  if (!CurrentFolderPath(folder, sizeof(folder))) return;
  // The folder part of the mask names the folder searched (below the
  // current folder, reached without following links); the name part is
  // matched against its entries. Absolute masks and ".." were refused
  // before (DeleteMaskAllowed); this holds without them too.
  if (mask[0] == '/') return;
  char directory[NAME_BUFFER_SIZE] = "";
  char pattern[NAME_BUFFER_SIZE];
  const char* slash = strrchr(mask, '/');
  if (slash == nullptr) {
    CopyTruncated(pattern, mask, sizeof(pattern));
  } else {
    size_t length = size_t(slash - mask);
    if (length >= sizeof(directory)) return;
    memcpy(directory, mask, length);
    directory[length] = 0;
    CopyTruncated(pattern, slash + 1, sizeof(pattern));
  }
  int fd = OpenFolderBelow(directory);
  if (fd < 0) return;
  DIR* search = fdopendir(fd);
  if (search == nullptr) {
    close(fd);
    return;
  }
  while (dirent* found = readdir(search)) {
    if (strcmp(found->d_name, ".") == 0 || strcmp(found->d_name, "..") == 0) continue;
    // FNM_PERIOD keeps wildcards from matching a leading dot, so "*" does not select hidden
    // entries.
    if (fnmatch(pattern, found->d_name, FNM_PERIOD) != 0) continue;
    struct stat st;
    if (fstatat(fd, found->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      // DeleteStopsAtFolder judges, from the current folder path and the mask, whether a matching
      // folder ends the search; if so, neither that folder nor any later entry is removed.
      if (DeleteStopsAtFolder(folder, mask)) break;
      RemoveTreeAt(fd, found->d_name);
    } else {
      // A link is removed, not what it names.
      unlinkat(fd, found->d_name, 0);
    }
  }
  closedir(search);
}

bool FindInPath(const char* name, char* out, size_t size) {
  const char* path = getenv("PATH");
  // Empty names and names with a slash are not searched.
  if (path == nullptr || name[0] == 0 || strchr(name, '/') != nullptr) return false;
  while (*path != 0) {
    const char* end = strchr(path, ':');
    size_t length = end != nullptr ? size_t(end - path) : strlen(path);
    // An empty entry is the current folder, which the caller has looked at.
    if (length > 0 && size_t(snprintf(out, size, "%.*s/%s", int(length), path, name)) < size) {
      struct stat st;
      if (stat(out, &st) == 0 && S_ISREG(st.st_mode) && access(out, X_OK) == 0) return true;
    }
    path += length;
    if (*path == ':') path++;
  }
  return false;
}

// Returns the child's exit code, 128 plus the signal number when a signal ended it, or -1 with
// errno set when the pipe, fork or exec failed.
int RunAndWait(const char* file, char* const* argv) {
  // A pipe closed on exec tells the parent whether the exec failed.
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return -1;
  // Flushing before fork keeps buffered output from being written a second time by the child.
  fflush(nullptr);
  pid_t child = fork();
  if (child < 0) {
    close(report[0]);
    close(report[1]);
    return -1;
  }
  if (child == 0) {
    close(report[0]);
    // The child restores the default SIGINT so that Ctrl-C can stop the program it runs.
    signal(SIGINT, SIG_DFL);
    execv(file, argv);
    int error = errno;
    ssize_t ignored = write(report[1], &error, sizeof(error));
    (void)ignored;
    _exit(127);
  }
  close(report[1]);
  int error = 0;
  ssize_t got;
  // read gets 0 bytes when exec succeeded, because the write end closed on exec, and the child's
  // errno when exec failed.
  do got = read(report[0], &error, sizeof(error));
  while (got < 0 && errno == EINTR);
  close(report[0]);
  int status = 0;
  bool passedOn = false;
  // When an interrupt breaks waitpid, the signal InterruptSignal reports is passed to the child
  // once, and the wait goes on.
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    int signal = InterruptSignal();
    if (!passedOn && signal != 0) {
      passedOn = true;
      kill(child, signal);
    }
  }
  if (got == sizeof(error)) {
    errno = error;
    return -1;
  }
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

// Only SIGTERM and SIGHUP are handled here. The handler is reset and the signal unblocked so that
// raise ends the process by that signal, and the parent sees it killed; _exit(128 + signal)
// follows in case raise returns.
void EndAsSignalled() {
  int signal = InterruptSignal();
  if (signal != SIGTERM && signal != SIGHUP) return;
  fflush(nullptr);
  struct sigaction action;
  memset(&action, 0, sizeof(action));
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(signal);
  _exit(128 + signal);
}

// Adds the owner execute bit to a regular file below the current folder, reaching its folder
// without links. Links, folders and files already runnable by the owner are left alone, and other
// permission bits are kept.
void MakeRunnableBelow(const char* name) {
  char folder[NAME_BUFFER_SIZE] = "";
  const char* slash = strrchr(name, '/');
  const char* last = name;
  if (slash != nullptr) {
    size_t length = size_t(slash - name);
    if (length >= sizeof(folder)) return;
    memcpy(folder, name, length);
    folder[length] = 0;
    last = slash + 1;
  }
  int fd = OpenFolderBelow(folder);
  if (fd < 0) return;
  struct stat st;
  if (last[0] != 0 && fstatat(fd, last, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
      (st.st_mode & S_IXUSR) == 0)
    fchmodat(fd, last, (st.st_mode & 07777) | S_IXUSR, 0);
  close(fd);
}

bool OutputIsTerminal() { return isatty(STDOUT_FILENO) != 0; }

// Tries PAGER, then less, then more, each split at spaces and tabs into at most 31 arguments. A
// pager whose exec fails is waited for and the next is tried. The first that starts receives the
// whole text on its standard input, and true is returned once it exits.
bool ShowWithPager(const char* text, size_t length) {
  char command[NAME_BUFFER_SIZE] = {};
  const char* pager = getenv("PAGER");
  const char* tries[3] = {pager != nullptr && pager[0] != 0 ? pager : nullptr, "less", "more"};
  for (const char* name : tries) {
    if (name == nullptr) continue;
    CopyTruncated(command, name, sizeof(command));
    char* argv[32];
    int count = 0;
    for (char* p = strtok(command, " \t"); p != nullptr && count < 31; p = strtok(nullptr, " \t"))
      argv[count++] = p;
    argv[count] = nullptr;
    if (count == 0) continue;
    int data[2];
    int report[2];
    if (pipe(data) != 0) return false;
    if (pipe2(report, O_CLOEXEC) != 0) {
      close(data[0]);
      close(data[1]);
      return false;
    }
    fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
      close(data[1]);
      close(report[0]);
      dup2(data[0], STDIN_FILENO);
      close(data[0]);
      // The pager reads its keys from the terminal, not from the pipe.
      signal(SIGINT, SIG_DFL);
      execvp(argv[0], argv);
      int error = errno;
      ssize_t ignored = write(report[1], &error, sizeof(error));
      (void)ignored;
      _exit(127);
    }
    close(data[0]);
    close(report[1]);
    int error = 0;
    ssize_t got = child > 0 ? read(report[0], &error, sizeof(error)) : -1;
    close(report[0]);
    if (child < 0 || got == sizeof(error)) {
      close(data[1]);
      if (child > 0) waitpid(child, nullptr, 0);
      continue;
    }
    // A pager quit early closes the pipe: no SIGPIPE for that.
    void (*saved)(int) = signal(SIGPIPE, SIG_IGN);
    size_t done = 0;
    while (done < length) {
      ssize_t n = write(data[1], text + done, length - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += size_t(n);
    }
    close(data[1]);
    signal(SIGPIPE, saved);
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    return true;
  }
  return false;
}

// Source 0755 and target 0640: the readable bits 0440 shift to 0110, the execute bits 0111 & 0110
// give 0110, and the target becomes 0750.
void CopyExecuteBits(const char* from, const char* to) {
  struct stat source, target;
  if (stat(from, &source) != 0 || stat(to, &target) != 0) return;
  mode_t execute = source.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH);
  // Read bits shifted onto the execute bits: only who may read may run it.
  mode_t readable = (target.st_mode & (S_IRUSR | S_IRGRP | S_IROTH)) >> 2;
  mode_t added = execute & readable;
  if ((target.st_mode & added) != added) chmod(to, (target.st_mode & 07777) | added);
}
