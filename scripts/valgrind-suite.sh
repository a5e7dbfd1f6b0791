#!/usr/bin/env bash
# Runs every test executable of a build directory under valgrind's memcheck:
#
#   scripts/valgrind-suite.sh [BUILD_DIR] [NAME_REGEX]
#
# BUILD_DIR defaults to build (configure it without KELVANE_SANITIZE: valgrind and the
# sanitizers do not mix). NAME_REGEX picks executables by name (default: all test_*).
# Each executable runs whole, with
#   valgrind --leak-check=full --error-exitcode=1 --suppressions=tests/valgrind.supp
# and the forked children of the child-process tests run under valgrind too (valgrind
# follows fork; the programs that tests start with exec, such as ncdump, are not traced).
# Every child process of kt::runInChild ends by design without releasing what its body
# allocated (through the library's exit() or the harness's _exit), so tests/valgrind.supp
# leaves out the leaks of memory allocated under runInChild, as the sanitizer build does;
# invalid accesses and uses of uninitialised memory count in every process, and leaks in the
# test processes themselves.
# Environment: JOBS (executables at the same time, default 4), VALGRIND_OUT (logs, default
# BUILD_DIR/valgrind). Exits 1 when any executable fails or valgrind reports an error; the
# log of each is VALGRIND_OUT/NAME.log.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$(realpath "${1:-build}")
filter=${2:-.}
jobs=${JOBS:-4}
out=$(realpath -m "${VALGRIND_OUT:-$build/valgrind}")

command -v valgrind >/dev/null || { echo "valgrind is not installed" >&2; exit 2; }
mkdir -p "$out/tmp"
mapfile -t tests < <(find "$build/tests" -maxdepth 1 -type f -name 'test_*' -perm -u+x | sort | grep -E "$filter")
[ ${#tests[@]} -gt 0 ] || { echo "no test executables under $build/tests" >&2; exit 2; }

run_one() {
    local exe=$1 name status=0 start
    name=$(basename "$exe")
    start=$(date +%s)
    # Tests find their fixtures relative to their own directory, as under ctest.
    (cd "$(dirname "$exe")" && TMPDIR="$out/tmp" valgrind --quiet --leak-check=full --error-exitcode=1 \
        --errors-for-leak-kinds=definite --show-leak-kinds=definite --num-callers=64 \
        --suppressions="$root/tests/valgrind.supp" --log-file="$out/$name.%p.vg" \
        "$exe" >"$out/$name.log" 2>&1) || status=$?
    # One valgrind log per process (children included). Count those that report an error:
    # the exit status of a child that ends with status 1 by design does not show valgrind's.
    # (Warnings such as the "fishy" size of a deliberately impossible allocation do not count.)
    local reports
    reports=$(grep -lE '^==[0-9]+== (Invalid|Conditional jump|Use of uninitialised|Syscall param|Mismatched|Source and destination|[0-9,]+ bytes in [0-9,]+ blocks)' \
        "$out/$name".*.vg 2>/dev/null | wc -l)
    find "$out" -maxdepth 1 -name "$name.*.vg" -size 0 -delete
    printf '%-28s %4ds  %s\n' "$name" $(( $(date +%s) - start )) \
        "$( [ $status -eq 0 ] && [ "$reports" -eq 0 ] && echo ok || echo "FAILED (status $status, $reports valgrind reports in $out)")"
    [ $status -eq 0 ] && [ "$reports" -eq 0 ]
}
export -f run_one
export out root

rm -f "$out"/*.vg
printf '%s\n' "${tests[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one "$@"' _ {} || exit 1
