#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing dunel need,
# and makes the Russian locale (ru_RU.UTF-8) that tests run under once more.
# Quiet and quick when everything is already present.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config
  qt6-base-dev qt6-base-dev-tools libgl-dev qt6-translations-l10n
  libsqlite3-dev zlib1g-dev libpcre2-dev libcurl4-openssl-dev libcmark-dev
  libzip-dev libspdlog-dev libfmt-dev libjpeg-dev libxcb1-dev
  libgtest-dev libgmock-dev libbenchmark-dev libpugixml-dev
  xvfb xauth libxml2-utils libxml2-dev python3 fonts-dejavu-core
  clang clang-tidy libclang-rt-14-dev lld
  libmuparser-dev libqcustomplot-dev sqlite3
  openssl tzdata locales
)

installed=$(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null | awk '$4 == "installed" {print $1}' || true)
missing=()
for p in "${packages[@]}"; do
  grep -qx "$p" <<<"$installed" || missing+=("$p")
done
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The locale is listed in /etc/locale.gen, so that Debian makes it again
# whenever it makes its locales.
if ! locale -a 2>/dev/null | grep -qiE '^ru_RU\.utf-?8$'; then
  echo "Making the locale ru_RU.UTF-8"
  if grep -qE '^# *ru_RU\.UTF-8 UTF-8' /etc/locale.gen 2>/dev/null; then
    $SUDO sed -i -E 's/^# *(ru_RU\.UTF-8 UTF-8)/\1/' /etc/locale.gen
  elif ! grep -qE '^ru_RU\.UTF-8 UTF-8' /etc/locale.gen 2>/dev/null; then
    echo 'ru_RU.UTF-8 UTF-8' | $SUDO tee -a /etc/locale.gen >/dev/null
  fi
  $SUDO locale-gen >/dev/null
fi
