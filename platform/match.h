// Matching archived names against include and exclude masks, ignoring case.
#pragma once

// One mask against one name, byte by byte, with '*' and '?'. A mask dot also
// matches the end of a name ("abc" matches "abc." and "abc.*"), "*." matches
// names without a dot, and "*.*" every name.
bool MatchWildcard(const char* mask, const char* name);

// A mask against a whole archived path: a mask naming a folder selects what
// lies below it, wildcards in the mask's name part match in every folder under
// the mask's folder, and names beginning with "__kiv_" are never selected.
bool MatchName(const char* mask, const char* name);
