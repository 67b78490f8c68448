#!/usr/bin/env bash
# Installs the Debian packages the build, the program and the tests need.
# Idempotent: packages already present are skipped by a quick dpkg check.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive

PKGS=(
  g++ cmake ninja-build pkg-config lld
  qt6-base-dev qt6-base-dev-tools qt6-translations-l10n libgl-dev libfontconfig-dev
  firebird3.0-server firebird3.0-utils firebird-dev libfbclient2
  libzip-dev libcurl4-openssl-dev libssl-dev
  libsystemd-dev
  xvfb xauth tinyproxy
  trayer
  dbus-daemon dbus-bin
  python3
  dpkg-dev file desktop-file-utils appstream systemd man-db lintian
)
# Mail peers of the tests (each test starts its own instance on loopback);
# their system services are not wanted and are kept from starting.
MAIL_PKGS=(
  dovecot-core dovecot-pop3d dovecot-imapd python3-aiosmtpd openssl
)

missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  # The server's SYSDBA password is chosen here, before the package asks for one;
  # the test scripts read it back from /etc/firebird/3.0/SYSDBA.password.
  if ! [ -f /etc/firebird/3.0/SYSDBA.password ]; then
    echo "firebird3.0-server shared/firebird/sysdba_password/first_install password masterkey" | debconf-set-selections
  fi
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

missing_mail=()
for p in "${MAIL_PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing_mail+=("$p")
done
if [ ${#missing_mail[@]} -gt 0 ]; then
  own_policy=0
  if ! [ -e /usr/sbin/policy-rc.d ]; then
    printf '#!/bin/sh\nexit 101\n' > /usr/sbin/policy-rc.d
    chmod 0755 /usr/sbin/policy-rc.d
    own_policy=1
  fi
  [ ${#missing[@]} -gt 0 ] || apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing_mail[@]}" || { [ $own_policy = 0 ] || rm -f /usr/sbin/policy-rc.d; exit 1; }
  [ $own_policy = 0 ] || rm -f /usr/sbin/policy-rc.d
fi

grep -qw localhost /etc/hosts || echo "127.0.0.1 localhost" >> /etc/hosts
