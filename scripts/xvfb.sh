# Sourced by the other scripts: start_xvfb starts a private virtual X display
# (1920x1080, 24 bits) and exports DISPLAY; stop_xvfb stops it and all it started.
_xvfb_pids=()

start_xvfb() {
  local fdfile
  fdfile=$(mktemp)
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset +extension RANDR 3>"$fdfile" >/dev/null 2>&1 &
  _xvfb_pids+=($!)
  for _ in $(seq 100); do
    [[ -s $fdfile ]] && break
    sleep 0.1
  done
  [[ -s $fdfile ]] || { echo "Xvfb did not start" >&2; rm -f "$fdfile"; return 1; }
  export DISPLAY=":$(head -n1 "$fdfile")"
  rm -f "$fdfile"
  unset WAYLAND_DISPLAY
  export XDG_SESSION_TYPE=x11
}

# A window manager and a terminal, so that a person has something to look at.
start_desktop() {
  openbox >/dev/null 2>&1 &
  _xvfb_pids+=($!)
  xterm -geometry 100x30+80+80 >/dev/null 2>&1 &
  _xvfb_pids+=($!)
}

stop_xvfb() {
  local pid
  for pid in "${_xvfb_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${_xvfb_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  _xvfb_pids=()
}
