#!/bin/bash
# Runs every test of every tree: native (sanitizers), fuzz (libFuzzer, brief runs), win32 (wine).
#   tools/test.sh                 all trees
#   tools/test.sh native [ARGS]   one tree; ARGS go to ctest (e.g. -R TxtSplit)
set -euo pipefail
source "$(dirname "$0")/env.sh"
cd "$KORVEL_ROOT"
"$KORVEL_ROOT/tools/setup.sh"
trees=(native fuzz win32)
if [ $# -gt 0 ]; then trees=("$1"); shift; fi
SECONDS=0
stamp() { echo "[test ${SECONDS}s] $*"; }
trap korvel_cleanup EXIT
jobs=$(nproc)
for t in "${trees[@]}"; do
  [ "$t" = win32 ] && korvel_display
  stamp "configure $t"
  cmake --preset "$t" >/dev/null
  stamp "build $t"
  cmake --build --preset "$t" -- -j"$jobs" >build/"$t".build.log 2>&1 || { tail -n 60 build/"$t".build.log; exit 1; }
  stamp "test $t"
  ctest --preset "$t" -j"$jobs" "$@"
done
stamp "all done"
