#!/usr/bin/env bash
# The text viewer under 64-bit Wine, which has no browser engine here: the
# browser control either exists without an engine (mshtml disabled: no
# document ever comes, so the viewer gives up at its time limit) or is
# missing altogether (ieframe disabled too, as the other module scripts run:
# the plain rendering at once). Either way the licence and the start dialog
# appear, bounded by the limit, with the text in their panes; the
# screenshots show the panes.
#   module_viewer_tests.sh MODULE WORKDIR [SCREENSHOT]
# (set-up and steps in module_lib.sh).
source "$(dirname "$0")/module_lib.sh"

cat >"$src/html.txt" <<'SCRIPT'
Title=Kiv viewer test
Text
{
<b>HTML text</b> of the package.</p>A second paragraph<br>and a new line.
}
License=Kiv viewer licence
{
The licence text.
}
SCRIPT
package html --script "$src/html.txt"
base_overrides=$WINEDLLOVERRIDES
engineless_overrides="mscoree,mshtml=;winemenubuilder.exe=d"

# Each case: the licence (shown after the start dialog's default text and
# its Text), accepted, then the start dialog with the Text, pressed Install.
# The browser's limit is 10 s, taken once in a run (the licence and the
# Text do not wait again): 40 s bound every window.
for control in engineless missing; do
  if [ "$control" = missing ]; then
    export WINEDLLOVERRIDES=$base_overrides
  else
    export WINEDLLOVERRIDES=$engineless_overrides
  fi
  dest=$work/runs/$control
  start 120 "$work/runs/v-$control" "$pkg/html.exe" "-d$(winpath "$dest")"
  licence=$(wait_window '^Kiv viewer licence$' 40)
  dialog=""
  if [ -n "$licence" ]; then
    screenshot "$work/viewer-licence-$control.png"
    press "$licence" Return
    dialog=$(wait_window '^Kiv viewer test$' 40)
    if [ -n "$dialog" ]; then
      screenshot "$work/viewer-$control.png"
      press "$dialog" Return
    fi
  fi
  finish
  if [ -n "$dialog" ] && [ "$rc" = 0 ] && same_tree "$src/tree" "$dest/tree"; then
    pass "browser control $control: licence and start dialog shown (plain rendering), installed" \
      "(screenshots $work/viewer-*$control.png)"
  else
    fail "browser control $control: licence '${licence}', dialog '${dialog}', exit $rc"
  fi
done
export WINEDLLOVERRIDES=$base_overrides

finish_tests
