#!/usr/bin/env bash
# The Debian package under a real systemd: a Debian 12 container booted with
# systemd-nspawn installs build/package/zqconnect_*.deb and runs the service
# under its hardened unit: readiness, deliveries to the portal simulator, the
# watchdog restarting a hung service, two instances of the template unit on
# one database delivering each message once, a clean stop.
#
#   scripts/container-test.sh [BUILD_DIR]      (root; default BUILD_DIR: build)
#
# The container's root is made once with debootstrap (the Debian mirror must
# be reachable) and kept in $ZQC_NSPAWN_CACHE (default /var/cache/zqc-nspawn);
# every run boots it with a throw-away layer over it (--volatile=overlay), so
# nothing of a run stays. Exit 0: every check passed; 1: a check failed;
# 77: the machine cannot run it (not root, no systemd-nspawn or debootstrap).
set -uo pipefail

SKIP=77
fail() { echo "FAIL: $*" >&2; exit 1; }
skip() { echo "SKIP: $*"; exit $SKIP; }
check() { local what=$1; shift; if "$@"; then echo "ok: $what"; else fail "$what"; fi; }

# ---------------------------------------------------------------------------
# Inside the container (the script runs itself there through nsenter).
if [ "${1:-}" = --inside ]; then
  export PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8
  DB=/opt/zqconnect/local/db/zqconnect.fd2
  free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
  waiting() { zqc-admin queue-status $DB --waiting 2>/dev/null; }
  wait_queue_empty() {
    local n
    for _ in $(seq 1 120); do
      n=$(waiting)
      [ "$n" = 0 ] && return 0
      sleep 1
    done
    echo "still waiting: $n"
    return 1
  }
  prop() { systemctl show -P "$2" "$1"; }
  sent_files() { sed -n 's/.* file=<\{0,1\}\(NCCD_[0-9]*\.xml\).*/\1/p' "$1"; }

  for _ in $(seq 1 100); do [ -S /run/systemd/private ] && break; sleep 0.2; done
  state=$(timeout 120 systemctl is-system-running --wait)
  echo "container: $state"
  [ "$state" = running ] || systemctl --failed --no-legend
  # After the boot: /tmp is the container's own by now.
  WORK=$(mktemp -d /var/tmp/zqc-test.XXXXXX)
  chmod 755 "$WORK"
  check "install the package" sh -c 'dpkg -i /mnt/zqc-pkg/zqconnect_*.deb || apt-get -y -f install'
  check "zqconnect installed" sh -c "dpkg-query -W -f='\${Status}' zqconnect | grep -q 'install ok installed'"

  # The unit's sandbox as systemd reads it on this system.
  systemd-analyze security --no-pager zqconnect.service | tail -1
  exposure=$(systemd-analyze security --no-pager zqconnect.service | sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p')
  check "exposure $exposure <= 2.5" awk -v e="$exposure" 'BEGIN { exit !(e <= 2.5) }'
  check "memory limit set" test "$(prop zqconnect MemoryMax)" != infinity

  PORT=$(free_port)
  /mnt/zqc-bin/zqc-portal-sim "$PORT" >"$WORK/sim.log" 2>&1 &
  for _ in $(seq 1 100); do (exec 3<>"/dev/tcp/127.0.0.1/$PORT") 2>/dev/null && break; sleep 0.1; done
  printf '<?xml version="1.0" encoding="windows-1251"?>\r\n<DECLARATION NUMBER="1"/>\r\n' >"$WORK/d.xml"
  chmod 644 "$WORK/d.xml"
  check "add-org" zqc-admin add-org $DB --tin 12345678 --name "Test" --user demo --password demo-pass
  for kind in validate submit; do
    check "enqueue $kind" zqc-admin enqueue $DB --kind $kind --tin 12345678 --file "$WORK/d.xml"
  done
  check "set-portal" runuser -u zqconnect -- zqc-admin set-portal "http://127.0.0.1:$PORT/axis/services"

  # Readiness: a Type=notify start returns once the service said READY=1.
  check "systemctl start zqconnect" systemctl start zqconnect.service
  check "active" test "$(prop zqconnect ActiveState)" = active
  check "delivered under the hardened unit" wait_queue_empty
  check "status line after a pass" sh -c "systemctl show -P StatusText zqconnect | grep -q ."
  echo "status: $(prop zqconnect StatusText)"
  check "portal saw the messages" grep -q "TIN=12345678" "$WORK/sim.log"
  # The sandbox is in force for the running process.
  pid=$(prop zqconnect MainPID)
  check "seccomp filter" grep -qx 'Seccomp:[[:space:]]*2' /proc/$pid/status
  check "no new privileges" grep -qx 'NoNewPrivs:[[:space:]]*1' /proc/$pid/status
  check "no capabilities" grep -qx 'CapBnd:[[:space:]]*0000000000000000' /proc/$pid/status
  check "system read-only for it" sh -c "! nsenter -t $pid -m -- touch /opt/zqconnect/probe 2>/dev/null"
  check "its data writable for it" nsenter -t $pid -m -S "$(id -u zqconnect)" -G "$(id -g zqconnect)" -- \
    sh -c 'touch /var/lib/zqconnect/.probe && rm /var/lib/zqconnect/.probe'
  touch /root/zqc-probe
  check "home folders hidden from it" sh -c "! nsenter -t $pid -m -- test -e /root/zqc-probe"
  echo "memory: $(prop zqconnect MemoryCurrent) bytes used, limit $(prop zqconnect MemoryMax)" \
    "(enforced only where the container has the memory controller)"
  if journalctl -u zqconnect -p err --no-pager -q | grep -q .; then
    journalctl -u zqconnect --no-pager -q | tail -40
    fail "errors in the service's journal"
  fi

  # The watchdog, shortened for the test: a healthy service keeps feeding it;
  # a stopped (hung) one is killed and started again.
  mkdir -p /run/systemd/system/zqconnect.service.d
  printf '[Service]\nWatchdogSec=6\nRestartSec=1\n' >/run/systemd/system/zqconnect.service.d/test.conf
  systemctl daemon-reload
  check "restart with a short watchdog" systemctl restart zqconnect.service
  restarts=$(prop zqconnect NRestarts)
  sleep 15
  check "a healthy service keeps the watchdog fed" test "$(prop zqconnect NRestarts)" = "$restarts"
  check "still active" test "$(prop zqconnect ActiveState)" = active
  pid=$(prop zqconnect MainPID)
  kill -STOP "$pid"
  for _ in $(seq 1 60); do
    [ "$(prop zqconnect NRestarts)" != "$restarts" ] && [ "$(prop zqconnect ActiveState)" = active ] && break
    sleep 1
  done
  check "the hung service was restarted" test "$(prop zqconnect NRestarts)" != "$restarts"
  check "watchdog timeout in the journal" sh -c "journalctl -u zqconnect --no-pager -q | grep -q 'Watchdog timeout'"
  check "active again" test "$(prop zqconnect ActiveState)" = active
  check "a new process" test "$(prop zqconnect MainPID)" != "$pid"
  rm -r /run/systemd/system/zqconnect.service.d
  systemctl daemon-reload
  check "stop" systemctl stop zqconnect.service
  check "stopped cleanly" test "$(prop zqconnect Result)" = success

  # Two instances of the template beside nothing else, on the same database.
  ROWS=40
  for i in $(seq 1 $ROWS); do
    zqc-admin enqueue $DB --kind submit --tin 12345678 --file "$WORK/d.xml" >/dev/null || fail "enqueue $i"
  done
  cp "$WORK/sim.log" "$WORK/sim.before"
  for name in one two; do
    install -d -o zqconnect -g zqconnect -m 0700 /var/lib/zqconnect-instances/$name 2>/dev/null ||
      { mkdir -p /var/lib/zqconnect-instances && install -d -o zqconnect -g zqconnect -m 0700 /var/lib/zqconnect-instances/$name; }
    check "set-portal for $name" runuser -u zqconnect -- env HOME=/var/lib/zqconnect-instances/$name \
      zqc-admin set-portal "http://127.0.0.1:$PORT/axis/services"
    printf 'ZQC_SERVICE_OPTIONS=--metrics 127.0.0.1:%s\n' "$(free_port)" >/etc/zqconnect/$name.env
    chmod 0600 /etc/zqconnect/$name.env
  done
  check "start two instances" systemctl start zqconnect@one.service zqconnect@two.service
  check "delivered by the instances" wait_queue_empty
  for name in one two; do
    port=$(sed -n 's/.*127.0.0.1://p' /etc/zqconnect/$name.env)
    check "metrics of $name" bash -c \
      "exec 3<>/dev/tcp/127.0.0.1/$port && printf 'GET /metrics HTTP/1.0\r\n\r\n' >&3 && grep -q '^zqconnect_queue_messages' <&3"
    check "journal lines of $name carry its name" sh -c "journalctl -t zqconnect@$name --no-pager -q | grep -q ."
  done
  sent=$(diff "$WORK/sim.before" "$WORK/sim.log" | sed -n 's/^> //p' | sent_files /dev/stdin)
  check "each message sent once ($ROWS)" test "$(sort -u <<<"$sent" | wc -l)" = $ROWS
  check "no message sent twice" test -z "$(sort <<<"$sent" | uniq -d)"
  check "stop the instances" systemctl stop zqconnect@one.service zqconnect@two.service
  for name in one two; do
    check "instance $name stopped cleanly" test "$(prop zqconnect@$name Result)" = success
  done
  echo "container checks passed"
  exit 0
fi

# ---------------------------------------------------------------------------
# On the host: make (once) and boot the container, run the checks inside.
[ "$(id -u)" = 0 ] || skip "needs root (systemd-nspawn)"
command -v systemd-nspawn >/dev/null || skip "systemd-nspawn missing (package systemd-container)"
command -v debootstrap >/dev/null || skip "debootstrap missing"
SELF=$(readlink -f "$0")
TREE=$(dirname "$SELF")/..
BUILD=$(cd "${1:-$TREE/build}" && pwd) || fail "no build folder ${1:-$TREE/build}"
DEB=$(ls "$BUILD"/package/zqconnect_*.deb 2>/dev/null | head -1)
[ -n "$DEB" ] || fail "no package in $BUILD/package (cd build && cpack -G DEB)"
[ -x "$BUILD/bin/zqc-portal-sim" ] || fail "no $BUILD/bin/zqc-portal-sim"
CACHE=${ZQC_NSPAWN_CACHE:-/var/cache/zqc-nspawn}
ROOTFS=$CACHE/bookworm

if [ ! -x "$ROOTFS/lib/systemd/systemd" ]; then
  echo "making the container's root in $ROOTFS (debootstrap)"
  mkdir -p "$CACHE"
  rm -rf "$ROOTFS.new"
  # The package's dependencies come with it, so installing needs no network.
  debootstrap --include=systemd,systemd-sysv,dbus,python3,libfbclient2,firebird3.0-server-core,firebird3.0-common,adduser,adwaita-icon-theme,libqt6widgets6,libqt6network6,libqt6dbus6,libzip4,libcurl4 \
    bookworm "$ROOTFS.new" http://deb.debian.org/debian || fail "debootstrap"
  mv "$ROOTFS.new" "$ROOTFS"
fi

MACHINE=zqc-test-$$
LOG=$(mktemp)
STAGE=$(mktemp -d)
cp "$DEB" "$STAGE/"
cp "$SELF" "$STAGE/container-test.sh"
systemd-nspawn -D "$ROOTFS" --register=no --keep-unit --volatile=overlay --console=passive \
  --machine="$MACHINE" --bind-ro="$STAGE:/mnt/zqc-pkg" --bind-ro="$BUILD/bin:/mnt/zqc-bin" --boot >"$LOG" 2>&1 &
NSPAWN=$!
stop_container() {
  kill -TERM $NSPAWN 2>/dev/null
  for _ in $(seq 1 60); do kill -0 $NSPAWN 2>/dev/null || break; sleep 0.5; done
  kill -KILL $NSPAWN 2>/dev/null
  wait $NSPAWN 2>/dev/null
  rm -rf "$STAGE" "$LOG"
}
trap stop_container EXIT

LEADER=
for _ in $(seq 1 100); do
  LEADER=$(pgrep -P $NSPAWN | head -1)
  [ -n "$LEADER" ] && [ "$(cat /proc/"$LEADER"/comm 2>/dev/null)" = systemd ] && break
  kill -0 $NSPAWN 2>/dev/null || { cat "$LOG"; fail "the container did not boot"; }
  sleep 0.2
done
[ -n "$LEADER" ] || { cat "$LOG"; fail "no init process in the container"; }
nsenter -t "$LEADER" -m -u -i -n -p -r -w /bin/bash /mnt/zqc-pkg/container-test.sh --inside
rc=$?
[ $rc -eq 0 ] || { echo "--- container console:"; tail -50 "$LOG"; }
exit $rc
