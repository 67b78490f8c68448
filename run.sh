#!/usr/bin/env bash
# Installs what is missing, builds, prepares the embedded default database
# and starts ZQ Connect with the exchange service running. Without a display
# the window runs under Xvfb.
set -euo pipefail
cd "$(dirname "$0")"
if [ "${1:-}" = "--help" ] || [ "${1:-}" = "-h" ]; then
  cat <<'HELP'
Usage: ./run.sh [program arguments]

Builds ZQ Connect into ./build and starts build/bin/ZQConnect /A (the exchange
service starts with the window). On the first run it prepares a demonstration:
  - the embedded default database build/bin/local/db/zqconnect.fd2 (no server
    needed), brought to schema 1.003;
  - the demo organisation 12345678 with portal user "demo";
  - a few queued messages of each kind;
  - a portal simulator on http://127.0.0.1:18080/axis/services, which the
    program's service address points at.
Within ten seconds of the start the log pane shows the messages delivered.

Environment:
  ZQ_DEMO_PORTAL=<url>   use a real portal's service address (an HTTP URL
                         ending in /axis/services) instead of the simulator;
                         the organisation's portal user and password are then
                         set on the settings page ("Підприємство").
  ZQ_DEMO_PORT=<port>    the simulator's port (default 18080).
  ZQ_NO_DEMO=1           skip the demonstration: only the database is created.

Other commands:
  build/bin/ZQConnect --service      the exchange without a window (a server)
  build/bin/zqc-admin                database tools (create-db, update-db, enqueue …)
  scripts/demo-setup.sh --stop       stop the simulator
Site values (default administrator password, portal namespace) are read from
build/bin/deployment.ini.
HELP
  exit 0
fi
./scripts/install-deps.sh
./scripts/build.sh
BIN=build/bin
if [ -n "${ZQ_NO_DEMO:-}" ]; then
  DB="$BIN/local/db/zqconnect.fd2"
  [ -f "$DB" ] || "$BIN/zqc-admin" create-db "$DB"
else
  ./scripts/demo-setup.sh
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24" "$BIN/ZQConnect" /A "$@"
fi
exec "$BIN/ZQConnect" /A "$@"
