// Fuzz target of the mailbox: a 64 KB page that another process wrote, answered by an engine
// playing a small MDX song. The first input byte gives the request state (1-39; 0 makes 6) and
// with its top bit every extra mailbox enabled; the rest is the command list (the list's 65340
// bytes at most, zeros after it). Extra mailboxes live on the heap, the
// load command answers from the input, and one that restarts the engine moves the main mailbox to
// a second page.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/cfg.h"
#include "engine/mbox.h"
#include "engine/play.h"
#include "engine/player.h"
#include "engine/songwork.h"
#include "engine/tick.h"
#include "fm/mdx.h"
#include "fm/mdx_lfo.h"
#include "fm/mdx_status.h"
#include "fm/opm_route.h"
#include "output/snd_engine.h"

namespace {

void DropWrite(int32_t, int32_t) {}
int HasTitle() { return MdxSongInfo.Title != nullptr; }

// "t" CR LF 1A, no PDX name; the voice table at 10, one track at 4: voice 0, a note, the end.
std::vector<uint8_t> Song() {
  std::vector<uint8_t> s = {'t', 0x0D, 0x0A, 0x1A, 0x00, 0x00, 0x0A, 0x00, 0x04,
                            0xFD, 0x00, 0x8A, 0x30, 0xF1, 0x00};
  s.push_back(0);  // voice 0: number, FB/CON, slot mask, 24 operator bytes
  s.push_back(0x3A);
  s.push_back(0x0F);
  s.resize(s.size() + 24, 0x1F);
  return s;
}
std::vector<uint8_t> SongImage = Song();

std::vector<uint8_t> Pages[2];
int Main;
int32_t ReloadAnswer;
uint32_t Generation;  // a restart maps the main mailbox anew
MboxMainMapping MainPage() { return {Pages[Main].data(), Generation, false}; }
int Reload(char*) {
  if (ReloadAnswer == -2) {
    Main ^= 1;
    Generation++;
  }
  return ReloadAnswer;
}

uint8_t* MapOnHeap(const char* name, void** mapping) {
  if (name[0] == 's') return nullptr;  // a mapping too small to hold a mailbox
  auto* v = new std::vector<uint8_t>(kMboxSize);
  *mapping = v;
  return v->data();
}
void UnmapHeap(uint8_t*, void* mapping) { delete static_cast<std::vector<uint8_t>*>(mapping); }

uint8_t Block[4096];

bool Setup() {
  SongWorkSetSeekMinutes(kSongMdx, 0);
  if (!SongWorkAlloc(kSongMdx)) return false;
  OpmWriteFn = DropWrite;
  MdxLfoInstall();
  MdxStatusRegister();
  SongType = kSongMdx;
  LiveFlag = 1;
  MdxFlags = 55;
  if (!MdxOpen(SongImage.data(), static_cast<uint32_t>(SongImage.size()))) return false;
  MdxInit();
  SongHasTitleFn = HasTitle;
  MboxMainViewFn = MainPage;
  MboxReloadFn = Reload;
  MboxMapExtraFn = MapOnHeap;
  MboxUnmapExtraFn = UnmapHeap;
  DLLLtype = 2;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = Setup();
  if (!ready) return 0;
  if (size == 0) return 0;
  const size_t n = size - 1 < kMboxListSize ? size - 1 : kMboxListSize;
  int32_t state = data[0] & 0x7F;
  state = state == 0 ? 6 : state % 40;
  const int32_t enable = data[0] >> 7;
  for (auto& p : Pages) {
    p.assign(kMboxSize, 0);
    std::memcpy(p.data() + kMboxList, data + 1, n);
    std::memcpy(p.data() + kMboxState, &state, 4);
    for (int k = 0; k < kMboxExtraCount; k++) std::memcpy(p.data() + kMboxEnable + 4 * k, &enable, 4);
  }
  Main = 0;
  const int32_t answers[] = {0, 1, 2, -2};
  ReloadAnswer = answers[size & 3];
  DLLInttype = size & 4 ? 1 : 0;
  SndBlockPtr = Block;
  SndBlockBytes = sizeof Block;
  std::memset(MailboxRequestFlags, 0, sizeof MailboxRequestFlags);
  MboxProcess(Pages[0].data(), 1);
  // A request through an extra mailbox that the list opened.
  for (auto& x : MboxExtras)
    if (x.View) {
      std::memcpy(x.View + kMboxList, data + 1, n);
      std::memcpy(x.View + kMboxState, &state, 4);
      MboxProcess(x.View, 1);
      break;
    }
  for (int k = 0; k < kMboxExtraCount; k++) MboxCloseExtra(k);
  TickStep.store(1);
  if (SongWork) SongWork->FadeRate = 0;
  return 0;
}
