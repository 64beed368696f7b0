# Sourced: Xvfb on the first free display, with the project's run prefix
# drawing on it.
#   kv_xvfb_start   starts both; exports DISPLAY, KV_KIND=run and
#                   KV_XVFB_FRAMEBUFFER (the screen's memory as an XWD file)
#   kv_xvfb_stop    stops the prefix's server, then Xvfb by its PID
# KV_XVFB_NOCURSOR=1 starts Xvfb without a pointer on the screen (pictures);
# KV_XVFB_SIZE=640x480 gives the screen that size (default 1024x768).
# A picture of the screen is read from KV_XVFB_FRAMEBUFFER, not asked of the
# server: GetImage on the root window leaves out what Wine draws into a
# window that lies wholly over another of its windows (the progress window
# over the main window came out black), while the screen's memory has it.
# No window manager runs under Xvfb: Wine draws every window's frame and
# caption itself, as Windows would.
kv_xvfb_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
kv_xvfb_pid=""
kv_xvfb_fbdir=""

kv_xvfb_start() {
  local display_number=77
  while [ -e "/tmp/.X11-unix/X$display_number" ] || [ -e "/tmp/.X$display_number-lock" ]; do
    display_number=$((display_number + 1))
  done
  export DISPLAY=:$display_number
  export KV_KIND=run
  kv_xvfb_fbdir=$(mktemp -d)
  export KV_XVFB_FRAMEBUFFER=$kv_xvfb_fbdir/Xvfb_screen0
  Xvfb "$DISPLAY" -screen 0 "${KV_XVFB_SIZE:-1024x768}x24" -nolisten tcp -fbdir "$kv_xvfb_fbdir" ${KV_XVFB_NOCURSOR:+-nocursor} \
    >/dev/null 2>&1 &
  kv_xvfb_pid=$!
  # Ready once its socket is there (at most ten seconds).
  local waited=0
  while [ ! -e "/tmp/.X11-unix/X$display_number" ] && [ "$waited" -lt 100 ]; do
    kill -0 "$kv_xvfb_pid" 2>/dev/null || { echo "xvfb: Xvfb did not start on $DISPLAY" >&2; return 1; }
    sleep 0.1
    waited=$((waited + 1))
  done
  "$kv_xvfb_root/tools/wine-prefix.sh" run start
  ( source "$kv_xvfb_root/tools/wine-env.sh"
    timeout 60 wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f </dev/null >/dev/null 2>&1
    timeout 60 wine reg add 'HKCU\Software\Wine\X11 Driver' /v Decorated /d N /f </dev/null >/dev/null 2>&1 ) || true
}

kv_xvfb_stop() {
  "$kv_xvfb_root/tools/wine-prefix.sh" run stop
  if [ -n "$kv_xvfb_pid" ]; then
    kill "$kv_xvfb_pid" 2>/dev/null || true
    wait "$kv_xvfb_pid" 2>/dev/null || true
  fi
  kv_xvfb_pid=""
  if [ -n "$kv_xvfb_fbdir" ]; then rm -rf "$kv_xvfb_fbdir"; fi
  kv_xvfb_fbdir=""
}
