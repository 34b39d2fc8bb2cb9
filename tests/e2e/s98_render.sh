#!/bin/bash
# End-to-end: S98 logs made here, each written to a file in stream timing (tests/e2e/log_render.py
# renders and reads them back):
# - two seconds: YM2608 channel 1 at 440 Hz, SSG channel A at about 1,250 Hz, the bass drum once;
#   the song ends 0.5 s after its data;
# - the sync period: numerator 0 is 10 ms, numerator 16 over 1000 is 16 ms;
# - waits: 0xFE 0x00 is two syncs, a count of 128 or more is one byte;
# - the SSG fades with the song after its loop;
# - a disabled end mark (0xF0) ends the song as 0xFD does; a loop at the last 0xFD ends too.
#   s98_render.sh WINE_RUN BIN_DIR WORK_DIR
exec python3 - "$(dirname "$0")" "$@" <<'PY'
import struct, sys
sys.path.insert(0, sys.argv[1])
from log_render import Session

s = Session(sys.argv[1:])


class S98:
    def __init__(self, numerator=10, denominator=1000):
        self.num, self.den, self.loop = numerator, denominator, 0
        self.b = bytearray()

    def reg(self, r, v):
        self.b += bytes((1 if r & 0x100 else 0, r & 0xFF, v))
        return self

    def sync(self, n=1):
        self.b += b"\xff" * n
        return self

    def here(self):
        return 28 + len(self.b)

    def bytes(self):
        return struct.pack("<3sc6I", b"S98", b"3", self.num, self.den, 0, 0, 28, self.loop) + self.b

    def fm_tone(self):
        """Channel 1 at 440 Hz: operator 1 alone (algorithm 7), both sides, keyed on."""
        self.reg(0x29, 0x80).reg(0xB0, 7).reg(0xB4, 0xC0).reg(0x30, 0x01)
        for o in (0, 4, 8, 12):
            self.reg(0x40 + o, 0 if o == 0 else 0x7F)
        self.reg(0x50, 0x1F).reg(0x60, 0).reg(0x70, 0).reg(0x80, 0x0F)
        return self.reg(0xA4, (4 << 3) | (1040 >> 8)).reg(0xA0, 1040 & 0xFF).reg(0x28, 0x10)

    def ssg_tone(self, level=15):
        """SSG channel A: 1,996,800 / 16 / 100 Hz."""
        return self.reg(0x00, 100).reg(0x01, 0).reg(0x07, 0x3E).reg(0x08, level)


def steady(r, f, t0, t1, against):
    p = r.power(f, t0, t1)
    return p > 100 * max(r.power(c, t0, t1) for c in against), "%.3g" % p


# Tones, the drum and the song's end.
g = S98().fm_tone().ssg_tone().sync(100)
g.reg(0x11, 0x3F).reg(0x18, 0xDF).reg(0x10, 0x01).sync(100).b += b"\xfd"
r = s.render("tones.s98", g.bytes())
s.check("tones: exit status 0", r.rc == 0, r.rc)
s.check("tones: ends 0.5 s after two seconds of data", 2.3 <= r.seconds() <= 4, "%.2f s" % r.seconds())
for f in (440, 1248):
    ok, p = steady(r, f, 0.25, 0.75, (700,))
    s.check("tones: %d Hz plays" % f, ok, p)
low = lambda t0, t1: sum(r.power(f, t0, t1) for f in (60, 80, 100, 120))
drum = low(1.0, 1.25) / max(1.0, low(0.5, 0.75))
s.check("tones: the bass drum strikes", drum > 4, "ratio %.3g" % drum)

# The sync period: 150 syncs of each.
lengths = {}
for num in (0, 16):
    r = s.render("period_%d.s98" % num, S98(num, 1000).fm_tone().sync(150).bytes() + b"\xfd")
    s.check("numerator %d: exit status 0" % num, r.rc == 0, r.rc)
    lengths[num] = r.seconds()
d = lengths[16] - lengths[0]
s.check("numerator 0 plays 10 ms a sync, 16 plays 16 ms", abs(d - 150 * 0.006) < 0.03, "%.3f s longer" % d)

# Waits: 50 of 0xFE 0x00 (100 syncs) and one of 0xFE 0xC6 (200 syncs) against 300 plain syncs.
w = S98().fm_tone()
w.b += b"\xfe\x00" * 50 + b"\xfe\xc6" + b"\xfd"
waits = s.render("waits.s98", w.bytes())
plain = s.render("plain.s98", S98().fm_tone().sync(300).bytes() + b"\xfd")
d = waits.seconds() - plain.seconds()
s.check("waits: as long as the syncs they stand for", waits.rc == 0 and abs(d) < 0.03, "%.3f s apart" % d)

# The SSG fades with the song: a loop of one second of SSG tone, /A 1.
g = S98().ssg_tone()
g.loop = g.here()
g.sync(100).b += b"\xfd"
r = s.render("ssg_fade.s98", g.bytes(), "/A", "1")
s.check("SSG fade: exit status 0", r.rc == 0, r.rc)
level = r.rms(0.2, 0.7)
t = 2.0
while t < r.seconds() and r.rms(t, t + 0.1) > 0.97 * level:
    t += 0.1
mid = r.rms(t + 1.0, t + 1.5)
s.check("SSG fade: the tone fades after the loop, step by step",
        t < r.seconds() - 2 and 0.05 * level < mid < 0.9 * level and r.rms(r.seconds() - 0.6, r.seconds() - 0.1) < mid,
        "steady %.0f, from %.1f s, then %.0f" % (level, t, mid))

# End marks: 0xF0 ends the data like 0xFD (the pre-scan makes it one); a loop at the last 0xFD.
e = S98().fm_tone().sync(100)
e.b += b"\xf0"
e.reg(0xA0, 0x40).sync(100).b += b"\xfd"
marked = s.render("disabled_end.s98", e.bytes())
short = s.render("end.s98", S98().fm_tone().sync(100).bytes() + b"\xfd")
d = marked.seconds() - short.seconds()
s.check("0xF0: the song ends there", marked.rc == 0 and abs(d) < 0.03, "%.3f s apart" % d)
g = S98().fm_tone().sync(100)
g.loop = g.here()
g.b += b"\xfd"
r = s.render("loop_at_end.s98", g.bytes(), "/A", "1", timeout=60)
s.check("a loop at the last 0xFD: the song still ends", r.rc == 0 and 0 < r.seconds() < 60, "status %d, %.2f s" % (r.rc, r.seconds()))
s.finish()
PY
