#!/bin/sh
# Makes the bash and zsh completions of vorpak: the options from Usage.txt, the text --help
# prints, and each option's fixed values from the program itself. An option whose value the
# program checks against a list names that list when given an unknown value ("... (known: a,
# b)"); so a format added to the program shows up here without an edit.
# Usage: completions.sh VORPAK USAGE_TXT BASH_OUT ZSH_OUT
set -eu
vorpak=$1
usage=$2
bash_out=$3
zsh_out=$4

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# One line per option: NAME KIND VALUE-NAME DESCRIPTION, where KIND is flag (no value), attached
# (--trim[=ALPHA]), or value; the description is the first line of its help text.
awk '
  /^  -/ {
    body = $0
    sub(/^  /, "", body)
    match(body, /^-[-a-zA-Z0-9]*/)
    name = substr(body, 1, RLENGTH)
    rest = substr(body, RLENGTH + 1)
    kind = "flag"; value = "-"
    if (rest ~ /^\[=[A-Z]+\]/) {
      kind = "attached"; value = substr(rest, 3, index(rest, "]") - 3)
      rest = substr(rest, index(rest, "]") + 1)
    } else if (rest ~ /^ [A-Za-z]/ && rest !~ /^  /) {
      kind = "value"; value = rest
      sub(/^ /, "", value); sub(/ .*/, "", value)
      rest = substr(rest, length(value) + 2)
    }
    sub(/^ +/, "", rest)
    print name, kind, value, rest
  }' "$usage" > "$scratch/options"

# The fixed values of an option taking one, or nothing. DIR and FILE values are paths; the
# run is given a directory that does not exist so that it stops at its first check.
known_values() {
  case $2 in DIR | FILE) return ;; esac
  (cd "$scratch" && "$vorpak" "$1" '?' ./no-such-directory 2>&1 >/dev/null) |
    sed -n '1s/.*(known: \([^)]*\)).*/\1/p' | tr -d ','
}

options=
bash_cases=
zsh_specs=
while read -r name kind value text; do
  options="$options $name"
  # zsh shows the description in brackets after a colon: its first clause, free of both.
  text=$(printf '%s' "$text" | sed 's/ (.*//; s/[;:].*//' | tr -d "[]'\\\\")
  shown=$(printf '%s' "$value" | tr -d '[]')
  case $kind in
    flag)
      zsh_specs="$zsh_specs
    '$name[$text]'" ;;
    attached)
      zsh_specs="$zsh_specs
    '$name=-[$text]::$shown: '" ;;
    value)
      values=$(known_values "$name" "$value")
      sep='='
      case $name in --*) ;; *) sep= ;; esac
      if [ -n "$values" ]; then
        list=no
        [ "$value" = LIST ] && list=yes
        bash_cases="$bash_cases
    $name) _vorpak_values $list '$values' ;;"
        if [ $list = yes ]; then
          zsh_specs="$zsh_specs
    '$name$sep[$text]:$value:_sequence compadd - $values'"
        else
          zsh_specs="$zsh_specs
    '$name$sep[$text]:$value:($values)'"
        fi
      else
        case $value in
          DIR)
            bash_cases="$bash_cases
    $name) _vorpak_paths -d ;;"
            zsh_specs="$zsh_specs
    '$name$sep[$text]:$value:_files -/'" ;;
          FILE)
            bash_cases="$bash_cases
    $name) _vorpak_paths -f ;;"
            zsh_specs="$zsh_specs
    '$name$sep[$text]:$value:_files'" ;;
          *)
            bash_cases="$bash_cases
    $name) COMPREPLY=() ;;"
            zsh_specs="$zsh_specs
    '$name$sep[$text]:$shown: '" ;;
        esac
      fi ;;
  esac
done < "$scratch/options"
options=${options# }

cat > "$scratch/bash" <<BASH
# bash completion for vorpak, made by the build (dist/completions.sh) from its help text and
# its own lists of values.

# Completes the value being typed from the words in \$2; with \$1 = yes the value is a comma
# list and the part after its last comma is completed.
_vorpak_values() {
  local before= part=\$cur
  if [[ \$1 == yes && \$cur == *,* ]]; then
    before=\${cur%,*},
    part=\${cur##*,}
  fi
  local word
  COMPREPLY=()
  for word in \$(compgen -W "\$2" -- "\$part"); do COMPREPLY+=("\$before\$word"); done
}

# Folders (-d) or files and folders (-f), shown as file names.
_vorpak_paths() {
  compopt -o filenames 2>/dev/null
  local IFS=\$'\\n'
  COMPREPLY=(\$(compgen "\$1" -- "\$cur"))
}

_vorpak() {
  local cur=\${COMP_WORDS[COMP_CWORD]} prev=
  ((COMP_CWORD > 0)) && prev=\${COMP_WORDS[COMP_CWORD - 1]}
  # "--format=js" comes as the words "--format", "=" and "js".
  if [[ \$cur == = ]]; then
    cur=
  elif [[ \$prev == = ]] && ((COMP_CWORD > 1)); then
    prev=\${COMP_WORDS[COMP_CWORD - 2]}
  fi
  case \${prev,,} in$bash_cases
    *)
      if [[ \$cur == -* ]]; then
        COMPREPLY=(\$(compgen -W '$options' -- "\$cur"))
      else
        _vorpak_paths -d
      fi ;;
  esac
}
complete -F _vorpak vorpak
BASH

cat > "$scratch/zsh" <<ZSH
#compdef vorpak
# zsh completion for vorpak, made by the build (dist/completions.sh) from its help text and
# its own lists of values.
_arguments -s -S \\
$(printf '%s' "$zsh_specs" | sed '1d; s/$/ \\/')
    '1:directory:_files -/'
ZSH

mv "$scratch/bash" "$bash_out"
mv "$scratch/zsh" "$zsh_out"
