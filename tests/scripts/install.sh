#!/usr/bin/env bash
# make install, staged into a temporary DESTDIR: the installed fwsim runs on
# the drivers installed beside it, every command has a man page that renders
# and lists what its --help lists, and the bash completion offers the
# commands, options and values.
set -euo pipefail
# Arguments: the host build, the .efi build (left out when there is none),
# the source tree.
build=${1:?host build directory}
if [ $# -ge 3 ]; then efi_dir=$2 source_dir=$3; else efi_dir="" source_dir=${2:?source directory}; fi
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }

DESTDIR=$stage cmake --install "$build" --prefix /usr/local >"$stage/install.log"
prefix=$stage/usr/local
fwsim=$prefix/bin/fwsim
[ -x "$fwsim" ] || { echo "FAIL: no $fwsim"; cat "$stage/install.log"; exit 1; }

# --version names the version the source declares.
version=$(sed -n 's/.*kVersion\[\] = "\(.*\)";/\1/p' "$source_dir/tools/fwsim/Version.h")
[ "$("$fwsim" --version)" = "fwsim $version" ] || fail "--version printed '$("$fwsim" --version)', not 'fwsim $version'"

formats=(host)
# The .efi images run only where the build allows it (a sanitizer build does not).
[ -n "$efi_dir" ] && [ "${FW_RUN_EFI_IMAGES:-1}" != 0 ] && formats+=(efi)
drivers=$prefix/lib/fwsim/drivers
for format in "${formats[@]}"; do
  out=$(env -u FWSIM_DRIVER_DIR "$fwsim" --driver "$format" info --json) || fail "info on the $format build exited $?"
  python3 -c '
import json, sys
info = json.loads(sys.argv[1])
names = [d["name"] for d in info["drivers"] if d["started"] and d["entry_status"] == 0]
assert names == ["Flashwright", "Warden"], names
assert info["identity"] is not None' "$out" || fail "info on the $format build: $out"
  # The drivers it ran are the installed ones: spoil the installed
  # Flashwright and info must fail.
  suffix=$([ "$format" = efi ] && echo efi || echo so)
  cp "$drivers/Flashwright.$suffix" "$stage/saved"
  echo "not a driver image" >"$drivers/Flashwright.$suffix"
  if env -u FWSIM_DRIVER_DIR "$fwsim" --driver "$format" info >/dev/null 2>&1; then
    fail "info on the $format build ran without the installed Flashwright.$suffix: it loads drivers from elsewhere"
  fi
  cp "$stage/saved" "$drivers/Flashwright.$suffix"
done

# The commands, as fwsim --help lists them.
mapfile -t commands < <("$fwsim" --help | sed -n '/^Subcommands:/,/^$/{s/^  \([a-z][a-z-]*\) .*/\1/p}')
[ "${#commands[@]}" -gt 0 ] || fail "fwsim --help lists no commands"

# Long options of one --help text.
long_options() { sed -n 's/^  \(-[a-z],\)\{0,1\}\(--[a-z][a-z0-9-]*\).*/\2/p' | grep -v -x -- --help || true; }

man1=$prefix/share/man/man1
render() {
  if command -v groff >/dev/null; then
    groff -man -Tascii -ww -rLL=100n "$1" 2>"$stage/groff.err" | col -b
    [ ! -s "$stage/groff.err" ] || fail "$(basename "$1"): groff warns: $(cat "$stage/groff.err")"
  else
    cat "$1"
  fi
}
for page in fwsim "${commands[@]/#/fwsim-}"; do
  file=$man1/$page.1
  if [ ! -f "$file" ]; then fail "no man page $page(1)"; continue; fi
  grep -q '^\.TH ' "$file" || fail "$page.1 has no .TH"
  text=$(render "$file")
  for section in NAME SYNOPSIS DESCRIPTION "EXIT STATUS"; do
    [ "$page" = fwsim ] && [ "$section" = DESCRIPTION ] && continue
    grep -q "^$section\$" <<<"$text" || fail "$page(1) has no $section section"
  done
  grep -q "^ *$page - " <<<"$text" || fail "$page(1): NAME does not name $page"
done
# Every option a command's --help lists has an entry of its own in its
# page: a .TP tag that names it.
tags() { awk 'previous == ".TP" { print } { previous = $0 }' "$1" | sed 's/\\-/-/g; s/\\f[BIR]//g'; }
for command in "${commands[@]}"; do
  text=$(tags "$man1/fwsim-$command.1")
  mapfile -t nested < <("$fwsim" "$command" --help | sed -n '/^Subcommands:/,/^$/{s/^  \([a-z][a-z-]*\) .*/\1/p}')
  for words in "$command" "${nested[@]/#/$command }"; do
    # shellcheck disable=SC2086
    for option in $("$fwsim" $words --help | long_options); do
      grep -q -E -- "(^|, )$option( |,|\$)" <<<"$text" || fail "fwsim-$command(1) does not describe $option of 'fwsim $words'"
    done
  done
done

# Completion: what bash offers for COMP_WORDS as typed.
completion=$prefix/share/bash-completion/completions/fwsim
play=$stage/play
mkdir -p "$play/board"
touch "$play/UPDATE.bin"
complete_words() {
  (
    cd "$play"
    # shellcheck disable=SC1090
    source "$completion"
    COMP_WORDS=("$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    _fwsim
    words_sorted "${COMPREPLY[@]}"
  )
}
# Words as one sorted line: completion order is bash's business.
words_sorted() { [ $# -eq 0 ] || printf '%s\n' "$@" | LC_ALL=C sort | tr '\n' ' ' | sed 's/ $//'; }
expect_completion() {
  local want
  # shellcheck disable=SC2086
  want=$(words_sorted $1)
  shift
  local got
  got=$(complete_words "$@")
  [ "$got" = "$want" ] || fail "completion of '$*': got '$got', want '$want'"
}
expect_completion "${commands[*]}" fwsim ""
expect_completion "update" fwsim up
expect_completion "update" fwsim --driver efi up
expect_completion "efi host" fwsim --driver ""
expect_completion "diff show sign to-sign" fwsim image ""
expect_completion "--board" fwsim update --bo
expect_completion "--validate-only" fwsim update --board board --val
expect_completion "board" fwsim update --board ""
expect_completion "board UPDATE.bin" fwsim update --board board ""
expect_completion "UPDATE.bin" fwsim image show --key U
expect_completion "on off" fwsim verify --secure-boot = ""
expect_completion "" fwsim update --caller-revision ""
expect_completion "--output" fwsim me build --out
# Every option of every command is offered after "-".
for command in "${commands[@]}"; do
  offered=" $(complete_words fwsim "$command" -) "
  for option in $("$fwsim" "$command" --help | long_options); do
    [[ $offered == *" $option "* ]] || fail "completion of 'fwsim $command -' lacks $option"
  done
done

[ $status -eq 0 ] && echo "installed fwsim ${version}: ${#commands[@]} commands, man pages and completion checked"
exit $status
