#!/usr/bin/env bash
# Clean Now's progress window on a screen that draws: Xvfb on the first free
# display and the run prefix on it (no window manager, as tools/run.sh has
# it), then the ProgressOnScreenTest tests of the windows test executable.
# The test prefix's null driver keeps the windows' order in a way no screen
# showed it, so these are left out of the test prefix's run.
#   progress-on-screen.sh path/to/cleaner_windows_tests.exe
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
tests_exe=$1
source "$root/tools/xvfb.sh"
trap kv_xvfb_stop EXIT
kv_xvfb_start
"$root/tools/with-test-servers.sh" "$tests_exe" --gtest_filter='ProgressOnScreenTest.*' --gtest_color=no
