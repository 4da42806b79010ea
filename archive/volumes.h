// Names of the volumes of a multi-volume set.
//
// Old numbering keeps the base name and numbers the extension: the first
// volume is the archive (or the module, "setup.exe"), then setup.k00,
// setup.k01 ... setup.k99, setup.l00 ... New numbering carries a running
// number before the extension: setup.part1.exe, setup.part2.kiv ...
#pragma once
#include <cstddef>

#include "platform/strings.h"

// The position of the last digit of the volume number in name: the last
// number of the name, unless an earlier number stands after the first '.' of
// the name part (in "x.part1of3.kiv" it is the 1). name itself when it has no
// digit at all.
const char* VolumeNumberPart(const char* name);
const WideChar* VolumeNumberPartW(const WideChar* name);

// Rewrites name (NAME_BUFFER_SIZE bytes) into the next volume's name. An
// extension that is empty, "exe" or "sfx" (or none) first becomes "kiv". A
// name that cannot grow within the buffer is left one character short of
// where it would have grown.
void AdvanceVolumeName(char* name, bool oldNumbering);
// The same for a wide name (NAME_BUFFER_SIZE units), the twin of an ANSI
// name: it gives the wide twin of the ANSI name's next name, and names the
// next volume also where the ANSI code page cannot express the folder.
void AdvanceVolumeNameW(WideChar* name, bool oldNumbering);
