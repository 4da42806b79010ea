#!/usr/bin/env bash
# Runs a 32-bit x86 Linux program: natively when the machine can, otherwise
# under qemu's user-mode emulation. Emulation cannot re-execute the program
# from inside, so death tests fork without exec ("fast" style).
if /lib/ld-linux.so.2 --version >/dev/null 2>&1; then exec "$@"; fi
export GTEST_DEATH_TEST_STYLE=fast
exec qemu-i386-static "$@"
