// The English texts of the string table, by message id.
#pragma once
#include <cstddef>

// The text of id, or the empty text for an id the table has no text for
// (the engine reports several such ids, which then show nothing).
const char* MessageText(int id);

// Copies message id's English text into buffer (size bytes, cut to fit),
// or the empty text, for LoadMessage. This table's copy everywhere but in
// the Windows module, which reads the same texts from its string table
// (apps/kivsfx/module_messages.cpp) and so leaves this table out.
void CopyMessageText(int id, char* buffer, size_t size);

// text as a module on a POSIX system shows it: a table text that names
// Windows (rebooting it, say) becomes its POSIX form; any other text, a
// translated one too, is returned as it is.
const char* PosixMessageText(const char* text);
