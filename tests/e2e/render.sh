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

# 1b. The OPM.cpp driver (/Y39) on its stand-in kit: the same note; and with /Y36 0 the driver's
#     timer B drives the ticks, so the note keeps its length.
for sw in "/Y39" "/Y39 /Y7 1 /Y36 0"; do
  drv="$work/driver.wav"; rm -f "$drv"
  "$run" "$bin/korvel.exe" /L 5 $sw /O "$(win "$drv")" 0 "$(win "$tone")"
  check "driver ($sw): korvel.exe ends with status 0" "[ $? -eq 0 ]"
  f=$(peak "$drv"); echo "driver ($sw) peak: $f Hz"
  check "driver ($sw): the note sounds at 493.9 Hz" "between ${f:-0} 485 503"
  loud=$(sox "$drv" -n silence 1 0.01 1% reverse silence 1 0.01 1% reverse stat 2>&1 | awk '/Length/ {print int($3 * 1000)}')
  check "driver ($sw): the note lasts its length (1376 ms, +-10%)" "between ${loud:-0} 1238 1514"
done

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

# 7. /A 1 with the default fade lead and fade: an intro note, then a loop of one note (255 clocks
#    of 14.336 ms, longer than the 3 s lead, so a count one loop late shows). The fade starts on the
#    first tick past pass (510 ticks) + lead, and FadeSpeed 1 (255 a tick) reaches level 127 on its
#    1020th tick, which ends the song.
long="$work/longloop.mdx"; longwav="$work/longloop.wav"; rm -f "$longwav"
"$run" "$bin/make_demo.exe" --loop 56 255 "$(win "$long")"
"$run" "$bin/korvel.exe" /A 1 /O "$(win "$longwav")" 0 "$(win "$long")"
check "/A 1: korvel.exe ends with status 0" "[ $? -eq 0 ]"
period=143360  # 100 ns units, tempo 200
ticks=$(( (30000000 + 510 * period) / period + 1 + 1020 - 1 ))
want=$(( ticks * period / 10000 ))
got=$(sox --i -D "$longwav" 2>/dev/null | awk '{ printf "%d\n", $1 * 1000 }')
echo "/A 1: the file lasts ${got:-?} ms (the song ends at $want ms)"
check "/A 1: one pass, the fade lead and the fade (+-1%)" "between ${got:-0} $(( want * 99 / 100 )) $(( want * 101 / 100 ))"

# 8. Aliasing: one carrier at 24,640 Hz (M1 alone, MUL 7, key code 0x7A: A at 3,520 Hz) on the
#    55,930 Hz chip, captured at 44,100 Hz. Converted as it is, the tone folds to 19,460 Hz; the
#    CYM defaults run the 256-tap FIR post filter (60 dB, 0.9 of 22,050 Hz) before the
#    conversion, which must take that alias at least 50 dB below a capture made without it
#    (/Y44 0: no post filter).
# Level in dB of the strongest bin within 60 Hz of a frequency (left channel, 0.2 to 0.8 s).
level_at() {
  sox "$1" -n trim 0.2 0.6 remix 1 stat -freq 2>&1 |
    awk -v f="$2" 'NF == 2 && $1 ~ /^[0-9.]+$/ && $1 > f - 60 && $1 < f + 60 { if ($2 > best) best = $2 }
      END { if (best <= 0) best = 1e-30; printf "%d\n", 10 * log(best) / log(10) }'
}
high="$work/high.cym"; filtered="$work/high.wav"; plain="$work/high-plain.wav"; rm -f "$filtered" "$plain"
{
  printf '\x20\xc7\x40\x07\x60\x10\x80\x1f\xe0\x05'
  for o in 08 10 18; do printf "\\x$(printf %x $((0x60 + 0x$o)))\\x7f"; done
  printf '\x28\x7a\x08\x08'
  head -c 60 /dev/zero
  printf '\x08\x00'
  head -c 10 /dev/zero
} >"$high"
"$run" "$bin/korvel.exe" /O "$(win "$filtered")" 0 "$(win "$high")"
check "alias: korvel.exe ends with status 0 (defaults)" "[ $? -eq 0 ]"
"$run" "$bin/korvel.exe" /Y44 0 /O "$(win "$plain")" 0 "$(win "$high")"
check "alias: korvel.exe ends with status 0 (/Y44 0)" "[ $? -eq 0 ]"
f=$(peak "$plain"); echo "alias: strongest component without the post filter: $f Hz"
check "alias: without the post filter the tone folds to 19460 Hz" "between ${f:-0} 19400 19520"
lp=$(level_at "$plain" 19460); lf=$(level_at "$filtered" 19460)
echo "alias: 19460 Hz at ${lp:-?} dB without, ${lf:-?} dB with the post filter"
check "alias: the post filter takes the alias 50 dB down" "[ \$(( ${lp:-0} - ${lf:-0} )) -ge 50 ]"

# 9. Long render periods (/I 100, /I 1000) write the whole song: the blocks rendered after the last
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

# 10. A capture killed 5 s after it began reads as the audio it holds (the header's sizes follow the
#     capture): at least 4 s.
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
