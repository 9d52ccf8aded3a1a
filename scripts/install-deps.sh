#!/usr/bin/env bash
# Installs the Debian packages that building, testing and running Zarkel need,
# only those that are missing. Runs apt-get directly as root, through sudo
# otherwise.
set -euo pipefail

packages=(
  build-essential cmake pkg-config clang
  qt6-base-dev qt6-base-dev-tools qt6-serialport-dev
  libqt6sql6-sqlite libqt6sql6-psql libqt6serialport6 qt6-qpa-plugins
  libgl-dev libgtest-dev libgmock-dev googletest libbenchmark-dev
  postgresql-15 postgresql-client-15 sqlite3
  fonts-dejavu-core
  gammu help2man lintian logrotate sudo
  faketime
  libsodium-dev openssl
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then
  SUDO=()
else
  SUDO=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
if ! "${SUDO[@]}" apt-get install -y --no-install-recommends "${missing[@]}"; then
  "${SUDO[@]}" apt-get update
  "${SUDO[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi
