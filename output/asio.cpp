// The ASIO back-end's platform-free pieces (see asio.h).
#include "output/asio.h"

#include <cstring>

#include "standins/asiohost/asio_host.h"

// Answers the driver's questions and turns a buffer switch into pulls from the engine's FIFO,
// without any Windows call. In a switch, AsioConvertTime first reduces the driver's time record to
// plain doubles, then AsioFillOutputs fills one half buffer per output. PullOf and
// AsioSilenceBytes both go by the sample type and so decide between stream audio and zeros.
int32_t AsioMessageAnswer(int32_t selector, int32_t value) {
  switch (selector) {
    case kAsioSelectorSupported:
      return value == kAsioEngineVersion || value == kAsioResetRequest ||
             (value >= kAsioResyncRequest && value <= kAsioMmcCommand);
    case kAsioEngineVersion: return 2;
    case kAsioResetRequest:
    case kAsioResyncRequest:
    case kAsioLatenciesChanged:
    case kAsioSupportsTimeInfo: return 1;
    default: return 0;
  }
}

// A type not listed gives 0, so AsioFillOutputs leaves that output's buffer untouched.
uint32_t AsioSilenceBytes(int32_t type, uint32_t frames) {
  switch (type) {
    case kAsioInt16Lsb: case kAsioInt16Msb: return 2 * frames;
    case kAsioInt24Lsb: case kAsioInt24Msb: return 3 * frames;
    case kAsioInt32Lsb: case kAsioInt32Msb: case kAsioFloat32Msb: case kAsioFloat32Lsb:
    case 8: case 9: case 10: case 11: case 24: case 25: case 26: case 27: return 4 * frames;
    case kAsioFloat64Msb: case kAsioFloat64Lsb: return 8 * frames;
    default: return 0;
  }
}

// Hi = 1 and Lo = 5 give 4294967301.
double AsioHalvesToDouble(AsioHalves h) { return h.Hi * 4294967296.0 + h.Lo; }

// The count is capped first because the caller's list holds only kAsioMaxDrivers entries. With 3
// drivers, index 1 gives 1, while 7 and -5 both give 2.
int AsioPickDriver(int count, int32_t driverIndex) {
  if (count > kAsioMaxDrivers) count = kAsioMaxDrivers;
  if (count <= 0) return -1;
  if (driverIndex == -1) return 0;
  return driverIndex >= 0 && driverIndex < count ? driverIndex : count - 1;
}

AsioSwitchTime AsioConvertTime(const AsioTime& t) {
  AsioSwitchTime s{};
  if (t.TimeInfo.Flags & kAsioSamplePositionValid) s.SamplePosition = AsioHalvesToDouble(t.TimeInfo.SamplePosition);
  if (t.TimeInfo.Flags & kAsioSystemTimeValid) s.SystemTime = AsioHalvesToDouble(t.TimeInfo.SystemTime);
  if (t.TimeCode.Flags & kAsioTimeCodeValid) s.TimeCode = AsioHalvesToDouble(t.TimeCode.Samples);
  return s;
}

namespace {

FifoPullFn PullOf(int32_t type) {
  switch (type) {
    case kAsioInt16Lsb: return OutDevice.PullHost;
    case kAsioInt24Lsb: return OutDevice.PullPacked24;
    case kAsioInt32Lsb: return OutDevice.PullInt32;
    default: return nullptr;
  }
}

}  // namespace

void AsioFillOutputs(const AsioBufferInfo* buffers, const AsioChannelInfo* infos, int count, int half,
                     uint32_t frames, bool stopped, FifoPullRequest* req) {
  // The stream's two channels go to outputs 0 and 1; the last of them that is pulled consumes
  // the frames, so a driver with one output still moves on by one buffer per switch.
  int last = -1;
  // With a pullable output 0 and an output 1 of another type, last is 0: output 0 consumes the
  // frames and output 1 gets silence.
  for (int i = 0; i < count && i < 2; i++)
    if (!buffers[i].IsInput && PullOf(infos[i].Type)) last = i;
  for (int i = 0; i < count; i++) {
    if (buffers[i].IsInput) continue;
    void* b = buffers[i].Buffers[half & 1];
    if (!b) continue;
    const FifoPullFn pull = PullOf(infos[i].Type);
    if (!stopped && pull && i <= last) {
      // Set before the pull, so that both channels read the same frames and only the last one
      // consumes them.
      FifoChannel = static_cast<uint8_t>(i);
      FifoChannelLast = i == last;
      req->Data = b;
      pull(req, frames);
    } else {
      std::memset(b, 0, AsioSilenceBytes(infos[i].Type, frames));
    }
  }
}
