// The module's entry point. No C runtime start-up runs before it (the
// module is linked without it, to stay small): nothing here may rely on
// static constructors, and the process ends through ExitProcess.
#include <windows.h>

#include "shell/win32/win_shell.h"

extern "C" __attribute__((force_align_arg_pointer)) void SfxEntry() { ExitProcess(UINT(SfxMain())); }
