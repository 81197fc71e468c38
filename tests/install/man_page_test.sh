#!/bin/sh
# The manual page the build made renders without a warning, and names every option --help
# names and every data format the program knows.
# Usage: man_page_test.sh BUILD_DIR VORPAK SOURCE_DIR
set -eu
build=$1
vorpak=$2
page=$build/vorpak.1
fail() { echo "FAIL: $*" >&2; exit 1; }
[ -f "$page" ] || fail "no $page: the build's vorpak_docs target makes it"

warnings=$(groff -man -Tascii -ww -z "$page" 2>&1)
[ -z "$warnings" ] || fail "groff warns about vorpak.1: $warnings"
shown=$(LC_ALL=C MANWIDTH=80 man -l "$page" 2>&1) || fail "man -l vorpak.1 failed: $shown"
for section in NAME SYNOPSIS DESCRIPTION OPTIONS FORMATS "EXIT STATUS" EXAMPLES; do
  printf '%s\n' "$shown" | grep -qx "$section" || fail "no section $section in the page"
done

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
options=$(cd "$scratch" && "$vorpak" --help | grep -o -- '^ *--*[a-zA-Z][-a-zA-Z0-9]*' | tr -d ' ' | sort -u)
[ "$(printf '%s\n' "$options" | wc -l)" -gt 30 ] || fail "--help names too few options: $options"
for option in $options; do
  # As a word of its own, with its value or bracket after it at most.
  printf '%s\n' "$shown" | grep -q -- "\(^\| \)$option\($\|[ =[,]\)" || fail "the page does not name $option"
done

formats=$(cd "$scratch" && "$vorpak" --format '?' . 2>&1 | sed -n '1s/.*(known: \([^)]*\)).*/\1/p' | tr -d ',')
[ -n "$formats" ] || fail "the program named no formats"
formats_section=$(printf '%s\n' "$shown" | sed -n '/^FORMATS$/,/^EXIT STATUS$/p')
for format in $formats; do
  printf '%s\n' "$formats_section" | grep -q "^       $format\( \|$\)" || fail "FORMATS has no entry for $format"
done
echo "vorpak.1 renders and names $(printf '%s\n' "$options" | wc -l) options and the formats $formats"
