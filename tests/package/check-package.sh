#!/usr/bin/env bash
# Checks of the Debian package built by "cpack -G DEB" (build/package/*.deb).
#
#   check-package.sh build BUILD_DIR       make the package
#   check-package.sh layout BUILD_DIR      extract it into a scratch root and check the layout,
#                                          control data, desktop entry, AppStream data, the units
#                                          (systemd-analyze verify and security), lintian
#   check-package.sh installed BUILD_DIR   dpkg -i on this machine (root only; a disposable CI
#                                          machine): group member creates the default database,
#                                          root and the service share it, the installed service
#                                          delivers to the portal simulator, removal keeps the data;
#                                          the engine root is not the group's, links planted where
#                                          the shared folders belong are never followed by the
#                                          package scripts, secrets are private; two instances of
#                                          the template unit's command line deliver each message
#                                          once; purge removes the enable links
#
# Exit code 77: skipped (what the check needs is missing).
set -uo pipefail

MODE=$1
BUILD=$(cd "$2" && pwd)
SKIP=77
fail() { echo "FAIL: $*" >&2; exit 1; }
skip() { echo "SKIP: $*"; exit $SKIP; }
check() { local what=$1; shift; "$@" || fail "$what"; }

package_file() { ls "$BUILD"/package/zqconnect_*.deb 2>/dev/null | head -1; }

case "$MODE" in
build)
  command -v dpkg-shlibdeps >/dev/null || skip "dpkg-shlibdeps missing (package dpkg-dev)"
  rm -f "$BUILD"/package/zqconnect_*.deb
  (cd "$BUILD" && cpack -G DEB --config CPackConfig.cmake) || fail "cpack"
  DEB=$(package_file)
  [ -n "$DEB" ] || fail "no package in $BUILD/package"
  echo "built $DEB"
  exit 0
  ;;

layout)
  DEB=$(package_file)
  [ -n "$DEB" ] || skip "the package is not built"
  ROOT=$(mktemp -d)
  trap 'rm -rf "$ROOT"' EXIT
  dpkg-deb -x "$DEB" "$ROOT/fs" || fail "dpkg-deb -x"
  dpkg-deb -e "$DEB" "$ROOT/control" || fail "dpkg-deb -e"
  FS=$ROOT/fs

  # Program folder and links.
  for f in ZQConnect zqc-admin ZQCopyFile; do
    check "/opt/zqconnect/$f executable" test -x "$FS/opt/zqconnect/$f"
  done
  check "no test tool in the package" test ! -e "$FS/opt/zqconnect/zqc-portal-sim"
  check "deployment.ini in /etc" grep -q '^DefaultAdminPassword=' "$FS/etc/zqconnect/deployment.ini"
  check "no deployment.ini in the program folder" test ! -e "$FS/opt/zqconnect/deployment.ini"
  check "EULib" test -d "$FS/opt/zqconnect/EULib"
  check "Cert" test -d "$FS/opt/zqconnect/Cert"
  check "local folder in the program folder" sh -c "[ -d '$FS/opt/zqconnect/local' ] && [ ! -L '$FS/opt/zqconnect/local' ]"
  check "engine configuration" cmp -s "$FS/opt/zqconnect/local/firebird/firebird.conf" \
    "$(dirname "$0")/../../packaging/engine/firebird.conf"
  check "database folder link" test "$(readlink "$FS/opt/zqconnect/local/db")" = /var/lib/zqconnect/local/db
  check "lock folder link" test "$(readlink "$FS/opt/zqconnect/local/firebird/lock")" = /var/lib/zqconnect/local/lock
  check "tmpfiles snippet" grep -q '^d /var/lib/zqconnect/local/db  *2770 zqconnect zqconnect' \
    "$FS/usr/lib/tmpfiles.d/zqconnect.conf"
  UNITS=$FS/lib/systemd/system
  for unit in zqconnect.service zqconnect@.service; do
    check "$unit umask" grep -qx 'UMask=0077' "$UNITS/$unit"
    check "$unit notifies" grep -qx 'Type=notify' "$UNITS/$unit"
    check "$unit watchdog" grep -qE '^WatchdogSec=[1-9]' "$UNITS/$unit"
    check "$unit memory limit" grep -qE '^MemoryMax=[1-9]' "$UNITS/$unit"
    check "$unit start limit once" test "$(grep -cE '^StartLimit(Burst|IntervalSec)=' "$UNITS/$unit")" = 2
  done
  # The template's sandbox is the service's; only what it may write differs.
  sandbox() { sed -n '/^ProtectSystem=/,/^SystemCallErrorNumber=/p' "$1" | grep -v '^#' | grep -v '^ReadWritePaths='; }
  check "template sandbox as the service's" test "$(sandbox "$UNITS/zqconnect.service")" = "$(sandbox "$UNITS/zqconnect@.service")"
  check "template: own folder" grep -qx 'StateDirectory=zqconnect-instances/%i' "$UNITS/zqconnect@.service"
  check "template: own HOME" grep -qx 'Environment=HOME=/var/lib/zqconnect-instances/%i' "$UNITS/zqconnect@.service"
  check "template: journal tag" grep -qx 'SyslogIdentifier=zqconnect@%i' "$UNITS/zqconnect@.service"
  check "/usr/bin/zqconnect" test "$(readlink "$FS/usr/bin/zqconnect")" = /opt/zqconnect/ZQConnect
  check "/usr/bin/zqc-admin" test "$(readlink "$FS/usr/bin/zqc-admin")" = /opt/zqconnect/zqc-admin
  check "no data folder in the package" test ! -e "$FS/var/lib/zqconnect"

  # Desktop integration and documentation.
  DESKTOP=$FS/usr/share/applications/example.zqoffice.ZQConnect.desktop
  METAINFO=$FS/usr/share/metainfo/example.zqoffice.ZQConnect.metainfo.xml
  check "desktop entry" test -f "$DESKTOP"
  check "desktop entry in Office" grep -q '^Categories=Office;' "$DESKTOP"
  check "Ukrainian name" grep -q '^Comment\[uk\]=' "$DESKTOP"
  for size in 16 24 32 48 64 128 256; do
    icon=$FS/usr/share/icons/hicolor/${size}x${size}/apps/example.zqoffice.ZQConnect.png
    check "icon $size" test -f "$icon"
    if command -v file >/dev/null; then
      check "icon $size is ${size}x${size}" grep -q "$size x $size" <<<"$(file "$icon")"
    fi
  done
  check "metainfo" test -f "$METAINFO"
  VERSION=$(dpkg-deb -f "$DEB" Version)
  check "metainfo version" grep -q "release version=\"${VERSION%-*}\"" "$METAINFO"
  check "unit" test -f "$FS/lib/systemd/system/zqconnect.service"
  check "template unit" test -f "$FS/lib/systemd/system/zqconnect@.service"
  DOC=$FS/usr/share/doc/zqconnect
  check "machine-readable copyright" grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' "$DOC/copyright"
  check "copyright of the bundled icons" grep -q '^License: CC-BY-SA-3.0 or LGPL-3' "$DOC/copyright"
  check "changelog.Debian.gz" sh -c "gzip -dc '$DOC/changelog.Debian.gz' | head -1 | grep -q '^zqconnect ($(dpkg-deb -f "$DEB" Version))'"
  for page in zqconnect zqc-admin; do
    check "man page $page" sh -c "gzip -dc '$FS/usr/share/man/man1/$page.1.gz' | grep -q '^\\.TH '"
  done

  # Control data.
  check "conffile deployment.ini" test "$(cat "$ROOT/control/conffiles")" = /etc/zqconnect/deployment.ini
  for s in preinst postinst prerm postrm; do check "$s" test -x "$ROOT/control/$s"; done
  DEPENDS=$(dpkg-deb -f "$DEB" Depends)
  for dep in libfbclient2 libcurl4 firebird3.0-server-core adduser systemd libqt6core6 libqt6widgets6 libzip4 adwaita-icon-theme \
    libsystemd0 libqt6network6; do
    check "Depends: $dep ($DEPENDS)" grep -q "\\b$dep\\b" <<<"$DEPENDS"
  done
  twice=$(tr ',|' '\n\n' <<<"$DEPENDS" | sed 's/(.*//; s/ //g' | sort | uniq -d)
  [ -z "$twice" ] || fail "named more than once in Depends: $twice"
  check "package name" test "$(dpkg-deb -f "$DEB" Package)" = zqconnect

  # The extracted programs answer --help and --version.
  check "ZQConnect --version" sh -c "'$FS/opt/zqconnect/ZQConnect' --version | grep -q '^ZQConnect '"
  check "zqc-admin --help" sh -c "'$FS/opt/zqconnect/zqc-admin' --help | grep -q 'create-db'"

  # Validators, when installed.
  if command -v desktop-file-validate >/dev/null; then
    check "desktop-file-validate" desktop-file-validate "$DESKTOP"
  else
    echo "desktop-file-validate missing: not run"
  fi
  if command -v appstreamcli >/dev/null; then
    check "appstreamcli validate" appstreamcli validate --no-net "$METAINFO"
  else
    echo "appstreamcli missing: not run"
  fi
  if command -v systemd-analyze >/dev/null; then
    # The units as installed, with their program looked up in the scratch
    # root; the template as an instance of it.
    for unit in zqconnect.service zqconnect@.service; do
      name=${unit/@./@check.}
      sed "s|/opt/zqconnect/|$FS/opt/zqconnect/|g" "$UNITS/$unit" >"$ROOT/$name"
      out=$(SYSTEMD_LOG_LEVEL=warning systemd-analyze verify --man=no "$ROOT/$name" 2>&1)
      echo "$out"
      # Any complaint about the unit counts (systemd only warns about a bad
      # line and still exits 0); a container without a running systemd may
      # add complaints about the host's units, which do not.
      if grep -q "zqconnect" <<<"$out"; then fail "systemd-analyze verify $name"; fi
      out=$(systemd-analyze security --offline=true --no-pager "$ROOT/$name" 2>&1)
      exposure=$(sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p' <<<"$out")
      echo "$name: exposure $exposure"
      [ -n "$exposure" ] || { echo "$out"; fail "systemd-analyze security $name: no exposure level"; }
      awk -v e="$exposure" 'BEGIN { exit !(e <= 2.5) }' || { echo "$out"; fail "$name exposure $exposure > 2.5"; }
    done
  else
    echo "systemd-analyze missing: not run"
  fi
  if command -v lintian >/dev/null; then
    # Errors and warnings fail; only the program folder under /opt is
    # overridden (a vendor program folder), which lintian reports as such.
    out=$(lintian --fail-on error,warning "$DEB" 2>&1)
    rc=$?
    echo "$out"
    [ $rc -eq 0 ] || fail "lintian"
    overridden=$(lintian --show-overrides "$DEB" 2>&1 | sed -n 's/^O: zqconnect: \([^ ]*\) .*/\1/p' | sort -u)
    echo "overridden: $overridden"
    [ -z "$overridden" ] || [ "$overridden" = dir-or-file-in-opt ] || fail "lintian overrides more: $overridden"
  else
    echo "lintian missing: not run"
  fi
  echo "layout ok"
  exit 0
  ;;

installed)
  [ "$(id -u)" = 0 ] || skip "needs root (a real dpkg -i)"
  DEB=$(package_file)
  [ -n "$DEB" ] || skip "the package is not built"
  if dpkg-query -W -f='${Status}' zqconnect 2>/dev/null | grep -q installed || [ -e /var/lib/zqconnect ] ||
     [ -e /opt/zqconnect ] || getent passwd zqconnect >/dev/null; then
    skip "ZQ Connect is already installed here; a real installation is never touched"
  fi
  exec 9>/tmp/zqconnect-package-test.lock
  flock -w 600 9 || skip "another package test holds the lock"

  MEMBER=zqctest$$
  DATA=/var/lib/zqconnect
  DB=/opt/zqconnect/local/db/zqconnect.fd2
  WORK=$(mktemp -d)
  chmod 755 "$WORK"
  SIM_PID=
  INSTANCES=/var/lib/zqconnect-instances
  INSTANCE_PIDS=
  cleanup() {
    [ -n "$SIM_PID" ] && kill "$SIM_PID" 2>/dev/null
    for pid in $INSTANCE_PIDS; do kill "$pid" 2>/dev/null; done
    for _ in 1 2 3 4 5 6 7 8 9 10; do
      dpkg --purge zqconnect >/dev/null 2>&1 && break
      sleep 3
    done
    rm -rf "$DATA" "$WORK" "$INSTANCES" /etc/zqconnect/one.env /etc/zqconnect/two.env
    rm -f /etc/systemd/system/multi-user.target.wants/zqconnect.service \
      /etc/systemd/system/multi-user.target.wants/zqconnect@one.service
    rmdir /etc/zqconnect 2>/dev/null
    userdel -r "$MEMBER" 2>/dev/null
    userdel zqconnect 2>/dev/null
    groupdel zqconnect 2>/dev/null
  }
  trap cleanup EXIT
  # dpkg refuses while another package manager runs: wait for the lock.
  dpkg_retry() {
    local out
    for _ in $(seq 1 60); do
      out=$(dpkg "$@" 2>&1) && { echo "$out"; return 0; }
      echo "$out"
      grep -qi "lock" <<<"$out" || return 1
      sleep 3
    done
    return 1
  }
  as_member() { runuser -u "$MEMBER" -- "$@"; }
  mode_of() { stat -c '%a %U %G' "$1"; }
  ENGINE=/opt/zqconnect/local/firebird

  # 1. Install.
  check "dpkg -i" dpkg_retry -i "$DEB"
  check "group zqconnect" getent group zqconnect
  check "user zqconnect" getent passwd zqconnect
  # The group passes through the service's home and local/ to the two shared
  # folders and sees nothing else there.
  check "service home" test "$(mode_of $DATA)" = "710 zqconnect zqconnect"
  check "local folder closed to the group" test "$(mode_of $DATA/local)" = "710 zqconnect zqconnect"
  check "site settings" test "$(mode_of /etc/zqconnect/deployment.ini)" = "640 root zqconnect"
  check "database folder" test "$(mode_of $DATA/local/db)" = "2770 zqconnect zqconnect"
  check "lock folder" test "$(mode_of $DATA/local/lock)" = "2770 zqconnect zqconnect"
  check "engine root" test "$(mode_of $ENGINE)" = "755 root root"
  check "engine configuration" test "$(mode_of $ENGINE/firebird.conf)" = "644 root root"
  check "plugins.conf a link of root's" sh -c "[ -L $ENGINE/plugins.conf ] && [ \$(stat -c %U $ENGINE/plugins.conf) = root ]"
  check "engine libraries reachable" test -d $ENGINE/plugins/
  check "default database made by the package" test -f $DATA/local/db/zqconnect.fd2
  check "conffile" sh -c "dpkg-query -W -f='\${Conffiles}' zqconnect | grep -q /etc/zqconnect/deployment.ini"
  check "zqc-admin on PATH" sh -c "command -v zqc-admin && zqc-admin --version"

  # 2. A member of the group makes the default database.
  useradd --create-home --groups zqconnect --shell /bin/sh "$MEMBER" || fail "useradd"
  rm -f $DATA/local/db/zqconnect.fd2
  check "create-db as a group member" as_member zqc-admin create-db $DB
  check "database shared with the group" test "$(stat -L -c '%G' $DB)" = zqconnect
  check "database group-writable" sh -c "[ \$(( 0$(stat -L -c '%a' $DB) & 060 )) -eq 48 ]"
  check "update-db as a group member" as_member zqc-admin update-db $DB
  # Root uses it too (as the folder's owner); nobody is locked out after.
  check "queue-status as root" zqc-admin queue-status $DB
  check "queue-status as the member after root" as_member zqc-admin queue-status $DB
  stray=$(find $DATA/local/lock $DATA/local/db -mindepth 1 \( ! -group zqconnect -o ! -perm -g=rw \))
  [ -z "$stray" ] || fail "files not shared with the group: $(ls -l $stray)"

  # 3. An organisation and two messages, queued by the member.
  printf '<?xml version="1.0" encoding="windows-1251"?>\r\n<DECLARATION NUMBER="1"/>\r\n' >"$WORK/d.xml"
  chmod 644 "$WORK/d.xml"
  check "add-org" as_member zqc-admin add-org $DB --tin 12345678 --name "Test" --user demo --password demo-pass
  check "enqueue 1" as_member zqc-admin enqueue $DB --kind validate --tin 12345678 --file "$WORK/d.xml"
  check "enqueue 2" as_member zqc-admin enqueue $DB --kind submit --tin 12345678 --file "$WORK/d.xml"
  check "two waiting" test "$(as_member zqc-admin queue-status $DB --waiting)" = 2

  # 4. The portal simulator from the build tree, on a free port.
  PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  "$BUILD/bin/zqc-portal-sim" "$PORT" >"$WORK/sim.log" 2>&1 &
  SIM_PID=$!
  for _ in $(seq 1 100); do (exec 3<>"/dev/tcp/127.0.0.1/$PORT") 2>/dev/null && break; sleep 0.1; done
  check "set-portal for the service account" \
    runuser -u zqconnect -- zqc-admin set-portal "http://127.0.0.1:$PORT/axis/services"

  # 5. The installed service, as the unit runs it, delivers both.
  setpriv --reuid=zqconnect --regid=zqconnect --init-groups env -i HOME=$DATA PATH=/usr/bin:/bin \
    LANG=C.UTF-8 /usr/bin/zqconnect --service >"$WORK/service.log" 2>&1 &
  SERVICE=$!
  waiting=2
  for _ in $(seq 1 90); do
    waiting=$(as_member zqc-admin queue-status $DB --waiting 2>/dev/null)
    [ "$waiting" = 0 ] && break
    kill -0 $SERVICE 2>/dev/null || break
    sleep 1
  done
  kill -TERM $SERVICE 2>/dev/null
  for _ in $(seq 1 120); do kill -0 $SERVICE 2>/dev/null || break; sleep 0.5; done
  wait $SERVICE
  rc=$?
  cat "$WORK/service.log"
  [ "$waiting" = 0 ] || fail "the service left $waiting messages waiting"
  [ $rc -eq 0 ] || fail "the service ended with $rc after SIGTERM"
  check "delivered" sh -c "runuser -u $MEMBER -- zqc-admin queue-status $DB | grep -q '^1 (доставлено): 2'"
  check "portal saw the messages" grep -q "TIN=12345678" "$WORK/sim.log"
  # The service account's data folder (day logs, the update protocols that
  # postinst's update-db wrote under dpkg's umask 022) is the account's alone.
  FOLDER=$DATA/.local/share/ZQConnect
  check "update protocol written" sh -c "ls $FOLDER/Log/UP-*.txt >/dev/null"
  open=$(find "$FOLDER" -perm /077 -printf '%m %p\n')
  [ -z "$open" ] || fail "open to others in the data folder: $open"

  # 5b. Two connectors on the same database, run as the template unit runs
  # its instances: its HOME, its command line with the options of the
  # instance's environment file, a folder of its own (StateDirectory).
  TEMPLATE=/lib/systemd/system/zqconnect@.service
  unit_line() { sed -n "s/^$1=//p" "$TEMPLATE" | sed "s/%i/$2/g"; }
  METRICS_ONE=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  METRICS_TWO=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  printf 'ZQC_SERVICE_OPTIONS=--metrics 127.0.0.1:%s\n' "$METRICS_ONE" >/etc/zqconnect/one.env
  printf 'ZQC_SERVICE_OPTIONS=--metrics 127.0.0.1:%s\n' "$METRICS_TWO" >/etc/zqconnect/two.env
  chmod 0600 /etc/zqconnect/one.env /etc/zqconnect/two.env
  ROWS=30
  for i in $(seq 1 $ROWS); do
    as_member zqc-admin enqueue $DB --kind submit --tin 12345678 --file "$WORK/d.xml" >/dev/null || fail "enqueue $i"
  done
  cp "$WORK/sim.log" "$WORK/sim.log.before"
  for name in one two; do
    home=$(unit_line Environment "$name" | sed -n 's/^HOME=//p')
    check "instance $name: HOME in its own folder" test "$home" = "$INSTANCES/$name"
    install -d -m 0755 -o root -g root "$INSTANCES"
    install -d -m 0700 -o zqconnect -g zqconnect "$home"
    check "set-portal for instance $name" runuser -u zqconnect -- env HOME="$home" \
      zqc-admin set-portal "http://127.0.0.1:$PORT/axis/services"
    # shellcheck disable=SC2046
    set -- $(unit_line ExecStart "$name")
    ZQC_SERVICE_OPTIONS=$(sed -n 's/^ZQC_SERVICE_OPTIONS=//p' "/etc/zqconnect/$name.env")
    cmd=("$@")
    [ "${cmd[2]}" = '$ZQC_SERVICE_OPTIONS' ] || fail "template ExecStart: ${cmd[*]}"
    # shellcheck disable=SC2206
    cmd=("${cmd[0]}" "${cmd[1]}" $ZQC_SERVICE_OPTIONS)
    (umask 077; exec setpriv --reuid=zqconnect --regid=zqconnect --init-groups env -i HOME="$home" ZQC_INSTANCE="$name" \
      PATH=/usr/bin:/bin LANG=C.UTF-8 "${cmd[@]}" >"$WORK/instance-$name.log" 2>&1) &
    INSTANCE_PIDS="$INSTANCE_PIDS $!"
  done
  set --
  waiting=$ROWS
  for _ in $(seq 1 120); do
    waiting=$(as_member zqc-admin queue-status $DB --waiting 2>/dev/null)
    [ "$waiting" = 0 ] && break
    sleep 1
  done
  for port in $METRICS_ONE $METRICS_TWO; do
    check "metrics of the instance on $port" bash -c \
      "exec 3<>/dev/tcp/127.0.0.1/$port && printf 'GET /metrics HTTP/1.0\r\n\r\n' >&3 && grep -q '^zqconnect_queue_messages' <&3"
  done
  for pid in $INSTANCE_PIDS; do kill -TERM "$pid" 2>/dev/null; done
  for pid in $INSTANCE_PIDS; do
    for _ in $(seq 1 120); do kill -0 "$pid" 2>/dev/null || break; sleep 0.5; done
    wait "$pid"
    rc=$?
    [ $rc -eq 0 ] || { cat "$WORK"/instance-*.log; fail "an instance ended with $rc after SIGTERM"; }
  done
  INSTANCE_PIDS=
  [ "$waiting" = 0 ] || { cat "$WORK"/instance-*.log; fail "the instances left $waiting messages waiting"; }
  # Each message reached the portal once (its attachment is named after it).
  sent=$(diff "$WORK/sim.log.before" "$WORK/sim.log" | sed -n 's/^> .* file=<\{0,1\}\(NCCD_[0-9]*\.xml\).*/\1/p')
  check "each message sent once ($ROWS)" test "$(sort -u <<<"$sent" | wc -l)" = $ROWS
  check "no message sent twice" test -z "$(sort <<<"$sent" | uniq -d)"
  for name in one two; do
    echo "instance $name sent: $(sed -n 's/.*Прохід: надіслано \([0-9]*\),.*/\1/p' "$WORK/instance-$name.log" | awk '{ s += $1 } END { print s + 0 }')"
    folder=$INSTANCES/$name/.local/share/ZQConnect
    check "instance $name: its own day log" sh -c "ls $folder/ZQConnect-*.log >/dev/null"
    check "instance $name: data folder private" test "$(mode_of "$folder")" = "700 zqconnect zqconnect"
    check "instance $name: day log private" test "$(stat -c %a $folder/ZQConnect-*.log)" = 600
    check "instance $name: settings private" test "$(stat -c %a "$INSTANCES/$name/.config/Orvexa/ZQConnect.conf")" = 600
  done

  # 6. The member cannot change what root, the service or another member
  # runs: the engine root and the folder of the shared folders are not theirs.
  for target in $ENGINE/plugins.conf $ENGINE/firebird.conf $ENGINE/new.conf; do
    if as_member sh -c "ln -sfn /tmp '$target' || : > '$target'" 2>/dev/null; then
      fail "the group member changed $target"
    fi
  done
  for folder in $DATA/local/db $DATA/local/lock $ENGINE/plugins $ENGINE; do
    if as_member mv -T "$folder" "$folder.moved" 2>/dev/null; then
      fail "the group member moved $folder"
    fi
  done
  as_member test -w $ENGINE && fail "the engine root is writable by the member"
  as_member test -w $DATA/local && fail "local/ is writable by the member"

  # 7. Files with secrets (umask 022): a backup in the shared database folder
  # and a member's settings file.
  check "backup as the member" as_member sh -c "umask 022; zqc-admin backup $DB >/dev/null"
  BACKUP=$(ls $DATA/local/db/ZQACCOUNT-*.FBK | head -1)
  check "member's settings" as_member sh -c "umask 022; zqc-admin set-portal http://127.0.0.1:9/axis/services"
  SETTINGS=$(getent passwd "$MEMBER" | cut -d: -f6)/.config/Orvexa/ZQConnect.conf
  printf '%-70s %s\n' file "mode owner group"
  for f in "$BACKUP" "$SETTINGS" $DATA/local/db/zqconnect.fd2; do printf '%-70s %s\n' "$f" "$(mode_of "$f")"; done
  check "backup 0640 with the group" test "$(stat -c '%a %G' "$BACKUP")" = "640 zqconnect"
  check "settings 0600" test "$(stat -c '%a %U' "$SETTINGS")" = "600 $MEMBER"
  rm -f "$BACKUP"

  # 8. Removal keeps the database; so does purge, which removes the lock
  # folder and the links of an administrator's "systemctl enable" (made here
  # by systemctl itself where it can, else as it makes them).
  WANTS=/etc/systemd/system/multi-user.target.wants
  for unit in zqconnect.service zqconnect@one.service; do
    if ! systemctl enable "$unit" >/dev/null 2>&1; then
      mkdir -p $WANTS
      ln -sfn "/lib/systemd/system/${unit/@one./@.}" "$WANTS/$unit"
    fi
    check "$unit enabled" test -L "$WANTS/$unit"
  done
  check "dpkg -r" dpkg_retry -r zqconnect
  check "database kept after remove" test -f $DATA/local/db/zqconnect.fd2
  check "program removed" test ! -e /opt/zqconnect/ZQConnect
  check "engine root removed" test ! -e /opt/zqconnect/local
  check "dpkg --purge" dpkg_retry --purge zqconnect
  check "database kept after purge" test -f $DATA/local/db/zqconnect.fd2
  check "lock folder removed by purge" test ! -e $DATA/local/lock
  check "enable links removed by purge" test -z "$(ls $WANTS/zqconnect*.service 2>/dev/null)"
  check "site settings removed by purge" test ! -e /etc/zqconnect/deployment.ini
  check "instances' folders kept" test -d $INSTANCES/one

  # 9. Links where the shared folders belong (as a member could plant them
  # while the folders were the group's, in earlier versions) point at folders
  # of another owner: the next installation follows none of them.
  VICTIM=$WORK/victim
  mkdir -p "$VICTIM/db" "$VICTIM/lock" "$VICTIM/firebird"
  echo keep >"$VICTIM/db/file"
  echo keep >"$VICTIM/firebird/file"
  chown -R nobody:nogroup "$VICTIM"
  chmod 0700 "$VICTIM/db" "$VICTIM/lock"
  chmod 0755 "$VICTIM/firebird"
  before=$(stat -c '%a %U %G %n' "$VICTIM"/* "$VICTIM"/*/*)
  mv $DATA/local/db "$WORK/db-real"
  for d in db lock firebird; do
    ln -s "$VICTIM/$d" $DATA/local/$d
    chown -h "$MEMBER" $DATA/local/$d
  done
  check "dpkg -i over planted links" dpkg_retry -i "$DEB"
  check "planted folders keep owner and mode" test "$(stat -c '%a %U %G %n' "$VICTIM"/* "$VICTIM"/*/*)" = "$before"
  check "planted files kept" test "$(cat "$VICTIM/db/file" "$VICTIM/firebird/file")" = "$(printf 'keep\nkeep')"
  check "database folder real again" test "$(mode_of $DATA/local/db)" = "2770 zqconnect zqconnect"
  check "lock folder real again" test "$(mode_of $DATA/local/lock)" = "2770 zqconnect zqconnect"
  check "old engine root link removed" test ! -e $DATA/local/firebird
  check "the engine works after" zqc-admin queue-status $DB

  # 10. Purge with local/ a link to a folder of another owner deletes nothing
  # there.
  check "dpkg -r again" dpkg_retry -r zqconnect
  mv $DATA/local "$WORK/local-real"
  ln -s "$VICTIM" $DATA/local
  before=$(stat -c '%a %U %G %n' "$VICTIM"/* "$VICTIM"/*/*)
  check "dpkg --purge with local a link" dpkg_retry --purge zqconnect
  check "nothing deleted through the link" test "$(stat -c '%a %U %G %n' "$VICTIM"/* "$VICTIM"/*/*)" = "$before"
  rm -f $DATA/local
  mv "$WORK/local-real" $DATA/local
  rm -rf "$WORK/db-real"

  # 11. Upgrades from a version whose site settings were a conffile in the
  # program folder: values an administrator changed there move to /etc, the
  # package's own file stays beside them; an unchanged file just goes.
  OLD=$WORK/old
  mkdir -p "$OLD/DEBIAN" "$OLD/opt/zqconnect"
  printf '[Deployment]\nDefaultAdminPassword=masterkey\n' >"$OLD/opt/zqconnect/deployment.ini"
  printf 'Package: zqconnect\nVersion: 1.0.0.21\nArchitecture: %s\nMaintainer: test <test@example.org>\nDescription: earlier layout\n' \
    "$(dpkg --print-architecture)" >"$OLD/DEBIAN/control"
  echo /opt/zqconnect/deployment.ini >"$OLD/DEBIAN/conffiles"
  dpkg-deb --root-owner-group --build "$OLD" "$WORK/old.deb" >/dev/null || fail "dpkg-deb --build"
  for changed in yes no; do
    check "install the earlier layout" dpkg_retry -i "$WORK/old.deb"
    [ $changed = yes ] && echo 'SupportPhones=(044) 111-11-11' >>/opt/zqconnect/deployment.ini
    check "upgrade (site settings changed: $changed)" dpkg_retry -i "$DEB"
    check "no site settings left in the program folder" test ! -e /opt/zqconnect/deployment.ini
    check "site settings closed" test "$(mode_of /etc/zqconnect/deployment.ini)" = "640 root zqconnect"
    if [ $changed = yes ]; then
      check "the administrator's value moved" grep -qx 'SupportPhones=(044) 111-11-11' /etc/zqconnect/deployment.ini
      check "the package's own beside it" grep -q '^DefaultAdminPassword=' /etc/zqconnect/deployment.ini.dpkg-dist
    else
      check "the package's site settings" cmp -s /etc/zqconnect/deployment.ini "$(dirname "$0")/../../resources/deployment.ini"
      check "nothing beside them" test ! -e /etc/zqconnect/deployment.ini.dpkg-dist
    fi
    check "purge after the upgrade" dpkg_retry --purge zqconnect
    rm -f /etc/zqconnect/deployment.ini.dpkg-dist
  done
  echo "installed package ok"
  exit 0
  ;;
*)
  echo "unknown mode $MODE" >&2
  exit 2
  ;;
esac
