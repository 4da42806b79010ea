#!/usr/bin/env bash
# Installs what the build and the tests need, only when it is missing.
# Idempotent; needs root (or sudo) for apt-get. Works without a terminal.
# KIV_NO_WIN32=1 skips the Windows cross compilers and Wine.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive

SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO="sudo -n"; fi

runs_32bit() { [ -x /lib/ld-linux.so.2 ] && /lib/ld-linux.so.2 --version >/dev/null 2>&1; }

wanted=(cmake make g++ g++-multilib googletest libcli11-dev zlib1g-dev libssl-dev clang libclang-rt-14-dev
        valgrind bzip2 xz-utils zstd musl-tools)
if [ -z "${KIV_NO_WIN32:-}" ]; then
  # The module's dialogs are run under Xvfb, driven by xdotool and
  # photographed by ImageMagick's import (tests/wine/).
  # locales: the Hebrew translation test makes a he_IL locale of its own
  # (Wine's ANSI code page follows the locale).
  wanted+=(g++-mingw-w64-i686 g++-mingw-w64-x86-64 wine wine64 xvfb xauth xdotool imagemagick
           osslsigncode openssl locales)
fi
installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "ok installed"; }

missing=()
for p in "${wanted[@]}"; do installed "$p" || missing+=("$p"); done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# 32-bit programs (the i686 Linux tests; 32-bit Wine) run natively where the
# machine executes 32-bit code. Some virtual machines do not: there the i686
# Linux tests run under qemu's user-mode emulation, and 32-bit Wine, which
# does not work under that emulation, is not installed.
if ! runs_32bit; then
  installed qemu-user-static || {
    echo "installing: qemu-user-static (this machine executes no 32-bit code)"
    $SUDO apt-get install -y -qq --no-install-recommends qemu-user-static >/dev/null
  }
elif [ -z "${KIV_NO_WIN32:-}" ] && ! installed wine32:i386; then
  echo "installing: wine32:i386"
  dpkg --print-foreign-architectures | grep -qx i386 || $SUDO dpkg --add-architecture i386
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends wine32:i386 >/dev/null
fi
