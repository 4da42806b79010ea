#!/usr/bin/env bash
# The module's actions on the machine under 64-bit Wine: the script's Silent,
# Path, Title, TempMode, Delete, Shortcut and SavePath commands, the -sp and
# -d switches, a signed package, and damaged or hostile input. Results are
# read from the disk, the exit codes and Wine's registry.
#   module_system_tests.sh MODULE WORKDIR
# (set-up and steps in module_lib.sh).
source "$(dirname "$0")/module_lib.sh"

wine_cmd() { timeout -k 5 "$1" "$wine" cmd /c "${@:2}" >/dev/null 2>&1; }

# The kit every package below carries beside the tree: batch files that a
# Setup line starts. args.bat writes its parameters and the folder it was
# started in and the module's command line as the module published it
# (sfxcmd); slow.bat (the TempMode case) waits a second, then lists the
# folder it runs in (still holding the tree) into the file named by its
# parameter.
mkdir -p "$src/kit"
printf '@echo %%*> args.txt\r\n@cd>> args.txt\r\n@echo %%sfxcmd%%>> args.txt\r\n' >"$src/kit/args.bat"
printf '@ping -n 2 127.0.0.1 >nul\r\n@cd> %%1\r\n@dir /b /s>> %%1\r\n' >"$src/kit/slow.bat"
# kit_package NAME SCRIPT-TEXT [kivpack options]: a package of the tree and
# the kit with SCRIPT-TEXT as its script (CR LF line ends).
kit_package() {
  local name=$1
  printf '%s' "$2" | sed 's/$/\r/' >"$src/$name.txt"
  shift 2
  "$kivpack" create "$pkg/$name.exe" "$src/tree" "$src/kit" --module "$module" -q \
    --script "$src/$name.txt" "$@" || fail "kivpack ($name)"
}
# has_kit DIR: DIR holds the tree and the kit as packed.
has_kit() { same_tree "$src/tree" "$1/tree" && same_tree "$src/kit" "$1/kit"; }
# no_window_while_running PATTERN: while the started job runs, no visible
# window matching PATTERN appears; waits for the job (sets rc).
no_window_while_running() {
  local seen=""
  while kill -0 "$job" 2>/dev/null; do
    [ -z "$seen" ] && seen=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1)
    sleep 0.2
  done
  finish
  [ -z "$seen" ]
}

# answer_boxes SECONDS SHOT: while the job runs, photographs and answers
#    (Return) every Error box and then the dialog in its Close state; sets
#    boxes (how many were answered) and rc.
answer_boxes() {
  local end=$((SECONDS + $1)) id
  boxes=0
  while kill -0 "$job" 2>/dev/null && [ $SECONDS -lt $end ]; do
    id=$(xdotool search --onlyvisible --name '^Error$|Ombrel|Kiv' 2>/dev/null | head -n 1)
    if [ -n "$id" ]; then
      screenshot "$2-$boxes.png"
      press "$id" Return 2>/dev/null
      boxes=$((boxes + 1))
      sleep 0.5
    fi
    sleep 0.25
  done
  finish
}
crashed() { grep -qE 'wine: Unhandled|Unhandled exception' "$1" 2>/dev/null; }
# complete_or_absent DEST: every file extracted into DEST/tree is whole.
complete_or_absent() {
  local f
  [ -d "$1/tree" ] || return 0
  while IFS= read -r f; do
    cmp -s "$1/tree/$f" "$src/tree/$f" || return 1
  done < <(cd "$1/tree" && find . -type f)
}
# robust NAME SECONDS FOLDER PACKAGE ARGS...: runs with the crash report
#    kept, answering boxes; sets rc and boxes.
robust() {
  local name=$1 seconds=$2 folder=$3
  shift 3
  mkdir -p "$folder"
  (cd "$folder" && WINEDEBUG=err+seh timeout -k 5 "$seconds" "$wine" "$@" >/dev/null 2>"$work/$name.log") &
  job=$!
  answer_boxes "$seconds" "$work/$name"
}

# 1a. The script's Silent=1 without -s: no window, installed into the
#     current folder.
kit_package silent $'Silent=1\nTitle=Kiv silent package'
dest=$work/runs/silent-script
start 60 "$dest" "$pkg/silent.exe"
if no_window_while_running 'Kiv silent package|Ombrel' && [ "$rc" = 0 ] && has_kit "$dest"; then
  pass "the script's Silent=1: no window, installed into the current folder"
else
  fail "the script's Silent=1: exit $rc, a window appeared or the tree is missing"
fi

# 1b. -sp replaces the parameters of the script's Setup line.
kit_package setup-args $'Setup=kit\\args.bat from the script'
for params in "" "one two"; do
  dest=$work/runs/setup-args-${params// /-}
  if [ -n "$params" ]; then
    run 60 "$work/runs/sp" "$pkg/setup-args.exe" -s "-d$(winpath "$dest")" "-sp$params"
    want=$params
  else
    run 60 "$work/runs/sp" "$pkg/setup-args.exe" -s "-d$(winpath "$dest")"
    want="from the script"
  fi
  # The Setup is started and left running.
  for ((i = 0; i < 40; i++)); do [ -s "$dest/args.txt" ] && break; sleep 0.25; done
  got=$(head -n 1 "$dest/args.txt" 2>/dev/null | tr -d '\r')
  folder=$(sed -n 2p "$dest/args.txt" 2>/dev/null | tr -d '\r')
  if [ "$rc" = 0 ] && [ "$got" = "$want" ] && [ "$folder" = "$(winpath "$dest")" ]; then
    pass "Setup's parameters ${params:+with -sp }'$want'"
  else
    fail "Setup's parameters: exit $rc, '$got' instead of '$want', started in '$folder'"
  fi
done

# 1c. -d with the quotes after the switch, as the raw command line
#     -d"Z:\...\a b". Wine's own launcher quotes every argument again, so
#     the line is written into a batch file whose lines cmd hands over as
#     they stand; the Setup's copy of sfxcmd shows the line the module got.
dest="$work/runs/quoted after/a b"
mkdir -p "$work/runs/raw"
line="\"$(winpath "$pkg/setup-args.exe")\" -s -d\"$(winpath "$dest")\""
printf '@%s\r\n@exit /b %%errorlevel%%\r\n' "$line" >"$work/runs/raw/run.bat"
(cd "$work/runs/raw" && wine_cmd 60 run.bat)
rc=$?
for ((i = 0; i < 40; i++)); do [ -s "$dest/args.txt" ] && break; sleep 0.25; done
got=$(sed -n 3p "$dest/args.txt" 2>/dev/null | tr -d '\r')
if [ "$rc" = 0 ] && [ "$got" = "$line" ] && has_kit "$dest"; then
  pass "-d\"folder with spaces\" quoted after the switch in the raw command line"
else
  fail "-d\"...\" quoted after the switch: exit $rc, command line '$got', tree missing in '$dest'?"
fi

package plain

# 2. Path's forms, each under -s: relative to the current folder, absolute,
#    and a bare name under Wine's programs folder. The absolute one also
#    runs with the dialog to show the Title.
programs=$WINEPREFIX/drive_c/Program\ Files
rm -rf "$programs/Kiv Path Test"
abs="$work/runs/path absolute"
kit_package path-relative $'Path=.\\relative sub'
# The absolute folder in quotes, as a name with a space is written.
kit_package path-absolute "Title=Kiv path test"$'\n'"Path=\"$(winpath "$abs")\""
kit_package path-programs $'Path=Kiv Path Test'
run 60 "$work/runs/path-cwd" "$pkg/path-relative.exe" -s
has_kit "$work/runs/path-cwd/relative sub" && [ "$rc" = 0 ] &&
  pass "Path=.\\sub: under the current folder" ||
  fail "Path=.\\sub: exit $rc, nothing in the current folder's 'relative sub'"
run 60 "$work/runs/path-programs" "$pkg/path-programs.exe" -s
has_kit "$programs/Kiv Path Test" && [ "$rc" = 0 ] &&
  pass "Path=name: under Wine's Program Files" ||
  fail "Path=name: exit $rc, nothing in '$programs/Kiv Path Test'"
start 90 "$work/runs/path-abs-cwd" "$pkg/path-absolute.exe"
dialog=$(wait_window '^Kiv path test$' 40)
press "$dialog" Return 2>/dev/null
finish
if [ -n "$dialog" ] && [ "$rc" = 0 ] && has_kit "$abs"; then
  pass "Title names the dialog, Path=absolute folder is where Install extracts"
else
  fail "Title and absolute Path: window '${dialog}', exit $rc"
fi

# TempMode's folders live in Wine's temporary folder.
temp_folders() { find "$WINEPREFIX/drive_c" -maxdepth 6 -type d -name 'KivSFX*' 2>/dev/null; }

# 3a. TempMode: the Setup is waited for (it writes its file a second after
#     its start, listing the temporary folder it runs in), then the folder is
#     removed; exit code 0.
marker=$work/runs/temp-marker.txt
rm -f "$marker"
kit_package temp "TempMode"$'\n'"Setup=kit\\slow.bat \"$(winpath "$marker")\""
before=$(temp_folders | wc -l)
run 120 "$work/runs/temp" "$pkg/temp.exe"
listed=$(grep -c 'KivSFX[0-9]*\\tree\\a.txt' "$marker" 2>/dev/null)
if [ "$rc" = 0 ] && [ "${listed:-0}" -ge 1 ] && [ "$(temp_folders | wc -l)" = "$before" ]; then
  pass "TempMode: the Setup ran in the temporary folder, waited for, then the folder removed"
else
  fail "TempMode: exit $rc, setup listing $([ -f "$marker" ] && echo present || echo missing)," \
    "temporary folders: $(temp_folders | tr '\n' ' ')"
fi

# 3b. The TempMode question answered No: exit code 255, no folder, no Setup.
rm -f "$marker"
kit_package temp-ask "TempMode=Install into a temporary folder?@Kiv temp question"$'\n'"Setup=kit\\slow.bat \"$(winpath "$marker")\""
start 90 "$work/runs/temp-ask" "$pkg/temp-ask.exe"
box=$(wait_window '^Kiv temp question$' 40)
[ -n "$box" ] && screenshot "$work/tempmode-question.png"
# N is the No button's key.
press "$box" n 2>/dev/null
finish
if [ -n "$box" ] && [ "$rc" = 255 ] && [ "$(temp_folders | wc -l)" = "$before" ] && [ ! -e "$marker" ]; then
  pass "the TempMode question declined: exit code 255, nothing left"
else
  fail "the TempMode question declined: box '${box}', exit $rc"
fi

# 4. Delete with a file held open. A running program's file is the lock
#    Windows keeps on a file in use (it cannot be deleted, but it can be
#    renamed): a copy of the module started without an archive, waiting at
#    its error box, is the program. (A file held open by another process,
#    such as cmd's output redirection, is opened with delete sharing under
#    Wine: its deletion succeeds and completes when the file is closed, so it
#    does not reach the rename.)
dest=$work/runs/delete-locked
mkdir -p "$dest"
cp "$module" "$dest/old-running.exe"
echo old >"$dest/old-plain.txt"
echo kept >"$dest/kept.txt"
"$wine" reg delete 'HKLM\System\CurrentControlSet\Control\Session Manager' \
  /v PendingFileRenameOperations /f >/dev/null 2>&1
(cd "$dest" && timeout -k 5 120 "$wine" old-running.exe >/dev/null 2>&1) &
holder=$!
holder_box=$(wait_window '^Error$|Ombrel' 40)
kit_package delete $'Delete=old-*'
run 60 "$work/runs/delete" "$pkg/delete.exe" -s "-d$(winpath "$dest")"
deleted=$rc
left=$(cd "$dest" && ls -d old-* 2>/dev/null | tr '\n' ' ')
# The renamed file is scheduled for deletion at the next restart.
pending=$("$wine" reg query 'HKLM\System\CurrentControlSet\Control\Session Manager' \
  /v PendingFileRenameOperations 2>/dev/null | grep -c 'old-running.exe.0.tmp')
# The holder ends once its boxes and its dialog are answered.
job=$holder
answer_boxes 30 "$work/holder"
if [ "$deleted" = 0 ] && [ -n "$holder_box" ] && [ ! -e "$dest/old-plain.txt" ] && [ "$left" = "old-running.exe.0.tmp " ] &&
  [ "$pending" -ge 1 ] && [ -f "$dest/kept.txt" ] && has_kit "$dest"; then
  pass "Delete with a running program's file: renamed to .0.tmp, deleted at the next restart; the rest deleted"
else
  fail "Delete with a file in use: exit $deleted, holder '${holder_box}', left: ${left:-nothing}, pending $pending"
fi

# 5. Shortcut: the link's target, arguments, working folder, description and
#    icon read back from the .lnk file. The second line has no link name: the
#    link is named after the target as written.
dest=$work/runs/shortcut
kit_package shortcut $'Shortcut=P,kit\\args.bat -x "y z",Kiv Link Test,Kiv link description,Kiv tool,kit\\args.bat\nShortcut=P,kit\\args.bat,Kiv Link Test'
run 60 "$work/runs/s" "$pkg/shortcut.exe" -s "-d$(winpath "$dest")"
w=$(winpath "$dest")
# The icon field is kept as written.
for row in "Kiv tool|$w\kit\args.bat|-x y z|$w\kit|Kiv link description|kit\args.bat" \
  "args.bat|$w\kit\args.bat||$w\kit||"; do
  IFS='|' read -r name target arguments working description icon <<<"$row"
  link=$(find "$WINEPREFIX/drive_c/users" -path "*Kiv Link Test/$name.lnk" 2>/dev/null | head -n 1)
  fields=$([ -n "$link" ] && python3 "$(dirname "$0")/shell_link.py" "$link" 2>&1)
  want=$(printf 'target=%s\narguments=%s\nworking=%s\ndescription=%s\nicon=%s' "$target" "$arguments" \
    "$working" "$description" "$icon")
  if [ "$rc" = 0 ] && [ -n "$link" ] && [ "$fields" = "$want" ]; then
    pass "Shortcut '$name': target, arguments, working folder, description and icon in the link"
  else
    fail "Shortcut '$name': exit $rc, link '${link}', fields:"$'\n'"$fields"$'\n'"expected:"$'\n'"$want"
  fi
done

# 6. SavePath: the folder typed in the first run is saved under the
#    package's default folder in HKCU\Software\Ombrel SFX, and the second run
#    (without a window) extracts there.
chosen=$work/runs/saved-choice
kit_package saved $'SavePath\nPath=Kiv Saved Default'
"$wine" reg delete 'HKCU\Software\Ombrel SFX' /f >/dev/null 2>&1
start 90 "$work/runs/saved" "$pkg/saved.exe"
dialog=$(wait_window 'Ombrel self-extracting archive' 40)
if [ -n "$dialog" ]; then
  xdotool windowactivate "$dialog" 2>/dev/null
  sleep 0.5
  # Alt+D (the label's accelerator) puts the focus in the destination box;
  # the keys go through the X server's test extension, as typed ones do.
  xdotool key alt+d End shift+Home BackSpace 2>/dev/null
  xdotool type --delay 20 "$(winpath "$chosen")" 2>/dev/null
  screenshot "$work/savepath-typed.png"
  xdotool key Return 2>/dev/null
fi
finish
first=$rc
saved=$("$wine" reg query 'HKCU\Software\Ombrel SFX' /v 'C%%Program Files%Kiv Saved Default' 2>/dev/null |
  tr -d '\r' | sed -n 's/.*REG_SZ[[:space:]]*//p')
rm -rf "$chosen"
run 60 "$work/runs/saved-2" "$pkg/saved.exe" -s
second=$rc
# -d overrides Path: nothing is read or saved.
run 60 "$work/runs/saved-3" "$pkg/saved.exe" -s "-d$(winpath "$work/runs/saved-other")"
kept=$("$wine" reg query 'HKCU\Software\Ombrel SFX' /v 'C%%Program Files%Kiv Saved Default' 2>/dev/null |
  tr -d '\r' | sed -n 's/.*REG_SZ[[:space:]]*//p')
if [ "$first" = 0 ] && [ "$saved" = "$(winpath "$chosen")" ] && [ "$second" = 0 ] && has_kit "$chosen" &&
  [ "$rc" = 0 ] && has_kit "$work/runs/saved-other" && [ "$kept" = "$saved" ]; then
  pass "SavePath: the chosen folder saved in HKCU and offered by the next run; -d leaves it"
else
  fail "SavePath: first run exit $first, saved '$saved', second run exit $second, with -d exit $rc, then '$kept'"
fi

# 7. A package signed after it was built (a certificate table after the
#    archive, the PE's security directory and checksum changed) still runs.
if command -v osslsigncode >/dev/null && command -v openssl >/dev/null; then
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Kiv test signer" \
    -keyout "$work/sign-key.pem" -out "$work/sign-cert.pem" >/dev/null 2>&1
  rm -f "$pkg/signed.exe"
  osslsigncode sign -certs "$work/sign-cert.pem" -key "$work/sign-key.pem" -n "Kiv test" \
    -in "$pkg/plain.exe" -out "$pkg/signed.exe" >/dev/null 2>&1
  dest=$work/runs/signed
  run 60 "$work/runs/sg" "$pkg/signed.exe" -s "-d$(winpath "$dest")"
  if [ -f "$pkg/signed.exe" ] && [ "$(stat -c %s "$pkg/signed.exe")" -gt "$(stat -c %s "$pkg/plain.exe")" ] &&
    [ "$rc" = 0 ] && same_tree "$src/tree" "$dest/tree"; then
    pass "a package signed after building runs and extracts"
  else
    fail "signed package: exit $rc"
  fi
else
  fail "osslsigncode or openssl missing (scripts/deps.sh installs them)"
fi

# 8. Robustness: a message and an exit code, never a crash. A crash under
#    Wine starts the debugger, whose report names the fault.
# 8a. The module alone, with no archive appended.
cp "$module" "$pkg/bare.exe"
robust bare 60 "$work/runs/bare" "$pkg/bare.exe" -s
if [ "$rc" != 0 ] && [ "$rc" -lt 124 -o "$rc" = 255 ] && [ "$boxes" -ge 1 ] && ! crashed "$work/bare.log"; then
  pass "the module without an archive: a message, exit code $rc"
else
  fail "the module without an archive: exit $rc, $boxes box(es)$(crashed "$work/bare.log" && echo ', crashed')"
fi

# 8b. Damaged packages: bytes flipped just after the archive's marker (the
#     main header and the first entry's header), or in the middle of the
#     archive (the packed data of the 70,000 random bytes, which fill most of
#     it): the error box, then the dialog in its Close state; a file whose
#     data is damaged is not left behind.
cat >"$work/flip.py" <<'PY'
import sys
data = bytearray(open(sys.argv[1], "rb").read())
at = data.find(b"Kiv!\x1a\x07\x00")
assert at > 0
where = sys.argv[3] if len(sys.argv) > 3 else "headers"
first = at + 9 if where == "headers" else at + (len(data) - at) // 2
for i in range(first, first + 31, 3):
    data[i] ^= 0x5A
open(sys.argv[2], "wb").write(data)
PY
for where in headers data; do
  python3 "$work/flip.py" "$pkg/plain.exe" "$pkg/damaged-$where.exe" "$where"
  dest=$work/runs/damaged-$where
  robust "damaged-$where" 90 "$work/runs/dm" "$pkg/damaged-$where.exe" -s "-d$(winpath "$dest")"
  # Both are damaged data (a damaged main header too): exit code 3.
  want=3
  if [ "$rc" = "$want" ] && [ "$boxes" -ge 1 ] && ! crashed "$work/damaged-$where.log" &&
    complete_or_absent "$dest" && { [ "$where" = headers ] || [ ! -e "$dest/tree/sub folder/b.bin" ]; }; then
    pass "damaged $where: the error box and the Close state, exit code $rc, no partial file"
  else
    fail "damaged $where: exit $rc ($want expected), $boxes box(es)$(crashed "$work/damaged-$where.log" &&
      echo ', crashed'), files: $(cd "$dest" 2>/dev/null && find . -type f | tr '\n' ' ')"
  fi
done

# 8c. The package in a read-only folder (its file read-only too) extracting
#     into a writable one.
ro=$work/runs/read-only
mkdir -p "$ro"
cp "$pkg/plain.exe" "$ro/plain.exe"
chmod 444 "$ro/plain.exe"
chmod 555 "$ro"
dest=$work/runs/from-read-only
run 60 "$ro" "$ro/plain.exe" -s "-d$(winpath "$dest")"
chmod 755 "$ro"
if [ "$rc" = 0 ] && same_tree "$src/tree" "$dest/tree"; then
  pass "a package in a read-only folder extracts into a writable one"
else
  fail "a package in a read-only folder: exit $rc"
fi

# 8d. A destination that cannot be created: a folder below a file.
echo "a file" >"$work/runs/plain-file"
robust under-file 90 "$work/runs/uf" "$pkg/plain.exe" -s "-d$(winpath "$work/runs/plain-file/sub")"
# A folder that cannot be made counts as a refusal: the module starts its
# elevated copy (Wine starts it without asking), which shows the box and ends
# with 1; the first copy waits for it and ends with its code. Without the copy
# the first one shows the box itself and ends with 1.
if [ "$rc" = 1 ] && [ "$boxes" -ge 1 ] && ! crashed "$work/under-file.log" && [ -f "$work/runs/plain-file" ]; then
  pass "a destination below a file: the not-accessible box, exit code $rc"
else
  fail "a destination below a file: exit $rc, $boxes box(es)"
fi

# 8e. Overlong switches: a destination, a password and Setup parameters
#     longer than their buffers are cut, never overrun. The destination cut
#     to its buffer is too long a path for the system: the not-accessible box
#     (from this copy or its elevated one, as in 8d), no file written (the
#     missing parents made on the way may stay, as on Windows).
long_dest=$(winpath "$work/runs/long")\\$(printf 'd%.0s' $(seq 1 3000))
robust overlong 90 "$work/runs/ol" "$pkg/setup-args.exe" -s "-d$long_dest" \
  "-p$(printf 'p%.0s' $(seq 1 600))" "-sp$(printf 's%.0s' $(seq 1 5000))"
if [ "$rc" = 1 ] && [ "$boxes" -ge 1 ] && ! crashed "$work/overlong.log" &&
  [ -z "$(find "$work/runs/long" -type f 2>/dev/null)" ]; then
  pass "overlong -d, -p and -sp: the not-accessible box, exit code $rc"
else
  fail "overlong switches: exit $rc, $boxes box(es)$(crashed "$work/overlong.log" && echo ', crashed')"
fi

# 8f. Scripts of garbage: 1 MB of random bytes, and long lines (a command
#     longer than every buffer, a Path too long to use, a long Title).
head -c 1048576 /dev/urandom | tr '\0' 'x' >"$src/garbage.txt"
python3 - "$src/long.txt" <<'PY'
import sys
lines = ["A" * 300000, "Title=" + "T" * 100000, "Path=" + "p" * 5000,
         "Text=" + "%s%n" * 20000, "Shortcut=" + ",".join(["f" * 9000] * 8),
         "Delete=" + "?" * 7000, "Overwrite=" + "1" * 5000]
open(sys.argv[1], "w", newline="").write("\r\n".join(lines) + "\r\n")
PY
for script in garbage long; do
  "$kivpack" create "$pkg/$script.exe" "$src/tree" --module "$module" -q --script "$src/$script.txt" ||
    fail "kivpack ($script)"
  dest=$work/runs/script-$script
  robust "script-$script" 90 "$work/runs/sc" "$pkg/$script.exe" -s "-d$(winpath "$dest")"
  if [ "$rc" = 0 ] && ! crashed "$work/script-$script.log" && same_tree "$src/tree" "$dest/tree"; then
    pass "a script of $script: ignored where it means nothing, the tree installed"
  else
    fail "a script of $script: exit $rc, $boxes box(es)$(crashed "$work/script-$script.log" && echo ', crashed')"
  fi
done

# 8g. Hostile format strings in the translation block, for messages that
#     take a name and for the error lines and boxes of a damaged package: the
#     English text is used where the conversions differ, a translation with
#     the same conversions is used (the damaged package's "Unexpected end"
#     line reads "Fin inattendue", see hostile-damaged-*.png).
python3 - "$src/hostile.txt" <<'PY'
import sys, zlib
def key(text):
    return "%08x" % zlib.crc32(("s" + text).encode())
entries = {
    key("Extracting %s"): "%s%s%s%n",
    key("Skipping %s"): "%999999d",
    key("The file \"%s\" header is corrupt"): "no conversion at all",
    key("The archive header is corrupt"): "%s%s%s%n",
    key("The archive is either in unknown format or damaged"): "%999999d%n",
    key("Unexpected end of archive"): "Fin inattendue",
    key("Errors encountered while performing the operation\nLook at the information window for more details"):
        "%s%s%s%s%s%s%s%s",
}
with open(sys.argv[1], "w", newline="") as f:
    f.write("***messages**\r\n")
    for k, v in entries.items():
        f.write('%s="%s"\r\n' % (k, v))
PY
"$kivpack" create "$pkg/hostile.exe" "$src/tree" --module "$module" -q --translation "$src/hostile.txt" ||
  fail "kivpack (hostile)"
dest=$work/runs/hostile
(cd "$work/runs" && WINEDEBUG=err+seh timeout -k 5 90 "$wine" "$pkg/hostile.exe" -s2 "-d$(winpath "$dest")" \
  >/dev/null 2>"$work/hostile.log")
rc=$?
if [ "$rc" = 0 ] && ! crashed "$work/hostile.log" && same_tree "$src/tree" "$dest/tree"; then
  pass "hostile format strings in the translation block: a clean run, no crash"
else
  fail "hostile format strings: exit $rc$(crashed "$work/hostile.log" && echo ', crashed')"
fi
python3 "$work/flip.py" "$pkg/hostile.exe" "$pkg/hostile-damaged.exe" headers
dest=$work/runs/hostile-damaged
robust hostile-damaged 90 "$work/runs/hd" "$pkg/hostile-damaged.exe" -s "-d$(winpath "$dest")"
if [ "$rc" = 3 ] && [ "$boxes" -ge 1 ] && ! crashed "$work/hostile-damaged.log" && complete_or_absent "$dest"; then
  pass "hostile format strings in the error lines and boxes of a damaged package: exit code 3, no crash"
else
  fail "hostile format strings, damaged package: exit $rc, $boxes box(es)"
fi

finish_tests
