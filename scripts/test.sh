#!/usr/bin/env bash
# Installs what is needed (scripts/install-deps.sh --tests) and runs every step below, each one
# even when an earlier one failed; ends with one line per step (passed or failed, how many tests,
# how long) and exits with 1 when any step failed.
#   1. A build with AddressSanitizer and UndefinedBehaviorSanitizer (build-asan): every test.
#   2. The same tests without the shared folder (pointed at a folder that does not exist, on
#      purpose: SV_WITHOUT_SHARED=1): each test that needs it must skip, also under CI.
#      Left out when the shared folder is not beside the checkout: step 1 ran without it.
#   3. The Release build the programs are made with (build-release): every test (its object pool
#      and the load budgets' address-space limits are off under AddressSanitizer).
#   4. Every test that CTest lists in both builds carries its time limit and environment.
#   5. The tests that once failed now and then (the rewrite pool's and others), 50 times each in
#      the Release build while busy loops load every core.
#   6. The tests that use threads (the rewrite pool, the block writer, the object pool, the batch
#      run) in a ThreadSanitizer build (build-tsan).
#   7. A program of another CMake project builds the library with add_subdirectory, plainly and
#      with SV_SANITIZE=ON (scripts/outside-project.sh).
#   8. The fuzzers, for a minute together (scripts/fuzz.sh).
# SV_JOBS sets how many compile and test jobs run at once (default: every core).
#   scripts/test.sh
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=${SV_JOBS:-$(nproc)}
case "$jobs" in
  '' | *[!0-9]* | 0)
    echo "test.sh: SV_JOBS must be a positive number, not \"$jobs\"" >&2
    exit 2
    ;;
esac
scripts/install-deps.sh --tests || exit 1

asan=${SV_BUILD_DIR:-build-asan}
release=${SV_RELEASE_BUILD_DIR:-build-release}
tsan=${SV_TSAN_BUILD_DIR:-build-tsan}
shared=${SV_SHARED_DIR:-$root/../shared}
scratch=$(mktemp -d "${TMPDIR:-/tmp}/sv-test.XXXXXX")
load_pids=()
stop_load() {
  local pid
  for pid in "${load_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${load_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  load_pids=()
}
trap 'stop_load; rm -rf "$scratch"' EXIT

# ctest with the given arguments, its output shown and kept, so that the step's summary can
# count the tests it ran.
run_ctest() {
  local out="$scratch/ctest-$step_number.log"
  ctest --output-on-failure "$@" 2>&1 | tee -a "$out"
  return "${PIPESTATUS[0]}"
}
# ": N tests, M skipped" of the ctest runs of the current step, or its note.
tests_of_step() {
  local out="$scratch/ctest-$step_number.log" note="$scratch/note-$step_number"
  if [ -f "$note" ]; then
    echo ": $(cat "$note")"
  elif [ -f "$out" ]; then
    local total skipped
    total=$(sed -n 's/.*tests failed out of \([0-9]*\)$/\1/p' "$out" | awk '{n += $1} END {print n + 0}')
    skipped=$(grep -c ' (Skipped)$' "$out")
    echo ": $total tests, $skipped skipped"
  fi
}

summary=()
failed=0
step_number=0
# step TITLE FUNCTION: runs the function with -e in a subshell, then notes how it ended.
step() {
  local title=$1 fn=$2 start=$SECONDS status
  step_number=$((step_number + 1))
  echo
  echo "== test.sh: step $step_number: $title"
  (
    set -e
    "$fn"
  )
  status=$?
  local took=$((SECONDS - start)) result=passed
  if [ "$status" -ne 0 ]; then
    result=FAILED
    failed=1
  fi
  summary+=("$(printf '%d. %-6s %s%s (%d min %02d s)' "$step_number" "$result" "$title" \
    "$(tests_of_step)" $((took / 60)) $((took % 60)))")
  echo "== test.sh: step $step_number $result ($took s)"
}

asan_tests() {
  cmake -S . -B "$asan" -DSV_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
  cmake --build "$asan" -j"$jobs"
  run_ctest --test-dir "$asan" -j"$jobs"
}

without_shared() {
  if [ ! -e "$shared" ]; then
    echo "not run: no shared folder at $shared, step 1 ran without it" >"$scratch/note-$step_number"
    cat "$scratch/note-$step_number"
    return 0
  fi
  unset SV_CORPUS_DIR
  SV_SHARED_DIR="$scratch/no-shared" SV_WITHOUT_SHARED=1 run_ctest --test-dir "$asan" -j"$jobs"
}

release_tests() {
  cmake -S . -B "$release" -DCMAKE_BUILD_TYPE=Release -DSV_BUILD_BENCH=OFF
  cmake --build "$release" -j"$jobs"
  run_ctest --test-dir "$release" -j"$jobs"
}

test_properties() {
  python3 scripts/check_test_properties.py "$asan" "$release"
}

repeated_under_load() {
  trap stop_load EXIT
  local i
  for ((i = 0; i < jobs; i++)); do
    (while :; do :; done) &
    load_pids+=($!)
  done
  run_ctest --test-dir "$release" -j"$jobs" --repeat until-fail:50 \
    -R '^(LibraryEngine\.|DisplayTest\.ARunEndsWhenTheUserClosesTheMainWindow$|PdfTool\.LinearizedEncryptedOutputWhateverTheInputsIdentifier$|Replacement\.TargetsThatMayNotBeReplacedStayByteForByte$|SorvaneStopped\.)'
}

tsan_tests() {
  cmake -S . -B "$tsan" -DSV_SANITIZE_THREAD=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSV_BUILD_BENCH=OFF
  cmake --build "$tsan" -j"$jobs" --target pdfcore_tests pdfdocument_tests sorvane_tests \
    AHPDFToolCmd26
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
    run_ctest --test-dir "$tsan" -j"$jobs" \
    -R '^(ObjectPool|BackgroundOutputTest|LibraryEngine|BatchRun|FileSafety|WalkOnce|FileAccess)\.'
}

outside_project() {
  scripts/outside-project.sh
}

fuzzers() {
  scripts/fuzz.sh 60
}

start=$SECONDS
step "AddressSanitizer build, every test" asan_tests
step "AddressSanitizer build, every test without the shared folder" without_shared
step "Release build, every test" release_tests
step "every test has its time limit and environment" test_properties
step "the tests that failed now and then, each 50 times under load" repeated_under_load
step "ThreadSanitizer build, the tests that use threads" tsan_tests
step "the library built by another project, plainly and sanitized" outside_project
step "the fuzzers" fuzzers

echo
echo "== test.sh: $(((SECONDS - start) / 60)) min in all"
printf '%s\n' "${summary[@]}"
exit "$failed"
