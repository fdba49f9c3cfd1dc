#!/usr/bin/env bash
# Runs a command inside a private X server (1920x1080, depth 24 as Vulkan surfaces need).
# The server picks a free display itself (-displayfd), so several runs may start at once.
# Usage: with-xvfb.sh COMMAND [ARGS...]
set -euo pipefail
work=$(mktemp -d)
xvfb_pid=""
cleanup() {
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
mkfifo "$work/display"
# -noreset: the server would otherwise reset whenever its last client leaves, and a test
# connecting during that reset fails to open the display.
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset -maxclients 512 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
if ! read -r -t 30 number < "$work/display"; then
  echo "with-xvfb: the X server did not start:" >&2
  cat "$work/xvfb.log" >&2
  exit 1
fi
export DISPLAY=":$number"
unset XAUTHORITY
status=0
"$@" || status=$?
exit $status
