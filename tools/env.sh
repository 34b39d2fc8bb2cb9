# Sourced by the scripts: an Xvfb display of our own when none is set, and a cleanup trap that
# stops it and the build tree's wineserver.
KORVEL_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
KORVEL_WINEPREFIX="$KORVEL_ROOT/build/win32/wineprefix"
_korvel_xvfb_pid=
_korvel_dfile=
korvel_cleanup() {
  WINEPREFIX="$KORVEL_WINEPREFIX" wineserver -k 2>/dev/null || true
  [ -n "$_korvel_xvfb_pid" ] && kill "$_korvel_xvfb_pid" 2>/dev/null || true
  [ -n "$_korvel_dfile" ] && rm -f "$_korvel_dfile"
  return 0
}
korvel_display() {
  [ -n "${DISPLAY:-}" ] && return 0
  _korvel_dfile=$(mktemp)
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$_korvel_dfile" </dev/null >/dev/null 2>&1 &
  _korvel_xvfb_pid=$!
  for _ in $(seq 100); do [ -s "$_korvel_dfile" ] && break; sleep 0.1; done
  export DISPLAY=":$(head -n1 "$_korvel_dfile")"
}
