#!/usr/bin/env bash
# Runs a command inside a display, session bus and keyring of its own: an Xvfb server on a free
# display, a private D-Bus session and an unlocked gnome-keyring, with a throw-away HOME. Used by
# the tests of the real program so that a plain ctest needs no desktop around it.
set -uo pipefail

home=$(mktemp -d)
mkdir -m 700 "$home/run"
cleanup() {
  [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$home"
}
trap cleanup EXIT

# Xvfb picks a free display itself and writes its number to the pipe. Servers of parallel runs
# start one at a time: several choosing at once under load could settle on one display, and a test
# would then draw on, or fail to reach, a server that is not its own.
mkfifo "$home/display"
exec 9>"${TMPDIR:-/tmp}/orvanta-xvfb-start.lock"
flock 9
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$home/display" 9>&- \
  >"$home/xvfb.log" 2>&1 &
xvfb_pid=$!
display=
read -r -t 30 display <"$home/display" || true
flock -u 9
exec 9>&-
if [ -z "$display" ] || ! kill -0 "$xvfb_pid" 2>/dev/null; then
  echo "with_display: Xvfb did not start" >&2
  cat "$home/xvfb.log" >&2
  exit 1
fi

export DISPLAY=":$display"
export HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_CONFIG_HOME="$home/.config"
export XDG_CACHE_HOME="$home/.cache" XDG_RUNTIME_DIR="$home/run"
# The keyring runs in the foreground of the session so that it ends with the test, and nothing
# it inherits outlives the run.
dbus-run-session -- bash -c '
  printf "orvanta-test\n" | gnome-keyring-daemon --foreground --unlock --components=secrets \
    >/dev/null 2>&1 &
  keyring=$!
  gdbus wait --session --timeout 30 org.freedesktop.secrets
  "$@"
  rc=$?
  kill "$keyring" 2>/dev/null
  wait "$keyring" 2>/dev/null
  exit $rc' bash "$@" 2> >(grep --line-buffered -v -e "Failed to set fd limit" \
                            -e "transient service directory" -e "org.a11y" -e "atspi" >&2)
