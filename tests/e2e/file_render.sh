#!/bin/bash
# End-to-end: a song written to a file alone in stream timing (/S 0x80 /O PATH 0) gets the whole
# song and nothing that depends on the machine: the same samples run after run, the length of the
# same song in the timer-driven default within 1 %, and korvel.exe ends however short the song.
# korvel.exe and tools/play.sh name what went wrong when nothing is played.
#   file_render.sh WINE_RUN BIN_DIR WORK_DIR SOURCE_DIR
set -u
run="$1"; bin="$2"; work="$3"; src="$4"
mkdir -p "$work"
win() { echo "Z:${1//\//\\}"; }
fail=0
check() { if eval "$2"; then echo "ok: $1"; else echo "FAILED: $1"; fail=1; fi; }
frames() { sox --i -s "$1" 2>/dev/null || echo 0; }
# The data chunk of a capture (the 44-byte header first, the chunk's size at byte 40).
data_of() { tail -c +45 "$1" | head -c "$(od -An -t u4 -j 40 -N 4 "$1" | tr -d ' ')"; }
stream() { "$run" "$bin/korvel.exe" /S 0x80 "$@"; }

# 1. Songs of one note held 61, 96, 128 and 193 clocks of 14.336 ms (0.87 to 2.77 s): each file
#    holds the whole note and its release, not whole 500 ms buffers of it.
for len in 61 96 128 193; do
  song="$work/tone$len.mdx"; wav="$work/tone$len.wav"; rm -f "$wav"
  "$run" "$bin/make_demo.exe" --tone 56 "$len" "$(win "$song")"
  stream /L 5 /O "$(win "$wav")" 0 "$(win "$song")"
  rc=$?
  note=$(( len * 14336 * 441 / 10000 ))  # frames at 44100 Hz (14336 us a clock)
  got=$(frames "$wav")
  echo "tone of $len clocks: $got frames for a note of $note"
  check "tone of $len clocks: status 0, the note and at most 0.25 s after it" \
    "[ $rc -eq 0 ] && [ $got -ge $note ] && [ $got -le $(( note + 11025 )) ]"
done

# 2. A 20 s song on all eight channels, twice in stream timing (the internal core and the default
#    configuration): the same data chunk each time.
busy="$work/busy20.mdx"
"$run" "$bin/make_demo.exe" --busy 20 "$(win "$busy")"
for cfg in "/L 5" ""; do
  for n in 1 2; do
    rm -f "$work/busy$n.wav"
    # shellcheck disable=SC2086
    stream $cfg /O "$(win "$work/busy$n.wav")" 0 "$(win "$busy")"
  done
  check "busy song (${cfg:-default}): rendered twice, byte-identical data" \
    "[ -s '$work/busy1.wav' ] && cmp -s <(data_of '$work/busy1.wav') <(data_of '$work/busy2.wav')"
done

# 3. The same song in the timer-driven default (real time): the same length within 1 %.
stream /L 5 /O "$(win "$work/busy1.wav")" 0 "$(win "$busy")"
rm -f "$work/timer.wav"
"$run" "$bin/korvel.exe" /L 5 /O "$(win "$work/timer.wav")" 0 "$(win "$busy")"
a=$(frames "$work/busy1.wav"); b=$(frames "$work/timer.wav")
echo "busy song: $a frames in stream timing, $b in the timer mode"
check "busy song: stream and timer lengths within 1 %" \
  "[ $a -gt 0 ] && [ \$(( (a > b ? a - b : b - a) * 100 )) -le $a ]"

# 4. A song of one clock is over within milliseconds of the boot, window and all: korvel.exe
#    still sees its windows go and ends, every time.
"$run" "$bin/make_demo.exe" --tone 56 1 "$(win "$work/short.mdx")"
hung=0
for n in $(seq 10); do
  timeout 20 "$run" "$bin/korvel.exe" /S 0x80 /L 5 /O "$(win "$work/short.wav")" 0 "$(win "$work/short.mdx")" || hung=$((hung + 1))
done
check "a song of one clock, ten times: korvel.exe ends with status 0 each time" "[ $hung -eq 0 ]"

# 5. Nothing played: status 1 (the boot failed) or 2 (no library), one line naming the song.
printf 'not a song\r\n' > "$work/garbage.mdx"
"$run" "$bin/korvel.exe" /S 0x80 /O "$(win "$work/g.wav")" 0 "$(win "$work/garbage.mdx")" 2>"$work/err1.txt"
rc=$?
check "a song that cannot be loaded: status 1, one line on stderr naming it" \
  "[ $rc -eq 1 ] && [ \$(wc -l < '$work/err1.txt') -eq 1 ] && grep -qF 'garbage.mdx' '$work/err1.txt'"
mkdir -p "$work/nolib"
cp "$bin/korvel.exe" "$work/nolib/"
"$run" "$work/nolib/korvel.exe" "$(win "$busy")" 2>"$work/err2.txt"
rc=$?
check "no library beside korvel.exe: status 2, one line on stderr naming the song" \
  "[ $rc -eq 2 ] && [ \$(wc -l < '$work/err2.txt') -eq 1 ] && grep -qF 'busy20.mdx' '$work/err2.txt'"
"$src/tools/play.sh" "$work/missing.mdx" 2>"$work/err3.txt" >/dev/null
rc=$?
check "tools/play.sh with a song that names no file: status 2, 'no such file: PATH'" \
  "[ $rc -eq 2 ] && grep -qF 'no such file: $work/missing.mdx' '$work/err3.txt'"

[ $fail -eq 0 ] && echo "file render checks: all passed"
exit $fail
