#!/usr/bin/env bash
# Clean Now's progress window on a screen that draws: Xvfb on the first free
# display and the run prefix on it (no window manager, as tools/run.sh has
# it), then the ProgressOnScreenTest tests of the windows test executable.
# The test prefix's null driver keeps the windows' order in a way no screen
# showed it, so these are left out of the test prefix's run.
# The test asks for the screen's own stacking by a file "ask" in a folder of
# the prefix's drive C: (KV_SCREEN_ORDER); this script answers with
# xwininfo's list of the root window's children, top first, in "answer".
#   progress-on-screen.sh path/to/cleaner_windows_tests.exe
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
tests_exe=$1
source "$root/tools/xvfb.sh"
answerer=""
stop_all() {
  if [ -n "$answerer" ]; then kill "$answerer" 2>/dev/null || true; wait "$answerer" 2>/dev/null || true; fi
  kv_xvfb_stop
}
trap stop_all EXIT
kv_xvfb_start

order_folder=$(source "$root/tools/wine-env.sh" && echo "$WINEPREFIX/drive_c/screen-order")
rm -rf "$order_folder"
mkdir -p "$order_folder"
(
  while :; do
    if [ -e "$order_folder/ask" ]; then
      rm -f "$order_folder/ask"
      xwininfo -root -children >"$order_folder/answer.part" 2>&1 || true
      mv "$order_folder/answer.part" "$order_folder/answer"
    fi
    sleep 0.02
  done
) &
answerer=$!
export KV_SCREEN_ORDER='C:\screen-order'

"$root/tools/with-test-servers.sh" "$tests_exe" --gtest_filter='ProgressOnScreenTest.*' --gtest_color=no
