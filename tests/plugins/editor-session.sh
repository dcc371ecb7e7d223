# editor-session.sh: sourced by the editor tests. A private session for a desktop
# application: its own X server (Xvfb on a free display), its own D-Bus session bus,
# and HOME, XDG_RUNTIME_DIR and the XDG config, data and cache folders inside the
# test's work folder, so nothing is read from or written to the user's own. Waits
# are for the thing itself, polled until a deadline; session_end stops what it began.
#   session_begin WORK      (sets DISPLAY, DBUS_SESSION_BUS_ADDRESS, HOME, XDG_*)
#   wait_for SECONDS WHAT COMMAND...   true once COMMAND succeeds; false at the deadline
#   stop_process PID [SECONDS]         TERM, then KILL after SECONDS (5); reaps it
#   session_end

session_pids=()

# wait_for SECONDS WHAT COMMAND...: polls COMMAND every 0.1 s.
wait_for() {
  local seconds=$1 what=$2
  shift 2
  local deadline=$((SECONDS + seconds))
  until "$@" >/dev/null 2>&1; do
    if [ $SECONDS -ge $deadline ]; then
      echo "PROBLEM: no $what after $seconds s"
      return 1
    fi
    sleep 0.1
  done
}

alive() { kill -0 "$1" 2>/dev/null && ! grep -q '^State:.*Z' "/proc/$1/status" 2>/dev/null; }

stop_process() {
  local pid=$1 grace=${2:-5}
  alive "$pid" || { wait "$pid" 2>/dev/null; return 0; }
  kill -TERM "$pid" 2>/dev/null
  local deadline=$((SECONDS + grace))
  while alive "$pid" && [ $SECONDS -lt $deadline ]; do sleep 0.1; done
  alive "$pid" && kill -KILL "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  return 0
}

session_begin() {
  local work=$1
  export HOME="$work/home"
  export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share" XDG_CACHE_HOME="$HOME/.cache"
  export XDG_STATE_HOME="$HOME/.local/state" XDG_RUNTIME_DIR="$work/run"
  mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_STATE_HOME"
  mkdir -m 700 -p "$XDG_RUNTIME_DIR"
  unset SESSION_MANAGER XAUTHORITY WAYLAND_DISPLAY
  # No sound card: SDL and ALSA are told so rather than left to search for one.
  export SDL_AUDIODRIVER=dummy
  # Xvfb picks a free display and writes its number to a descriptor.
  Xvfb -displayfd 3 -nolisten tcp -screen 0 1600x1000x24 3>"$work/display" >"$work/xvfb.log" 2>&1 &
  session_pids+=($!)
  wait_for 20 "X server" grep -q '[0-9]' "$work/display" || return 1
  export DISPLAY=":$(tr -dc '0-9' <"$work/display")"
  dbus-daemon --session --nofork --nopidfile --address="unix:path=$XDG_RUNTIME_DIR/bus" \
    --print-address=1 >"$work/bus" 2>"$work/dbus.log" &
  session_pids+=($!)
  wait_for 20 "session bus" grep -q unix "$work/bus" || return 1
  export DBUS_SESSION_BUS_ADDRESS
  DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$work/bus")
}

session_end() {
  local i
  for ((i = ${#session_pids[@]} - 1; i >= 0; i--)); do stop_process "${session_pids[i]}" 2; done
  session_pids=()
}
