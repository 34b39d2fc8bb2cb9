#!/bin/bash
# End-to-end: a real boot with /Y25 writes the settings dump "korvel_sw.txt" beside korvel.exe,
# compared with golden files (the time and the OS version word masked); no dump after a failed parse.
#   dump.sh WINE_RUN BIN_DIR WORK_DIR GOLDEN_DIR [--update]
set -u
run="$1"; bin="$2"; work="$3"; golden="$4"; update="${5:-}"
mkdir -p "$work"
win() { echo "Z:${1//\//\\}"; }
fail=0
mask() { sed -e '1s/: .*/: <time>\r/' -e '2s/^:0x[0-9A-F]*/:<version>/' "$1"; }

"$run" "$bin/make_demo.exe" --tone 56 24 "$(win "$work/dump.mdx")" || exit 1
printf 'GYMX' > "$work/dump.gym"; head -c 428 /dev/zero >> "$work/dump.gym"
for kind in mdx gym; do
  rm -f "$bin/korvel_sw.txt"
  "$run" "$bin/korvel.exe" /Y25 "$(win "$work/dump.$kind")" >/dev/null 2>&1
  if [ ! -f "$bin/korvel_sw.txt" ]; then echo "FAILED: no dump for the $kind song"; fail=1; continue; fi
  mask "$bin/korvel_sw.txt" > "$work/korvel_sw_$kind.txt"
  if [ "$update" = --update ]; then cp "$work/korvel_sw_$kind.txt" "$golden/korvel_sw_$kind.txt"; fi
  if diff -u "$golden/korvel_sw_$kind.txt" "$work/korvel_sw_$kind.txt"; then
    echo "ok: the $kind dump matches its golden file"
  else
    echo "FAILED: the $kind dump differs from its golden file"; fail=1
  fi
done
rm -f "$bin/korvel_sw.txt"
"$run" "$bin/korvel.exe" /Y25 "$(win "$work/no_such_song.mdx")" >/dev/null 2>&1
if [ -f "$bin/korvel_sw.txt" ]; then echo "FAILED: a dump after a failed parse"; fail=1; else echo "ok: no dump after a failed parse"; fi
exit $fail
