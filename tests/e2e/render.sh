#!/bin/bash
# End-to-end: korvel.exe renders an MDX song to files, checked with sox from outside the engine.
#   render.sh WINE_RUN BIN_DIR WORK_DIR
# The tone song holds the note that writes key code 0x4A (A, 440 Hz at the YM2151's 3,579,545 Hz
# clock); the X68000's 4 MHz clock and the player's detune of 5/64 semitone put it at 493.9 Hz.
set -u
run="$1"; bin="$2"; work="$3"
mkdir -p "$work"
win() { echo "Z:${1//\//\\}"; }
fail=0
check() { if eval "$2"; then echo "ok: $1"; else echo "FAILED: $1"; fail=1; fi; }

# Peak frequency of the left channel between 0.2 and 0.8 s (sox's power spectrum).
peak() {
  sox "$1" -n trim 0.2 0.6 remix 1 stat -freq 2>&1 |
    awk 'NF == 2 && $1 ~ /^[0-9.]+$/ && $1 > 50 { if ($2 > best) { best = $2; f = $1 } } END { printf "%d\n", f }'
}
between() { [ "$1" -ge "$2" ] && [ "$1" -le "$3" ]; }

tone="$work/tone.mdx"
"$run" "$bin/make_demo.exe" --tone 56 96 "$(win "$tone")" || { echo "FAILED: tone song"; exit 1; }

# 1. The engine's own YM2151 core at its native rate, converted to 44100 Hz; file output only.
core="$work/core.wav"; rm -f "$core"
"$run" "$bin/korvel.exe" /L 5 /O "$(win "$core")" 0 "$(win "$tone")"
check "internal core: korvel.exe ends with status 0" "[ $? -eq 0 ]"
check "internal core: sox reads a 44100 Hz stereo WAV" "[ \"\$(sox --i -r '$core' 2>/dev/null)\" = 44100 ] && [ \"\$(sox --i -c '$core' 2>/dev/null)\" = 2 ]"
f=$(peak "$core"); echo "internal core peak: $f Hz"
check "internal core: the note sounds at 493.9 Hz" "between ${f:-0} 485 503"
# The note is held 96 clocks of 14.336 ms (tempo 200): 1.376 s of sound, then the release.
loud=$(sox "$core" -n silence 1 0.01 1% reverse silence 1 0.01 1% reverse stat 2>&1 | awk '/Length/ {print int($3 * 1000)}')
echo "internal core: sounding for ${loud:-0} ms"
check "internal core: the note lasts its length (1376 ms, +-10%)" "between ${loud:-0} 1238 1514"

# The capture's chunks: RIFF/WAVE, then fmt and data; a LIST/INFO chunk after the data, and no
# smpl chunk for a song that never loops.
check "internal core: RIFF WAVE fmt data layout" "[ \"\$(head -c 4 '$core')\" = RIFF ] && [ \"\$(dd if='$core' bs=1 skip=8 count=8 2>/dev/null)\" = 'WAVEfmt ' ] && [ \"\$(dd if='$core' bs=1 skip=36 count=4 2>/dev/null)\" = data ]"
check "internal core: a LIST/INFO chunk follows the data" "grep -aq LIST '$core' && grep -aq INFOICRD '$core'"
check "internal core: no smpl chunk without a loop" "! grep -aq smpl '$core'"

# 2. The default configuration: the outside X68Sound library (its stand-in), samples pulled.
lib="$work/x68sound.wav"; rm -f "$lib"
"$run" "$bin/korvel.exe" /O "$(win "$lib")" 0 "$(win "$tone")"
check "outside library: korvel.exe ends with status 0" "[ $? -eq 0 ]"
f=$(peak "$lib"); echo "outside library peak: $f Hz"
check "outside library: the note sounds at 493.9 Hz" "between ${f:-0} 485 503"

# 3. ADPCM capture (/Y23 -1): headerless X68000 ADPCM of the mono mix, read back by sox's OKI
#    ADPCM reader with the nibbles swapped.
pcm="$work/capture.pcm"; rm -f "$pcm"
"$run" "$bin/korvel.exe" /L 5 /Y23 -1 /O "$(win "$pcm")" 0 "$(win "$tone")"
check "ADPCM capture: written" "[ -s '$pcm' ]"
sox -t vox -r 44100 -N "$pcm" -b 16 "$work/adpcm.wav" 2>/dev/null
f=$(peak "$work/adpcm.wav"); echo "ADPCM capture peak: $f Hz"
check "ADPCM capture: decodes to the same note" "between ${f:-0} 485 503"

# 4. An unknown capture kind (/Y23 99, -99, 2) captures nothing: no file is made, and an existing
#    file keeps every byte.
kept="$work/kept.wav"; rm -f "$kept"
"$run" "$bin/korvel.exe" /L 5 /Y23 99 /O "$(win "$kept")" 0 "$(win "$tone")"
check "/Y23 99: no file is made" "[ ! -e '$kept' ]"
cp "$core" "$kept"
for kind in 99 -99 2; do
  "$run" "$bin/korvel.exe" /L 5 /Y23 $kind /O "$(win "$kept")" 0 "$(win "$tone")"
  check "/Y23 $kind: an existing file is left byte for byte" "cmp -s '$core' '$kept'"
done

# 5. A CYM register log: channel 0, algorithm 7, key code 0x4A (A, 440 Hz at 3,579,545 Hz) held for
#    61 ticks of the 61.46 Hz log rate (0.99 s), then keyed off and left to ring. The CYM defaults
#    render on the internal core at the chip's own rate, converted to 44100 Hz.
cym="$work/tone.cym"; cymwav="$work/cym.wav"; rm -f "$cymwav"
{
  printf '\x20\xc7'
  for o in 00 08 10 18; do
    printf "\\x$(printf %x $((0x40 + 0x$o)))\\x01\\x$(printf %x $((0x60 + 0x$o)))\\x10"
    printf "\\x$(printf %x $((0x80 + 0x$o)))\\x1f\\x$(printf %x $((0xe0 + 0x$o)))\\x05"
  done
  printf '\x28\x4a\x08\x78'
  head -c 60 /dev/zero
  printf '\x08\x00'
  head -c 10 /dev/zero
} >"$cym"
"$run" "$bin/korvel.exe" /O "$(win "$cymwav")" 0 "$(win "$cym")"
check "CYM log: korvel.exe ends with status 0" "[ $? -eq 0 ]"
f=$(peak "$cymwav"); echo "CYM log peak: $f Hz"
check "CYM log: the note sounds at 440 Hz" "between ${f:-0} 431 449"
loud=$(sox "$cymwav" -n silence 1 0.01 1% reverse silence 1 0.01 1% reverse stat 2>&1 | awk '/Length/ {print int($3 * 1000)}')
echo "CYM log: sounding for ${loud:-0} ms"
check "CYM log: held 0.99 s, then rings out after the log" "between ${loud:-0} 990 2500"

# 6. A song with a loop: one loop, then a short fade (/A 1 1 20). The capture appends a smpl chunk
#    with one loop of one pass of the looped note (24 clocks of 14.336 ms = 15171 frames).
loop="$work/loop.mdx"; loopwav="$work/loop.wav"; rm -f "$loopwav"
"$run" "$bin/make_demo.exe" --loop 56 24 "$(win "$loop")"
"$run" "$bin/korvel.exe" /L 5 /A 1 1 20 /O "$(win "$loopwav")" 0 "$(win "$loop")"
check "looped song: korvel.exe ends with status 0" "[ $? -eq 0 ]"
check "looped song: a smpl chunk" "grep -aq smpl '$loopwav'"
# The loop's start and end (frames), the 12th and 13th words after the chunk's size.
at=$(grep -abo smpl "$loopwav" | head -n1 | cut -d: -f1)
read -r lstart lend < <(od -An -t u4 -j $(( ${at:-0} + 8 + 44 )) -N 8 "$loopwav")
echo "looped song: loop ${lstart:-?}..${lend:-?}"
check "looped song: the loop spans one pass of the note (15171 frames, +-2%)" "between \$(( ${lend:-0} - ${lstart:-0} )) 14868 15474"

# 7. Long render periods (/I 100, /I 1000) write the whole song: the blocks rendered after the last
#    full buffer reach the file at the stop. The file reaches past the point where the default
#    render falls silent. (The default render's own length varies with the load of the machine: it
#    renders on in real time until the close is handled, about 1.60-1.63 s here.)
deflen=$(sox --i -D "$lib" 2>/dev/null)
defend=$(sox "$lib" -n reverse silence 1 0.01 1% reverse stat 2>&1 | awk '/Length/ {print $3}')
for period in 100 1000; do
  iwav="$work/i$period.wav"; rm -f "$iwav"
  "$run" "$bin/korvel.exe" /I $period /O "$(win "$iwav")" 0 "$(win "$tone")"
  len=$(sox --i -D "$iwav" 2>/dev/null)
  echo "/I $period: ${len:-?} s (default render ${deflen:-?} s, silent from ${defend:-?} s)"
  check "/I $period: the whole song reaches the file" \
    "awk -v a='${len:-0}' -v e='${defend:-0}' 'BEGIN { exit !(e > 1 && a >= e) }'"
done

# 8. A capture killed 5 s after it began reads as the audio it holds (the header's sizes follow the
#    capture): at least 4 s.
killed="$work/killed.wav"; rm -f "$killed"
"$run" "$bin/korvel.exe" /L 5 /O "$(win "$killed")" 0 "$(win "$loop")" &
player=$!
for _ in $(seq 200); do [ -s "$killed" ] && break; sleep 0.1; done
sleep 5
pkill -KILL -P "$player"
wait "$player" 2>/dev/null
len=$(sox --i -D "$killed" 2>/dev/null)
echo "killed capture: ${len:-?} s"
check "killed capture: reads as at least 4 s" "awk -v a='${len:-0}' 'BEGIN { exit !(a >= 4) }'"

[ $fail -eq 0 ] && echo "render checks: all passed"
exit $fail
