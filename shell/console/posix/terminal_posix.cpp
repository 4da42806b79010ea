#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "shell/console/terminal.h"

namespace {

// The first signal that asked the run to stop (SIGINT, SIGTERM, SIGHUP).
volatile sig_atomic_t InterruptSeen = 0;

void OnInterrupt(int signal) {
  if (InterruptSeen == 0) InterruptSeen = signal;
}

}  // namespace

bool InputIsTerminal() { return isatty(STDIN_FILENO) != 0; }

bool ErrorIsTerminal() { return isatty(STDERR_FILENO) != 0; }

int TerminalColumns() {
  winsize size;
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

bool ReadAnswer(char* buffer, size_t size, bool echo) {
  if (size == 0) return false;
  termios saved;
  bool restore = false;
  if (!echo && tcgetattr(STDIN_FILENO, &saved) == 0) {
    termios quiet = saved;
    quiet.c_lflag &= tcflag_t(~ECHO);
    quiet.c_lflag |= ECHONL;
    restore = tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
  }
  // Byte by byte with read(2): stdio would keep bytes beyond the line, and
  // an interrupt must end the wait (the handler is installed without
  // SA_RESTART).
  size_t length = 0;
  bool ok = false;
  for (;;) {
    char c;
    ssize_t got = read(STDIN_FILENO, &c, 1);
    if (got < 0 && errno == EINTR && !InterruptSeen) continue;
    if (got <= 0 || InterruptSeen) break;
    if (c == '\n') {
      ok = true;
      break;
    }
    if (length + 1 < size) buffer[length++] = c;
  }
  if (length > 0 && buffer[length - 1] == '\r') length--;
  buffer[length] = 0;
  if (restore) tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
  if (!echo && !ok) fputc('\n', stderr);
  return ok;
}

void CatchInterrupt() {
  struct sigaction action;
  memset(&action, 0, sizeof(action));
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESETHAND;
  sigaction(SIGINT, &action, nullptr);
}

bool Interrupted() { return InterruptSeen != 0; }

void CatchTermination() {
  struct sigaction action;
  memset(&action, 0, sizeof(action));
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a wait for an answer or for a program ends at once.
  action.sa_flags = 0;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGHUP, &action, nullptr);
}

int InterruptSignal() { return int(InterruptSeen); }

void WriteText(FILE* stream, const char* utf8, size_t length) { fwrite(utf8, 1, length, stream); }

void Utf8Arguments(int* argc, char*** argv) {}
