#!/usr/bin/env bash
# Runs every command block of README.md and docs/*.md marked "```sh runnable",
# each in a fresh temporary directory holding a fresh board in ./board and a
# copy of the source tree's examples/ in ./examples, as at the top of the
# tree, with fwsim on the PATH: a doc that drifts from the tool fails here.
# Arguments: BUILD_DIR EFI_DIR SOURCE_DIR (as ctest passes them).
set -euo pipefail
build=$1
source_dir=$3
export PATH="$build/bin:$PATH"
blocks=0
failed=0
for doc in "$source_dir"/README.md "$source_dir"/docs/*.md; do
  block=""
  inside=0
  line_no=0
  start=0
  while IFS= read -r line || [[ -n "$line" ]]; do
    line_no=$((line_no + 1))
    if [[ $inside -eq 0 && "$line" == '```sh runnable' ]]; then
      inside=1; block=""; start=$line_no; continue
    fi
    if [[ $inside -eq 1 && "$line" == '```' ]]; then
      inside=0
      blocks=$((blocks + 1))
      work=$(mktemp -d)
      cp -r "$source_dir/examples" "$work/examples"
      if ! (cd "$work" && fwsim board init board >/dev/null && bash -euo pipefail -c "$block") >"$work.log" 2>&1; then
        echo "FAIL: ${doc#$source_dir/}:$start" >&2
        cat "$work.log" >&2
        failed=$((failed + 1))
      fi
      rm -rf "$work" "$work.log"
      continue
    fi
    [[ $inside -eq 1 ]] && block+="$line"$'\n'
  done <"$doc"
done
echo "$blocks runnable blocks, $failed failed"
[[ $blocks -gt 0 && $failed -eq 0 ]]
