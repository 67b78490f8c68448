#!/usr/bin/env bash
# Builds the project with AddressSanitizer and UndefinedBehaviorSanitizer
# into ./build-asan (-DZQ_SANITIZE=ON) and runs the same ctest there.
# Memory errors and undefined behaviour fail the test that meets them.
# Leak detection is off by default: LeakSanitizer's thread-stopper crashes
# now and then at the exit of the program's own processes that tests start
# (after the database client's threads have ended), which would fail tests
# for nothing. ZQ_LSAN=1 turns it on; leaks are then printed, not fatal.
set -euo pipefail
cd "$(dirname "$0")/.."
export CCACHE_BASEDIR="$PWD" CCACHE_DEPEND=1 CCACHE_SLOPPINESS="pch_defines,time_macros,include_file_mtime,include_file_ctime"
if [ ! -f build-asan/build.ninja ]; then
  # Only what the tests need (no benchmarks), with line tables instead of
  # full debug information: the reports still name file and line.
  cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DZQ_SANITIZE=ON -DZQ_BENCH=OFF
fi
# --build-only / --test-only: one half (./test.sh times them apart).
mode=all
case "${1:-}" in
  --build-only) mode=build; shift ;;
  --test-only) mode=test; shift ;;
esac
if [ $mode != test ]; then
  cmake --build build-asan -j2
fi
[ $mode != build ] || exit 0
cd build-asan

asan="abort_on_error=1:detect_leaks=0"
if [ "${ZQ_LSAN:-0}" = 1 ]; then
  asan="abort_on_error=1:detect_leaks=1"
  # Leak detection needs to stop the process's threads (ptrace); where the
  # machine forbids that, run without it rather than fail every test.
  if ! ASAN_OPTIONS="$asan" LSAN_OPTIONS=exitcode=0 ./tests/tst_html_to_text >/dev/null 2>&1; then
    echo "test-asan: LeakSanitizer cannot run on this machine; leak detection off" >&2
    asan="abort_on_error=1:detect_leaks=0"
  fi
fi
export ASAN_OPTIONS="$asan"
export LSAN_OPTIONS="exitcode=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
start=$(date +%s)
status=0
QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j2 "$@" || status=$?
echo "test-asan: ctest took $(( $(date +%s) - start )) s"
if [ $status != 0 ]; then
  # What the server saw is often the only trace of a lost connection.
  echo "--- the end of the Firebird server's log ---"
  tail -n 60 /var/log/firebird/firebird3.0.log 2>/dev/null || true
fi
exit $status
