// The MDX row's status-window answers: the sequence bytes around each track's read position and
// the OPM mirror of a display snapshot.
#include "engine/player.h"
#include "fm/mdx.h"

namespace {
constexpr uint8_t kMdxEndMark = 0xF1;
constexpr int32_t kShownBefore = 8, kShownBytes = 16;
}  // namespace

// Read positions come from the snapshot and the bytes from the song image: a position near
// either end of the image shows FF for what lies outside it, and nothing outside is read.
int32_t MdxStatusTrackBytes(const SongWorkHead* snap, int32_t track, uint8_t bytes[16]) {
  const MdxSong& s = MdxSongInfo;
  if (!snap || !s.Image || track < 0 || track >= kMdxTracks || track >= s.TrackCount) return -1;
  const uint32_t start = s.TrackStart[track];
  const uint32_t pos = reinterpret_cast<const MdxWork*>(snap)->Cursor[track];
  if (start == kMdxNoPos || pos == kMdxNoPos) return -1;
  const int64_t len = s.Length;
  for (int32_t k = 0; k < kShownBytes; k++) {
    const int64_t at = static_cast<int64_t>(pos) - kShownBefore + k;
    bytes[k] = start != kMdxEndPos && at >= start && at < len ? s.Image[at] : 0xFF;
  }
  if (pos == kMdxEndPos) return 1;
  return static_cast<int64_t>(pos) + 1 < len && s.Image[pos] == kMdxEndMark && s.Image[pos + 1] == 0 ? 1 : 0;
}

const uint8_t* MdxStatusImage(const SongWorkHead* snap) {
  return snap ? reinterpret_cast<const MdxWork*>(snap)->OpmMirror : nullptr;
}
