#!/bin/bash
# The window's accessibility tree as a screen reader gets it: a private X display (Xvfb), a private
# session bus with the AT-SPI bus on it, and pyatspi reading the real program.
# Usage: run.sh BIN_DIR
set -u
bin_dir=${1:?usage: run.sh BIN_DIR}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
for n in $(seq 170 230); do [ -e /tmp/.X11-unix/X$n ] || [ -e /tmp/.X$n-lock ] || break; done
Xvfb :$n -screen 0 1920x1200x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 100); do [ -e /tmp/.X11-unix/X$n ] && break; sleep 0.1; done

export DISPLAY=:$n
unset QT_QPA_PLATFORM
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_ACCESSIBILITY=1
export TAMBERLO_LIBRARY_DIR=$work/library TAMBERLO_CAMERA_SERVICE_DIR=$work/camera-service
export XDG_CONFIG_HOME=$work/config XDG_RUNTIME_DIR=$work/runtime HOME=$work/home
mkdir -p "$work/runtime" "$work/home"
chmod 700 "$work/runtime"
exec dbus-run-session -- /usr/bin/python3 "$here/check_tree.py" "$bin_dir"
