#!/usr/bin/env bash
# The module's dialogs under 64-bit Wine, driven with xdotool as a user
# would answer them: the replace and rename questions, the password, the
# next volume, an error run, a translation (labels, right-to-left layout,
# size), Cancel while the progress runs, the package text and the folder
# browser. Results are read from the disk, the exit codes and screenshots.
#   module_dialog_tests.sh MODULE WORKDIR [SCREENSHOT]
# Every window met is also saved, cut to the window, in WORKDIR/shots
# (scripts/screenshots.sh takes the documentation's pictures from there).
source "$(dirname "$0")/module_lib.sh"

# xdotool's complaint about the focus under a bare X server says nothing.
exec 2> >(grep -v --line-buffered '^XGetInputFocus returned' >&2)

shots=$work/shots
rm -rf "$shots"
mkdir -p "$shots"

# wait_gone WINDOW SECONDS: waits until the window is no longer visible.
wait_gone() {
  local i
  for ((i = 0; i < $2 * 4; i++)); do
    xdotool search --onlyvisible --name . 2>/dev/null | grep -qx "$1" || return 0
    sleep 0.25
  done
  return 1
}

# next_window NAME SECONDS: like wait_window, but gives up as soon as the
# run started last has ended (no more questions can come).
next_window() {
  local id="" i
  for ((i = 0; i < $2 * 4; i++)); do
    id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1)
    [ -n "$id" ] && break
    kill -0 "$job" 2>/dev/null || break
    sleep 0.25
  done
  echo "$id"
}

# click_start_button WINDOW X: a click on the start dialog's button whose
# centre is X dialog units from its left (Install 241, Cancel 308; the
# template is 347 x 224 units, the buttons' centres 214 down). While the
# engine runs, and while a stopped run waits to be closed, the messages it
# passes on get no dialog keyboard handling: Return and Escape do not reach
# the buttons there, a click does.
click_start_button() {
  local w h
  w=$(width_of "$1") h=$(height_of "$1")
  [ -n "$w" ] && xdotool mousemove --window "$1" $((w * $2 / 347)) $((h * 214 / 224)) click 1
}

# differ A B: the two pictures (same size) differ in some pixels.
differ() {
  local n
  n=$(compare -metric AE "$1" "$2" null: 2>&1 | cut -d' ' -f1)
  [ "${n%.*}" != 0 ] 2>/dev/null && [ -n "$n" ]
}

# selected_pixels PICTURE [GEOMETRY]: the pixels in the colour of selected
# text (Wine's default highlight), in the picture or the part GEOMETRY.
selected_pixels() {
  convert "$1" ${2:+-crop "$2" +repage} -fill black +opaque '#3096FA' -fill white -opaque '#3096FA' \
    -format '%[fx:int(w*h*mean)]' info: 2>/dev/null
}

# The start dialog: its title for a package without a script.
start_title='Ombrel self-extracting archive'

# The trees of the cases. Several existing files for the remembered
# answers of the replace question.
make_tree "$src/three"
rm -rf "$src/three/empty dir" "$src/three/sub folder"
printf 'one\r\n' >"$src/three/a.txt"
printf 'two\r\n' >"$src/three/b.txt"
printf 'three\r\n' >"$src/three/c.txt"
rm -f "$src/three/zero.txt"
"$kivpack" create "$pkg/three.exe" "$src/three" --module "$module" -q || fail "kivpack (three)"
package plain
package locked --password=secret
package stored --method store

# A file that spans the volumes: 3 MB of random bytes in volumes of 1 MB.
rm -rf "$src/big"
mkdir -p "$src/big"
head -c 3000000 /dev/urandom >"$src/big/spanning.bin"
mkdir -p "$pkg/volumes"
"$kivpack" create "$pkg/volumes/split.exe" "$src/big" --module "$module" --method store \
  --volume-size 1M -q || fail "kivpack (volumes)"

# 1. The replace question with each answer. Each run has the tree already
#    installed with other contents in its three files; the answers give:
#      Yes        the first file replaced, the two others asked again (No)
#      No         the first file kept, the two others replaced (Yes to all)
#      Yes to all one question, every file replaced
#      No to all  one question, every file kept
#      Cancel     exit 255, every file kept; the start dialog is shown with
#                 its log and Close (a stop of the run), closed with a click
#    (keys: the buttons' mnemonics).
replace_case() {
  local what=$1 first=$2 then=$3 questions_expected=$4 rc_expected=$5 expected=$6
  local dest=$work/runs/replace-$what questions=0 box
  rm -rf "$dest"
  mkdir -p "$dest/three"
  for f in a b c; do echo "older $f" >"$dest/three/$f.txt"; done
  start 90 "$work/runs/r" "$pkg/three.exe" -s2 "-d$(winpath "$dest")"
  local key=$first
  local wait=40 closed=""
  while box=$(next_window '^Confirm file replace$' "$wait") && [ -n "$box" ]; do
    questions=$((questions + 1))
    [ "$questions" = 1 ] && [ "$what" = yes ] && window_shot "$box" replace
    press "$box" "$key"
    key=$then wait=10
    wait_gone "$box" 10
    [ "$questions" -ge 4 ] && break
  done
  if [ "$what" = cancel ]; then
    closed=$(next_window "^$start_title\$" 20)
    window_shot "$closed" replace-cancelled
    click_start_button "$closed" 241
  fi
  finish
  local got=""
  for f in a b c; do
    if cmp -s "$dest/three/$f.txt" "$src/three/$f.txt"; then got+=n; else got+=o; fi
  done
  if [ "$rc" = "$rc_expected" ] && [ "$questions" = "$questions_expected" ] && [ "$got" = "$expected" ] &&
    { [ "$what" != cancel ] || [ -n "$closed" ]; }; then
    pass "replace question answered $what"
  else
    fail "replace question answered $what: exit $rc (expected $rc_expected)," \
      "$questions question(s) (expected $questions_expected), files $got (expected $expected; n new, o old)" \
      "$([ "$what" = cancel ] && echo "start dialog after the stop '${closed}'")"
  fi
}
#            answer   first  then   questions exit files
replace_case yes      alt+y  alt+n  3         0    noo
replace_case no       alt+n  alt+a  2         0    onn
replace_case yes-all  alt+a  -      1         0    nnn
replace_case no-all   alt+l  -      1         0    ooo
replace_case cancel   alt+c  -      1         255  ooo

# Rename: the new name typed into the rename dialog (its field has the focus
# and the current name, relative to the destination); the incoming file
# lands under it, the existing file is kept.
dest=$work/runs/rename
rm -rf "$dest"
mkdir -p "$dest/three"
echo "older a" >"$dest/three/a.txt"
start 90 "$work/runs/r" "$pkg/three.exe" -s2 "-d$(winpath "$dest")"
box=$(wait_window '^Confirm file replace$' 40)
renamed=""
if [ -n "$box" ]; then
  press "$box" alt+r
  renamed=$(wait_window '^Rename$' 15)
  if [ -n "$renamed" ]; then
    xdotool windowactivate "$renamed" 2>/dev/null
    sleep 0.3
    # The new name's field: select what it holds and type over it.
    xdotool key --window "$renamed" ctrl+a BackSpace
    xdotool type --window "$renamed" --delay 30 'three\renamed.txt'
    window_shot "$renamed" rename
    xdotool key --window "$renamed" Return
  fi
fi
finish
if [ -n "$renamed" ] && [ "$rc" = 0 ] && cmp -s "$dest/three/renamed.txt" "$src/three/a.txt" &&
  [ "$(cat "$dest/three/a.txt")" = "older a" ]; then
  pass "replace question answered Rename: the file lands under the typed name"
else
  fail "rename: window '${renamed}', exit $rc, files: $(ls "$dest/three" 2>/dev/null | tr '\n' ' ')"
fi

# 2. The password dialog: the right password, a wrong one, Cancel. The
#    start dialog is shown and Install pressed; the question follows.
password_case() {
  local what=$1 typed=$2 key=$3 rc_expected=$4
  local dest=$work/runs/password-$what box dialog
  rm -rf "$dest"
  start 90 "$work/runs/p" "$pkg/locked.exe" "-d$(winpath "$dest")"
  dialog=$(wait_window "^$start_title\$" 40)
  press "$dialog" Return
  box=$(wait_window '^Enter password$' 20)
  summary=""
  if [ -n "$box" ]; then
    xdotool windowactivate "$box" 2>/dev/null
    sleep 0.3
    [ -n "$typed" ] && xdotool type --window "$box" --delay 30 "$typed"
    [ "$what" = right ] && window_shot "$box" password
    xdotool key --window "$box" "$key"
    if [ "$what" = wrong ]; then
      # The summary box, then the dialog with the error lines and Close.
      summary=$(wait_window '^Error$' 30)
      window_shot "$summary" password-wrong-box
      press "$summary" Return
      wait_gone "$summary" 10
      window_shot "$dialog" password-wrong
      press "$dialog" Return
    fi
  fi
  finish
  local ok=0
  case $what in
    right) [ "$rc" = 0 ] && same_tree "$src/tree" "$dest/tree" && ok=1 ;;
    wrong) [ "$rc" = 3 ] && [ -n "$summary" ] && [ ! -e "$dest/tree/a.txt" ] && ok=1 ;;
    cancel) [ "$rc" = 255 ] && [ ! -e "$dest/tree/a.txt" ] && ok=1 ;;
  esac
  if [ -n "$box" ] && [ "$ok" = 1 ]; then
    pass "password dialog: $what"
  else
    fail "password dialog ($what): window '${box}', summary '${summary}', exit $rc (expected $rc_expected)"
  fi
}
password_case right secret Return 0
password_case wrong wrong Return 3
password_case cancel "" Escape 255

# 3. The next volume: the second volume is moved away before the run; the
#    dialog asks for it; moved back and OK: the install completes. Cancel in
#    the dialog gives up the volume: "The required volume is absent" and the
#    cut file's error in the pane, the summary box, Close, the error's exit
#    code, and the half-written file removed.
volumes=$(ls "$pkg/volumes")
second=$(ls "$pkg/volumes" | sed -n 2p)
first=$(ls "$pkg/volumes" | sed -n 1p)
for answer in Return Escape; do
  dest=$work/runs/volume-$answer
  rm -rf "$dest" "$work/away"
  mkdir -p "$work/away"
  mv "$pkg/volumes/$second" "$work/away/"
  start 120 "$work/runs/v" "$pkg/volumes/$first" -s2 "-d$(winpath "$dest")"
  box=$(wait_window '^Next volume is required$' 40)
  summary=""
  if [ -n "$box" ]; then
    [ "$answer" = Return ] && window_shot "$box" next-volume
    [ "$answer" = Return ] && mv "$work/away/$second" "$pkg/volumes/"
    press "$box" "$answer"
    if [ "$answer" = Escape ]; then
      summary=$(next_window '^Error$' 30)
      window_shot "$summary" next-volume-cancelled-box
      press "$summary" Return
      wait_gone "$summary" 10
      dialog=$(next_window "^$start_title\$" 10)
      window_shot "$dialog" next-volume-cancelled
      press "$dialog" Return
    fi
  fi
  finish
  [ -e "$work/away/$second" ] && mv "$work/away/$second" "$pkg/volumes/"
  if [ "$answer" = Return ] && [ -n "$box" ] && [ "$rc" = 0 ] && same_tree "$src/big" "$dest/big"; then
    pass "next volume: moved back and OK, the install completes"
  elif [ "$answer" = Escape ] && [ -n "$summary" ] && [ "$rc" = 3 ] && [ ! -e "$dest/big/spanning.bin" ]; then
    pass "next volume: Cancel, the summary box, exit code 3, no half-written file"
  else
    fail "next volume answered $answer: window '${box}', summary '${summary}', exit $rc," \
      "left: $(ls "$dest/big" 2>/dev/null | tr '\n' ' ')"
  fi
done
[ "$(ls "$pkg/volumes")" = "$volumes" ] || fail "the volumes were not put back"

# 4. An error run: bytes in the middle of the stored binary are flipped;
#    the start dialog's Install reports the CRC error in the pane, the
#    summary box ("Some installation files are corrupt", for exit code 3)
#    follows, the button reads Close, and the exit code is 3.
# damage PACKAGE OUT: OUT is PACKAGE with 16 bytes flipped 30000 bytes into
# the stored b.bin (found by its first 64 bytes).
damage() {
  local at
  at=$(python3 - "$1" "$src/tree/sub folder/b.bin" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
print(data.find(open(sys.argv[2], "rb").read()[:64]))
PY
)
  cp "$1" "$2"
  [ "${at:--1}" -ge 0 ] || { fail "damage: the stored data of b.bin not found in $1"; return; }
  python3 - "$2" "$((at + 30000))" <<'PY'
import sys
path, at = sys.argv[1], int(sys.argv[2])
data = bytearray(open(path, "rb").read())
for i in range(at, at + 16):
    data[i] ^= 0xFF
open(path, "wb").write(data)
PY
}
# error_run PACKAGE NAME: the run; sets rc, dialog, summary and the
# screenshots NAME-box and NAME (the dialog after the box).
error_run() {
  local dest=$work/runs/$2
  rm -rf "$dest"
  start 90 "$work/runs/e" "$1" "-d$(winpath "$dest")"
  dialog=$(wait_window "$3" 40)
  press "$dialog" Return
  summary=$(wait_window '^Error$' 40)
  if [ -n "$summary" ]; then
    window_shot "$summary" "$2-box"
    press "$summary" Return
    wait_gone "$summary" 10
    window_shot "$dialog" "$2"
    press "$dialog" Return
  fi
  finish
}
damage "$pkg/stored.exe" "$pkg/damaged.exe"
error_run "$pkg/damaged.exe" error "^$start_title\$"
if [ -n "$summary" ] && [ "$rc" = 3 ] && [ ! -e "$work/runs/error/tree/sub folder/b.bin" ] &&
  [ -f "$work/runs/error/tree/a.txt" ]; then
  pass "error run: the summary box, Close, exit code 3, the damaged file removed"
else
  fail "error run: dialog '${dialog}', box '${summary}', exit $rc"
fi

# 5. Translation. The Close label (key of "sClose") in an error run: the
#    button row differs from the English run's.
printf '***messages**\r\n28968711="Fermer"\r\n' >"$src/close.txt"
"$kivpack" create "$pkg/close.exe" "$src/tree" --module "$module" --method store \
  --translation "$src/close.txt" -q || fail "kivpack (close)"
damage "$pkg/close.exe" "$pkg/close-damaged.exe"
error_run "$pkg/close-damaged.exe" error-fermer "^$start_title\$"
english=$shots/error.png translated=$shots/error-fermer.png
if [ "$rc" = 3 ] && [ -f "$english" ] && [ -f "$translated" ] &&
  w=$(identify -format '%w' "$english") && h=$(identify -format '%h' "$english") &&
  convert "$english" -crop "$((w / 2))x40+$((w / 2))+$((h - 40))" +repage "$work/button-en.png" &&
  convert "$translated" -crop "$((w / 2))x40+$((w / 2))+$((h - 40))" +repage "$work/button-fr.png" &&
  differ "$work/button-en.png" "$work/button-fr.png"; then
  pass "translation: the Close label is the block's (screenshot shots/error-fermer.png)"
else
  fail "translation of Close: exit $rc, button rows $([ -f "$translated" ] && echo compared || echo missing)"
fi

# The layout direction (key of "$LTRLTR" = "RTL") mirrors the start dialog:
# the side bitmap, the only colourful part, moves from the left quarter to
# the right one.
printf '***messages**\r\n50a17ae8="RTL"\r\n' >"$src/rtl.txt"
package rtl --translation "$src/rtl.txt"
# The size of the start dialog (key of "$STARTDLG"): 130 % wide, 120 % high.
printf '***messages**\r\n3478d231="130*120"\r\n' >"$src/scale.txt"
package scaled --translation "$src/scale.txt"
declare -A width height
for kind in plain rtl scaled; do
  start 90 "$work/runs/t" "$pkg/$kind.exe"
  dialog=$(wait_window "^$start_title\$" 40)
  if [ -n "$dialog" ]; then
    xdotool windowactivate "$dialog" 2>/dev/null
    width[$kind]=$(width_of "$dialog")
    height[$kind]=$(height_of "$dialog")
    window_shot "$dialog" "start-$kind"
    press "$dialog" Escape
  fi
  finish
done
w=${width[plain]:-0} h=${height[plain]:-0}
if [ "$w" -gt 0 ] && [ -f "$shots/start-rtl.png" ] && [ -f "$shots/start-plain.png" ]; then
  if shares=$(mirrored "$shots/start-plain.png" "$w" "$shots/start-rtl.png" "$w" "$h"); then
    pass "translation: the RTL entry mirrors the start dialog (shots/start-rtl.png)"
  else
    fail "RTL: $shares"
  fi
else
  fail "RTL: the start dialogs were not shown"
fi
if [ "$w" -gt 0 ] && [ "$((${width[scaled]:-0} * 100))" -ge "$((w * 125))" ] &&
  [ "$((${height[scaled]:-0} * 100))" -ge "$((h * 115))" ]; then
  pass "translation: the size line widens and heightens the start dialog"
else
  fail "dialog size: ${width[scaled]:-?}x${height[scaled]:-?} against ${w}x${h}"
fi

# 6. Cancel while the progress runs: a file that takes seconds to decode
#    (text coded with the context model, a few MB/s); the dialog is closed
#    at once, the exit code is 255 and the half-written file is removed.
rm -rf "$src/slow"
mkdir -p "$src/slow"
head -c 24000000 /dev/urandom | base64 >"$src/slow/large.txt"
"$kivpack" create "$pkg/slow.exe" "$src/slow" --module "$module" --method ppm --ppm-memory 16 -q ||
  fail "kivpack (slow)"
# Escape on the dialog does what the Cancel button does.
for how in click Escape; do
  dest=$work/runs/cancel-progress-$how
  rm -rf "$dest"
  start 120 "$work/runs/c" "$pkg/slow.exe" "-d$(winpath "$dest")"
  dialog=$(wait_window "^$start_title\$" 40)
  running=0
  if [ -n "$dialog" ]; then
    press "$dialog" Return
    # Cancel once the file has begun.
    for ((i = 0; i < 80; i++)); do
      [ -s "$dest/slow/large.txt" ] && break
      sleep 0.25
    done
    [ -s "$dest/slow/large.txt" ] && running=1
    sleep 1
    if [ "$how" = click ]; then
      window_shot "$dialog" progress
      click_start_button "$dialog" 308
    else
      press "$dialog" Escape
    fi
  fi
  finish
  if [ "$running" = 1 ] && [ "$rc" = 255 ] && [ ! -e "$dest/slow/large.txt" ]; then
    pass "Cancel during the extraction ($how): exit 255, the half-written file removed"
  else
    fail "Cancel during the extraction ($how): started $running, exit $rc, left: $(ls "$dest/slow" 2>/dev/null)"
  fi
done

# 7. The package text as HTML and as plain text (screenshots), and the
#    folder browser: opened with its button, closed with Escape, the dialog
#    then still installs.
cat >"$src/html.txt" <<'SCRIPT'
Title=Kiv HTML text
License=Licence of the test package
{
<b>Use it well.</b> The test tree may be copied and changed freely.
}
Text
{
<h3>Kiv test package</h3>
<p>This package installs a small <b>test</b> tree into the folder below.</p>
<ul><li>Press <b>Install</b> to start.</li><li>Use <b>Browse</b> to choose another folder.</li></ul>
}
SCRIPT
cat >"$src/plain.txt" <<'SCRIPT'
Title=Kiv plain text
Text
{
This package installs a small test tree (a < b and c > d & e).
A single line break flows on,

an empty line starts a new line.
}
SCRIPT
package html --script "$src/html.txt"
package text --script "$src/plain.txt"
for kind in html text; do
  title='Kiv HTML text'
  [ "$kind" = text ] && title='Kiv plain text'
  dest=$work/runs/text-$kind
  target=$(winpath "$dest")
  # The picture of the start dialog shows a folder as a user's would read.
  if [ "$kind" = html ]; then
    dest="$WINEPREFIX/drive_c/Kiv test package"
    target='C:\Kiv test package'
  fi
  rm -rf "$dest"
  start 90 "$work/runs/x" "$pkg/$kind.exe" "-d$target"
  if [ "$kind" = html ]; then
    # Its licence first (accepted).
    box=$(wait_window '^Licence of the test package$' 40)
    window_shot "$box" licence
    press "$box" Return
  fi
  dialog=$(wait_window "^$title\$" 40)
  browser=""
  if [ -n "$dialog" ]; then
    xdotool windowactivate "$dialog" 2>/dev/null
    window_shot "$dialog" "text-$kind"
    if [ "$kind" = html ]; then
      press "$dialog" alt+w
      browser=$(wait_window 'Browse|Select destination folder' 20)
      window_shot "$browser" browse
      press "$browser" Escape
      wait_gone "$browser" 10
    fi
    press "$dialog" Return
  fi
  finish
  if [ -n "$dialog" ] && [ "$rc" = 0 ] && same_tree "$src/tree" "$dest/tree" &&
    { [ "$kind" = text ] || [ -n "$browser" ]; }; then
    pass "package text as $kind$([ "$kind" = html ] && echo ', the folder browser opened and closed')"
  else
    fail "package text as $kind: window '${dialog}', browser '${browser}', exit $rc"
  fi
done

# The package text and the licence are shown, not selected: neither pane is
# left with its whole text highlighted by the focus it gets (the destination
# box below the package text is, as the dialog's first field).
for picture in licence text-html text-text; do
  if [ -f "$shots/$picture.png" ]; then
    h=$(identify -format '%h' "$shots/$picture.png")
    w=$(identify -format '%w' "$shots/$picture.png")
    n=$(selected_pixels "$shots/$picture.png" "${w}x$((h * 130 / 224))+0+0")
    check "no text shown selected in $picture (${n:-?} highlighted pixels)" [ "${n:-1}" = 0 ]
  else
    fail "no screenshot $picture"
  fi
done

finish_tests
