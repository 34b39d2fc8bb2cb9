// The status-window answers of the OPN register logs (GYM, S98): the register-log lines of the
// channel view and a 256-byte register image of a snapshot record.
#include <cstring>

#include "engine/player.h"
#include "fm/gym_work.h"
#include "fm/opnlog.h"
#include "fm/s98_work.h"

namespace {

template <class Work>
const char* StreamLine(int32_t group, int32_t line, const SongWorkHead* snap) {
  if (group != kStatusGroupChannel || !snap) return kStatusBlankLine + 1;
  const auto* w = reinterpret_cast<const Work*>(snap);
  return LogStreamStatusLine(line, w->DataStart, w->DataEnd, w->Cursor);
}

// The dump's two blocks of 128 bytes: port 0, then port 1, each from register 0x40 on (levels,
// envelopes, frequencies, algorithms and pans: the registers a log keeps moving).
constexpr int32_t kImageFirstReg = 0x40;

template <class Work>
const uint8_t* RegisterImage(const SongWorkHead* snap) {
  static uint8_t image[256];
  if (!snap) return nullptr;
  const uint8_t* m = reinterpret_cast<const Work*>(snap)->Log.Mirror;
  std::memcpy(image, m + kImageFirstReg, 128);
  std::memcpy(image + 128, m + kOpnPort1 + kImageFirstReg, 128);
  return image;
}

template <class Work>
void Register(int32_t type) {
  PlayerTable[type].StatusLine = StreamLine<Work>;
  PlayerTable[type].StatusStreamForm = true;
  PlayerTable[type].StatusImage = RegisterImage<Work>;
}

}  // namespace

void OpnLogStatusRegister() {
  Register<GymWork>(kSongGym);
  Register<S98Work>(kSongS98);
}
