#!/usr/bin/env bash
# The unattended mode (-u) under Wine with no display at all: every run must
# end by itself, with the exit code a deployment reads and the log (-l) that
# says why. Any window, box or question would either fail (no display) or
# wait until the time limit.
#   module_unattended_tests.sh MODULE WORKDIR
# (set-up and steps in module_lib.sh).
export KIV_WINE_NO_DISPLAY=1
# Wine makes Unix file names in the locale's character set: a UTF-8 one, as
# the test programs get, so that a name beyond ASCII can be created at all.
case "${LC_ALL:-${LANG:-}}" in
  *UTF-8* | *utf8*) ;;
  *) export LC_ALL=C.UTF-8 ;;
esac
source "$(dirname "$0")/module_lib.sh"

# A second tree with a name outside the ANSI code page, for the log's UTF-8.
rm -rf "$src/wide"
mkdir -p "$src/wide"
printf 'wide\r\n' >"$src/wide/naïve 日本.txt"
# A stored file with a text found nowhere else in the package: the corrupt
# package has one of its bytes changed.
rm -rf "$src/marked"
mkdir -p "$src/marked"
for i in $(seq 1 100); do echo "KIVMARKER line $i"; done >"$src/marked/marked.txt"

package plain
package locked --password=secret
package hidden --password=secret --encrypt-headers
printf 'License=Licence of the test\r\n{\r\nUse it well.\r\n}\r\n' >"$src/licence.txt"
package licence --script "$src/licence.txt"
printf 'Setup=cmd /c exit 7\r\n' >"$src/setup7.txt"
package setup7 --script "$src/setup7.txt"
printf 'Setup=kiv-no-such-program.exe\r\n' >"$src/nosetup.txt"
package nosetup --script "$src/nosetup.txt"
"$kivpack" create "$pkg/wide.exe" "$src/wide" --module "$module" -q || fail "kivpack (wide)"
"$kivpack" create "$pkg/corrupt.exe" "$src/marked" --module "$module" --method store -q ||
  fail "kivpack (corrupt)"
# One byte of the stored text changed: the entry fails its CRC.
offset=$(grep -abo 'KIVMARKER line 50' "$pkg/corrupt.exe" | head -n 1 | cut -d: -f1)
printf 'X' | dd of="$pkg/corrupt.exe" bs=1 seek="$offset" conv=notrunc 2>/dev/null
# Volumes of a file that spans them; the second is taken away.
rm -rf "$src/big" "$pkg/volumes"
mkdir -p "$src/big" "$pkg/volumes"
head -c 3000000 /dev/urandom >"$src/big/spanning.bin"
"$kivpack" create "$pkg/volumes/split.exe" "$src/big" --module "$module" --method store \
  --volume-size 1M -q || fail "kivpack (volumes)"
first=$(ls "$pkg/volumes" | sed -n 1p)
rm -f "$pkg/volumes/$(ls "$pkg/volumes" | sed -n 2p)"

# unattended NAME PACKAGE ARGS...: runs PACKAGE -u -l<log> ARGS... in
# $work/runs/NAME with the destination $work/runs/NAME/dest; sets rc, dest
# and log.
unattended() {
  local name=$1 package=$2
  shift 2
  dest=$work/runs/$name/dest
  log=$work/runs/$name/log.txt
  run 60 "$work/runs/$name" "$package" -u "-l$(winpath "$log")" "-d$(winpath "$dest")" "$@"
}

# expect WHAT CODE PATTERN...: the last run's exit code is CODE, it ended by
# itself (not by the time limit), and its log holds each PATTERN (a fixed
# string) and the closing "Exit code CODE".
expect() {
  local what=$1 code=$2 missing="" pattern
  shift 2
  for pattern in "$@" "Exit code $code"; do
    grep -qF -- "$pattern" "$log" 2>/dev/null || missing="$missing [$pattern]"
  done
  if [ "$rc" = "$code" ] && [ -z "$missing" ]; then
    pass "$what"
  else
    fail "$what: exit $rc (want $code), missing in the log:$missing; log: $(tr '\r\n' '  ' <"$log" 2>/dev/null)"
  fi
}

# 1. The plain run: every file, then the replace question on a second run
#    (no Overwrite rule): the files there are kept, with the warning code.
unattended plain "$pkg/plain.exe"
expect "a plain package installs, each file in the log" 0 "Extracting tree\\a.txt" \
  "Extracting tree\\sub folder\\b.bin"
check "the plain package's tree is complete" same_tree "$src/tree" "$dest/tree"
printf 'mine\r\n' >"$dest/tree/a.txt"
unattended plain "$pkg/plain.exe"
expect "the replace question keeps the file there (warning code)" 1 \
  "Kept the existing $(winpath "$dest")\\tree\\a.txt (no Overwrite rule)"
check "the kept file is untouched" grep -q mine "$dest/tree/a.txt"

# 2. Passwords: none given (the question is declined, the cancel code), a
#    wrong one (the entries fail their CRC), none for encrypted headers.
unattended nopassword "$pkg/locked.exe"
expect "no password: declined" 255 "No password was given with -p for" "Wrong password for"
check "no password: nothing written" test ! -e "$dest/tree/a.txt"
unattended wrongpassword "$pkg/locked.exe" -pwrong
expect "a wrong password: the CRC code, the password's own summary" 3 \
  "CRC failed in the encrypted file" "The password is probably wrong"
unattended hidden "$pkg/hidden.exe"
expect "encrypted headers, no password: declined" 255 "No password was given with -p for"
unattended hiddenright "$pkg/hidden.exe" -psecret
expect "encrypted headers with -p" 0
check "encrypted headers with -p: the tree" same_tree "$src/tree" "$dest/tree"

# 3. A missing volume is declined: its error code, the volume named.
unattended volume "$pkg/volumes/$first"
expect "a missing volume: declined" 3 "Volume not found:" "The required volume is absent"
check "a missing volume: no half-written file" test ! -e "$dest/big/spanning.bin"

# 4. A licence: declined without -accept (nothing installed), accepted with.
unattended licence "$pkg/licence.exe"
expect "a licence is declined without -accept" 255 "The licence was declined"
check "a declined licence installs nothing" test ! -e "$dest/tree"
unattended accepted "$pkg/licence.exe" /ACCEPT
expect "a licence accepted with -accept" 0 "The licence was accepted with -accept"
check "an accepted licence installs" same_tree "$src/tree" "$dest/tree"

# 5. Setup: waited for, its exit code is the package's; one that cannot be
#    started gives the fatal code, without the system's box.
unattended setup7 "$pkg/setup7.exe"
expect "Setup's exit code 7 is the package's" 7 "ended with exit code 7"
unattended nosetup "$pkg/nosetup.exe"
expect "a Setup that cannot start: the fatal code" 2 "Cannot start kiv-no-such-program.exe"

# 6. A corrupt entry: the CRC code, the error and the summary in the log.
unattended corrupt "$pkg/corrupt.exe"
expect "a corrupt entry: the CRC code" 3 "CRC failed in marked\\marked.txt" \
  "Some installation files are corrupt"

# 7. The log is UTF-8, also for a name outside the ANSI code page.
unattended wide "$pkg/wide.exe"
expect "the log holds the name in UTF-8" 0 "Extracting wide\\naïve 日本.txt"

# 8. A log that cannot be made is an error with its code, and nothing is
#    installed; without -l nothing is written and the run still ends.
dest=$work/runs/nolog/dest
run 60 "$work/runs/nolog" "$pkg/plain.exe" -u "-l$(winpath "$work/runs/no such folder/log.txt")" \
  "-d$(winpath "$dest")"
if [ "$rc" = 9 ] && [ ! -e "$dest" ]; then
  pass "a log that cannot be made: exit 9, nothing installed"
else
  fail "a log that cannot be made: exit $rc, destination $(ls "$dest" 2>&1 | head -n 1)"
fi
dest=$work/runs/quiet/dest
run 60 "$work/runs/quiet" "$pkg/licence.exe" -u -accept "-d$(winpath "$dest")"
check "-u without -l installs and ends (exit $rc)" same_tree "$src/tree" "$dest/tree"

# 9. Other installers' form of the destination: /D=FOLDER and -d=FOLDER.
# (Wine's names ignore case: each form gets a folder of its own.)
n=0
for form in /D= -d=; do
  n=$((n + 1))
  dest="$work/runs/equals-$n/folder with spaces"
  run 60 "$work/runs/equals" "$pkg/plain.exe" -u "$form$(winpath "$dest")"
  if [ "$rc" = 0 ] && same_tree "$src/tree" "$dest/tree"; then
    pass "$form takes the folder after the '='"
  else
    fail "$form: exit $rc, installed in: $(ls "$work/runs/equals" | tr '\n' ' ')"
  fi
done

finish_tests
