#!/usr/bin/env bash
# Runs every fuzz target with libFuzzer for a set time each.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]     (default 60 seconds; all targets)
#
# Builds the targets with clang, AddressSanitizer and UndefinedBehaviorSanitizer
# in build-fuzz/ (clang and libclang-rt from Debian's packages are installed
# when missing). Each target starts from its saved corpus in fuzz/corpus/<name>/
# and works in build-fuzz/corpus/<name>/; new findings (crash-*, leak-*,
# timeout-*) are left in build-fuzz/findings/<name>/. To keep the inputs that
# found new paths, merge them into the saved corpus:
#   build-fuzz/fuzz/fuzz_<name> -merge=1 fuzz/corpus/<name> build-fuzz/corpus/<name>
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(script_splitter portal_answer quoted_printable package_ini)
fi

if ! command -v clang++ >/dev/null || ! ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-*.a >/dev/null 2>&1; then
  apt-get install -y --no-install-recommends clang libclang-rt-dev
fi

if [ ! -f build-fuzz/CMakeCache.txt ]; then
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZQ_FUZZ=ON \
    -DCMAKE_CXX_COMPILER_LAUNCHER="$(command -v ccache || true)"
fi
cmake --build build-fuzz -j2 --target "${targets[@]/#/fuzz_}"

status=0
for t in "${targets[@]}"; do
  mkdir -p "build-fuzz/corpus/$t" "build-fuzz/findings/$t"
  echo "== fuzz_$t for ${seconds}s"
  if ! ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
      "build-fuzz/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="build-fuzz/findings/$t/" "build-fuzz/corpus/$t" "fuzz/corpus/$t"; then
    echo "!! fuzz_$t found a problem: see build-fuzz/findings/$t/"
    status=1
  fi
done
exit $status
