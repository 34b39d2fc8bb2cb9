// The status-window answers of the OPM register logs: the register-log lines of the CYM and MYM
// rows (shared with the OPN logs) and the OPM mirror of a snapshot record (CYM, MYM, X1F); and the
// X1F row's markers.
#include <initializer_list>

#include "engine/player.h"
#include "fm/log_edit.h"
#include "fm/logframe.h"
#include "fm/opmlog.h"

const char* LogStreamStatusLine(int32_t line, uint32_t dataStart, uint32_t dataEnd, uint32_t cursor) {
  static char text[kStatusLineChars + 1];
  StatusStreamValues v{};
  v.DataStart = dataStart;
  v.OwnLoopStart = LogSong.FindLoopStart;
  v.OwnLoopEnd = dataEnd;
  v.MarkA = LogSong.FindStart;
  v.MarkThird = LogSong.FindSplit;
  v.MarkB = LogSong.FindEnd;
  v.LoopInForce = LogSong.LoopAddr != kLogNoPos;
  v.LoopStart = v.LoopInForce ? LogSong.LoopAddr : dataStart;
  v.LoopEnd = dataEnd;
  v.StepA = LogStepA;
  v.StepB = LogStepB;
  v.StepTotal = LogStepTotal;
  v.OffsetState = LoopOffsetState;
  v.SearchMode = LoopSearchMode;
  v.Now = cursor;
  StatusStreamText(v, line, text);
  return text;
}

namespace {

const char* OpmLogStatusLine(int32_t group, int32_t line, const SongWorkHead* snap) {
  if (group != kStatusGroupChannel || !snap) return kStatusBlankLine + 1;
  const auto* w = reinterpret_cast<const OpmLogWork*>(snap);
  return LogStreamStatusLine(line, w->DataStart, w->DataEnd, w->Cursor);
}

const uint8_t* OpmLogStatusImage(const SongWorkHead* snap) {
  return snap ? reinterpret_cast<const OpmLogWork*>(snap)->Log.Mirror : nullptr;
}

}  // namespace

void OpmLogStatusRegister() {
  for (int32_t type : {kSongCym, kSongMym}) {
    PlayerTable[type].StatusLine = OpmLogStatusLine;
    PlayerTable[type].StatusStreamForm = true;
  }
  for (int32_t type : {kSongCym, kSongMym, kSongX1f}) PlayerTable[type].StatusImage = OpmLogStatusImage;
  PlayerTable[kSongX1f].LogEdit = &kX1fLogEdit;
}
