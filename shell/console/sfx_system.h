// What the self-extractor's console flow needs of the operating system:
// folders, the private temporary folder, the Delete command, starting the
// package's programs, the pager. Paths are the system's own (bytes, '/'
// separators); shell/console/posix/ implements it.
#pragma once
#include <cstddef>

// The name the archive is read from: /proc/self/exe where it can be opened
// (it works whatever the folder of the package allows), else argv0.
void SelfPath(const char* argv0, char* out, size_t size);
// The real path of the running program (for "sfxname"); false when unknown.
bool SelfRealPath(char* out, size_t size);
void SetEnvironment(const char* name, const char* value);
// The value of an environment variable, or null.
const char* EnvironmentValue(const char* name);

bool CurrentFolderPath(char* out, size_t size);
// Makes folder and its missing parents; 0, or the system error translated
// as the install flow knows them (SYSTEM_ACCESS_DENIED,
// SYSTEM_PATH_NOT_FOUND, else the errno value).
unsigned MakeFolderPathNative(const char* folder);
unsigned EnterFolder(const char* folder);
// Whether files can be created in the current folder.
bool CurrentFolderWritable();
bool NativeNameExists(const char* name);
// A new folder only the user can enter, under $TMPDIR (else /tmp). False
// with errno when it cannot be made (out then names the folder it was to be
// made in).
bool MakePrivateTempFolder(char* out, size_t size);
// Removes path and everything below it, never following a symbolic link.
void RemoveTree(const char* path);
// The script's Delete: the names of the current folder matching mask (a
// wildcard pattern, maybe with a folder part).
void DeleteMatchingNative(const char* mask);

// The first executable regular file called name in the folders of PATH,
// into out (size bytes); false when there is none.
bool FindInPath(const char* name, char* out, size_t size);

// Starts file (a path) with the arguments argv (argv[0] is shown as its
// name; null terminated) in the current folder and waits for it. Returns its exit status, 128 plus
// the signal's number when one ended it, or -1 with errno when it could not
// be started. A SIGINT, SIGTERM or SIGHUP that reaches us meanwhile
// (InterruptSignal) is passed on to the program, whose end is still waited for: the folder it
// runs in is removed only after it.
int RunAndWait(const char* file, char* const* argv);

// After the clean-up of a run that SIGTERM or SIGHUP stopped: ends the
// process as that signal ends it (the exit status a shell shows as 128 plus
// its number). Returns for any other end.
void EndAsSignalled();
// Archives made on Windows carry no execute bits: the program a package
// names to run gets its owner's execute bit. name is below the current
// folder (the destination) and is reached without following a symbolic
// link: a regular file only, never what a link in the destination names.
void MakeRunnableBelow(const char* name);

// Standard output is a terminal.
bool OutputIsTerminal();
// Shows length bytes of text through $PAGER (split at spaces, no shell),
// else less, else more; false when no pager could be started (nothing was
// shown then).
bool ShowWithPager(const char* text, size_t length);

// Gives to the execute bits of to those of from that to's read bits allow
// (kivpack: a package made with a runnable module runs at once).
void CopyExecuteBits(const char* from, const char* to);
