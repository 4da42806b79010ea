#!/usr/bin/env bash
# Runs a Windows test program under Wine: wine-run.sh 32|64 PROGRAM ARGS...
# Each bitness has a prefix of its own, created once under a lock so that
# parallel test runs do not both initialise it (".kiv-ready" marks it done).
set -u
bits=$1
shift
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export LANG=${KIV_WINE_LANG:-C.UTF-8}
if [ "$bits" = 64 ]; then
  loader=/usr/lib/wine/wine64
  export WINESERVER=/usr/lib/wine/wineserver64
else
  # 32-bit Wine needs a machine that executes 32-bit code; some virtual
  # machines do not (and Wine does not run under user-mode emulation).
  if ! /lib/ld-linux.so.2 --version >/dev/null 2>&1 || [ ! -x /usr/lib/wine/wine ]; then
    echo "skipped: this machine executes no 32-bit code, so 32-bit Wine cannot run here" >&2
    exit 77
  fi
  loader=/usr/lib/wine/wine
  export WINESERVER=/usr/lib/wine/wineserver32
fi
prefix=${KIV_WINEPREFIX:-${TMPDIR:-/tmp}/kivsfx-wine$bits-$(id -u)}
export WINEPREFIX=$prefix
if [ ! -f "$prefix/.kiv-ready" ]; then
  mkdir -p "$(dirname "$prefix")"
  flock "$prefix.lock" bash -c '
    if [ ! -f "$WINEPREFIX/.kiv-ready" ]; then
      "$0" wineboot -i >/dev/null 2>&1; "$WINESERVER" -w; touch "$WINEPREFIX/.kiv-ready"
    fi' "$loader"
fi
exec "$loader" "$@"
