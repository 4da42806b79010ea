#!/usr/bin/env bash
# The module under 64-bit Wine: packages made by kivpack with the module
# are run as a user would run them, and the installed trees, the exit codes
# and the windows are checked.
#   module_tests.sh MODULE WORKDIR [SCREENSHOT]
# kivpack is $KIVPACK, else build/native/kivpack of this tree (built when
# missing). Exit 77 (skipped) without wine64 or Xvfb. Every run is bounded
# by a timeout, which ends only what it started; the Wine prefix is private
# to WORKDIR (created on first use) and its server is stopped at the end.
set -u
module=$(realpath "$1")
work=$(realpath -m "$2")
shot=${3:-$work/start-dialog.png}
root=$(cd "$(dirname "$0")/../.." && pwd)
# KIV_WINE and KIV_WINE_SERVER name another Wine (the 32-bit one of the
# emulated guest, for the PE32 module); KIV_WINE_PREFIX an existing prefix.
wine=${KIV_WINE:-/usr/lib/wine/wine64}
server=${KIV_WINE_SERVER:-/usr/lib/wine/wineserver64}
command -v "$server" >/dev/null || server=/usr/lib/wine/wineserver

if ! command -v "$wine" >/dev/null || ! command -v Xvfb >/dev/null; then
  echo "skipped: wine64 or Xvfb is missing" >&2
  exit 77
fi
# One X server for the whole run: the dialog cases drive it with xdotool.
if [ -z "${KIV_WINE_DISPLAY_READY:-}" ]; then
  command -v xvfb-run >/dev/null || { echo "skipped: xvfb-run is missing" >&2; exit 77; }
  export KIV_WINE_DISPLAY_READY=1
  exec xvfb-run -a -s "-screen 0 1024x768x24" bash "$0" "$@"
fi

kivpack=${KIVPACK:-$root/build/native/kivpack}
if [ ! -x "$kivpack" ]; then
  echo "building kivpack (build/native)"
  cmake -S "$root" -B "$root/build/native" -DCMAKE_BUILD_TYPE=Release >/dev/null &&
    cmake --build "$root/build/native" -j2 --target kivpack >/dev/null || exit 1
fi

export WINEPREFIX=${KIV_WINE_PREFIX:-$work/wineprefix} WINESERVER=$server WINEDEBUG=-all
# No Mono or Gecko downloads, and no menu entries in the user's home for the
# shortcuts the packages make.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
mkdir -p "$work"
if [ -z "${KIV_WINE_PREFIX:-}" ] && [ ! -f "$WINEPREFIX/.kiv-ready" ]; then
  timeout -k 5 300 "$wine" wineboot -i >/dev/null 2>&1
  "$server" -w
  touch "$WINEPREFIX/.kiv-ready"
fi
trap '"$server" -k 2>/dev/null' EXIT

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

# A Linux path as Wine's drive Z: sees it.
winpath() { printf 'Z:%s' "$(echo "$1" | tr / '\\')"; }

# run SECONDS FOLDER PACKAGE ARGS...: runs the package with FOLDER as the
# current folder; sets rc.
run() {
  local seconds=$1 folder=$2
  shift 2
  mkdir -p "$folder"
  (cd "$folder" && timeout -k 5 "$seconds" "$wine" "$@" >/dev/null 2>&1)
  rc=$?
}

# wait_window NAME SECONDS: the id of the first window whose name matches.
wait_window() {
  local id="" i
  for ((i = 0; i < $2 * 4; i++)); do
    id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1)
    [ -n "$id" ] && break
    sleep 0.25
  done
  echo "$id"
}

# The tree every package carries: text, an empty file, a binary, a folder
# with spaces in its name.
src=$work/src
rm -rf "$src" "$work/runs"
mkdir -p "$src/tree/sub folder" "$src/tree/empty dir"
printf 'hello\r\nworld\r\n' >"$src/tree/a.txt"
: >"$src/tree/zero.txt"
head -c 70000 /dev/urandom >"$src/tree/sub folder/b.bin"
for i in $(seq 1 200); do echo "line $i of a compressible text"; done >"$src/tree/sub folder/c.txt"
cat >"$src/script.txt" <<'SCRIPT'
Title=Kiv test package
Text
{
This package installs a small <b>test</b> tree.
}
Overwrite=1
SCRIPT

pkg=$work/pkg
mkdir -p "$pkg"
"$kivpack" create "$pkg/plain.exe" "$src/tree" --module "$module" -q || fail "kivpack (plain)"
"$kivpack" create "$pkg/scripted.exe" "$src/tree" --module "$module" --script "$src/script.txt" \
  -q || fail "kivpack (scripted)"
# The translation block: the start dialog's title (key: CRC-32 of
# "$STARTDLG" and the English title) and the Close label (of "sClose").
# "$STARTDLG" alone is the key of the dialog's size: 130 % wide, 110 % high.
printf '***messages**\r\n2d17942c="Paquet auto-extractible"\r\n28968711="Fermer"\r\n3478d231="130*110"\r\n' \
  >"$src/french.txt"
"$kivpack" create "$pkg/french.exe" "$src/tree" --module "$module" --translation "$src/french.txt" \
  -q || fail "kivpack (translation)"
printf 'License=Licence of the test\r\n{\r\nUse it well.\r\n}\r\n' >"$src/licence.txt"
"$kivpack" create "$pkg/licence.exe" "$src/tree" --module "$module" --script "$src/licence.txt" \
  -q || fail "kivpack (licence)"
# The commands that act on the machine: Delete before the extraction, a
# shortcut after it, the Setup program at the end.
cat >"$src/actions.txt" <<'SCRIPT'
Delete=old*.txt
Shortcut=P,tree\a.txt,Kiv Test Group,Test link,Test link
Setup=cmd /c echo done> setup-ran.txt
SCRIPT
"$kivpack" create "$pkg/actions.exe" "$src/tree" --module "$module" --script "$src/actions.txt" \
  -q || fail "kivpack (actions)"
"$kivpack" create "$pkg/locked.exe" "$src/tree" --module "$module" --password=secret -q ||
  fail "kivpack (password)"

# 1. No comment, -s: the whole run without a window, into the current folder.
dest=$work/runs/silent
run 60 "$dest" "$pkg/plain.exe" -s
if [ "$rc" = 0 ] && diff -r "$src/tree" "$dest/tree" >/dev/null; then
  pass "-s without a comment extracts into the current folder"
else
  fail "-s without a comment: exit $rc, tree differs or missing"
fi

# 2. With a script, -s2 and a destination with spaces given by -d (one
#    token, quoted as a whole).
dest="$work/runs/folder with spaces"
run 60 "$work/runs/s2" "$pkg/scripted.exe" -s2 "-d$(winpath "$dest")"
if [ "$rc" = 0 ] && diff -r "$src/tree" "$dest/tree" >/dev/null; then
  pass "-s2 -d\"folder with spaces\" with a script"
else
  fail "-s2 -d\"folder with spaces\": exit $rc, tree differs or missing"
fi

# 3. The right password given with -p.
dest=$work/runs/password
run 60 "$work/runs/p" "$pkg/locked.exe" -s "-psecret" "-d$(winpath "$dest")"
if [ "$rc" = 0 ] && diff -r "$src/tree" "$dest/tree" >/dev/null; then
  pass "-p with the right password"
else
  fail "-p with the right password: exit $rc"
fi

# 4. A wrong password under -s1: the CRC errors, the summary box, then the
#    dialog shown with Close; exit code 3.
dest=$work/runs/wrong
mkdir -p "$work/runs/w"
(cd "$work/runs/w" && timeout -k 5 90 "$wine" "$pkg/locked.exe" -s1 -pwrong \
  "-d$(winpath "$dest")" >/dev/null 2>&1) &
job=$!
box=$(wait_window '^Error$' 40)
if [ -n "$box" ]; then
  import -window root "$work/wrong-password.png" 2>/dev/null
  xdotool key --window "$box" Return
  dialog=$(wait_window 'Kiv|Ombrel' 20)
  [ -n "$dialog" ] && xdotool windowactivate "$dialog" 2>/dev/null; sleep 0.5
  # The info pane with the error lines and the Close button.
  import -window root "$work/wrong-password-log.png" 2>/dev/null
  [ -n "$dialog" ] && xdotool key --window "$dialog" Return
fi
wait "$job"
rc=$?
if [ -n "$box" ] && [ "$rc" = 3 ]; then
  pass "-s1 with a wrong password: the error box, then Close, exit code 3"
else
  fail "-s1 with a wrong password: box '${box}', exit $rc (3 expected)"
fi

# 5. The dialog: shown with the script's title and text, Install pressed.
dest=$work/runs/dialog
mkdir -p "$work/runs/d"
(cd "$work/runs/d" && timeout -k 5 90 "$wine" "$pkg/scripted.exe" "-d$(winpath "$dest")" \
  >/dev/null 2>&1) &
job=$!
dialog=$(wait_window '^Kiv test package$' 40)
if [ -n "$dialog" ]; then
  sleep 1
  import -window root "$shot" 2>/dev/null
  xdotool windowactivate "$dialog" 2>/dev/null; sleep 0.5
  # Install is the default button.
  xdotool key --window "$dialog" Return
fi
wait "$job"
rc=$?
if [ -n "$dialog" ] && [ "$rc" = 0 ] && diff -r "$src/tree" "$dest/tree" >/dev/null; then
  pass "the start dialog: Install pressed, tree installed (screenshot $shot)"
else
  fail "the start dialog: window '${dialog}', exit $rc"
fi

# 6. Cancel in the dialog: nothing extracted, exit code 255.
dest=$work/runs/cancel
mkdir -p "$work/runs/c"
(cd "$work/runs/c" && timeout -k 5 90 "$wine" "$pkg/plain.exe" "-d$(winpath "$dest")" \
  >/dev/null 2>&1) &
job=$!
dialog=$(wait_window 'Ombrel self-extracting archive' 40)
if [ -n "$dialog" ]; then
  xdotool windowactivate "$dialog" 2>/dev/null; sleep 0.5
  width=$(xdotool getwindowgeometry "$dialog" | sed -n 's/.*Geometry: \([0-9]*\)x.*/\1/p')
  xdotool key --window "$dialog" Escape
fi
wait "$job"
rc=$?
if [ -n "$dialog" ] && [ "$rc" = 255 ] && [ ! -e "$dest/tree" ]; then
  pass "Cancel in the start dialog: exit code 255, nothing extracted"
else
  fail "Cancel in the start dialog: window '${dialog}', exit $rc"
fi

# 7. The translation block is found in front of the archive: the title is
#    the translated one and the dialog has the block's size.
mkdir -p "$work/runs/t"
(cd "$work/runs/t" && timeout -k 5 90 "$wine" "$pkg/french.exe" >/dev/null 2>&1) &
job=$!
dialog=$(wait_window '^Paquet auto-extractible$' 40)
scaled=0
if [ -n "$dialog" ]; then
  xdotool windowactivate "$dialog" 2>/dev/null; sleep 0.5
  scaled=$(xdotool getwindowgeometry "$dialog" | sed -n 's/.*Geometry: \([0-9]*\)x.*/\1/p')
  import -window root "$work/translated.png" 2>/dev/null
  xdotool key --window "$dialog" Escape
fi
wait "$job"
rc=$?
if [ -n "$dialog" ] && [ "$rc" = 255 ] && [ "$((${scaled:-0} * 100))" -ge "$((${width:-0} * 125))" ] &&
  [ "${width:-0}" -gt 0 ]; then
  pass "the translation block in front of the archive translates and widens the dialog"
else
  fail "translation: window '${dialog}', width ${scaled:-?} against ${width:-?}, exit $rc"
fi

# 8. The licence: Accept leads to the start dialog (Install pressed), Decline
#    ends the run with 255 before anything is extracted.
for answer in Return Escape; do
  dest=$work/runs/licence-$answer
  mkdir -p "$work/runs/l"
  (cd "$work/runs/l" && timeout -k 5 90 "$wine" "$pkg/licence.exe" "-d$(winpath "$dest")" \
    >/dev/null 2>&1) &
  job=$!
  box=$(wait_window '^Licence of the test$' 40)
  dialog=""
  if [ -n "$box" ]; then
    [ "$answer" = Return ] && import -window root "$work/licence.png" 2>/dev/null
    xdotool windowactivate "$box" 2>/dev/null; sleep 0.5
    xdotool key --window "$box" "$answer"
    if [ "$answer" = Return ]; then
      dialog=$(wait_window 'Ombrel self-extracting archive' 20)
      [ -n "$dialog" ] && xdotool windowactivate "$dialog" 2>/dev/null; sleep 0.5
      [ -n "$dialog" ] && xdotool key --window "$dialog" Return
    fi
  fi
  wait "$job"
  rc=$?
  if [ "$answer" = Return ] && [ -n "$dialog" ] && [ "$rc" = 0 ] &&
    diff -r "$src/tree" "$dest/tree" >/dev/null; then
    pass "licence accepted, then Install"
  elif [ "$answer" = Escape ] && [ -n "$box" ] && [ "$rc" = 255 ] && [ ! -e "$dest/tree" ]; then
    pass "licence declined: exit code 255, nothing extracted"
  else
    fail "licence answered with $answer: licence window '${box}', exit $rc"
  fi
done

# 9. An existing file: the replace question, answered Yes (the default
#    button), replaces it.
dest=$work/runs/replace
mkdir -p "$dest/tree"
echo "older text" >"$dest/tree/a.txt"
mkdir -p "$work/runs/r"
(cd "$work/runs/r" && timeout -k 5 90 "$wine" "$pkg/plain.exe" -s2 "-d$(winpath "$dest")" \
  >/dev/null 2>&1) &
job=$!
box=$(wait_window '^Confirm file replace$' 40)
if [ -n "$box" ]; then
  sleep 0.5
  import -window root "$work/replace.png" 2>/dev/null
  xdotool windowactivate "$box" 2>/dev/null; sleep 0.5
  xdotool key --window "$box" Return
fi
wait "$job"
rc=$?
if [ -n "$box" ] && [ "$rc" = 0 ] && diff -r "$src/tree" "$dest/tree" >/dev/null; then
  pass "the replace question answered Yes replaces the file"
else
  fail "the replace question: window '${box}', exit $rc"
fi

# 10. Delete, Shortcut and Setup under -s2.
dest=$work/runs/actions
mkdir -p "$dest"
echo old >"$dest/old1.txt"
echo old >"$dest/old2.txt"
echo kept >"$dest/kept.txt"
run 60 "$work/runs/a" "$pkg/actions.exe" -s2 "-d$(winpath "$dest")"
# The Setup program is started and left running: give it a moment.
for ((i = 0; i < 40; i++)); do
  [ -f "$dest/setup-ran.txt" ] && break
  sleep 0.25
done
link=$(find "$WINEPREFIX/drive_c/users" -path '*Kiv Test Group/Test link.lnk' 2>/dev/null | head -n 1)
if [ "$rc" = 0 ] && [ ! -e "$dest/old1.txt" ] && [ ! -e "$dest/old2.txt" ] && [ -f "$dest/kept.txt" ] &&
  [ -n "$link" ] && [ -f "$dest/setup-ran.txt" ] && diff -r "$src/tree" "$dest/tree" >/dev/null; then
  pass "Delete, Shortcut (a link in the programs folder's group) and Setup"
else
  fail "Delete/Shortcut/Setup: exit $rc, old files $(ls "$dest" | grep -c '^old'), link '${link}'," \
    "setup $([ -f "$dest/setup-ran.txt" ] && echo ran || echo missing)"
fi

# No run leaves its destination probe behind.
probes=$(find "$work/runs" -name '__tmp_kiv_sfx_access_check_*' | wc -l)
[ "$probes" = 0 ] && pass "no probe file left behind" || fail "$probes probe file(s) left behind"

echo "$failures failure(s)"
[ "$failures" = 0 ]
