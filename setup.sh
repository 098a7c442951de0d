#!/usr/bin/env bash
# Installs the Debian packages the build needs (only those missing) and configures a build folder.
# Usage: ./setup.sh <build-folder> [cmake options...]
set -euo pipefail
cd "$(dirname "$0")"

packages=(
  g++ cmake ninja-build pkg-config
  libboost1.81-dev libssl-dev openssl nlohmann-json3-dev libicu-dev
  libavcodec-dev libavutil-dev libswscale-dev libswresample-dev libx265-dev
  libplist-dev libtiff-dev libfreetype-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev qt6-declarative-dev qt6-qpa-plugins qml6-module-qtqml qml6-module-qtqml-models
  qml6-module-qtqml-workerscript qml6-module-qtquick qml6-module-qtquick-controls
  qml6-module-qtquick-templates qml6-module-qtquick-window qml6-module-qtquick-layouts
  fonts-nanum xvfb xauth
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

build=${1:?usage: ./setup.sh <build-folder> [cmake options...]}
shift
cmake -S . -B "$build" -G Ninja "$@" > /dev/null
