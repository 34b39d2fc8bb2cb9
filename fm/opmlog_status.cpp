// The status-window answers of the OPM register logs: the register-log lines of the CYM and MYM
// rows and the OPM mirror of a snapshot record (CYM, MYM, X1F); and the X1F row's markers.
#include <initializer_list>

#include "engine/player.h"
#include "fm/log_edit.h"
#include "fm/logframe.h"
#include "fm/opmlog.h"

namespace {

const char* OpmLogStatusLine(int32_t group, int32_t line, const SongWorkHead* snap) {
  static char text[kStatusLineChars + 1];
  if (group != kStatusGroupChannel || !snap) return kStatusBlankLine + 1;
  const auto* w = reinterpret_cast<const OpmLogWork*>(snap);
  StatusStreamValues v{};
  v.DataStart = w->DataStart;
  v.OwnLoopStart = LogSong.FindLoopStart;
  v.OwnLoopEnd = w->DataEnd;
  v.MarkA = LogSong.FindStart;
  v.MarkThird = LogSong.FindSplit;
  v.MarkB = LogSong.FindEnd;
  v.LoopInForce = LogSong.LoopAddr != kLogNoPos;
  v.LoopStart = v.LoopInForce ? LogSong.LoopAddr : w->DataStart;
  v.LoopEnd = w->DataEnd;
  v.StepA = LogStepA;
  v.StepB = LogStepB;
  v.StepTotal = LogStepTotal;
  v.OffsetState = LoopOffsetState;
  v.SearchMode = LoopSearchMode;
  v.Now = w->Cursor;
  StatusStreamText(v, line, text);
  return text;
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
