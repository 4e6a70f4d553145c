#!/usr/bin/env bash
# Checks that the C++ sources are formatted as .clang-format says (Debian's
# clang-format 14); lists every file that is not and fails. Reformat with
#   git ls-files '*.cpp' '*.h' | xargs clang-format -i
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

format="${CLANG_FORMAT:-clang-format}"
if ! command -v "$format" >/dev/null 2>&1; then
  echo "check-format: $format not found (apt-get install clang-format)" >&2
  exit 2
fi

mapfile -t files < <(git ls-files --cached --others --exclude-standard -- \
  'src/*.cpp' 'src/*.h' 'include/*.h' 'sim/*.cpp' 'sim/*.h' 'tools/*.cpp' 'tools/*.h' \
  'tests/*.cpp' 'tests/*.h' 'bench/*.cpp' 'bench/*.h' 'examples/*.cpp' 'examples/*.h' 'python/src/*.cpp' 'python/src/*.h')

report="$(mktemp)"
trap 'rm -f "$report"' EXIT
if "$format" --dry-run --Werror "${files[@]}" 2>"$report"; then
  echo "check-format: ${#files[@]} files formatted"
  exit 0
fi
unformatted="$(grep -oE '^[^:]+\.(cpp|h):' "$report" | sort -u | tr -d ':' || true)"
echo "check-format: not formatted as .clang-format says:" >&2
printf '  %s\n' $unformatted >&2
exit 1
