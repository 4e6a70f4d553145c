#!/bin/sh
# man-subcommands.sh TOOL: a help2man include file with a section SUBCOMMANDS
# that holds every subcommand's own --help (the subcommands as TOOL --help
# lists them), in roff: one subsection each, its usage, arguments and options.
set -eu
tool=$1
name=$(basename "$tool")

subcommands=$("$tool" --help | awk '
  /^Subcommands:/ { listing = 1; next }
  listing && /^$/ { exit }
  listing && /^  [^ ]/ { print $1 }')
[ -n "$subcommands" ] || { echo "man-subcommands: $tool --help lists no subcommands" >&2; exit 1; }

echo "[SUBCOMMANDS]"
for sub in $subcommands; do
  "$tool" "$sub" --help | awk -v title="$name $sub" '
    # roff: backslashes and hyphens escaped, no line may start a request.
    function roff(text) {
      gsub(/\\/, "\\e", text)
      gsub(/-/, "\\-", text)
      if (text ~ /^[.'"'"']/) text = "\\&" text
      return text
    }
    function trim(text) { sub(/^ +/, "", text); sub(/ +$/, "", text); return text }
    # An item: its names in bold, its type and default as they are.
    function item(text,    names, count, i, rest, space, bold) {
      space = index(text, " ")
      count = split(space ? substr(text, 1, space - 1) : text, names, ",")
      rest = space ? substr(text, space) : ""
      for (i = 1; i <= count; i++) bold = bold (i > 1 ? ", " : "") "\\fB" roff(names[i]) "\\fR"
      return bold roff(rest)
    }
    BEGIN { printf ".SS \"%s\"\n", title; part = "description" }
    part == "end" { next }
    /^Usage: / { printf ".PP\n%s\n", roff($0); part = "usage"; next }
    /^(Positionals|Options):$/ { printf ".PP\n%s\n", $0; part = "items"; next }
    # The exit status that every subcommand repeats is the page'"'"'s own section.
    /^[^ ].*:$/ && part != "description" { part = "end"; next }
    /^$/ { if (part == "text") part = "paragraph"; next }
    part == "description" { print roff($0); next }
    /^[^ ]/ && part != "text" { printf ".PP\n"; part = "text" }
    part == "text" { print roff($0); next }
    part == "items" && /^  [^ ]/ {
      if (length($0) > 30 && substr($0, 30, 1) == " ") {
        printf ".TP\n%s\n%s\n", item(trim(substr($0, 1, 30))), roff(trim(substr($0, 31)))
      } else {
        printf ".TP\n%s\n", item(trim($0))
      }
      next
    }
    part == "items" { print roff(trim($0)) }
  '
done
