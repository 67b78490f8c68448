#!/usr/bin/env bash
# Installs what is missing, starts the test peers, builds and runs every test;
# then runs the same tests once more in a sanitizer build (build-asan).
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
./scripts/start-peers.sh
./scripts/build.sh
if ! (cd build && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j2 "$@"); then
  # What the server saw is often the only trace of a lost connection.
  echo "--- the end of the Firebird server's log ---"
  tail -n 60 /var/log/firebird/firebird3.0.log 2>/dev/null || true
  exit 1
fi
# The same tests once more under AddressSanitizer and UndefinedBehaviorSanitizer:
# a memory error or undefined behaviour fails the command. ZQ_ASAN=0 skips it.
if [ "${ZQ_ASAN:-1}" != 0 ]; then
  ./scripts/test-asan.sh "$@"
fi
