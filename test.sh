#!/usr/bin/env bash
# Installs what is missing, starts the test peers, builds and runs every test;
# then runs the same tests once more in a sanitizer build (build-asan).
# At the end it prints how long each phase took.
set -euo pipefail
cd "$(dirname "$0")"

phases=()
phase() { # NAME COMMAND...: runs the command and records its time
  local name=$1 start status=0
  shift
  start=$(date +%s)
  "$@" || status=$?
  phases+=("$(printf '%-22s %4d s' "$name" $(( $(date +%s) - start )))")
  return $status
}
report() {
  echo "--- time of each phase ---"
  printf '%s\n' "${phases[@]}"
}
trap report EXIT

ctest_main() {
  if ! (cd build && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j2 "$@"); then
    # What the server saw is often the only trace of a lost connection.
    echo "--- the end of the Firebird server's log ---"
    tail -n 60 /var/log/firebird/firebird3.0.log 2>/dev/null || true
    return 1
  fi
}

phase "install" ./scripts/install-deps.sh
phase "start peers" ./scripts/start-peers.sh
phase "build" ./scripts/build.sh
phase "tests" ctest_main "$@"
# The same tests once more under AddressSanitizer and UndefinedBehaviorSanitizer:
# a memory error or undefined behaviour fails the command. ZQ_ASAN=0 skips it.
if [ "${ZQ_ASAN:-1}" != 0 ]; then
  phase "sanitizer build" ./scripts/test-asan.sh --build-only
  phase "sanitizer tests" ./scripts/test-asan.sh --test-only "$@"
fi
