#!/usr/bin/env bash
# The manual pages the build wrote: each renders without a warning from man
# and names every option its program's --help lists; jorvane's page has a
# subsection for every subcommand with that subcommand's options.
#   man_pages_test.sh <page directory> <program>...
set -euo pipefail
pages=$1
shift
failed=0
fail() { echo "FAILED: $*"; failed=1; }

# The long options a --help text lists, one a line.
options_of() { grep -oE '^  (-[a-zA-Z0-9],)?--[a-z0-9-]+' | sed 's/.*--/--/' | sort -u; }
# names <option>: reads a text and finds the option as a whole word in it.
names() { grep -qE -- "(^|[^a-z0-9-])$1([^a-z0-9-]|\$)"; }

render() {  # render <page> <output>: the text, or a failure when man warns
  local warnings
  warnings="$(MANWIDTH=250 man -E ascii --warnings -l "$1" 2>&1 > "$2")" || fail "man -l $1"
  [ -z "$warnings" ] || fail "man warns about $1: $warnings"
}

for program in "$@"; do
  name="$(basename "$program")"
  page="$pages/$name.1.gz"
  text="$(mktemp)"
  render "$page" "$text"
  grep -q "^NAME" "$text" && grep -q "^SYNOPSIS" "$text" || fail "$page has no NAME or SYNOPSIS"
  mapfile -t options < <("$program" --help | options_of)
  [ "${#options[@]}" -gt 0 ] || fail "$name --help lists no options"
  missing=0
  for option in "${options[@]}"; do
    names "$option" < "$text" || { fail "$page lacks $option"; missing=1; }
  done
  [ "$missing" = 1 ] || echo "ok: $name.1 names all ${#options[@]} options of $name --help"

  if [ "$name" = jorvane ]; then
    for sub in $("$program" --help | awk '/^Subcommands:/ { on = 1; next } on && /^$/ { exit } on { print $1 }'); do
      # The subsection: from its heading to the next one or the next section.
      section="$(awk -v heading="   jorvane $sub" '
        $0 == heading { on = 1; next }
        on && (/^   jorvane / || /^[A-Z]/) { exit }
        on' "$text")"
      [ -n "$section" ] || { fail "jorvane.1 has no subsection 'jorvane $sub'"; continue; }
      missing=0
      while read -r option; do
        names "$option" <<< "$section" || { fail "jorvane.1, 'jorvane $sub': no $option"; missing=1; }
      done < <("$program" "$sub" --help | options_of)
      [ "$missing" = 1 ] || echo "ok: jorvane.1 'jorvane $sub' has every option of its --help"
    done
  fi
  rm -f "$text"
done
exit "$failed"
