#!/usr/bin/env bash
# The screenshot's capture tests on a screen that draws: Xvfb on the first
# free display and the run prefix on it (the test prefix's null driver draws
# nothing), the host-script runner in that prefix for pngcheck, pngfix and
# ImageMagick, then the ScreenshotCapture tests of the output test executable.
#   screenshot-capture.sh path/to/crashreport_output_tests.exe
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
tests_exe=$1
source "$root/tools/xvfb.sh"
trap kv_xvfb_stop EXIT
kv_xvfb_start
bash "$root/tests/common/MakeHostRunner.sh"
KV_SCREENSHOT_DISPLAY=1 "$root/tools/wine-run.sh" "$tests_exe" --gtest_filter='ScreenshotCapture.*' --gtest_color=no
