#!/bin/bash
# The window's accessibility tree as a screen reader gets it: a private X display (Xvfb), a private
# session bus with the AT-SPI bus on it, and pyatspi reading the real program.
# Usage: run.sh BIN_DIR
set -u
bin_dir=${1:?usage: run.sh BIN_DIR}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
# Xvfb picks a free display itself and names it once it accepts clients: no race with another
# display starting at the same time, and no client arriving before the server listens. Without
# -noreset the server resets when its last client leaves (the AT-SPI bus launcher visits it
# briefly), and a window opening during that reset is refused.
Xvfb -displayfd 3 -noreset -screen 0 1920x1200x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 300); do [ -s "$work/display" ] && break; sleep 0.1; done
n=$(head -n1 "$work/display")
if [ -z "$n" ]; then
  echo "FAIL Xvfb did not start:"; cat "$work/xvfb.log"; exit 1
fi

export DISPLAY=:$n
unset QT_QPA_PLATFORM
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_ACCESSIBILITY=1
export TAMBERLO_LIBRARY_DIR=$work/library TAMBERLO_CAMERA_SERVICE_DIR=$work/camera-service
export XDG_CONFIG_HOME=$work/config XDG_RUNTIME_DIR=$work/runtime HOME=$work/home
mkdir -p "$work/runtime" "$work/home"
chmod 700 "$work/runtime"
# Not exec: the trap must stop the display when the check ends.
dbus-run-session -- /usr/bin/python3 "$here/check_tree.py" "$bin_dir"
