// The module's command line and the parameters of its elevated relaunch.
#pragma once
#include <cstddef>

#include "shell/core/sfx_settings.h"

// A token of the command line holds at most this many characters; the rest
// of a longer one is read and dropped.
constexpr size_t COMMAND_TOKEN_LIMIT = 1023;

// Fills settings from the switches of line (-d, -p, -s, -s1, -s2, -sp, -el,
// also with '/'); the first token, the program's name, is skipped. A later
// switch of a kind replaces an earlier one; unknown switches and tokens that
// are no switch are ignored.
void ParseCommandLine(const char* line, SfxSettings& settings);

// Room for the relaunch parameters: the fixed text, two names and a password.
constexpr size_t RELAUNCH_PARAMS_SIZE = 2 * NAME_BUFFER_SIZE + PASSWORD_LIMIT + 64;

// The parameters of the elevated copy: "-el -s2 " and the destination, the
// password and the setup parameters as "-d..." "-p..." "-sp...", each in
// double quotes. out holds RELAUNCH_PARAMS_SIZE bytes.
void RelaunchParameters(const char* destination, const char* password, const char* setupParams,
                        char* out);
