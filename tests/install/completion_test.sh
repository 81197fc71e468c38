#!/bin/bash
# Drives the bash completion the build made as bash does on Tab: COMP_WORDS and COMP_CWORD
# set, the function called, COMPREPLY read.
# Usage: completion_test.sh BUILD_DIR VORPAK SOURCE_DIR
build=$1
vorpak=$2
[[ -f $build/completions/vorpak ]] || { echo "FAIL: no $build/completions/vorpak: the build's vorpak_docs target makes it"; exit 1; }
source "$build/completions/vorpak" || exit 1
complete -p vorpak >/dev/null || { echo "FAIL: the script registers no completion for vorpak"; exit 1; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
mkdir sprites "space art" public
touch sprites.txt hero.png pivots.csv

failures=0
# expect "WORDS TYPED" REPLY...: the last word is the one being completed (empty after a
# trailing space); the replies compare as a set.
expect() {
  local typed=$1
  shift
  read -r -a COMP_WORDS <<<"$typed"
  [[ $typed == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _vorpak
  local got= want=
  ((${#COMPREPLY[@]})) && got=$(printf '%s\n' "${COMPREPLY[@]}" | sort)
  (($#)) && want=$(printf '%s\n' "$@" | sort)
  if [[ $got != "$want" ]]; then
    echo "FAIL: '$typed' completes to '${got//$'\n'/|}', expected '${want//$'\n'/|}'"
    failures=$((failures + 1))
  fi
}

expect "vorpak --for" --format
expect "vorpak --gpu-f" --gpu-format --gpu-flip-y
expect "vorpak --format js" json-hash json-array json-multi
expect "vorpak --format csv,json-h" csv,json-hash
expect "vorpak --FORMAT at" atlas
expect "vorpak --format = x" xml
expect "vorpak --packer " guillotine maxrects polygon
expect "vorpak --size " square-pot pot any
expect "vorpak --gpu-format astc4x4,bc" astc4x4,bc3 astc4x4,bc1
expect "vorpak --image-format " avif png webp
expect "vorpak --gpu-quality f" fastest fast
# Folders only, for the directory argument and --output; files too for --pivots.
expect "vorpak sp" sprites "space art"
expect "vorpak -n " public sprites 'space art'
expect "vorpak --output p" public
expect "vorpak --pivots pi" pivots.csv
expect "vorpak --name "
expect "vorpak -p "

# Every option --help names is offered after a dash, and every value the program knows for
# its value lists is offered for them.
options=$("$vorpak" --help | grep -o -- '^ *--*[a-zA-Z][-a-zA-Z0-9]*' | tr -d ' ' | sort -u | tr '\n' ' ')
COMP_WORDS=(vorpak -)
COMP_CWORD=1
_vorpak
offered=$(printf '%s\n' "${COMPREPLY[@]}" | sort -u | tr '\n' ' ')
if [[ $offered != "$options" ]]; then
  echo "FAIL: a dash completes to '$offered', --help names '$options'"
  failures=$((failures + 1))
fi
for option in --format --packer --size --image-format --gpu-format --gpu-quality --sort; do
  known=$("$vorpak" "$option" '?' ./missing 2>&1 | sed -n '1s/.*(known: \([^)]*\)).*/\1/p' | tr -d ',')
  # shellcheck disable=SC2086 # a list of words
  expect "vorpak $option " $known
  [[ -n $known ]] || { echo "FAIL: the program named no values for $option"; failures=$((failures + 1)); }
done

[[ $failures == 0 ]] || exit 1
echo "bash completion: every case completes as expected"
