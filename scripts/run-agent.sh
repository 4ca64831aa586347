#!/usr/bin/env bash
# Builds the agent and starts it in console mode. Without a reachable X display it
# first starts a private virtual display with a window manager and a terminal on it.
# Arguments are passed to the agent (for example --lan or --auto-approve).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/xvfb.sh

scripts/deps.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build --target ZemrixAgent

if ! { [[ -n ${DISPLAY:-} ]] && xdpyinfo >/dev/null 2>&1; }; then
  start_xvfb
  start_desktop
  trap stop_xvfb EXIT
  echo "[program] virtuelni ekran $DISPLAY"
  echo "[program] niko ne gleda taj ekran: pristup odobri lozinkom (--set-password) ili sa --auto-approve"
fi
build/ZemrixAgent "$@" || status=$?
exit "${status:-0}"
