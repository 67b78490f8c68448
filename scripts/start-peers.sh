#!/usr/bin/env bash
# Starts the services the tests talk to and prepares their folders.
# Idempotent: a running server is left as it is.
set -euo pipefail

grep -qw localhost /etc/hosts || echo "127.0.0.1 localhost" >> /etc/hosts

if ! pgrep -x firebird >/dev/null 2>&1 && ! pgrep -x fbguard >/dev/null 2>&1; then
  # In a session of its own: the end of the shell that started it (a
  # terminal closed, a job killed with its session) must not take it along.
  setsid -w /etc/init.d/firebird3.0 start
fi
# Wait (bounded) until the server accepts connections on its port.
for _ in $(seq 1 50); do
  (exec 3<>/dev/tcp/127.0.0.1/3050) 2>/dev/null && break
  sleep 0.2
done

# Server-side test databases live where the firebird user can write.
mkdir -p /srv/zqtest
chown firebird:firebird /srv/zqtest
chmod 0775 /srv/zqtest
