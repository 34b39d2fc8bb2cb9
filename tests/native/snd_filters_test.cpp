// The render engine with the real filter bank and post filters: the MDX defaults' group A and
// engine master chains and the Chebyshev post filter of a request above the output rate are set
// up as configured, and a filtered buffer differs from the source only as the filters make it.
#include <gtest/gtest.h>

#include <cmath>

#include "output/filter.h"
#include "output/postfilt.h"
#include "output/resamp.h"
#include "snd_fixture.h"

namespace {

using sndtest::SndEnv;

constexpr double kPi = 3.141592653589793;

class SndFilterEnv : public SndEnv {
 protected:
  void SetUp() override {
    SndEnv::SetUp();
    FiltInstallPorts();
    PostFiltInstallPorts();
    ResampInstallPorts();
    SndSettings& s = SndSettingsLive;
    s.DAC_seq[0] = kFiltKindPhaseConv;
    s.emi_phaseCnv[0] = 1.5f;
    s.DAC_comp[0] = 0.999f;
    s.emi_hipass[0] = 0.9994f;
    s.DAC_comp[18] = 0.91f;
    s.ir_cutoff[0][0] = 0.9f;
    s.iir_rip[0][0] = 0.0001f;
    s.ir_type[0][0] = kPostChebyshev;
    s.iir_order[0][0] = 26;
    s.fir_order[0][0] = 256;
    s.fir_att[0][0] = 60;
    Y3 = 0;  // the output rate from the request: 62500 -> 44100
  }
  void TearDown() override {
    SndEnv::TearDown();
    ResampDesignLowpass = nullptr;
    ResampPostPorts = ResampPostPortTable{};
  }
};

TEST_F(SndFilterEnv, DefaultsConfigureTheChains) {
  ASSERT_EQ(Start(62500), 44100);
  const OutputFilterPair& dac = FiltEnginePairs[kSndGroupA * 3 + kSndPairDac];
  EXPECT_EQ(dac.L.Kind, kFiltKindPhaseConv);
  EXPECT_NEAR(dac.L.EmB, 2 * kPi * 1.5, 1e-6);
  EXPECT_NEAR(dac.R.EmE, 0.145 / 1.5, 1e-7);
  const OutputFilterPair& sat = FiltEnginePairs[kSndGroupA * 3 + kSndPairSat];
  EXPECT_EQ(sat.R.Kind, kFiltKindSaturation);
  EXPECT_NEAR(sat.R.Level, 0.9 * 0.999 * 32767, 0.01);
  EXPECT_NE(sat.R.SatTable, nullptr);
  EXPECT_NEAR(FiltEnginePairs[kSndGroupA * 3 + kSndPairDc].R.Feedback, 0.9994, 1e-7);
  EXPECT_NEAR(FiltEnginePairs[kSndGroupEngine * 3 + kSndPairSat].L.Level, 0.9 * 0.91 * 32767, 0.01);
  EXPECT_EQ(FiltEnginePairs[kSndGroupOutput * 3 + kSndPairSat].L.Kind, 0);
  // The post filter before the conversion: 0.9 of half the output rate, 13 sections.
  EXPECT_EQ(SndPostMode, 1);
  for (const PostFilter& pf : PostFiltEngine) {
    EXPECT_DOUBLE_EQ(pf.Cutoff, 0.9f * 22050.0);
    EXPECT_EQ(pf.Sections, 13);
    EXPECT_EQ(pf.Design.Valid, 1);
  }
  // Without a cutoff fraction there is no post filter.
  SndStop();
  SndSettingsLive.ir_cutoff[0][0] = 0;
  ASSERT_EQ(Start(62500), 44100);
  EXPECT_EQ(SndPostMode, 0);
}

TEST_F(SndFilterEnv, GroupAFiltersTheCoreOutput) {
  // Group A alone, kind 1 (the mean of two inputs) on the ramp: left n gives n - 0.5, truncated.
  SndSettings& s = SndSettingsLive;
  s.DAC_seq[0] = 1;
  s.DAC_comp[0] = s.emi_hipass[0] = s.DAC_comp[18] = 0;
  s.ir_cutoff[0][0] = 0;
  Y3 = 1;
  ASSERT_EQ(Start(44100), 44100);
  ASSERT_EQ(SndRenderBlock(0), 1);
  const int16_t* main = SndDoubleBuffer[SndRenderHalf + kSndBufMain];
  for (int i = 1; i < 100; i++) {
    EXPECT_EQ(main[2 * i], (2 * i - 1) / 2) << i;
    EXPECT_EQ(main[2 * i + 1], (~i + ~(i - 1)) / 2) << i;
  }
}

}  // namespace
