// The module's entry point. No C runtime start-up runs before it (the
// module is linked without it, to stay small): nothing here may rely on
// static constructors, and the process ends through ExitProcess.
#include <windows.h>

#include "shell/win32/win_shell.h"

// externally_visible: the module is linked as a whole program, where only
// symbols marked so stay global; the linker finds the entry by its name.
extern "C" __attribute__((force_align_arg_pointer, externally_visible)) void SfxEntry() {
  ExitProcess(UINT(SfxMain()));
}
