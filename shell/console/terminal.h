// The little the console front end needs of a terminal: whether there is
// one, reading an answer (optionally without echo), Ctrl-C turned into a
// flag that the engine's cancel check reads, text written so that every
// character shows, and the program's arguments as UTF-8.
#pragma once
#include <cstddef>
#include <cstdio>

// Questions can be asked: standard input is a terminal.
bool InputIsTerminal();
// Standard error is a terminal: a progress bar can be drawn.
bool ErrorIsTerminal();
// Columns of the terminal on standard error (80 when unknown).
int TerminalColumns();

// Reads one line from standard input into buffer without its line end, as
// UTF-8. With echo false the typed characters are not shown (the terminal's
// mode is restored before returning). False at the end of the input or when
// an interrupt arrived while waiting.
bool ReadAnswer(char* buffer, size_t size, bool echo);

// From now on the first Ctrl-C only sets the interrupted flag (so that
// unfinished output can be removed on the way out); a second one ends the
// process as usual.
void CatchInterrupt();
bool Interrupted();
// The self-extractor's form: Ctrl-C, and on POSIX also SIGTERM and SIGHUP,
// only record the signal, however often they come; the run stops at its next
// check and cleans up (a temporary folder, unfinished output) before it ends.
void CatchTermination();
// The signal recorded first (SIGINT for Ctrl-C), 0 when none came.
int InterruptSignal();

// Writes length bytes of UTF-8 text to stream. A Windows console gets it as
// UTF-16, so that names show whatever the console's code page; a file, a
// pipe and every POSIX terminal get the bytes as they are.
void WriteText(FILE* stream, const char* utf8, size_t length);
// printf into WriteText.
void PrintText(FILE* stream, const char* format, ...)
#if defined(__MINGW_PRINTF_FORMAT)
    __attribute__((format(__MINGW_PRINTF_FORMAT, 2, 3)))
#elif defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

// The program's arguments as UTF-8. POSIX hands them over as they are; on
// Windows main's argv is in the ANSI code page, which cannot hold every
// name, so they are taken again from the wide command line. The strings
// live as long as the process.
void Utf8Arguments(int* argc, char*** argv);
