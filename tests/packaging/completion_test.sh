#!/usr/bin/env bash
# The script that `jorvane completion bash` writes, sourced into a bare bash
# and asked the way bash asks it (COMP_WORDS, COMP_CWORD, COMPREPLY), in a
# folder with two files.
#   completion_test.sh <jorvane>
set -euo pipefail
tool=$1
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$tool" completion bash > "$work/jorvane.bash"
mkdir "$work/files"
touch "$work/files/arm.cfg" "$work/files/motion.csv"

# What every subcommand is, by the tool's own --help.
subcommands="$("$tool" --help | awk '/^Subcommands:/ { on = 1; next } on && /^$/ { exit } on { print $1 }' |
  sort | xargs)"
[ -n "$subcommands" ] || { echo "FAILED: jorvane --help lists no subcommands"; exit 1; }

# The replies to a typed line; the word being completed is after its last space.
replies() {
  (cd "$work/files" && bash --norc --noprofile -c '
    script=$1 line=$2
    source "$script"
    complete -p jorvane | grep -qx "complete -F _jorvane jorvane" || { echo "not registered"; exit 1; }
    read -ra COMP_WORDS <<< "$line"
    [[ $line == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _jorvane
    printf "%s\n" "${COMPREPLY[@]}" | sort | xargs' _ "$work/jorvane.bash" "$1")
}

failed=0
while IFS='|' read -r line wanted; do
  got="$(replies "$line")"
  if [ "$got" = "$wanted" ]; then
    echo "ok: '$line' -> $got"
  else
    echo "FAILED: '$line' -> '$got', wanted '$wanted'"
    failed=1
  fi
done <<EOF_CASES
jorvane |$subcommands
jorvane gr|gripper
jorvane -|--domain --help --network --node --version -h
jorvane --node arm1 jo|jog
jorvane jog --t|--timeout --tolerance --trace
jorvane gripper |close open
jorvane gripper --tolerance 50 |close open
jorvane probe --port |0 1 2 3 4 5 6 7 8 9
jorvane probe --config |arm.cfg motion.csv
jorvane probe --config=ar|arm.cfg
jorvane check |arm.cfg motion.csv
jorvane monitor --view --rec|--record
jorvane monitor --view 8080 --record m|motion.csv
jorvane jog 1 |
jorvane plot -o out.png --s|--size
EOF_CASES
exit "$failed"
