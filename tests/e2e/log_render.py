# The render-and-analyse half of the register-log end-to-end scripts: writes a song made by the
# script, renders it with korvel.exe to a file in stream timing, and reads the file back; tone
# power (Goertzel) and level over stretches of it; checks collected and reported at the end.
import math
import os
import struct
import subprocess
import sys
import wave


def win(path):
    return "Z:" + path.replace("/", "\\")


class Render:
    """One render: exit status, rate, frame count and the left and right samples."""

    def __init__(self, rc, rate=44100, left=(), right=()):
        self.rc, self.rate, self.left, self.right = rc, rate, list(left), list(right)
        self.n = len(self.left)

    def seconds(self):
        return self.n / self.rate

    def part(self, t0, t1, side="left"):
        x = self.left if side == "left" else self.right
        return x[max(0, int(t0 * self.rate)):max(0, int(t1 * self.rate))]

    def power(self, f, t0, t1, side="left"):
        return power(f, self.part(t0, t1, side), self.rate)

    def rms(self, t0, t1, side="left"):
        x = self.part(t0, t1, side)
        return math.sqrt(sum(v * v for v in x) / len(x)) if x else 0.0


def power(f, x, rate):
    k = 2 * math.cos(2 * math.pi * f / rate)
    s1 = s2 = 0.0
    for v in x:
        s1, s2 = v + k * s1 - s2, s1
    return s1 * s1 + s2 * s2 - k * s1 * s2


class Session:
    """The wine runner, the binaries and a work folder; renders and checks."""

    def __init__(self, argv):
        self.run, self.bin, self.work = argv[1], argv[2], argv[3]
        os.makedirs(self.work, exist_ok=True)
        self.failed = []

    def render(self, name, song, *switches, timeout=120):
        path = os.path.join(self.work, name)
        out = path + ".wav"
        with open(path, "wb") as f:
            f.write(bytes(song))
        if os.path.exists(out):
            os.remove(out)
        cmd = [self.run, os.path.join(self.bin, "korvel.exe"), "/S", "0x80", "/O", win(out), "0"]
        cmd += list(switches) + [win(path)]
        try:
            rc = subprocess.run(cmd, timeout=timeout).returncode
        except subprocess.TimeoutExpired:
            return Render(-1)
        try:
            w = wave.open(out)
        except Exception:
            return Render(rc if rc else -2)
        rate, n, ch = w.getframerate(), w.getnframes(), w.getnchannels()
        data = struct.unpack("<%dh" % (n * ch), w.readframes(n))
        return Render(rc, rate, data[0::ch], data[ch - 1::ch])

    def check(self, what, ok, detail=""):
        print("%s: %s%s" % ("ok" if ok else "FAILED", what, " (%s)" % detail if detail else ""))
        if not ok:
            self.failed.append(what)

    def finish(self):
        if self.failed:
            print("FAILED: " + "; ".join(self.failed))
        sys.exit(1 if self.failed else 0)
