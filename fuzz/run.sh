#!/bin/sh
# Fuzzes the parsers with libFuzzer: builds the fuzz targets with clang,
# AddressSanitizer and UndefinedBehaviorSanitizer in build-fuzz/, then runs
# each target (every one, or those named) for FUZZ_SECONDS, FUZZ_JOBS at a
# time, starting from its committed corpus fuzz/corpus/NAME/.
#   fuzz/run.sh [NAME...]        FUZZ_SECONDS=600 FUZZ_JOBS=3 JOBS=<build jobs>
# Each run keeps its log, the corpus it grew and any input that crashed, hung
# or leaked in build-fuzz/runs/NAME/; the closing table gives executions,
# time, corpus size and findings per target. Exits 1 when anything was found.
# A finding is mended in the code and its input added to fuzz/corpus/NAME/,
# which the normal test run replays.
set -eu
cd "$(dirname "$0")/.."
tools/deps.sh fuzz
build=${FUZZ_BUILD_DIR:-build-fuzz}
seconds=${FUZZ_SECONDS:-600}
parallel=${FUZZ_JOBS:-3}
CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLON_FUZZ=ON >/dev/null
cmake --build "$build" -j "${JOBS:-$(nproc)}" --target fuzz_targets
targets=${*:-$(ls fuzz/corpus)}

for t in $targets; do
    [ -d "fuzz/corpus/$t" ] || { echo "no fuzz target $t" >&2; exit 2; }
    mkdir -p "$build/runs/$t/corpus" "$build/runs/$t/findings"
done

# Sanitizer settings of the runs; the targets' own output is closed (-close_fd_mask)
# so that the log holds the fuzzer's lines and the sanitizers' reports only.
export QT_QPA_PLATFORM=offscreen
# The targets write their files in a scratch folder of their own: in memory
# where the machine has /dev/shm, so that file syncs cost nothing.
[ -d /dev/shm ] && export TMPDIR=/dev/shm
export ASAN_OPTIONS=abort_on_error=1:detect_leaks=1:allocator_may_return_null=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
echo "fuzzing $(echo $targets | wc -w) targets for ${seconds}s each, $parallel at a time"
echo $targets | tr ' ' '\n' | xargs -P "$parallel" -I{} sh -c '
    run=$0/runs/{}
    $0/fuzz/fuzz_{} -max_total_time=$1 -timeout=20 -rss_limit_mb=4096 -close_fd_mask=3 \
        -print_final_stats=1 -artifact_prefix=$run/findings/ $run/corpus fuzz/corpus/{} >$run/log 2>&1
    echo "{}: exit $?"' "$build" "$seconds" || true

found=0
printf '%-20s %12s %8s %8s %10s %9s\n' target executions seconds corpus "corpus KB" findings
for t in $targets; do
    log=$build/runs/$t/log
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    time=$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$log" | tail -1)
    corpus=$(ls "$build/runs/$t/corpus" | wc -l)
    kb=$(du -sk "$build/runs/$t/corpus" | cut -f1)
    findings=$(ls "$build/runs/$t/findings" | wc -l)
    [ "$findings" -eq 0 ] || found=1
    printf '%-20s %12s %8s %8s %10s %9s\n' "$t" "${execs:-?}" "${time:-?}" "$corpus" "$kb" "$findings"
done
exit $found
