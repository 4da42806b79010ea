#!/usr/bin/env bash
# Runs a Windows program under Wine with a prefix of its own (created once,
# under a lock so that parallel test runs do not both initialise it).
set -u
prefix=${KIV_WINEPREFIX:-${TMPDIR:-/tmp}/kivsfx-wine-$(id -u)}
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export LANG=${KIV_WINE_LANG:-en_US.UTF-8}
if [ ! -f "$prefix/system.reg" ]; then
  mkdir -p "$(dirname "$prefix")"
  flock "$prefix.lock" bash -c '[ -f "$WINEPREFIX/system.reg" ] || wineboot -i >/dev/null 2>&1; wineserver -w'
fi
exec wine "$@"
