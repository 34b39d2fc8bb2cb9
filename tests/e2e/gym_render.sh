#!/bin/bash
# End-to-end: GYM logs made here, each written to a file in stream timing (tests/e2e/log_render.py
# renders and reads them back):
# - headerless, two seconds: a YM2612 tone (440 Hz) and an SN76489 tone (about 999 Hz); the song
#   ends 0.5 s after its data;
# - "GYMX" loop 100 and "gymx" loop 0x400: 440 Hz before the loop point, 660 Hz after it; after
#   the data the loop body (660 Hz) plays again; with /A 2 the fade comes one loop later than
#   with /A 1; a loop beyond the data is cleared and the song ends;
# - DAC values (100 a frame, five periods, 0x2B never written): the detection switches the DAC on
#   and a 300 Hz tone plays;
# - channel-3 special mode set once: operator 1 keeps its own frequency (660 Hz) beside the
#   channel's (440 Hz).
#   gym_render.sh WINE_RUN BIN_DIR WORK_DIR
exec python3 - "$(dirname "$0")" "$@" <<'PY'
import math, sys
sys.path.insert(0, sys.argv[1])
from log_render import Session

s = Session(sys.argv[1:])
CLOCK = 7670453


def fnum(f, block=4):
    return round(f * 144 * 2 ** 20 / CLOCK / 2 ** (block - 1))


class Gym:
    def __init__(self, magic=None, loop=0):
        self.b = bytearray()
        if magic:
            self.b = bytearray(428)
            self.b[0:4] = magic
            self.b[420:424] = loop.to_bytes(4, "little")

    def fm(self, r, v):
        self.b += bytes((2 if r & 0x100 else 1, r & 0xFF, v))
        return self

    def sn(self, v):
        self.b += bytes((3, v))
        return self

    def frame(self, n=1):
        self.b += bytes(n)
        return self

    def tone(self, ch, f):
        """Channel ch (0-2) on port 0: operator 1 alone (algorithm 7), both sides, keyed on."""
        self.fm(0xB0 + ch, 7).fm(0xB4 + ch, 0xC0).fm(0x30 + ch, 0x01)
        for o in (0, 4, 8, 12):
            self.fm(0x40 + ch + o, 0 if o == 0 else 0x7F)
        self.fm(0x50 + ch, 0x1F).fm(0x60 + ch, 0).fm(0x70 + ch, 0).fm(0x80 + ch, 0x0F)
        self.pitch(ch, f)
        return self.fm(0x28, 0x10 | ch)

    def pitch(self, ch, f):
        n = fnum(f)
        return self.fm(0xA4 + ch, (4 << 3) | (n >> 8)).fm(0xA0 + ch, n & 0xFF)


def steady(r, f, t0, t1, against):
    """Tone f well above the control frequencies over [t0, t1)."""
    p = r.power(f, t0, t1)
    return p > 100 * max(r.power(c, t0, t1) for c in against), "%.3g" % p


# Headerless tones and the song's end.
g = Gym().tone(0, 440)
g.sn(0x80 | (112 & 15)).sn(112 >> 4).sn(0x90)  # about 999 Hz at full level
g.frame(120)
r = s.render("tones.gym", g.b)
s.check("headerless: exit status 0", r.rc == 0, r.rc)
s.check("headerless: ends 0.5 s after two seconds of data", 2.3 <= r.seconds() <= 4, "%.2f s" % r.seconds())
for f in (440, 999):
    ok, p = steady(r, f, 0.25, 1.25, (700,))
    s.check("headerless: %d Hz plays" % f, ok, p)


# The loops: 8-byte frames (two pitch writes, a skipped byte, the frame end) after a set-up
# padded to 8 bytes, so that a byte offset lands on a frame start.
def looped(magic, loop, before, after):
    g = Gym(magic, loop).tone(0, 440)
    g.b += bytes([0x04]) * (-(len(g.b) - 428) % 8)
    for f in [440] * before + [660] * after:
        g.pitch(0, f).b += bytes((0x04, 0x00))
    return g


setup = len(Gym(b"GYMX").tone(0, 440).b) - 428
setup += -setup % 8
cases = (("GYMX", b"GYMX", 100, 100, 100, "frames"), ("gymx", b"gymx", 0x400, (0x400 - setup) // 8, 100, "bytes"))
loops = {}
for name, magic, loop, before, after, kind in cases:
    g = looped(magic, loop, before, after)
    data = (before + after) / 60
    r = s.render("loop_%s.gym" % kind, g.b, "/A", "1")  # wine folds the case of names
    loops[name] = (g, r)
    s.check("%s loop %#x: exit status 0" % (name, loop), r.rc == 0, r.rc)
    s.check("%s loop %#x: the loop body plays again after the data" % (name, loop),
            r.seconds() > data + 100 / 60, "%.2f s of %.2f s data" % (r.seconds(), data))
    ok, p = steady(r, 440, 0.2, before / 60 - 0.2, (660, 550))
    s.check("%s: 440 Hz before the loop point" % name, ok, p)
    ok, p = steady(r, 660, data + 0.2, data + 1.2, (440, 550))
    s.check("%s: the loop returns to its point (660 Hz after the data)" % name, ok, p)


# A loop beyond the data is cleared: even with /A 1 the song ends 0.5 s after its data.
r = s.render("loop_beyond.gym", looped(b"GYMX", 1000, 100, 100).b, "/A", "1")
s.check("GYMX loop beyond the data: cleared, the song ends", r.rc == 0 and 200 / 60 + 0.3 <= r.seconds() <= 200 / 60 + 2,
        "%.2f s" % r.seconds())


def fade_onset(r):
    """The first 50 ms after the first second whose level is 3 % below the steady level."""
    level, t = r.rms(1.0, 1.25), 1.0
    while t < r.seconds() and r.rms(t, t + 0.05) > 0.97 * level:
        t += 0.05
    return t


# /A 2: the fade starts one loop length (100 frames) later than with /A 1.
g, one = loops["GYMX"]
two = s.render("loop_frames_twice.gym", g.b, "/A", "2")
t1, t2 = fade_onset(one), fade_onset(two)
s.check("/A 1: the fade starts after the first pass and its loop", t1 > 200 / 60 + 100 / 60 - 0.1, "%.2f s" % t1)
s.check("/A 2: the fade starts one loop later", abs(t2 - t1 - 100 / 60) < 0.1, "%.2f s, %.2f s" % (t1, t2))

# DAC values, detected (no 0x2B write): five periods in each frame of 100 values.
g = Gym()
for f in range(120):
    for i in range(100):
        g.fm(0x2A, 128 + round(100 * math.sin(2 * math.pi * 5 * i / 100)))
    g.frame()
r = s.render("dac.gym", g.b)
s.check("DAC: exit status 0", r.rc == 0, r.rc)
ok, p = steady(r, 300, 0.3, 1.3, (450, 200))
s.check("DAC: switched on by the detection, 300 Hz plays", ok, p)

# Channel-3 special mode, set once: operator 1 at 660 Hz (0xAD/0xA9), operator 4 at the channel's
# 440 Hz; the other operators silent.
g = Gym().fm(0x27, 0x40).fm(0xB2, 7).fm(0xB6, 0xC0)
for o, tl in ((0, 0), (4, 0x7F), (8, 0x7F), (12, 0)):
    g.fm(0x32 + o, 0x01).fm(0x42 + o, tl).fm(0x52 + o, 0x1F).fm(0x62 + o, 0).fm(0x72 + o, 0).fm(0x82 + o, 0x0F)
n = fnum(660)
g.fm(0xAD, (4 << 3) | (n >> 8)).fm(0xA9, n & 0xFF).pitch(2, 440).fm(0x28, 0xF2).frame(120)
r = s.render("ch3.gym", g.b)
for f in (660, 440):
    ok, p = steady(r, f, 1.0, 2.0, (550, 880))
    s.check("channel-3 mode stays: %d Hz a second in" % f, ok, p)
s.finish()
PY
