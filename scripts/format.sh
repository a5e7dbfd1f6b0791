#!/usr/bin/env bash
# Applies .clang-format to the project's C and C++ sources (the files git tracks, fuzz
# corpora excepted).
#
#   scripts/format.sh           reformat the files in place
#   scripts/format.sh --check   list the files that would change; exit 1 if there are any
#
# Environment: CLANG_FORMAT (default clang-format; Debian package clang-format).
set -euo pipefail
cd "$(dirname "$0")/.."
clang_format=${CLANG_FORMAT:-clang-format}
check=false
case "${1:-}" in
    --check) check=true ;;
    "") ;;
    *) echo "usage: scripts/format.sh [--check]" >&2; exit 2 ;;
esac

mapfile -t files < <(git ls-files -- '*.c' '*.h' '*.cpp' '*.hpp' ':!:fuzz/corpus/**')
if ! $check; then
    "$clang_format" -i --style=file "${files[@]}"
    exit 0
fi
changed=0
for f in "${files[@]}"; do
    if ! "$clang_format" --style=file "$f" | cmp -s "$f" -; then
        echo "$f"
        changed=1
    fi
done
exit $changed
