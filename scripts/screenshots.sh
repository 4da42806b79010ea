#!/usr/bin/env bash
# The documentation's pictures of the module's windows:
#   scripts/screenshots.sh MODULE OUTDIR
# Runs the dialog tests under Wine (tests/wine/module_dialog_tests.sh, which
# saves every window it meets cut to the window), then copies the pictures the documentation
# uses into OUTDIR as small PNGs (docs/screenshots/ in the tree):
#   start-dialog, licence, replace, rename, password, next-volume, error-box,
#   error, right-to-left.
# Needs wine64, Xvfb, xdotool and ImageMagick; makes kivpack when missing.
set -u
if [ $# -ne 2 ]; then
  echo "usage: $0 MODULE OUTDIR" >&2
  exit 2
fi
root=$(cd "$(dirname "$0")/.." && pwd)
module=$(realpath "$1")
out=$(realpath -m "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"

bash "$root/tests/wine/module_dialog_tests.sh" "$module" "$work/dialogs" >"$work/dialogs.log" 2>&1
status=$?
if [ "$status" = 77 ]; then
  echo "skipped: wine64 or Xvfb is missing" >&2
  exit 77
fi
cat "$work/dialogs.log"
[ "$status" = 0 ] || echo "note: the dialog tests reported failures; pictures copied anyway" >&2

shots=$work/dialogs/shots
missing=0
# copy SOURCE NAME: SOURCE as OUTDIR/NAME.png, without metadata, in as few
# colours as it holds (the dialogs have few), so the files stay small.
copy() {
  if [ ! -f "$1" ]; then
    echo "missing: $2 ($1)" >&2
    missing=$((missing + 1))
    return
  fi
  convert "$1" -strip "$out/$2.png" && optimise "$out/$2.png"
}
optimise() {
  if command -v optipng >/dev/null; then optipng -quiet -o2 "$1"; fi
}
copy "$shots/text-html.png" start-dialog
copy "$shots/replace.png" replace
copy "$shots/rename.png" rename
copy "$shots/password.png" password
copy "$shots/next-volume.png" next-volume
copy "$shots/error-box.png" error-box
copy "$shots/error.png" error
copy "$shots/start-rtl.png" right-to-left
copy "$shots/licence.png" licence
[ "$missing" = 0 ] || exit 1
ls -l "$out"
