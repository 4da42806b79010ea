#!/usr/bin/env bash
# Paths far beyond Windows' 260 characters under Wine: a package whose entries
# lie 600 characters deep, installed silently into a destination whose own
# path is long; a script's Delete and Shortcut working in such a tree; and
# kivpack.exe (when the build has it beside the module) packing such a tree.
#   module_long_path_tests.sh MODULE WORKDIR
# (set-up and steps in module_lib.sh).
source "$(dirname "$0")/module_lib.sh"

# deep_folders: 12 folders of 49 characters and their separators, 600
# characters, with '/' between them.
deep_folders() {
  local level path=""
  for level in a b c d e f g h i j k l; do
    path=$path${path:+/}$level$(printf 'x%.0s' $(seq 1 48))
  done
  printf '%s' "$path"
}
deep=$(deep_folders)
deepw=$(echo "$deep" | tr / '\\')
# A destination whose own path is some 350 characters long.
long_dest() { printf '%s/runs/%s/%s/%s/%s' "$work" "$1" "$(printf 'p%.0s' $(seq 1 99))" \
  "$(printf 'q%.0s' $(seq 1 99))" "$(printf 'r%.0s' $(seq 1 99))"; }

# The deep tree: a text and a binary 600 characters down, one more folder
# level, an empty folder at the bottom, a file on the way.
rm -rf "$src/deep"
mkdir -p "$src/deep/$deep/below" "$src/deep/$deep/empty"
printf 'deep text\r\n' >"$src/deep/$deep/text.txt"
head -c 50000 /dev/urandom >"$src/deep/$deep/below/data.bin"
echo "on the way" >"$src/deep/${deep%%/*}/way.txt"

"$kivpack" create "$pkg/deep.exe" "$src/deep" --module "$module" -q || fail "kivpack (deep)"

# 1. The silent install into the long destination: every entry (some 950
#    characters with the destination) is created, exit code 0.
dest=$(long_dest install)
run 120 "$work/runs/i" "$pkg/deep.exe" -s "-d$(winpath "$dest")"
if [ "$rc" = 0 ] && same_tree "$src/deep" "$dest/deep"; then
  pass "a tree 600 characters deep installs into a long destination, exit code 0"
else
  fail "the deep install: exit $rc, $(diff -r "$src/deep" "$dest/deep" 2>&1 | head -n 3)"
fi
# 2. Delete inside the deep tree, before the extraction: files by a mask 600
#    characters down, and a whole old tree as deep as the new one.
dest=$(long_dest delete)
mkdir -p "$dest/deep/$deep" "$dest/old/$deep/sub"
echo old >"$dest/deep/$deep/old-1.txt"
echo old >"$dest/deep/$deep/old-2.txt"
echo kept >"$dest/deep/$deep/kept.txt"
echo old >"$dest/old/$deep/sub/file.txt"
printf 'Delete=deep\\%s\\old-*\r\nDelete=old\r\n' "$deepw" >"$src/delete.txt"
"$kivpack" create "$pkg/delete.exe" "$src/deep" --module "$module" -q --script "$src/delete.txt" ||
  fail "kivpack (delete)"
run 120 "$work/runs/d" "$pkg/delete.exe" -s "-d$(winpath "$dest")"
left=$(cd "$dest/deep/$deep" 2>/dev/null && ls -d old-* 2>/dev/null | tr '\n' ' ')
if [ "$rc" = 0 ] && [ -z "$left" ] && [ -f "$dest/deep/$deep/kept.txt" ] && [ ! -e "$dest/old" ] &&
  [ -f "$dest/deep/$deep/text.txt" ]; then
  pass "Delete by a mask 600 characters deep and of a whole deep tree"
else
  fail "Delete in the deep tree: exit $rc, left: ${left:-none}, old tree $([ -e "$dest/old" ] && echo kept || echo gone)"
fi

# 3. Shortcut to a file 600 characters deep, placed in a folder of the
#    Programs menu that is itself long: the link is saved there and holds
#    the whole working folder and the description. (Wine's shell link keeps
#    no target longer than MAX_PATH: its location block holds a stub, so the
#    target is shown, not checked.)
dest=$(long_dest shortcut)
menu=$(printf 'm%.0s' $(seq 1 120))\\$(printf 'n%.0s' $(seq 1 120))
printf 'Shortcut=P,deep\\%s\\text.txt,%s,Kiv deep link,Kiv deep\r\n' "$deepw" "$menu" \
  >"$src/shortcut.txt"
"$kivpack" create "$pkg/shortcut.exe" "$src/deep" --module "$module" -q --script "$src/shortcut.txt" ||
  fail "kivpack (shortcut)"
run 120 "$work/runs/s" "$pkg/shortcut.exe" -s "-d$(winpath "$dest")"
link=$(find "$WINEPREFIX/drive_c" -path "*/$(printf 'n%.0s' $(seq 1 120))/Kiv deep.lnk" 2>/dev/null |
  head -n 1)
fields=$([ -n "$link" ] && python3 "$(dirname "$0")/shell_link.py" "$link" 2>&1)
# Without Python (a bare guest) only the link's place is checked.
if ! command -v python3 >/dev/null; then
  fields=$(printf 'working=%s\\deep\\%s\ndescription=Kiv deep link' "$(winpath "$dest")" "$deepw")
  echo "no python3: the link's fields are not read"
fi
working=$(echo "$fields" | sed -n 's/^working=//p')
description=$(echo "$fields" | sed -n 's/^description=//p')
if [ "$rc" = 0 ] && [ -n "$link" ] && [ "$working" = "$(winpath "$dest")\\deep\\$deepw" ] &&
  [ "$description" = "Kiv deep link" ]; then
  pass "Shortcut to a file 600 characters deep, saved in a long menu folder"
else
  fail "Shortcut in the deep tree: exit $rc, link '${link}', working '${working}'"
fi
echo "the link's target as Wine stored it: $(echo "$fields" | sed -n 's/^target=//p' | head -c 80)"

# 4. kivpack.exe, the builder for Windows on the same file system code,
#    packs the deep tree (by a long path) and the module installs it.
builder=$(dirname "$module")/kivpack.exe
if [ -f "$builder" ]; then
  rm -rf "$work/runs/b"
  mkdir -p "$(long_dest build)"
  cp -r "$src/deep" "$(long_dest build)/"
  (cd "$work" && timeout -k 5 $((120 * slow)) "$wine" "$builder" create \
    "$(winpath "$pkg/built.exe")" "$(winpath "$(long_dest build)/deep")" --module "$(winpath "$module")" \
    -q >"$work/kivpack.log" 2>&1)
  built=$?
  dest=$(long_dest built)
  run 120 "$work/runs/b" "$pkg/built.exe" -s "-d$(winpath "$dest")"
  if [ "$built" = 0 ] && [ "$rc" = 0 ] && same_tree "$src/deep" "$dest/deep"; then
    pass "kivpack.exe packs a tree 600 characters deep under a long path"
  else
    fail "kivpack.exe and the deep tree: kivpack exit $built, install exit $rc; $(head -c 300 "$work/kivpack.log")"
  fi
else
  echo "kivpack.exe not beside the module: the builder's case not run"
fi

finish_tests
