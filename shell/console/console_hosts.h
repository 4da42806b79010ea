// The install on a terminal: the install flow of shell/core driven by the
// console's host (questions, progress and the script's system commands on a
// terminal), with the engine services of an install in place for the run.
#pragma once

#include "shell/console/console_flow.h"
#include "shell/core/shell_services.h"

// Sets up, asks what the package asks, installs and finishes; returns the
// exit code. A run that SIGTERM or SIGHUP stopped ends as the signal ends a
// process, after the clean-up.
int RunConsoleInstall(SfxSettings& settings, ShellState& state, ConsoleOptions& options,
                      const ConsoleSeams& use);

// --info: the package's title, text, destination, licence, sizes and script
// on standard output; nothing is extracted or run. Returns the exit code.
int RunConsoleInfo(SfxSettings& settings, ShellState& state, ConsoleOptions& options,
                   const ConsoleSeams& use);
