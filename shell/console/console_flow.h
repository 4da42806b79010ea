// The self-extractor on a terminal: the install flow of shell/core
// (InstallFlow and ShellServices) driven by a console host instead of the
// start dialog. The command line follows the conventions of makeself and tar
// (--target, --list, --check, --quiet, --noexec, ...) and also takes the
// Windows module's switches (-d -p -s -s1 -s2 -sp).
#pragma once
#include <cstddef>
#include <cstdio>

#include "shell/console/console_arguments.h"
#include "shell/core/sfx_settings.h"

// What a fuzzer or a test puts in place of parts of the system.
struct ConsoleSeams {
  // The package to read (null: the running program itself).
  const char* PackagePath = nullptr;
  // Starts a program of the package and waits for it, as RunAndWait does
  // (null: RunAndWait).
  int (*RunProgram)(const char* file, char* const* argv) = nullptr;
  // Questions are asked whether or not standard input is a terminal (the
  // answers come from what standard input holds).
  bool Interactive = false;
  // Called after the clean-up of a fatal stop, where the process would end
  // (null: it ends); it must not return.
  void (*AfterFatalStop)() = nullptr;
  // The signal handlers are left as they are.
  bool KeepSignals = false;
  // Where lines, questions and the bar go (null: standard error).
  FILE* Output = nullptr;
};

// The whole run; returns the exit code.
int RunConsoleSfx(int argc, char** argv, const ConsoleSeams* seams = nullptr);
