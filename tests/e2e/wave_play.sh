#!/bin/bash
# End-to-end: WAV songs written to a file (/O PATH 0) come out sample for sample at 44,100 Hz, in
# stream timing and through host pull; a looped WAV's capture keeps its loop chunk; MS ADPCM and
# IMA ADPCM WAVs made by sox play through wine's Audio Compression Manager at full length, with
# their tones' frequencies and levels; a .PCM file is handed whole to the outside library's PCM8
# player with /L 9 and the song then ends by itself.
#   wave_play.sh WINE_RUN BIN_DIR WORK_DIR
set -u
run="$1"; bin="$2"; work="$3"
mkdir -p "$work"
win() { echo "Z:${1//\//\\}"; }
fail=0
check() { if eval "$2"; then echo "ok: $1"; else echo "FAILED: $1"; fail=1; fi; }

# Fixtures: a tone in 16-bit stereo and mono, 8-bit mono holding 0xFF, 0x00 and a ramp, and a
# 16-bit mono tone with a loop from frame 1000 to 30000.
python3 - "$work" <<'PY'
import math, struct, sys
d = sys.argv[1]
def chunk(i, b): return i + struct.pack('<I', len(b)) + b + (b'\0' if len(b) & 1 else b'')
def wav(path, ch, bits, data, extra=b''):
    align = ch * bits // 8
    fmt = struct.pack('<HHIIHH', 1, ch, 44100, 44100 * align, align, bits)
    open(path, 'wb').write(chunk(b'RIFF', b'WAVE' + chunk(b'fmt ', fmt) + chunk(b'data', data) + extra))
tone = [int(9000 * math.sin(2 * math.pi * 440 * i / 44100)) for i in range(44100)]
# Longer than both half-buffers: the refills run.
wav(d + '/long16.wav', 1, 16, b''.join(struct.pack('<h', int(9000 * math.sin(2 * math.pi * 440 * i / 44100)))
                                      for i in range(44100 * 7 // 2)))
wav(d + '/st16.wav', 2, 16, b''.join(struct.pack('<hh', s, -s) for s in tone))
wav(d + '/mo16.wav', 1, 16, b''.join(struct.pack('<h', s) for s in tone))
wav(d + '/mo8.wav', 1, 8, bytes([0xFF, 0x00] * 50) + bytes(i & 0xFF for i in range(30000)))
smpl = bytes(28) + struct.pack('<8I', 1, 0, 0, 0, 1000, 30000, 0, 0)
wav(d + '/loop.wav', 1, 16, b''.join(struct.pack('<h', s) for s in tone), chunk(b'smpl', smpl))
open(d + '/tone.pcm', 'wb').write(bytes((i * 29) & 0xFF for i in range(4000)))
PY

# The output's data, 16-bit stereo, against the source converted the engine's way.
same() {
  python3 - "$1" "$2" <<'PY'
import struct, sys, wave
src, out = wave.open(sys.argv[1]), wave.open(sys.argv[2])
ch, w = src.getnchannels(), src.getsampwidth()
raw = src.readframes(src.getnframes())
if w == 1: s = [(b - 128) * 128 for b in raw]
else: s = list(struct.unpack('<%dh' % (len(raw) // 2), raw))
want = s if ch == 2 else [v for v in s for _ in (0, 1)]
o = out.readframes(out.getnframes())
got = list(struct.unpack('<%dh' % (len(o) // 2), o))
ok = out.getnchannels() == 2 and out.getframerate() == 44100 and got[:len(want)] == want \
     and not any(got[len(want):])
sys.exit(0 if ok else 1)
PY
}
# A file render that never ends would fill the disk: each render is limited to 40 MB.
render() { (ulimit -f 40000; timeout 60 "$run" "$bin/korvel.exe" "$@"); }
for f in st16 mo16 mo8 long16; do
  for s in 0x80 0x100; do
    rm -f "$work/$f.out.wav"
    render /S $s /O "$(win "$work/$f.out.wav")" 0 "$(win "$work/$f.wav")"
    check "$f with /S $s: status 0, sample for sample, silence after" \
      "[ $? -eq 0 ] && same '$work/$f.wav' '$work/$f.out.wav'"
  done
done
python3 -c "import sys,wave; f=wave.open(sys.argv[1]); f.setpos(0); v=f.readframes(1); sys.exit(0 if v[:2]==(16256).to_bytes(2,'little',signed=True) else 1)" \
  "$work/mo8.out.wav"
check "8-bit 0xFF plays as 16,256" "[ $? -eq 0 ]"

rm -f "$work/loop.out.wav"
"$run" "$bin/korvel.exe" /S 0x80 /A 1 /O "$(win "$work/loop.out.wav")" 0 "$(win "$work/loop.wav")"
check "looped WAV: the capture has its smpl chunk" "grep -q smpl '$work/loop.out.wav'"

# Compressed WAVs: 2.5 s of 1 kHz at half scale (mono MS ADPCM), and 1 kHz left, 1.5 kHz right
# (stereo IMA ADPCM). The output must hold the whole tone (the encoder's last block may add up to
# one block of its padding), then silence. Over the middle second, at least 95 % of the power lies
# at the tone's frequency (a tone 0.05 % off keeps less than half of it), and the
# level is within 0.3 dB of the source's.
sox -n -r 44100 -c 1 -b 16 "$work/tone1.wav" synth 2.5 sine 1000 vol 0.5
sox -n -r 44100 -c 2 -b 16 "$work/tone2.wav" synth 2.5 sine 1000 sine 1500 vol 0.5
sox "$work/tone1.wav" -e ms-adpcm "$work/ms.wav"
sox "$work/tone2.wav" -e ima-adpcm "$work/ima.wav"
tone_ok() {
  python3 - "$@" <<'PY'
import math, struct, sys, wave
out, frames, freqs = sys.argv[1], int(sys.argv[2]), [float(f) for f in sys.argv[3:]]
o = wave.open(out)
raw = o.readframes(o.getnframes())
s = struct.unpack('<%dh' % (len(raw) // 2), raw)
ok = o.getnchannels() == 2 and o.getframerate() == 44100
for ch, f in enumerate(freqs if len(freqs) == 2 else freqs * 2):
    x = s[ch::2]
    loud = [i for i, v in enumerate(x) if abs(v) > 300]
    span = loud[-1] - loud[0] + 1 if loud else 0
    mid = x[frames // 2 - 22050: frames // 2 + 22050]
    w = 2 * math.pi * f / 44100
    c, s1, s2 = 2 * math.cos(w), 0.0, 0.0
    for v in mid:
        s1, s2 = v + c * s1 - s2, s1
    energy = sum(v * v for v in mid)
    purity = (s1 * s1 + s2 * s2 - c * s1 * s2) / (energy * len(mid) / 2) if energy else 0
    rms = math.sqrt(sum(v * v for v in mid) / len(mid))
    want = 0.5 * 32767 / math.sqrt(2)
    db = 20 * math.log10(rms / want) if rms else -99
    print('channel %d: %d loud frames (tone %d), %.3f of the power at %g Hz, %.2f dB' % (ch, span, frames, purity, f, db))
    ok = ok and frames - 50 <= span <= frames + 2048 and purity >= 0.95 and abs(db) <= 0.3
sys.exit(0 if ok else 1)
PY
}
for f in ms ima; do
  rm -f "$work/$f.out.wav"
  render /S 0x80 /O "$(win "$work/$f.out.wav")" 0 "$(win "$work/$f.wav")"
  st=$?
  if [ $f = ms ]; then hz="1000"; else hz="1000 1500"; fi
  check "$f ADPCM through the codec: status 0, full length, frequency and level" \
    "[ $st -eq 0 ] && tone_ok '$work/$f.out.wav' 110250 $hz"
done

rm -f "$work/x68.log"
# The outside library plays the file itself; the check needs its call log, and the song ends by
# itself once the library has had the data's length of time (0.512 s) to play it.
KORVEL_X68SOUND_LOG="$(win "$work/x68.log")" render /S 0x80 /L 9 /O "$(win "$work/pcm.out.wav")" 0 "$(win "$work/tone.pcm")"
st=$?
check ".PCM with /L 9: handed whole to Pcm8_Out with mode 0x80403, then the song ends" \
  "[ $st -eq 0 ] && grep -q 'Pcm8_Out 0 525315 4000' '$work/x68.log'"
exit $fail
