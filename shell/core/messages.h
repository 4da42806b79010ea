// The English texts of the string table, by message id.
#pragma once

// The text of id, or the empty text for an id the table has no text for
// (the engine reports several such ids, which then show nothing).
const char* MessageText(int id);
