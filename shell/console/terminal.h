// The little the console front end needs of a terminal: whether there is
// one, reading an answer (optionally without echo), and Ctrl-C turned into a
// flag that the engine's cancel check reads.
#pragma once
#include <cstddef>

// Questions can be asked: standard input is a terminal.
bool InputIsTerminal();
// Standard error is a terminal: a progress bar can be drawn.
bool ErrorIsTerminal();
// Columns of the terminal on standard error (80 when unknown).
int TerminalColumns();

// Reads one line from standard input into buffer without its line end.
// With echo false the typed characters are not shown (the terminal's mode
// is restored before returning). False at the end of the input or when an
// interrupt arrived while waiting.
bool ReadAnswer(char* buffer, size_t size, bool echo);

// From now on the first Ctrl-C only sets the interrupted flag (so that
// unfinished output can be removed on the way out); a second one ends the
// process as usual.
void CatchInterrupt();
bool Interrupted();
