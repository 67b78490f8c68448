#!/usr/bin/env bash
# Prepares the demonstration of the exchange with the trader portal, on the
# embedded default database of build/bin:
#   - creates the database when it is missing and brings it to schema 1.003;
#   - adds a demo organisation (TIN 12345678, portal user "demo");
#   - queues two messages of each kind when nothing is waiting;
#   - starts the portal simulator on 127.0.0.1 (unless it already runs) and
#     points the program's service address at it.
# Safe to run again: what exists is kept. Expects a built tree (scripts/build.sh).
#
#   scripts/demo-setup.sh            prepare (used by ./run.sh)
#   scripts/demo-setup.sh --stop     stop the simulator started here
#
# Environment: ZQ_DEMO_PORT (simulator port, default 18080), ZQ_DEMO_PORTAL
# (a real portal's service address: no simulator is started and the program
# is pointed there instead).
set -euo pipefail
cd "$(dirname "$0")/.."
BIN=build/bin
ADMIN="$BIN/zqc-admin"
DB="$BIN/local/db/zqconnect.fd2"
DEMO=build/demo
PORT="${ZQ_DEMO_PORT:-18080}"
PIDFILE="$DEMO/portal-sim.pid"
mkdir -p "$DEMO" "$(dirname "$DB")"

sim_running() {
  [ -f "$PIDFILE" ] && kill -0 "$(cat "$PIDFILE")" 2>/dev/null
}

if [ "${1:-}" = "--stop" ]; then
  if sim_running; then kill "$(cat "$PIDFILE")"; echo "Симулятор порталу зупинено"; fi
  rm -f "$PIDFILE"
  exit 0
fi

# 1. The database at schema 1.003.
if [ ! -f "$DB" ]; then
  "$ADMIN" create-db "$DB"
fi
"$ADMIN" update-db "$DB"

# 2. The demo organisation (kept when it exists).
# (the portal password from the environment: a command line is visible to others)
ZQC_PORTAL_PASSWORD=demo-portal-pass "$ADMIN" add-org "$DB" --tin 12345678 --name "ТОВ «Демо-Трейд»" \
  --address "м. Київ, вул. Прикладна, 1" --user demo

# 3. Messages, only when nothing is waiting.
if [ "$("$ADMIN" queue-status "$DB" --waiting)" = "0" ]; then
  for n in 1 2; do
    printf '<?xml version="1.0" encoding="windows-1251"?>\r\n<DECLARATION NUMBER="%s">\r\n  <NAME>Митна декларація №%s</NAME>\r\n</DECLARATION>\r\n' "$n" "$n" \
      | iconv -f UTF-8 -t WINDOWS-1251 > "$DEMO/declaration-$n.xml"
    "$ADMIN" enqueue "$DB" --kind validate --tin 12345678 --file "$DEMO/declaration-$n.xml"
    "$ADMIN" enqueue "$DB" --kind submit --tin 12345678 --file "$DEMO/declaration-$n.xml"
    "$ADMIN" enqueue "$DB" --kind accdoc --tin 12345678 --key "25UA1000000000000$n"
  done
  "$ADMIN" enqueue "$DB" --kind messages --key "DEMO-REQUEST-1"
  "$ADMIN" enqueue "$DB" --kind messages --key "DEMO-REQUEST-2" --movements
fi
"$ADMIN" queue-status "$DB"

# 4. The portal: the simulator, or a real one.
if [ -n "${ZQ_DEMO_PORTAL:-}" ]; then
  "$ADMIN" set-portal "$ZQ_DEMO_PORTAL"
  exit 0
fi
if ! sim_running; then
  nohup "$BIN/zqc-portal-sim" "$PORT" > "$DEMO/portal-sim.log" 2>&1 &
  echo $! > "$PIDFILE"
  for _ in $(seq 1 50); do
    (exec 3<>"/dev/tcp/127.0.0.1/$PORT") 2>/dev/null && break
    sleep 0.1
  done
fi
"$ADMIN" set-portal "http://127.0.0.1:$PORT/axis/services"
echo "Симулятор порталу: http://127.0.0.1:$PORT/axis/services (журнал запитів: $DEMO/portal-sim.log)"
