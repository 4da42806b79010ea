#!/usr/bin/env bash
# The elevated relaunch under 64-bit Wine. Wine cannot deny a folder to the
# user, so KIVSFX_TEST_PROBE=fail makes the destination's probe answer
# "access denied"; the module then starts itself with "runas" (which Wine
# runs as a plain start) and the relaunch parameters, the second copy
# installs the tree and the first waits for it. The Setup program of the
# package records the command line the installing copy was given
# ("sfxcmd"), which shows who installed and with which switches.
#   module_elevation_tests.sh MODULE WORKDIR [SCREENSHOT]
# (set-up and steps in module_lib.sh).
source "$(dirname "$0")/module_lib.sh"

# The Setup line's parameters are replaced by -sp in every case below: the
# copy that runs Setup writes its "sfx..." variables into the destination.
printf 'Title=Kiv elevation test\r\nSetup=cmd /c echo not replaced> setup.txt\r\n' >"$src/setup.txt"
package elevation --password=secret --script "$src/setup.txt"
package open --script "$src/setup.txt"
record='/c set sfx> sfx.txt'

# installed_by DEST: the command line of the copy that ran Setup (empty
# until Setup has run: it is started and not waited for).
installed_by() {
  local i
  for ((i = 0; i < 40; i++)); do
    [ -s "$1/sfx.txt" ] && break
    sleep 0.25
  done
  sed -n 's/^sfxcmd=//p' "$1/sfx.txt" 2>/dev/null | tr -d '\r'
}

# 1. -s2 with a destination with spaces, -p and -sp: the probe fails, the
#    relaunch carries the three switches quoted, the elevated copy installs
#    (it needs the password and runs Setup with the -sp parameters), the
#    first copy waits for it and ends with 0.
dest="$work/runs/elevated s2"
export KIVSFX_TEST_PROBE=fail
run 120 "$work/runs/e1" "$pkg/elevation.exe" -s2 "-d$(winpath "$dest")" -psecret "-sp$record"
unset KIVSFX_TEST_PROBE
# Checked before waiting for Setup: the first copy ended only after the
# second had installed.
installed_first=no
same_tree "$src/tree" "$dest/tree" && installed_first=yes
line=$(installed_by "$dest")
expected="-el -s2 \"-d$(winpath "$dest")\" \"-psecret\" \"-sp$record\""
if [ "$rc" = 0 ] && [ "$installed_first" = yes ] && [[ "$line" == *" $expected" ]] &&
  [ ! -e "$dest/setup.txt" ]; then
  pass "a failed probe relaunches with -el -s2 and the quoted -d, -p, -sp; the first copy waits"
else
  fail "relaunch under -s2: exit $rc, tree at exit $installed_first, installed by '${line}'"
fi

# 2. The dialog: Install pressed, the probe fails, the dialog ends and the
#    elevated copy (-s2) shows its own and installs; no -p or -sp given, so
#    they travel empty (the Setup line keeps its own parameters).
dest="$work/runs/elevated dialog"
export KIVSFX_TEST_PROBE=fail
start 120 "$work/runs/e2" "$pkg/open.exe" "-d$(winpath "$dest")"
unset KIVSFX_TEST_PROBE
dialog=$(wait_window '^Kiv elevation test$' 40)
[ -n "$dialog" ] && press "$dialog" Return
finish
installed_first=no
same_tree "$src/tree" "$dest/tree" && installed_first=yes
for ((i = 0; i < 40; i++)); do
  [ -f "$dest/setup.txt" ] && break
  sleep 0.25
done
if [ -n "$dialog" ] && [ "$rc" = 0 ] && [ "$installed_first" = yes ] && [ -f "$dest/setup.txt" ]; then
  pass "Install in the dialog with a failing probe: the elevated copy installs, exit code 0"
else
  fail "relaunch from the dialog: window '${dialog}', exit $rc, tree at exit $installed_first"
fi

# 3. The hook acts only on "fail": with another value (and with none, as in
#    every other script) the probe is made and the first copy installs.
dest="$work/runs/not elevated"
export KIVSFX_TEST_PROBE=no
run 120 "$work/runs/e3" "$pkg/elevation.exe" -s2 "-d$(winpath "$dest")" -psecret "-sp$record"
unset KIVSFX_TEST_PROBE
line=$(installed_by "$dest")
if [ "$rc" = 0 ] && same_tree "$src/tree" "$dest/tree" && [ -n "$line" ] && [[ "$line" != *" -el "* ]]; then
  pass "KIVSFX_TEST_PROBE other than fail: no relaunch"
else
  fail "no relaunch expected: exit $rc, installed by '${line}'"
fi

probes=$(find "$work/runs" -name '__tmp_kiv_sfx_access_check_*' | wc -l)
[ "$probes" = 0 ] && pass "no probe file left behind" || fail "$probes probe file(s) left behind"

finish_tests
