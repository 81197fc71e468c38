# Turns Usage.txt, the text --help prints, into the manual page vorpak.1, so that the two
# cannot drift; the sections Usage.txt has no room for (formats, exit status, examples) come
# from the second file, dist/vorpak.1.sections, copied as it stands.
#   awk -v version=X.Y.Z -f dist/manpage.awk Usage.txt dist/vorpak.1.sections > vorpak.1
# Usage.txt's shape: a first line "vorpak - what it does", a "Usage:" line, then blocks apart by
# blank lines. A block of unindented lines is a heading when it ends in ":", else a paragraph;
# a line indented by two spaces opens an entry ("TERM  description"), deeper lines continue it.

# Text as roff reads it: backslashes and dashes escaped (a dash in an option is a minus), and a
# line that would start with a control character guarded.
function roff(s) {
  gsub(/\\/, "\\e", s)
  gsub(/-/, "\\-", s)
  if (s ~ /^[.']/) s = "\\&" s
  return s
}

# An entry's term: an option's name in bold and its value's upper-case names in italics
# (--trim[=ALPHA], -p N, --scale F[,F]); any other term in bold.
function term(s,    name, rest) {
  if (s !~ /^-/) return "\\fB" roff(s) "\\fR"
  match(s, /^-[-a-zA-Z0-9]*/)
  name = substr(s, 1, RLENGTH)
  rest = roff(substr(s, RLENGTH + 1))
  gsub(/[A-Z][A-Z]*/, "\\fI&\\fR", rest)
  return "\\fB" roff(name) "\\fR" rest
}

function trim(s) {
  sub(/^ +/, "", s)
  sub(/ +$/, "", s)
  return s
}

FNR == NR { usage[++count] = $0; next }
{ extra[++extraCount] = $0 }

END {
  print ".\\\" Made by the build from Usage.txt (dist/manpage.awk); edit Usage.txt instead."
  print ".TH VORPAK 1 \"\" \"vorpak " version "\" \"User Commands\""
  # Options are not hyphenated, so every one can be found as typed.
  print ".nh"
  print ".ad l"
  i = 1
  if (usage[1] ~ / - /) {
    print ".SH NAME"
    print roff(usage[1])
    i = 2
  }
  while (i <= count) {
    line = usage[i]
    if (line ~ /^[ \t]*$/) { i++; continue }
    if (line ~ /^Usage: /) {
      print ".SH SYNOPSIS"
      print roff(substr(line, 8))
      print ".SH DESCRIPTION"
      i++
      continue
    }
    if (line ~ /^  [^ ]/) {
      # An entry and its continuation lines.
      body = trim(line)
      gap = index(body, "  ")
      head = gap ? substr(body, 1, gap - 1) : body
      # A long term may leave one space only: an option is its name and upper-case value.
      if (body ~ /^-/ && split(head, words, " ") > 2 &&
          match(body, /^-[-a-zA-Z0-9]*(\[=[A-Z]+\])?( [A-Z][A-Z,.\[\]]*)?/)) {
        head = substr(body, 1, RLENGTH)
        gap = RLENGTH + 1
      }
      text = gap ? trim(substr(body, gap)) : ""
      for (i++; i <= count && usage[i] ~ /^   /; i++) text = text " " trim(usage[i])
      print ".TP"
      print term(head)
      if (text != "") print roff(text)
      continue
    }
    if (line ~ /^ /) {
      # Indented deeper without an entry before it: kept as it is laid out.
      print ".PP"
      print ".nf"
      for (; i <= count && usage[i] ~ /^ /; i++) print roff(usage[i])
      print ".fi"
      continue
    }
    # Unindented lines up to a blank or indented one: a heading or a paragraph.
    text = trim(line)
    for (i++; i <= count && usage[i] ~ /^[^ \t]/; i++) text = text " " trim(usage[i])
    if (text == "Options:") {
      print ".SH OPTIONS"
      options = 1
    } else if (options && text ~ /:$/) {
      # "Engine output (opt-in):" names a subsection; a remark after the name, in its
      # brackets or after them, stays as a paragraph under it.
      cut = index(text, " (")
      name = cut ? substr(text, 1, cut - 1) : substr(text, 1, length(text) - 1)
      rest = cut ? substr(text, cut + 2) : ""
      if (sub(/^opt-in/, "", rest)) name = name " (opt-in)"
      if (sub(/^\), /, "", rest)) {
        sub(/:$/, "", rest)
      } else {
        sub(/^[;,] /, "", rest)
        sub(/\):$/, "", rest)
      }
      if (rest != "") rest = rest "."
      print ".SS " roff(name)
      if (rest != "") {
        print ".PP"
        print roff(toupper(substr(rest, 1, 1)) substr(rest, 2))
      }
    } else {
      print ".PP"
      print roff(text)
    }
  }
  for (k = 1; k <= extraCount; k++) print extra[k]
}
