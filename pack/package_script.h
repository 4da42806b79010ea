// The package's script: the text given to the builder, checked and turned
// into the form the module reads (ANSI, or UTF-16 when asked), stored as the
// archive comment ("CMT" sub-block), packed when that makes it smaller and
// encrypted with the header password only.
#pragma once
#include "pack/archive_writer.h"
#include "pack/package_options.h"

// Nothing when the options give no script; false after a failure recorded
// in the report.
bool WritePackageScript(const BuildOptions& options, BuildReport& report, ArchiveWriter& writer);
