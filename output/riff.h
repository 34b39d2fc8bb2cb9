// RIFF WAVE builders: the 44-byte header of every in-memory wave image (WaveImage), the INFO list
// and the one-loop "smpl" chunk, the loop-point match searches of the capture, and the two text
// forms the capture's INFO list uses. Pure functions on memory; no file access here.
//
// WaveImage header (all little-endian):
//   0 "RIFF"   4 u32 data + 36   8 "WAVE"   12 "fmt "   16 u32 16   20 u16 1 (PCM)
//   22 u16 channels   24 u32 rate   28 u32 rate*channels*2   32 u16 channels*2   34 u16 16
//   36 "data"  40 u32 data bytes; 16-bit PCM follows, stereo frames left first.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr int kWaveHeaderBytes = 44;
constexpr int kSmplChunkBytes = 68;      // "smpl", u32 60, fifteen u32 fields (one loop)
constexpr int kSmplBodyBytes = 60;
constexpr uint32_t kSmplPeriodNs = 22675;  // written whatever the rate
constexpr uint32_t kSmplUnityNote = 60;

// A WaveImage is a byte buffer: this header, then the samples.
using WaveImage = uint8_t;

struct WavInfoEntry {
  const char* Tag;   // four characters; an empty tag ends the array
  const char* Text;  // null counts as empty
};

void WavPut16(uint8_t* p, uint32_t v);
void WavPut32(uint8_t* p, uint32_t v);
uint32_t WavGet16(const uint8_t* p);
uint32_t WavGet32(const uint8_t* p);

// Fills the first 44 bytes of image.
void WavWriteHeader(WaveImage* image, uint32_t dataBytes, uint32_t rate, uint32_t channels);

// Builds a "LIST"/"INFO" chunk, one sub-chunk per entry (text and its zero byte, padded to an even
// length). Returns a malloc'd chunk (the caller frees it) and its byte size in *size; null on
// allocation failure.
uint8_t* WavBuildInfoList(const WavInfoEntry* entries, uint32_t* size);

// Fills a 68-byte smpl chunk with one forward endless loop over frames [start, end].
void WavFillSmpl(uint8_t* chunk, uint32_t loopStart, uint32_t loopEnd);

// Loop-point match over stereo frames (interleaved int16). Returns the index (>= 0) of the first
// frame within threshold of the reference on both channels, or minus the best left candidate's
// index when none matches. Only the sign of a slope counts.
using WavMatchFn = int32_t (*)(int32_t threshold, int32_t refLeft, int32_t refRight, int32_t count,
                               const int16_t* frames, int32_t slopeLeft, int32_t slopeRight);
// Every frame is a candidate.
int32_t WavMatchLevel(int32_t threshold, int32_t refLeft, int32_t refRight, int32_t count,
                      const int16_t* frames, int32_t slopeLeft, int32_t slopeRight);
// A frame is a candidate on a channel where the waveform crosses zero in the reference's direction:
// same slope sign, value on the other side of zero from the reference.
int32_t WavMatchCrossing(int32_t threshold, int32_t refLeft, int32_t refRight, int32_t count,
                         const int16_t* frames, int32_t slopeLeft, int32_t slopeRight);

// "Www Mmm dd hh:mm:ss yyyy\n" (25 characters and a zero) of a UTC time in seconds since 1970.
void WavFormatUtcTime(int64_t unixSeconds, char out[26]);
// Seconds as text: 31 significant digits in plain notation, trailing zeros after the point
// removed, the point kept ("183."). 0 when it does not fit outSize.
int WavFormatSeconds(double seconds, char* out, size_t outSize);
