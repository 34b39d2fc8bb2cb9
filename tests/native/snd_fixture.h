// Shared set-up of the render-engine and sample-queue tests: default settings, empty ports, and a
// fake YM2151 core that renders a ramp (left = frame counter, right = its complement), so that
// every rendered frame is distinct and its position in the stream can be checked.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "engine/cfg.h"
#include "engine/fifo.h"
#include "engine/play.h"
#include "output/snd_engine.h"

namespace sndtest {

inline uint16_t RampCounter;
inline int RampCalls;
inline std::vector<uint32_t> CoreWrites;  // (reg << 16) | value, in the order applied
inline int WritesPerRender;                // SndRegWrite calls the fake core makes per render

inline void RampRender(int32_t, int16_t** out, int32_t frames) {
  RampCalls++;
  int16_t* p = *out;
  for (int32_t i = 0; i < frames; i++) {
    p[2 * i] = static_cast<int16_t>(RampCounter);
    p[2 * i + 1] = static_cast<int16_t>(~RampCounter);
    RampCounter++;
  }
  for (int i = 0; i < WritesPerRender; i++) SndRegWrite(0, i & 0xFF, i);
}
inline void RampWrite(int32_t, int32_t reg, int32_t value) {
  CoreWrites.push_back((static_cast<uint32_t>(reg) << 16) | (static_cast<uint32_t>(value) & 0xFFFF));
}

class SndEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    SndStop();
    SndClearState();
    FifoFree();
    OutFifo = SampleFifo{};
    OutDevice = OutputDevice{};
    FifoLock = FifoLockPorts{};
    StreamStarted = false;
    StreamTickOffset = StreamRenderOffset = 0;
    SndBackend = SndBackendPorts{};
    SndSources = SndSourcePorts{};
    SndFilters = SndFilterPorts{};
    SndResamplers = SndResamplePorts{};
    SndPostFilters = SndPostFilterPorts{};
    SndCaptureWrite = nullptr;
    SndSettingsLive = SndSettings{};
    for (float& v : SndSettingsLive.DAC_vol) v = 1.0f;
    SndSettingsLive.OutHostPull = 1;
    RenderMs = 4;
    BufferMs = 200;
    BufferBlocks = 30;
    BlockMs = 80;
    BlockSamples = 0;
    TimerStepMs = 1;
    FileOutput = 0;
    CapturePath[0] = 0;
    Y3 = 1;
    Y4 = 0;
    PCMtype = 0;
    PCMExmode = 0;
    DLLtype = 13;
    DLLLtype = 5;
    DLLInttype = 2;
    SongType = kSongCym;  // YM2151 log: the feed applies the output volume
    ChipFamily = kFamilyOpm;
    OutVolumeLeft = OutVolumeRight = 1.0f;
    RegWritesSuspended = false;
    ChipTimerMode = false;
    RampCounter = 0;
    RampCalls = 0;
    WritesPerRender = 0;
    CoreWrites.clear();
    SndSources.OpmCoreRender = RampRender;
    SndSources.OpmCoreWrite = RampWrite;
  }
  void TearDown() override {
    FifoFree();
    SndStop();
    SndClearState();
  }
  // Starts the engine at 44100 Hz (host pull unless the test chose otherwise).
  int32_t Start(int32_t request = 44100) { return SndStart(4000000, request, nullptr, request); }
};

}  // namespace sndtest
