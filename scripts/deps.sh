#!/usr/bin/env bash
# Installs every Debian package the build, the agent and the tests need, then the npm
# packages of the test suites from their lock file. Quick when all is present.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  # build
  g++ clang-16 cmake ninja-build ccache pkg-config
  libboost1.81-dev libboost-url1.81-dev libssl-dev libsodium-dev nlohmann-json3-dev
  libturbojpeg0-dev libcli11-dev libzip-dev
  libx11-dev libxext-dev libxrandr-dev libxtst-dev libxfixes-dev libxdamage-dev libxkbcommon-dev libxcb1-dev
  libgtk-3-dev libayatana-appindicator3-dev libnotify-dev dbus-daemon
  libgtest-dev libgmock-dev libbenchmark-dev
  # running on a machine without a screen of its own, and the tests
  xvfb xauth x11-utils x11-xserver-utils xdotool xclip openbox xterm
  openssl ffmpeg nodejs npm chromium
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
# Node and npm may come from outside Debian (a newer Node ships its own npm).
if command -v node >/dev/null && command -v npm >/dev/null; then
  missing=("${missing[@]/nodejs}"); missing=("${missing[@]/npm}")
fi
read -ra missing <<<"${missing[*]}"

if ((${#missing[@]})); then
  echo "[deps] installing: ${missing[*]}"
  sudo_cmd=(); [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -q
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

if [[ -f tests/package-lock.json ]]; then
  stamp=tests/node_modules/.lock-stamp
  if [[ ! -f $stamp ]] || ! cmp -s tests/package-lock.json "$stamp"; then
    (cd tests && npm ci --no-audit --no-fund)
    cp tests/package-lock.json "$stamp"
  fi
fi
