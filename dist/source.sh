#!/bin/sh
# Writes the C++ file that tells --version which source the program was built from: the git
# commit of SOURCE_DIR and whether the checkout had local changes, or nothing when SOURCE_DIR is
# no checkout (a release tarball). Run by the build on every build; the file is replaced only
# when its text changes, so an unchanged checkout recompiles nothing.
# Usage: source.sh SOURCE_DIR OUTPUT_FILE
set -eu
source_dir=$1
output=$2
built_from=
# Only a checkout of these sources counts, not one that merely holds them (a tarball unpacked
# into some other repository).
top=$(git -C "$source_dir" rev-parse --show-toplevel 2>/dev/null || true)
if [ -n "$top" ] && [ "$(cd "$top" && pwd -P)" = "$(cd "$source_dir" && pwd -P)" ] &&
  commit=$(git -C "$source_dir" rev-parse --short=12 HEAD 2>/dev/null); then
  built_from="commit $commit"
  if [ -n "$(git -C "$source_dir" status --porcelain --untracked-files=no 2>/dev/null)" ]; then
    built_from="$built_from, with local changes"
  fi
fi
text="// Made by the build (dist/source.sh): the source --version names.
#include \"cli/cli.h\"

const char* const cli::kBuiltFrom = \"$built_from\";"
if [ ! -f "$output" ] || [ "$(cat "$output")" != "$text" ]; then
  printf '%s\n' "$text" > "$output.tmp"
  mv "$output.tmp" "$output"
fi
