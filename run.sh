#!/usr/bin/env bash
# Installs what is missing, builds, prepares the embedded default database
# and starts ZQ Connect. Without a display the window runs under Xvfb.
set -euo pipefail
cd "$(dirname "$0")"
if [ "${1:-}" = "--help" ] || [ "${1:-}" = "-h" ]; then
  cat <<'HELP'
Usage: ./run.sh [program arguments]
  Builds ZQ Connect into ./build and starts build/bin/ZQConnect.
  The default database build/bin/local/db/zqconnect.fd2 is created on the
  first run (embedded Firebird, no server needed).
  Site values (portal address, default administrator password) are read
  from build/bin/deployment.ini.
HELP
  exit 0
fi
./scripts/install-deps.sh
./scripts/build.sh
BIN=build/bin
DB="$BIN/local/db/zqconnect.fd2"
if [ ! -f "$DB" ]; then
  "$BIN/zqc-admin" create-db "$DB"
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24" "$BIN/ZQConnect" "$@"
fi
exec "$BIN/ZQConnect" "$@"
