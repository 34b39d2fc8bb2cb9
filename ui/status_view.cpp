// The status window's views and their diff caches.
#include "ui/status_view.h"

#include <cstring>

#include "engine/cfg.h"
#include "engine/playback.h"
#include "engine/seek.h"
#include "engine/songwork.h"
#include "ui/win_draw.h"

// Turns the playing song's state into rows of fixed-size character cells, and runs the same walk
// for two purposes. With draw false, fresh text is compared with StatusCache and differing cells
// are invalidated; with draw true, the text is drawn whatever the cache holds. Both passes leave
// the new text in the cache, so the next compare reports only later changes. The channel and
// register views share the Lines slots and the Mutes, and the row from CurrentPlayer decides which
// source feeds them.
StatusCacheRec StatusCache;

namespace {

constexpr char kHex[] = "0123456789abcdef";
constexpr int32_t kEndMarkShade = -35;
constexpr int32_t kLineChars = 32;
constexpr int32_t kGlobalGap = 4;  // pixels between the channel and the global lines

void InvalidateCell(const StatusCanvas& c, int32_t x, int32_t y) {
  c.Invalidate(c.Context, x, y, x + kStatusCellWidth, y + kStatusCellHeight);
}

// One line of cells: compare mode invalidates the cells that differ from the cache (all of them
// with whole set, and those of 0x80 and above with high set); both modes refresh the cache; draw
// mode draws the characters [from, to) in a colour.
struct LineCells {
  const StatusCanvas& Canvas;
  bool Draw;
  void Compare(char* cache, const char* text, int32_t count, int32_t x, int32_t y, bool whole, bool high) {
    for (int32_t k = 0; k < count; k++) {
      // The cast matters where char is signed: without it no byte would ever reach 0x80.
      const bool changed = whole || cache[k] != text[k] || (high && static_cast<uint8_t>(text[k]) >= 0x80);
      if (!Draw && changed) InvalidateCell(Canvas, x + kStatusCellWidth * k, y);
      cache[k] = text[k];
    }
  }
  void Put(const char* text, int32_t from, int32_t to, int32_t x, int32_t y, uint32_t colour) {
    if (!Draw || !Canvas.Text) return;
    // One character per call pins each glyph to its 6-pixel column, whatever advance the font has.
    for (int32_t k = from; k < to; k++) Canvas.Text(Canvas.Context, x + kStatusCellWidth * k, y, colour, text + k, 1);
  }
};

void SequenceView(const StatusCanvas& canvas, bool draw, const PlayerEntry& row, const SongWorkHead* snap) {
  LineCells cells{canvas, draw};
  int32_t y = kStatusTop;
  for (int32_t t = 0; t < kStatusTracks; t++) {
    uint8_t bytes[16];
    const int32_t state = row.StatusTrackBytes(snap, t, bytes);
    // A track with a negative state takes no line: y stays, and the next shown track moves up into
    // its place.
    if (state < 0) continue;
    char text[32];
    for (int32_t k = 0; k < 16; k++) {
      text[2 * k] = kHex[bytes[k] >> 4];
      text[2 * k + 1] = kHex[bytes[k] & 15];
    }
    const bool muted = ChannelMuteFlags[t] != 0;
    // Bit 1 is set for state 1 and bit 0 for a mute, giving 0 to 3; the 0xFF left by a reset
    // matches none of them, so the first compare takes the whole line.
    const uint8_t attr = static_cast<uint8_t>((state == 1 ? 2 : 0) | (muted ? 1 : 0));
    // A colour change leaves the text equal, so a differing attribute has to force all 32 cells.
    cells.Compare(StatusCache.Sequence[t], text, 32, kStatusLeft, y, StatusCache.SequenceAttr[t] != attr, false);
    StatusCache.SequenceAttr[t] = attr;
    uint32_t before, after;
    StatusSequenceColours(muted, state == 1, &before, &after);
    // Two digits per byte: characters 0 to 15 are the first eight bytes, 16 to 31 the last eight.
    cells.Put(text, 0, 16, kStatusLeft, y, before);
    cells.Put(text, 16, 32, kStatusLeft, y, after);
    y += kStatusLineStep;
  }
}

// Lines of the row's provider into line cache slots [first, first + count).
void ProviderLines(const StatusCanvas& canvas, bool draw, const PlayerEntry& row, const SongWorkHead* snap,
                   int32_t group, int32_t first, int32_t count, int32_t y, int32_t chars) {
  LineCells cells{canvas, draw};
  const bool stream = row.StatusStreamForm;
  // At least 1, because it divides below.
  const int32_t perChannel = row.StatusLinesPerChannel > 0 ? row.StatusLinesPerChannel : 1;
  for (int32_t i = 0; i < count; i++, y += kStatusLineStep) {
    const char* text = row.StatusLine(group, i, snap);
    char line[40];
    // The blanks overwrite what a longer earlier line left behind, and a null text becomes an
    // empty line. No NUL is kept, since cells are handled by count.
    std::memset(line, ' ', sizeof line);
    if (text) {
      const size_t n = std::strlen(text);
      std::memcpy(line, text, n < static_cast<size_t>(chars) ? n : static_cast<size_t>(chars));
    }
    // first + i must stay below 16, and chars within the 40 bytes of a slot.
    char* cache = StatusCache.Lines[first + i];
    if (stream) {
      cells.Compare(cache, line, chars, kStatusLeft, y, false, true);
      cells.Put(line, 0, chars, kStatusLeft, y, kStatusStreamColour);
      continue;
    }
    if (group == kStatusGroupGlobal) {
      cells.Compare(cache, line, chars, kStatusLeft, y, false, false);
      cells.Put(line, 0, chars, kStatusLeft, y, kStatusGlobalColour);
      continue;
    }
    const int32_t channel = group == kStatusGroupChannel ? i / perChannel : i;
    const uint8_t muted = ChannelMuteFlags[channel] != 0;
    const bool remembered = StatusCache.Mutes[channel & 15] == muted;
    cells.Compare(cache, line, chars, kStatusLeft, y, !remembered, false);
    if (group == kStatusGroupRegister) {
      // a muted channel's register line: its first 20 characters in the mute colour
      const int32_t split = muted ? 20 : 0;
      cells.Put(line, 0, split, kStatusLeft, y, kStatusMutedColour);
      cells.Put(line, split, chars, kStatusLeft, y, kStatusLineColour);
    } else {
      cells.Put(line, 0, chars, kStatusLeft, y, muted ? kStatusMutedColour : kStatusLineColour);
    }
    // Compare mode never records a mute, so a changed one keeps invalidating the channel's lines
    // until a draw pass has shown it. Waiting for the channel's last line lets its earlier lines
    // see the same old value.
    if (draw && (i + 1) % perChannel == 0) StatusCache.Mutes[channel & 15] = muted;
  }
}

bool HasSong() { return SongHasTitle() && SongWork; }

}  // namespace

// The zeroed text differs from any hex digit or blank, so the first compare finds those cells
// changed.
void StatusCacheReset() {
  std::memset(StatusCache.Registers, 0xFF, sizeof StatusCache.Registers);
  std::memset(StatusCache.Sequence, 0, sizeof StatusCache.Sequence);
  std::memset(StatusCache.SequenceAttr, 0xFF, sizeof StatusCache.SequenceAttr);
  std::memset(StatusCache.Lines, 0, sizeof StatusCache.Lines);
  std::memset(StatusCache.LineAttr, 0xFF, sizeof StatusCache.LineAttr);
  std::memset(StatusCache.Volume, 0, sizeof StatusCache.Volume);
  std::memset(StatusCache.Mutes, 0, sizeof StatusCache.Mutes);
}

void StatusSequenceColours(bool muted, bool atEnd, uint32_t* before, uint32_t* after) {
  // Red and green take the full shade and blue half of it, rounded towards zero: -35 and -17. An
  // unmuted "before" colour of 140, 150, 160 thus becomes 105, 115, 143.
  const int32_t d = atEnd ? kEndMarkShade : 0, h = d / 2;
  if (muted) {
    *before = WinRgb(d + 140, d + 70, h + 80);
    *after = WinRgb(d + 210, d + 110, h + 110);
  } else {
    *before = WinRgb(d + 140, d + 150, h + 160);
    *after = WinRgb(d + 210, d + 210, h + 210);
  }
}

void StatusChannelView(const StatusCanvas& canvas, bool draw) {
  if (!HasSong()) return;
  const PlayerEntry& row = CurrentPlayer();
  const SongWorkHead* snap = SeqStatusSelectSnapshot();
  // Track bytes win over status lines; a row with neither draws nothing.
  if (row.StatusTrackBytes) {
    SequenceView(canvas, draw, row, snap);
  } else if (row.StatusLine) {
    ProviderLines(canvas, draw, row, snap, kStatusGroupChannel, 0, 8, kStatusTop, kLineChars);
    // Global lines use slots 8 to 15, behind the eight channel lines, and start at y = 8 + 64 + 4
    // = 76. The stream form has none.
    if (!row.StatusStreamForm)
      ProviderLines(canvas, draw, row, snap, kStatusGroupGlobal, 8, 8, kStatusTop + 8 * kStatusLineStep + kGlobalGap,
                  kLineChars);
  }
}

void StatusRegisterView(const StatusCanvas& canvas, bool draw) {
  if (!HasSong()) return;
  const PlayerEntry& row = CurrentPlayer();
  const SongWorkHead* snap = SeqStatusSelectSnapshot();
  if (row.StatusLine && row.StatusRegisterLines > 0) {
    // Capped at the 16 slots of the line cache.
    const int32_t n = row.StatusRegisterLines < 16 ? row.StatusRegisterLines : 16;
    ProviderLines(canvas, draw, row, snap, kStatusGroupRegister, 0, n, kStatusTop, kStatusRegisterChars);
    return;
  }
  if (!row.StatusImage) return;
  static const uint8_t kZeros[256] = {};
  const uint8_t* image = row.StatusImage(snap);
  // The dump always walks 256 bytes, so a missing image is replaced by zeros, as is the live
  // SongWork unless DLLInttype is 2.
  if (!image || (snap == SongWork && DLLInttype != 2)) image = kZeros;
  LineCells cells{canvas, draw};
  for (int32_t block = 0; block < 2; block++) {
    // Sixteen cells from x = 8 end at 104, so 110 leaves one blank column between the blocks.
    const int32_t x = block == 0 ? kStatusLeft : 110;
    for (int32_t r = 0; r < 16; r++) {
      const int32_t y = kStatusTop + kStatusLineStep * r;
      const int32_t at = block * 128 + r * 8;
      char text[16], cache[16];
      for (int32_t k = 0; k < 8; k++) {
        const uint8_t v = image[at + k], old = StatusCache.Registers[at + k];
        text[2 * k] = kHex[v >> 4];
        text[2 * k + 1] = kHex[v & 15];
        // The old byte is spelled out too, so that digits are compared singly: 3c to 3d
        // invalidates only the second cell.
        cache[2 * k] = kHex[old >> 4];
        cache[2 * k + 1] = kHex[old & 15];
        // Stored here because Compare refreshes only the local digit copy.
        StatusCache.Registers[at + k] = v;
      }
      cells.Compare(cache, text, 16, x, y, false, false);
      cells.Put(text, 0, 16, x, y, kStatusDumpColour[block]);
    }
  }
}

void StatusVolumeText(double volume, bool normalising, char out[kStatusVolumeChars]) {
  // Works in hundredths, cut rather than rounded, and keeps four digits: 12.5 gives 1250 and
  // "12.50", 123.5 gives 2350 and "23.50". The remainder keeps the sign, hence the clamp that
  // follows. The six characters carry no NUL.
  int64_t v = static_cast<int64_t>(volume * 100) % 10000;
  if (v < 0) v = 0;
  out[0] = v / 1000 ? static_cast<char>('0' + v / 1000) : ' ';
  out[1] = static_cast<char>('0' + v % 1000 / 100);
  out[2] = '.';
  out[3] = static_cast<char>('0' + v % 100 / 10);
  out[4] = static_cast<char>('0' + v % 10);
  out[5] = normalising ? 'G' : ' ';
}

void StatusVolumeView(const StatusCanvas& canvas, bool draw, int32_t x, int32_t y) {
  const PlayerEntry& row = CurrentPlayer();
  char text[kStatusVolumeChars];
  // A row without a NormaliseOn pointer counts as not normalising.
  StatusVolumeText(OutVolumeLeft, row.NormaliseOn && *row.NormaliseOn, text);
  LineCells cells{canvas, draw};
  cells.Compare(StatusCache.Volume, text, kStatusVolumeChars, x, y, false, false);
  cells.Put(text, 0, kStatusVolumeChars, x, y, kStatusVolumeColour);
}
