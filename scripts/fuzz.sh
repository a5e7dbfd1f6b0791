#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ and runs each one on its seed corpus.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]
#
# SECONDS: fuzzing time per target (default 30). TARGET: names without the fuzz_ prefix
# (default: all of them). Each target runs on a copy of fuzz/corpus/TARGET in a scratch
# directory, so the repository is never written; afterwards the corpus the run grew is
# replayed once with leak detection on, each input in a child process checked for leaks
# when it returned (one that ended through exit() by design is not). The fuzzing itself runs
# without leak detection: netCDF and HDF5 keep caches that would send libFuzzer into a full
# leak scan after nearly every input.
#
# Environment: BUILD (build directory, default build-fuzz), JOBS (targets run at the same
# time, default 1), FUZZ_OUT (where findings and logs are kept, default BUILD/fuzz-out),
# FUZZ_ARGS (more libFuzzer options). Prints one line per target with its executions;
# exits 1 when any target found a crash, a sanitizer report, a leak or a hang, the inputs
# being under FUZZ_OUT/TARGET/ (crash-*, leak-*, timeout-*, oom-*).
# The JSON targets (tarrow, global_attrs) also take the dictionary fuzz/json.dict.
# Reproduce one: BUILD/fuzz_TARGET FILE (KELVANE_FUZZ_KEEP=1 keeps its scratch files).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

seconds=${1:-30}
shift || true
build=${BUILD:-build-fuzz}
jobs=${JOBS:-1}
out=${FUZZ_OUT:-$build/fuzz-out}
all_targets=(cdl_create cdl_create_dim global_attrs tarrow grp_tree gridinfo grid_sampler swath georegion quicklook gshhg variable_path position_lines)
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=("${all_targets[@]}")

cmake -S fuzz -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang >/dev/null
cmake --build "$build" --target fuzz_targets -j4 >/dev/null
out=$(realpath -m "$out")
build=$(realpath "$build")

# Sanitizer settings of the run: stop at the first report. A small quarantine keeps the
# forked targets (tarrow, georegion) quick to fork.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}halt_on_error=1:abort_on_error=1:quarantine_size_mb=32"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:+$UBSAN_OPTIONS:}halt_on_error=1:print_stacktrace=1"
mkdir -p "$out"
cat "$root/tests/lsan.supp" "$root/fuzz/lsan.supp" >"$out/lsan.supp"
export LSAN_OPTIONS="suppressions=$out/lsan.supp:print_suppressions=0"

run_target() {
    local t=$1 dir="$out/$1"
    rm -rf "$dir"
    mkdir -p "$dir/corpus" "$dir/tmp"
    cp -r "$root/fuzz/corpus/$t/." "$dir/corpus/"
    local dict=()
    case $t in tarrow | global_attrs) dict=(-dict="$root/fuzz/json.dict") ;; esac
    local status=0
    # -close_fd_mask=3: the library's progress lines and messages go to /dev/null; libFuzzer
    # and the sanitizers keep writing their reports to the log.
    (cd "$dir" && TMPDIR="$dir/tmp" ASAN_OPTIONS="$ASAN_OPTIONS:detect_leaks=0" "$build/fuzz_$t" corpus -max_total_time="$seconds" \
        -timeout=20 -close_fd_mask=3 -detect_leaks=0 -print_final_stats=1 \
        -artifact_prefix="$dir/" "${dict[@]}" ${FUZZ_ARGS:-} >"$dir/fuzz.log" 2>&1) || status=$?
    (cd "$dir" && TMPDIR="$dir/tmp" ASAN_OPTIONS="$ASAN_OPTIONS:detect_leaks=1" KELVANE_FUZZ_LEAK_PASS=1 \
        "$build/fuzz_$t" corpus -runs=0 -timeout=20 -close_fd_mask=3 -detect_leaks=0 \
        -artifact_prefix="$dir/" >"$dir/leaks.log" 2>&1) || status=$?
    local execs corpus findings
    execs=$(grep -ho 'stat::number_of_executed_units: [0-9]*' "$dir/fuzz.log" | awk '{print $2}' | tail -1 || true)
    [ -n "$execs" ] || execs=$(grep -ho "^#[0-9]*: cov" "$dir/fuzz.log" | tr -dc "0-9\n" | tail -1 || true)   # -fork mode
    corpus=$(find "$dir/corpus" -type f | wc -l)
    findings=$(find "$dir" -maxdepth 1 -type f \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) | wc -l)
    printf '%-16s %10s executions  %5d corpus files  %d findings  %s\n' "fuzz_$t" "${execs:-?}" "$corpus" \
        "$findings" "$( [ $status -eq 0 ] && echo ok || echo "FAILED (see $dir/*.log)")"
    [ $status -eq 0 ]
}

failed=0
pids=()
for t in "${targets[@]}"; do
    if [ ! -d "fuzz/corpus/$t" ]; then
        echo "unknown fuzz target: $t (targets: ${all_targets[*]})" >&2
        exit 2
    fi
    run_target "$t" &
    pids+=($!)
    if [ ${#pids[@]} -ge "$jobs" ]; then
        wait "${pids[0]}" || failed=1
        pids=("${pids[@]:1}")
    fi
done
for p in "${pids[@]}"; do wait "$p" || failed=1; done
exit $failed
