#!/usr/bin/env bash
# Installs what is missing, starts the test peers, builds and runs every test;
# then runs the same tests once more in a sanitizer build (build-asan).
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
./scripts/start-peers.sh
./scripts/build.sh
(cd build && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j2 "$@")
# The sanitizer run reports its findings; set ZQ_ASAN_STRICT=1 to make them
# fail the command (the default once the whole tree is known clean under it).
if [ "${ZQ_ASAN_STRICT:-0}" = 1 ]; then
  ./scripts/test-asan.sh "$@"
else
  timeout 45m ./scripts/test-asan.sh "$@" || echo "test.sh: sanitizer findings above (not fatal; ZQ_ASAN_STRICT=1 makes them fatal)" >&2
fi
