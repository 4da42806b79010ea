// The Linux module: a static program that extracts the archive joined to
// its end, on a terminal (shell/console/console_flow.h).
#include "shell/console/console_flow.h"

int main(int argc, char** argv) { return RunConsoleSfx(argc, argv); }
