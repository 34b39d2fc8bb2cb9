// The GYM and S98 rows' pan mutes and loop editing (see opnlog_edit.h). A GYM loop is a frame
// index after a tick step in a "GYMX" log, else a byte offset from the data start; an S98 loop is
// the header's offset from the file start, and its pre-scan keeps an edited data end only when
// the re-scan flag asks for it.
#include "fm/opnlog_edit.h"

#include "engine/status_lines.h"
#include "fm/gym_work.h"
#include "fm/log_edit.h"
#include "fm/logframe.h"
#include "fm/s98_work.h"

namespace {

constexpr uint32_t kOwnLoopFlag = 0x10;  // GYM and S98: the header gives a loop
constexpr int32_t kGymByFrame = 0, kGymByOffset = 1;
constexpr int32_t kPanBits = 0xC0;

template <typename Work>
Work* Live() {
  return SongWork && SongWorkSize == sizeof(Work) ? reinterpret_cast<Work*>(SongWork) : nullptr;
}
template <typename Work>
uint32_t* Field(uint32_t Work::*field) {
  Work* w = Live<Work>();
  return w ? &(w->*field) : nullptr;
}

uint32_t Le32(const uint8_t* p) {
  return p[0] | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

// A tick index only where a "GYMX" header can say it; a log without a header keeps byte offsets.
int64_t GymLoopField(uint32_t pos, int64_t tick) {
  int32_t& mode = GymLoopModeRef();
  const bool byFrame = tick >= 0 && mode >= 0;
  if (mode >= 0) mode = byFrame ? kGymByFrame : kGymByOffset;
  LoopOffsetState = byFrame ? kGymByFrame : kGymByOffset;
  const uint32_t* start = Field(&GymWork::DataStart);
  return byFrame ? tick : static_cast<int64_t>(pos) - (start ? *start : 0);
}

// The header's own loop value and its kind, as the file gives them.
void GymRestoreOwnLoop() {
  uint32_t size = 0;
  const uint8_t* image = GymSongImage(&size);
  if (!image || size < kGymHeaderBytes) return;
  GymLoopModeRef() = image[0] == 'G' ? kGymByFrame : kGymByOffset;
  LoopOffsetState = GymLoopModeRef();
  LogSong.LoopValue = Le32(image + kGymLoopPos);
}

const LogEditSource kGymSource = {
    GymSongImage,
    [] { return Field(&GymWork::DataStart); },
    [] { return Field(&GymWork::DataEnd); },
    [] { return Field(&GymWork::Cursor); },
    GymPrescan,
    kLogRecordsGym,
    kOwnLoopFlag,
    GymLoopField,
    GymRestoreOwnLoop,
    false,
};

const LogEditSource kS98Source = {
    S98SongImage,
    [] { return Field(&S98Work::DataStart); },
    [] { return Field(&S98Work::DataEnd); },
    [] { return Field(&S98Work::Cursor); },
    S98Prescan,
    kLogRecordsGym,  // not walked: S98 loops take no tick steps
    kOwnLoopFlag,
    [](uint32_t pos, int64_t) { return static_cast<int64_t>(pos); },
    nullptr,
    true,
};

}  // namespace

void OpnLogPanMute(const OpnLogState& st, int32_t n, bool muted, bool playing) {
  if (n < 0 || n >= 6 || (!muted && !playing)) return;
  const int32_t reg = kOpnRegPan + n % 3 + kOpnPort1 * (n / 3);
  const int32_t value = muted ? st.Mirror[reg] & ~kPanBits : st.Mirror[reg];
  if (OpnLogRegWriteFn) OpnLogRegWriteFn(0, reg, value);
  if (OpnLogMonitorFn) OpnLogMonitorFn(reg, value);
}

const LogEditOps kGymLogEdit = {
    [](int32_t m) { LogEditStore(kGymSource, m); },
    [](bool shift) { LogEditClear(kGymSource, shift); },
    [](int32_t a, int32_t b) { LogEditStep(kGymSource, a, b); },
    [](int32_t masked) { LogEditLoopSearch(kGymSource, masked); },
};

const LogEditOps kS98LogEdit = {
    [](int32_t m) { LogEditStore(kS98Source, m); },
    [](bool shift) { LogEditClear(kS98Source, shift); },
    nullptr,
    [](int32_t masked) { LogEditLoopSearch(kS98Source, masked); },
};
