#!/usr/bin/env bash
# The module under 64-bit Wine: packages made by kivpack with the module
# are run as a user would run them, and the installed trees, the exit codes
# and the windows are checked.
#   module_tests.sh MODULE WORKDIR [SCREENSHOT]
# (set-up and steps in module_lib.sh).
source "$(dirname "$0")/module_lib.sh"

cat >"$src/script.txt" <<'SCRIPT'
Title=Kiv test package
Text
{
This package installs a small <b>test</b> tree.
}
Overwrite=1
SCRIPT
package plain
package scripted --script "$src/script.txt"
# The translation block: the start dialog's title (key: CRC-32 of
# "$STARTDLG" and the English title) and the Close label (of "sClose").
# "$STARTDLG" alone is the key of the dialog's size: 130 % wide, 110 % high.
printf '***messages**\r\n2d17942c="Paquet auto-extractible"\r\n28968711="Fermer"\r\n3478d231="130*110"\r\n' \
  >"$src/french.txt"
package french --translation "$src/french.txt"
printf 'License=Licence of the test\r\n{\r\nUse it well.\r\n}\r\n' >"$src/licence.txt"
package licence --script "$src/licence.txt"
# The commands that act on the machine: Delete before the extraction, a
# shortcut after it, the Setup program at the end.
cat >"$src/actions.txt" <<'SCRIPT'
Delete=old*.txt
Shortcut=P,tree\a.txt,Kiv Test Group,Test link,Test link
Setup=cmd /c echo done> setup-ran.txt
SCRIPT
package actions --script "$src/actions.txt"
package locked --password=secret
# The longest password the key takes (126 characters, each of them counting).
longpw=$(printf 'abcdefghijklmnopqrstuvwxyz%.0s' 1 2 3 4 5 | cut -c1-126)
package longlocked "--password=$longpw"

# 1. No comment, -s: the whole run without a window, into the current folder.
dest=$work/runs/silent
run 60 "$dest" "$pkg/plain.exe" -s
if [ "$rc" = 0 ] && same_tree "$src/tree" "$dest/tree"; then
  pass "-s without a comment extracts into the current folder"
else
  fail "-s without a comment: exit $rc, tree differs or missing"
fi

# 1b. -s with a log: the pane's lines and the end go to the log as well.
dest=$work/runs/silent-log
run 60 "$dest" "$pkg/plain.exe" -s "-l$(winpath "$work/runs/silent log.txt")"
if [ "$rc" = 0 ] && same_tree "$src/tree" "$dest/tree" &&
  grep -qF 'Extracting tree\sub folder\c.txt' "$work/runs/silent log.txt" &&
  grep -qF 'Exit code 0' "$work/runs/silent log.txt"; then
  pass "-s with -l: the pane's lines in the log"
else
  fail "-s with -l: exit $rc, log: $(tr '\r\n' '  ' <"$work/runs/silent log.txt" 2>&1)"
fi

# 2. With a script, -s2 and a destination with spaces given by -d (one
#    token, quoted as a whole).
dest="$work/runs/folder with spaces"
run 60 "$work/runs/s2" "$pkg/scripted.exe" -s2 "-d$(winpath "$dest")"
if [ "$rc" = 0 ] && same_tree "$src/tree" "$dest/tree"; then
  pass "-s2 -d\"folder with spaces\" with a script"
else
  fail "-s2 -d\"folder with spaces\": exit $rc, tree differs or missing"
fi

# 3. The right password given with -p.
dest=$work/runs/password
run 60 "$work/runs/p" "$pkg/locked.exe" -s "-psecret" "-d$(winpath "$dest")"
if [ "$rc" = 0 ] && same_tree "$src/tree" "$dest/tree"; then
  pass "-p with the right password"
else
  fail "-p with the right password: exit $rc"
fi

# 3b. The longest password the key takes, given with -p.
dest=$work/runs/long-password
run 60 "$work/runs/lp" "$pkg/longlocked.exe" -s "-p$longpw" "-d$(winpath "$dest")"
if [ "$rc" = 0 ] && same_tree "$src/tree" "$dest/tree"; then
  pass "-p with the longest password the key takes"
else
  fail "-p with the longest password the key takes: exit $rc"
fi

# 4. A wrong password under -s1: the CRC errors, the summary box, then the
#    dialog shown with Close; exit code 3.
dest=$work/runs/wrong
start 90 "$work/runs/w" "$pkg/locked.exe" -s1 -pwrong "-d$(winpath "$dest")"
box=$(wait_window '^Error$' 40)
if [ -n "$box" ]; then
  screenshot "$work/wrong-password.png"
  xdotool key --window "$box" Return
  dialog=$(wait_window 'Kiv|Ombrel' 20)
  [ -n "$dialog" ] && xdotool windowactivate "$dialog" 2>/dev/null
  # The info pane with the error lines and the Close button. Its upper left
  # part, where the lines are: dark text on a light ground (shown selected,
  # it would be light text on black), looked at until it is so.
  pane=""
  for ((i = 0; i < 4 * slow; i++)); do
    screenshot "$work/wrong-password-log.png"
    [ -n "$dialog" ] || break
    read -r x y w h < <(xdotool getwindowgeometry "$dialog" 2>/dev/null |
      sed -n 's/.*Position: \([0-9]*\),\([0-9]*\).*/\1 \2/p;s/.*Geometry: \([0-9]*\)x\([0-9]*\).*/\1 \2/p' | tr '\n' ' ')
    pane=$(convert "$work/wrong-password-log.png" -crop "$((w / 5))x$((h / 4))+$((x + w * 23 / 100))+$((y + h * 8 / 100))" \
      -colorspace Gray -format '%[fx:mean]' info: 2>/dev/null)
    awk -v m="${pane:-0}" 'BEGIN { exit !(m > 0.6) }' && break
  done
  [ -n "$dialog" ] && xdotool key --window "$dialog" Return
fi
finish
if [ -n "$box" ] && [ "$rc" = 3 ]; then
  pass "-s1 with a wrong password: the error box, then Close, exit code 3"
else
  fail "-s1 with a wrong password: box '${box}', exit $rc (3 expected)"
fi
if awk -v m="${pane:-0}" 'BEGIN { exit !(m > 0.6) }'; then
  pass "the pane's lines are not shown selected after the box (brightness $pane)"
else
  fail "the pane's lines after the box: brightness ${pane:-?} (light ground expected)"
fi

# 5. The dialog: shown with the script's title and text, Install pressed.
dest=$work/runs/dialog
start 90 "$work/runs/d" "$pkg/scripted.exe" "-d$(winpath "$dest")"
dialog=$(wait_window '^Kiv test package$' 40)
if [ -n "$dialog" ]; then
  sleep 0.5
  screenshot "$shot"
  # Install is the default button.
  press "$dialog" Return
fi
finish
if [ -n "$dialog" ] && [ "$rc" = 0 ] && same_tree "$src/tree" "$dest/tree"; then
  pass "the start dialog: Install pressed, tree installed (screenshot $shot)"
else
  fail "the start dialog: window '${dialog}', exit $rc"
fi

# 6. Cancel in the dialog: nothing extracted, exit code 255.
dest=$work/runs/cancel
start 90 "$work/runs/c" "$pkg/plain.exe" "-d$(winpath "$dest")"
dialog=$(wait_window 'Ombrel self-extracting archive' 40)
if [ -n "$dialog" ]; then
  xdotool windowactivate "$dialog" 2>/dev/null
  sleep 0.5
  width=$(width_of "$dialog")
  xdotool key --window "$dialog" Escape
fi
finish
if [ -n "$dialog" ] && [ "$rc" = 255 ] && [ ! -e "$dest/tree" ]; then
  pass "Cancel in the start dialog: exit code 255, nothing extracted"
else
  fail "Cancel in the start dialog: window '${dialog}', exit $rc"
fi

# 7. The translation block is found in front of the archive: the title is
#    the translated one and the dialog has the block's size.
start 90 "$work/runs/t" "$pkg/french.exe"
dialog=$(wait_window '^Paquet auto-extractible$' 40)
scaled=0
if [ -n "$dialog" ]; then
  xdotool windowactivate "$dialog" 2>/dev/null
  sleep 0.5
  scaled=$(width_of "$dialog")
  screenshot "$work/translated.png"
  xdotool key --window "$dialog" Escape
fi
finish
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
  start 90 "$work/runs/l" "$pkg/licence.exe" "-d$(winpath "$dest")"
  box=$(wait_window '^Licence of the test$' 40)
  dialog=""
  if [ -n "$box" ]; then
    [ "$answer" = Return ] && screenshot "$work/licence.png"
    press "$box" "$answer"
    if [ "$answer" = Return ]; then
      dialog=$(wait_window 'Ombrel self-extracting archive' 20)
      press "$dialog" Return
    fi
  fi
  finish
  if [ "$answer" = Return ] && [ -n "$dialog" ] && [ "$rc" = 0 ] && same_tree "$src/tree" "$dest/tree"; then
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
start 90 "$work/runs/r" "$pkg/plain.exe" -s2 "-d$(winpath "$dest")"
box=$(wait_window '^Confirm file replace$' 40)
if [ -n "$box" ]; then
  screenshot "$work/replace.png"
  press "$box" Return
fi
finish
if [ -n "$box" ] && [ "$rc" = 0 ] && same_tree "$src/tree" "$dest/tree"; then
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
  [ -n "$link" ] && [ -f "$dest/setup-ran.txt" ] && same_tree "$src/tree" "$dest/tree"; then
  pass "Delete, Shortcut (a link in the programs folder's group) and Setup"
else
  fail "Delete/Shortcut/Setup: exit $rc, old files $(ls "$dest" | grep -c '^old'), link '${link}'," \
    "setup $([ -f "$dest/setup-ran.txt" ] && echo ran || echo missing)"
fi

# 11. No display to make the dialog on (its window is the run's, also with
#     -s): nothing is installed, and the exit code says so. Last: a Wine
#     desktop made by this run has no display either, and the runs after it
#     would find none while it lasts.
dest=$work/runs/no-display
mkdir -p "$dest"
(unset DISPLAY && cd "$dest" && timeout -k 5 "$((60 * slow))" "$wine" "$pkg/plain.exe" -s >/dev/null 2>&1)
rc=$?
if [ "$rc" = 2 ] && [ ! -e "$dest/tree" ]; then
  pass "no display: exit code 2, nothing extracted"
else
  fail "no display: exit $rc (2 expected)"
fi

# No run leaves its destination probe behind.
probes=$(find "$work/runs" -name '__tmp_kiv_sfx_access_check_*' | wc -l)
[ "$probes" = 0 ] && pass "no probe file left behind" || fail "$probes probe file(s) left behind"

finish_tests
