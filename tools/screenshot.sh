#!/usr/bin/env bash
# Runs a program of the build under Xvfb in the project's run prefix and saves
# a screenshot of the whole screen, for people to review:
#   tools/screenshot.sh OUT.png path/to/program.exe [program arguments...]
# KV_SHOT_DELAY (seconds, default 6) is how long the program runs before the shot.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
[ $# -ge 2 ] || { echo "usage: $0 OUT.png PROGRAM.exe [arguments...]" >&2; exit 2; }
mkdir -p "$(dirname "$1")"
shot=$(readlink -f "$1"); exe=$2; shift 2
export KV_BUILD=${KV_BUILD:-$root/build}

source "$root/tools/xvfb.sh"
export KV_XVFB_NOCURSOR=1
program_pid=""
cleanup() {
  [ -n "$program_pid" ] && kill "$program_pid" 2>/dev/null || true
  kv_xvfb_stop
}
trap cleanup EXIT
kv_xvfb_start
"$root/tools/wine-run.sh" "$exe" "$@" &
program_pid=$!
sleep "${KV_SHOT_DELAY:-6}"
mkdir -p "$(dirname "$shot")"
convert "xwd:$KV_XVFB_FRAMEBUFFER" "$shot"
echo "screenshot: $shot"
