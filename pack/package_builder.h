// The package builder: files and folders into an archive, or with a module
// into a package (the module's bytes, an optional translation block, then the
// archive), optionally solid, encrypted, split into volumes, with a script as
// the archive comment.
//
// Output is written under temporary names beside the final ones and renamed
// only when everything succeeded; on any failure every temporary file is
// removed, so no partial output is ever left.
#pragma once
#include "pack/package_options.h"

// Builds the archive or package; the report tells how it went.
BuildReport BuildPackage(const BuildOptions& options);
