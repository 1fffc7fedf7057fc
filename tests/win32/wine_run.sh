#!/usr/bin/env bash
# Runs a Windows program under Wine in the build's own prefix, without a
# display (a message box then returns at once instead of waiting for a user).
#   wine_run.sh <prefix> <program.exe> [arguments...]
#   wine_run.sh <prefix> --init        makes the prefix when it is missing
set -uo pipefail
export WINEPREFIX=$1 WINEDEBUG=-all
shift
unset DISPLAY WAYLAND_DISPLAY
if [ "${1:-}" = --init ]; then
  [ -f "$WINEPREFIX/system.reg" ] || wineboot -i
  exit $?
fi
exec wine "$@"
