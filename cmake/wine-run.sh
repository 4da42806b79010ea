#!/usr/bin/env bash
# Runs a Windows program under Wine with a prefix of its own. The prefix is
# created once, under a lock, so that parallel test runs do not both
# initialise it; ".kiv-ready" marks a prefix whose first start has finished.
set -u
if [ -z "${KIV_WINE_ENABLED:-}" ]; then
  echo "wine-run: Windows test programs are not run on this machine yet (it executes no 32-bit code natively; emulated Wine is being set up). Build only." >&2
  exit 77
fi
prefix=${KIV_WINEPREFIX:-${TMPDIR:-/tmp}/kivsfx-wine-$(id -u)}
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export LANG=${KIV_WINE_LANG:-en_US.UTF-8}
if [ ! -f "$prefix/.kiv-ready" ]; then
  mkdir -p "$(dirname "$prefix")"
  flock "$prefix.lock" bash -c '
    if [ ! -f "$WINEPREFIX/.kiv-ready" ]; then
      wineboot -i >/dev/null 2>&1 && wineserver -w && touch "$WINEPREFIX/.kiv-ready"
    fi'
fi
exec wine "$@"
