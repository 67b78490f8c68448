#!/usr/bin/env bash
# Runs embedded backups, restores and validations through zqc-admin in two
# loops at once and counts the runs that ended on a signal (a crash) and the
# runs that failed otherwise. Usage: scripts/service-crash-loop.sh [RUNS]
# (default 300 of each action per loop). Needs a built tree (./scripts/build.sh);
# ZQ_BIN_DIR names another program folder.
set -uo pipefail
cd "$(dirname "$0")/.."
runs=${1:-300}
bin="${ZQ_BIN_DIR:-$PWD/build/bin}"
[ -x "$bin/zqc-admin" ] || { echo "build/bin/zqc-admin is missing: run ./scripts/build.sh first" >&2; exit 2; }
# The program folder's own embedded root (SuperClassic, shared lock folder),
# as the window and the installed program use it.
mkdir -p "$bin/local"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

loop() {
  local n=$1 db="$work/loop$1.fdb" fbk="$work/loop$1.fbk" crashes=0 failures=0 rc
  "$bin/zqc-admin" create-db "$db" >/dev/null || { echo "loop $n: create-db failed" >&2; return 1; }
  count() {
    if [ "$1" -ge 128 ]; then crashes=$((crashes + 1)); elif [ "$1" -ne 0 ]; then failures=$((failures + 1)); fi
  }
  for _ in $(seq 1 "$runs"); do
    rm -f "$fbk"
    "$bin/zqc-admin" backup "$db" "$fbk" >/dev/null 2>&1; count $?
    "$bin/zqc-admin" restore "$fbk" "$db" >/dev/null 2>&1; count $?
    "$bin/zqc-admin" validate "$db" >/dev/null 2>&1; count $?
  done
  echo "$crashes $failures" > "$work/result$n"
}

start=$(date +%s)
loop 1 & p1=$!
loop 2 & p2=$!
wait $p1 $p2
total_crashes=0 total_failures=0
for n in 1 2; do
  read -r c f < "$work/result$n" || { c=0; f=0; }
  echo "loop $n: $runs backups, $runs restores, $runs validations: crashes $c, other failures $f"
  total_crashes=$((total_crashes + c)); total_failures=$((total_failures + f))
done
echo "crashes: $total_crashes, other failures: $total_failures, $(( $(date +%s) - start )) s"
[ "$total_crashes" -eq 0 ] && [ "$total_failures" -eq 0 ]
