// What a player uses of the engine, and the row of the player table it fills in return. Players
// include this header (and songwork.h for the work record); the engine reaches a player only
// through its row. See docs/players.md.
#pragma once
#include <cstdint>

#include "engine/songwork.h"
#include "engine/status_lines.h"
#include "korvel/types.h"

// ---- engine services for players ----
// Bit 0 set while no seek is in progress: players write key and pan registers only then.
extern volatile uint32_t LiveFlag;
// Takes the seek copy of the current 6-second slot from the live SongWork (after each tick and
// once at the player's init).
void SeekTakeSnapshot();

struct LoopedSongSource;

// ---- the player table ----
// One stretch of a register image re-sent after a seek restore, in write order.
struct ImageResend {
  uint16_t First, Last;  // register numbers, both included (0x1xx: second port)
  uint8_t Mask;          // ANDed into the image byte (0x3F clears pan bits)
  bool OneIfSet;         // for ChipFamily 2 and 4 only: each non-zero byte is written as 1
};

// A chip whose register image a song keeps: the image's size, the chip's write path, what a
// seek re-sends from the image and where the pan registers lie.
struct ChipImageKind {
  uint32_t Size;                        // image bytes (a second port follows the first)
  void (*Write)(int32_t reg, int32_t data);
  const ImageResend* Resend;
  uint32_t ResendCount;
  uint16_t Pan[8];                      // pan registers, by channel
  uint32_t PanCount;
};
// The chip kinds, in the order the seek lists its re-sends.
extern const ChipImageKind kOpmImage;   // YM2151: 256 bytes
extern const ChipImageKind kOpnImage;   // YM2612/YM2608: 512 bytes, port 0 then port 1

// Loop and pass facts of the playing song (capture, mailbox). Times are 100 ns; -1 never.
struct PlayerSongFacts {
  int64_t LoopReachedTime;  // song time when the loop point was first reached
  int64_t FadeStartTime;    // song time when the fade started
  int64_t PassLength;       // one pass (the loop end)
  int64_t FadeLead;         // fade lead time
  uint8_t Pcm8Mode;         // the song plays PCM8 voices
  const uint8_t* SmplBody;  // a sampled song's own loop chunk body, for the capture; null none
  uint32_t SmplSize;
  uint8_t HasLoop = 0;      // the song has a loop point (the main window's loop mark)
  int32_t Channels = 0;          // channel count of the song information
  uint32_t LoopReachedTick = 0;  // tick count when the loop point was reached
  uint32_t LoopTick = 0;         // the pre-scan's loop tick
};

// The loop editing of a register log from the key commands: store a marker (0 A, 1 B, 2 the
// third) at the read position; clear the loop (Shift: also the markers); move the loop start and
// end by whole ticks; search the loop between the markers (masked: the significance mask).
struct LogEditOps {
  void (*Store)(int32_t marker);
  void (*ClearLog)(bool shift);
  void (*Step)(int32_t startTicks, int32_t endTicks);
  void (*LoopSearch)(int32_t masked);
};

// One row per song type. A row without Open cannot be loaded; any other slot left empty means
// the type has no such thing, and the engine does the same for every type.
struct PlayerEntry {
  int (*Open)(uint8_t* image, uint32_t length);  // song load (writable image): 1 ok, 0 not playable
  void (*Init)();                                      // playback start: sets up the SongWork
  int (*Tick)();                                       // one tick: 1 playing, 0 song end
  void (*Stop)();                                      // playback stop: closes the player
  // The title text and the bytes readable at it; null while no song is set up.
  const char* (*Title)(uint32_t* size);
  // The loop and pass facts (called only while the song has a title).
  void (*Facts)(PlayerSongFacts* facts);
  // The register image of the live record (seek copies restore it) and its chip.
  const uint8_t* (*Image)();
  const ChipImageKind* ImageKind;
  void (*SeekKeyOff)();     // after a backward restore: key-off of what the record has released
  void (*SeekRekey)();      // after a backward seek's replay: key-on of what the record holds on
  void (*RefreshTimers)();  // rewrites the chip timers (after a seek, position request, pause)
  void (*PauseMixer)(bool silence);  // besides the pans: mutes the tone mixer on pause
  const uint8_t* SongFade;  // set while the fade is the song's own: seek copies keep it
  const int32_t* TimerSetting;  // tick rate (mHz) when the init sets no tick period
  bool LogTiming;           // ticks from the sequencer only: no write-timed render, /Y36 on
  int8_t ChipHook;          // the ChipHookTable entry the write-timed render hooks; -1 none
  // A player without a register image: held while a seek runs it (true) and let go (false);
  // silenced by the seek's re-send; its outputs put back after a seek's replay.
  void (*SeekHold)(bool hold) = nullptr;
  void (*SeekSilence)() = nullptr;
  void (*SeekEnd)() = nullptr;
  // Around a seek's silent replay: true before the first tick, false after the last.
  void (*SeekQuiet)(bool quiet) = nullptr;
  // Songs inside one file: (count - 1) << 16 | current index, and a change of song (the
  // mailbox's song command); an index past the last song changes nothing.
  int32_t (*SubsongInfo)() = nullptr;
  int32_t (*SubsongSelect)(int32_t index) = nullptr;
  // The song's title is the file name of its path (sample streams that carry no title of their own).
  bool TitleFromPath = false;
  // Writes one channel's mute state to the song's chip or player (channels the song lacks are
  // ignored); an unmuting pan write is made only while playing.
  void (*ApplyMute)(int32_t channel, bool muted, bool playing) = nullptr;
  bool MuteKeyNine = false;  // number key 9 mutes too
  // The player's own keys of the main window (SPC: D, E, L, N, T and W, with Shift held or not);
  // rows without it take L as the loop search.
  void (*Key)(int32_t vk, bool shift) = nullptr;
  // The song written back with its loop (the status window's key W): fills the source and returns
  // 1 when the player has a file to write; 0 when it has none (SPC arms its own snapshot here).
  int (*LoopedSong)(LoopedSongSource* src) = nullptr;
  // The status window. StatusLine gives the channel view's lines: 8 channel lines
  // (StatusLinesPerChannel of them per channel) and 8 global lines, or with StatusStreamForm the
  // 8 register-log lines of group 0; with StatusRegisterLines its register lines replace the
  // register dump. StatusImage: the 256-byte register image of a snapshot record, for the dump.
  StatusLineFn StatusLine = nullptr;
  bool StatusStreamForm = false;
  uint8_t StatusLinesPerChannel = 1;
  uint8_t StatusRegisterLines = 0;
  const uint8_t* (*StatusImage)(const SongWorkHead* snap) = nullptr;
  // The sequence view: the 16 bytes from 8 before a track's read position in a snapshot record
  // (FF outside the track's data and the song image); -1 the track shows no line, 1 its read
  // position is at the end mark, else 0.
  int32_t (*StatusTrackBytes)(const SongWorkHead* snap, int32_t track, uint8_t bytes[16]) = nullptr;
  // The volume field marks the player's level normalisation with "G" while NormaliseOn is set.
  const int32_t* NormaliseOn = nullptr;
  // Register logs: the loop editing of the key commands (Step and LoopSearch may be null).
  const LogEditOps* LogEdit = nullptr;
  // The mailbox's channel mask applies to the song's channels.
  bool ChannelMask = false;
  // The published output block holds the song's samples only with DLLInttype 1.
  bool BlockNeedsInternal = false;
  // At playback stop, after the register log has closed: lets go of what the log's close read.
  void (*LogClosed)() = nullptr;
  // Song-status records (mailbox, sequence-status area): kStatusPerChannel one per channel, 8
  // voice records, kStatusRegisterLog none (a register log), 0 none; each record fills 256 bytes
  // from a display snapshot (the register image is StatusImage above).
  int8_t StatusRecords = 0;
  void (*StatusRecord)(int32_t* record, const SongWorkHead* snapshot, int32_t index) = nullptr;
};
constexpr int8_t kStatusPerChannel = -1, kStatusRegisterLog = -2;
extern PlayerEntry PlayerTable[kSongTypeCount];
